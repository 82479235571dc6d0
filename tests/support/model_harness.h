#pragma once

// The emulated link's model driven on its virtual clock, for tests: a stream
// whose bytes show where they went, a harness that runs the model through its
// own deadlines, and what the receiving side must have seen given the truth.

#include "link_model.h"

#include <QByteArray>

#include <array>
#include <optional>
#include <vector>

namespace lora_sim_testing {

using namespace lora_sim;

// Bytes whose values differ along the stream, so misplaced bytes show.
inline QByteArray stream_bytes(int count, int first = 0) {
    QByteArray bytes(count, '\0');
    for (int i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(((first + i) * 131 + 7) % 251);
    return bytes;
}

// Drives a model through its own deadlines and keeps everything it produced.
class Harness {
public:
    explicit Harness(const LinkConfig& config, int baud_a = 9600, int baud_b = 9600)
        : model(config) {
        model.set_port(Side::a, {true, baud_a}, now);
        model.set_port(Side::b, {true, baud_b}, now);
    }

    void write(Side side, const QByteArray& bytes) {
        model.uart_bytes_in(side, bytes, now);
        sent[side_index(side)] += bytes;
    }

    void advance_to(SimTime time) {
        now = time;
        LinkEvents events = model.advance(time);
        for (const UartOutput& output : events.outputs) {
            received[side_index(output.side)] += output.bytes;
            pieces[side_index(output.side)].push_back(output.bytes);
        }
        for (TruthRecord& record : events.records)
            records.push_back(std::move(record));
    }

    // False when the model still had work after far more steps than any test needs.
    bool run_until_idle() {
        for (int step = 0; step < 1'000'000; ++step) {
            if (model.idle())
                return true;
            const auto deadline = model.next_deadline();
            if (!deadline)
                return false;
            advance_to(*deadline);
        }
        return false;
    }

    std::vector<TruthRecord> records_from(Side from, std::optional<Fate> fate = {}) const {
        std::vector<TruthRecord> selected;
        for (const TruthRecord& record : records)
            if (record.from == from && (!fate || record.fate == *fate))
                selected.push_back(record);
        return selected;
    }

    const QByteArray& received_on(Side side) const { return received[side_index(side)]; }
    const QByteArray& sent_from(Side side) const { return sent[side_index(side)]; }

    LinkModel model;
    SimTime now{0};
    std::vector<TruthRecord> records;
    std::array<QByteArray, 2> received;
    std::array<std::vector<QByteArray>, 2> pieces; // as each step put them out
    std::array<QByteArray, 2> sent;
};

// What the receiver must have seen: the sent stream's delivered and corrupted
// stretches, in order, with the recorded bits flipped, each followed by its
// RSSI byte when the link sends one.
inline QByteArray expected_output(const QByteArray& sent, const std::vector<TruthRecord>& records) {
    QByteArray expected;
    for (const TruthRecord& record : records) {
        if (record.fate != Fate::delivered && record.fate != Fate::corrupted)
            continue;
        expected += flip_bits(sent.mid(static_cast<qsizetype>(record.offset), record.length),
                              record.flipped_bits);
        if (record.rssi_byte)
            expected += static_cast<char>(*record.rssi_byte);
    }
    return expected;
}

} // namespace lora_sim_testing
