#pragma once

// What became of every packet of a run, along the sequence, in fixed memory:
// the run is cut into at most a fixed number of bins of equal width, and when
// the run outgrows them neighbouring bins merge and the width doubles. Each bin
// counts its packets' fates and the latency of those received, which is what
// the fate and latency charts and the loss diagnosis read.

#include <chrono>
#include <cstdint>
#include <vector>

enum class TimelineFate : std::uint8_t { ok, damaged, lost };

struct TimelineBin {
    std::int64_t ok = 0;
    std::int64_t damaged = 0;
    std::int64_t lost = 0;
    std::int64_t latency_count = 0;
    double latency_min_ms = 0.0;
    double latency_max_ms = 0.0;
    double latency_sum_ms = 0.0;
    // The RSSI of the frames its packets came in, when the module reports it.
    std::int64_t rssi_count = 0;
    double rssi_min_dbm = 0.0;
    double rssi_max_dbm = 0.0;
    double rssi_sum_dbm = 0.0;

    bool operator==(const TimelineBin&) const = default;
};

// Adds `other` to `into`: the counts sum and the latency span widens. Merging
// bins gives the bin that would have counted both bins' packets.
void merge_into(TimelineBin& into, const TimelineBin& other);

class PacketTimeline {
public:
    static constexpr int DEFAULT_MAX_BINS = 1024;

    explicit PacketTimeline(int max_bins = DEFAULT_MAX_BINS);

    void add(std::int64_t index, TimelineFate fate);
    // `count` packets from `first` on, all of one fate.
    void add_range(std::int64_t first, std::int64_t count, TimelineFate fate);
    // A fate known so far turned out to be another.
    void change(std::int64_t index, TimelineFate from, TimelineFate to);
    void add_latency(std::int64_t index, std::chrono::nanoseconds latency);
    // The RSSI of the frame packet `index` came in.
    void add_rssi(std::int64_t index, double dbm);

    // Packets per bin; the bins cover indices [0, bins().size() * width()).
    std::int64_t width() const { return _width; }
    // Bins up to the last one that holds anything.
    std::vector<TimelineBin> bins() const;

private:
    TimelineBin& _bin_for(std::int64_t index);
    void _widen();

    int _max_bins;
    std::int64_t _width = 1;
    std::vector<TimelineBin> _bins;
    std::int64_t _used = 0; // bins in use
};
