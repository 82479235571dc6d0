/*
 * Spreads packet fates, latencies and signal readings over a fixed array of bins, each covering
 * the same number of consecutive packet indices. Each recording method finds its bin through
 * `_bin_for`, which merges neighbouring bins and doubles the width until the index fits. A bin
 * reference therefore holds only until the next lookup that widens.
 */
#include "packet_timeline.h"

#include <algorithm>

namespace {

// Anything but ok or damaged falls through to the lost counter.
std::int64_t& count_of(TimelineBin& bin, TimelineFate fate) {
    switch (fate) {
    case TimelineFate::ok:
        return bin.ok;
    case TimelineFate::damaged:
        return bin.damaged;
    case TimelineFate::lost:
        break;
    }
    return bin.lost;
}

} // namespace

void merge_into(TimelineBin& into, const TimelineBin& other) {
    if (other.latency_count > 0) {
        into.latency_min_ms = into.latency_count > 0
                                  ? std::min(into.latency_min_ms, other.latency_min_ms)
                                  : other.latency_min_ms;
        // Needs no check for an empty bin, as 0.0 can't exceed a latency that isn't negative; RSSI
        // in dBm is usually negative and does need one.
        into.latency_max_ms = std::max(into.latency_max_ms, other.latency_max_ms);
    }
    if (other.rssi_count > 0) {
        into.rssi_min_dbm = into.rssi_count > 0 ? std::min(into.rssi_min_dbm, other.rssi_min_dbm)
                                                : other.rssi_min_dbm;
        into.rssi_max_dbm = into.rssi_count > 0 ? std::max(into.rssi_max_dbm, other.rssi_max_dbm)
                                                : other.rssi_max_dbm;
    }
    into.rssi_count += other.rssi_count;
    into.rssi_sum_dbm += other.rssi_sum_dbm;
    into.ok += other.ok;
    into.damaged += other.damaged;
    into.lost += other.lost;
    into.latency_count += other.latency_count;
    into.latency_sum_ms += other.latency_sum_ms;
}

// With fewer than two bins `_widen` would have no pair to merge and would just clear the data.
PacketTimeline::PacketTimeline(int max_bins)
    : _max_bins(std::max(max_bins, 2)), _bins(static_cast<std::size_t>(_max_bins)) {}

// Negative indices land in bin 0. With 1024 bins of width 1, index 5000 widens to 2, 4, then 8 and
// lands in bin 625.
TimelineBin& PacketTimeline::_bin_for(std::int64_t index) {
    index = std::max<std::int64_t>(index, 0);
    while (index >= _max_bins * _width)
        _widen();
    const std::int64_t bin = index / _width;
    _used = std::max(_used, bin + 1);
    return _bins[static_cast<std::size_t>(bin)];
}

void PacketTimeline::_widen() {
    // Merging in place works because target i never lies beyond its sources 2i and 2i + 1.
    for (std::int64_t i = 0; i < _max_bins / 2; ++i) {
        TimelineBin merged = _bins[static_cast<std::size_t>(2 * i)];
        merge_into(merged, _bins[static_cast<std::size_t>(2 * i + 1)]);
        _bins[static_cast<std::size_t>(i)] = merged;
    }
    std::fill(_bins.begin() + _max_bins / 2, _bins.end(), TimelineBin{});
    _width *= 2;
    // Rounds up, since a last bin without a partner still fills one: 5 used bins become 3.
    _used = (_used + 1) / 2;
}

void PacketTimeline::add(std::int64_t index, TimelineFate fate) {
    ++count_of(_bin_for(index), fate);
}

void PacketTimeline::add_range(std::int64_t first, std::int64_t count, TimelineFate fate) {
    if (count <= 0)
        return;
    _bin_for(first + count - 1); // widen first, so the bins below stay put
    for (std::int64_t index = first; index < first + count;) {
        // At width 4, five packets from index 6 split into 2 (up to 8) and 3.
        const std::int64_t bin_end = (index / _width + 1) * _width;
        const std::int64_t in_bin = std::min(bin_end, first + count) - index;
        count_of(_bin_for(index), fate) += in_bin;
        index += in_bin;
    }
}

// The packet must have been added as `from` before, or that count ends up too low.
void PacketTimeline::change(std::int64_t index, TimelineFate from, TimelineFate to) {
    TimelineBin& bin = _bin_for(index);
    --count_of(bin, from);
    ++count_of(bin, to);
}

void PacketTimeline::add_latency(std::int64_t index, std::chrono::nanoseconds latency) {
    const double ms = std::chrono::duration<double, std::milli>(latency).count();
    TimelineBin& bin = _bin_for(index);
    bin.latency_min_ms = bin.latency_count > 0 ? std::min(bin.latency_min_ms, ms) : ms;
    bin.latency_max_ms = std::max(bin.latency_max_ms, ms);
    bin.latency_sum_ms += ms;
    ++bin.latency_count;
}

void PacketTimeline::add_rssi(std::int64_t index, double dbm) {
    TimelineBin& bin = _bin_for(index);
    bin.rssi_min_dbm = bin.rssi_count > 0 ? std::min(bin.rssi_min_dbm, dbm) : dbm;
    bin.rssi_max_dbm = bin.rssi_count > 0 ? std::max(bin.rssi_max_dbm, dbm) : dbm;
    bin.rssi_sum_dbm += dbm;
    ++bin.rssi_count;
}

std::vector<TimelineBin> PacketTimeline::bins() const {
    return {_bins.begin(), _bins.begin() + _used};
}
