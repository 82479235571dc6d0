#pragma once

// One direction of a UART line: bytes queue up and each finishes crossing the
// line one character time after the previous one. Bytes keep the offset they
// have in their direction's stream, for the ground truth.

#include "sim_time.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace lora_sim {

// The offset of bytes that aren't part of the sender's stream: a module's RSSI byte.
inline constexpr std::uint64_t NOT_IN_STREAM = UINT64_MAX;

struct PacedByte {
    char value;
    std::uint64_t offset;
    SimTime due;
};

// Consecutive bytes of one pushed run that are due together.
struct LinePiece {
    std::uint64_t offset;
    QByteArray bytes;
};

class PacedLine {
public:
    // Queues `bytes` behind whatever is still on the line, starting no earlier than `now`.
    // A character time of zero makes the bytes due at once.
    void push(QByteArrayView bytes, std::uint64_t first_offset, SimTime now, SimDuration char_time);
    // Queues `bytes` and then `tail` (kept outside the stream's offsets) as
    // one burst: paced as by push(), but handed over only all together, once
    // the tail's last byte has crossed. Nothing outside the line (a thread of
    // the emulator held up by a busy machine) can then open a pause inside it.
    void push_burst(QByteArrayView bytes, std::uint64_t first_offset, QByteArrayView tail,
                    SimTime now, SimDuration char_time);

    bool empty() const { return _runs.empty(); }
    std::optional<SimTime> next_due() const;
    // When the `count`-th next byte is due, or the last of the bytes pushed
    // together with the next one if that comes first.
    std::optional<SimTime> due_within_front_run(qsizetype count) const;
    PacedByte pop_front(); // precondition: !empty()
    std::vector<LinePiece> take_due(SimTime until);
    std::uint64_t queued_bytes() const { return _queued; }

private:
    struct Run {
        QByteArray bytes;
        std::uint64_t first_offset;
        SimTime start;
        SimDuration char_time;
        qsizetype next = 0;
        std::optional<SimTime> whole_at; // all bytes due together at this time

        SimTime due(qsizetype index) const {
            if (whole_at)
                return *whole_at;
            return start + char_time * (index + 1);
        }
        qsizetype count_due(SimTime until) const;
    };

    std::deque<Run> _runs;
    SimTime _free_at{0};
    std::uint64_t _queued = 0;
};

} // namespace lora_sim
