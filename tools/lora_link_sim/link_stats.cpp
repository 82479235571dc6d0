/*
 * Tallies truth records by sending side and fate, and lays the totals out as a fixed-width text
 * table. Fates serve directly as array indexes, so their values must stay below ALL_FATES.size().
 */
#include "link_stats.h"

#include <cstdio>

namespace lora_sim {

void LinkStats::add(const TruthRecord& record) {
    FateCount& counted = _counts[side_index(record.from)][static_cast<int>(record.fate)];
    ++counted.records;
    counted.bytes += static_cast<std::uint64_t>(record.length);
    // LinkModel gives overflow and discard records zero airtime, so only real transmissions add up
    // here.
    _air_busy[side_index(record.from)] += record.airtime;
}

void LinkStats::count_discard_extension(Side from, int bytes) {
    // The record count stays as it is, because the event was counted when its record was added.
    _counts[side_index(from)][static_cast<int>(Fate::discarded)].bytes +=
        static_cast<std::uint64_t>(bytes);
}

const FateCount& LinkStats::count(Side from, Fate fate) const {
    return _counts[side_index(from)][static_cast<int>(fate)];
}

namespace {

std::string summary_row(Side from, std::string_view what, std::string_view records,
                        std::uint64_t bytes) {
    char line[128];
    // The views are copied into strings because %s needs a terminating null.
    std::snprintf(line, sizeof line, "%-9s  %-10s  %13s  %10llu\n",
                  std::string(direction_name(from)).c_str(), std::string(what).c_str(),
                  std::string(records).c_str(), static_cast<unsigned long long>(bytes));
    return line;
}

} // namespace

std::string LinkStats::summary() const {
    std::string text = "direction  fate        frames/events       bytes\n";
    for (Side from : {Side::a, Side::b}) {
        // A frame that reached a closed port appears under its own fate and again under discarded,
        // so the rows of a direction can exceed what was sent.
        for (Fate fate : ALL_FATES) {
            const FateCount& counted = count(from, fate);
            text +=
                summary_row(from, fate_name(fate), std::to_string(counted.records), counted.bytes);
        }
        text += summary_row(from, "uart in", "", uart_in(from));
        // What side a sends comes out on port b.
        text += summary_row(from, "uart out", "", uart_out(other_side(from)));
    }
    // The channel's busy time, for checking a bench's airtime and duty-cycle figures.
    for (Side from : {Side::a, Side::b}) {
        char line[128];
        std::snprintf(line, sizeof line, "%-9s  air busy %.6f s\n",
                      std::string(direction_name(from)).c_str(), to_seconds(air_busy(from)));
        text += line;
    }
    return text;
}

} // namespace lora_sim
