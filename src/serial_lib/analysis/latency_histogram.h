#pragma once

// Latencies of a run of any length in fixed memory: exact count, minimum,
// maximum and mean, and percentiles from log-linear buckets that keep every
// value within 1/64 (1.6 %) of the truth.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

struct LatencySummary {
    std::int64_t count = 0;
    double min_ms = 0.0;
    double median_ms = 0.0;
    double p95_ms = 0.0;
    double max_ms = 0.0;
    double mean_ms = 0.0;
};

// One bar of the histogram as a report draws it.
struct LatencyBar {
    double from_ms = 0.0;
    double to_ms = 0.0;
    std::int64_t count = 0;
};

class LatencyHistogram {
public:
    void add(std::chrono::nanoseconds latency);
    void clear() { *this = LatencyHistogram(); }

    std::int64_t count() const { return _count; }
    // Nothing when no latency was added.
    std::optional<LatencySummary> summary() const;
    // The latency below which `fraction` (0..1) of the values lie, in milliseconds.
    double quantile_ms(double fraction) const;
    // At most `max_bars` bars of equal width from the minimum to the p99.5 (values
    // beyond fall in the last bar), for a chart that a few outliers don't flatten.
    std::vector<LatencyBar> bars(int max_bars) const;

private:
    // Values are microseconds: below 64 each has its own bucket; above, every power
    // of two is cut into 64 buckets.
    static constexpr int SUB_BUCKETS = 64;
    static constexpr int MAX_EXPONENT = 40; // 2^40 us, about 12 days
    static constexpr int BUCKETS = SUB_BUCKETS + (MAX_EXPONENT - 6 + 1) * SUB_BUCKETS;

    static int bucket_of(std::int64_t micros);
    static std::int64_t bucket_low(int bucket);
    static std::int64_t bucket_high(int bucket); // exclusive

    std::array<std::int64_t, BUCKETS> _buckets{};
    std::int64_t _count = 0;
    std::int64_t _min_ns = 0;
    std::int64_t _max_ns = 0;
    double _sum_ns = 0.0;
};
