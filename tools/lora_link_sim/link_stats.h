#pragma once

// Frame and byte counts per direction and fate, for the summary on exit.

#include "fate.h"
#include "side.h"
#include "truth_record.h"

#include <array>
#include <cstdint>
#include <string>

namespace lora_sim {

struct FateCount {
    std::uint64_t records = 0; // air frames, or separate overflow/discard events
    std::uint64_t bytes = 0;
};

class LinkStats {
public:
    void add(const TruthRecord& record);
    // More bytes joined the last discard record.
    void count_discard_extension(Side from, int bytes);
    void count_uart_in(Side side, std::uint64_t bytes) { _uart_in[side_index(side)] += bytes; }
    void count_uart_out(Side side, std::uint64_t bytes) { _uart_out[side_index(side)] += bytes; }

    const FateCount& count(Side from, Fate fate) const;
    // How long frames from this side kept the channel busy: the sum of their
    // time on air, whatever became of them.
    SimDuration air_busy(Side from) const { return _air_busy[side_index(from)]; }
    // Bytes the bench wrote to a port, and bytes the emulator wrote back to it.
    std::uint64_t uart_in(Side side) const { return _uart_in[side_index(side)]; }
    std::uint64_t uart_out(Side side) const { return _uart_out[side_index(side)]; }

    std::string summary() const;

private:
    std::array<std::array<FateCount, ALL_FATES.size()>, 2> _counts{};
    std::array<std::uint64_t, 2> _uart_in{};
    std::array<std::uint64_t, 2> _uart_out{};
    std::array<SimDuration, 2> _air_busy{};
};

} // namespace lora_sim
