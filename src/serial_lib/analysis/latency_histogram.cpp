/*
 * Sorts latencies into fixed buckets by magnitude and derives percentiles and chart bars from the
 * bucket counts. bucket_of and bucket_low are inverse mappings and must change together, or values
 * are read back at the wrong latency. The exact minimum and maximum kept by add correct the bucket
 * middles when a percentile is read. Nanoseconds go in, buckets count whole microseconds, and
 * results come out in milliseconds.
 */
#include "latency_histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

constexpr double NS_PER_MS = 1e6;
constexpr double US_PER_MS = 1e3;

} // namespace

// The highest set bit gives the exponent, the six bits after it the slot within that power of two.
// 1000 us has exponent 9 and mantissa 1000 >> 3 = 125, so it lands in bucket 64 + 3 * 64 + 61 =
// 317, which covers 1000 up to 1008.
int LatencyHistogram::bucket_of(std::int64_t micros) {
    if (micros < SUB_BUCKETS)
        return static_cast<int>(std::max<std::int64_t>(micros, 0));
    const int exponent = std::min(
        static_cast<int>(std::bit_width(static_cast<std::uint64_t>(micros))) - 1, MAX_EXPONENT);
    // Beyond the last exponent the shift would leave a mantissa over 127 and an index past the
    // array; the cap puts such values in the last bucket.
    const std::int64_t mantissa =
        std::min<std::int64_t>(micros >> (exponent - 6), 2 * SUB_BUCKETS - 1);
    return SUB_BUCKETS + (exponent - 6) * SUB_BUCKETS + static_cast<int>(mantissa - SUB_BUCKETS);
}

std::int64_t LatencyHistogram::bucket_low(int bucket) {
    if (bucket < SUB_BUCKETS)
        return bucket;
    const int exponent = 6 + (bucket - SUB_BUCKETS) / SUB_BUCKETS;
    const std::int64_t mantissa = SUB_BUCKETS + (bucket - SUB_BUCKETS) % SUB_BUCKETS;
    return mantissa << (exponent - 6);
}

std::int64_t LatencyHistogram::bucket_high(int bucket) {
    if (bucket < SUB_BUCKETS)
        return bucket + 1;
    const int exponent = 6 + (bucket - SUB_BUCKETS) / SUB_BUCKETS;
    return bucket_low(bucket) + (std::int64_t{1} << (exponent - 6));
}

void LatencyHistogram::add(std::chrono::nanoseconds latency) {
    const std::int64_t ns = std::max<std::int64_t>(latency.count(), 0);
    ++_buckets[static_cast<std::size_t>(bucket_of(ns / 1000))];
    // _count must still be the old number here: zero marks the first value, which sets both
    // extremes instead of being compared with their initial 0.
    _min_ns = _count == 0 ? ns : std::min(_min_ns, ns);
    _max_ns = _count == 0 ? ns : std::max(_max_ns, ns);
    _sum_ns += static_cast<double>(ns);
    ++_count;
}

double LatencyHistogram::quantile_ms(double fraction) const {
    if (_count == 0)
        return 0.0;
    // The rank of the value wanted, counting from 1 (nearest-rank definition).
    const auto rank = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::ceil(fraction * static_cast<double>(_count))), 1, _count);
    std::int64_t seen = 0;
    for (int bucket = 0; bucket < BUCKETS; ++bucket) {
        seen += _buckets[static_cast<std::size_t>(bucket)];
        if (seen >= rank) {
            const double middle_us = (bucket_low(bucket) + bucket_high(bucket)) / 2.0;
            // A lone 1000 us value has a bucket middle of 1004 us; the clamp brings it back to the
            // exact 1 ms.
            return std::clamp(middle_us / US_PER_MS, _min_ns / NS_PER_MS, _max_ns / NS_PER_MS);
        }
    }
    return _max_ns / NS_PER_MS;
}

std::optional<LatencySummary> LatencyHistogram::summary() const {
    if (_count == 0)
        return std::nullopt;
    LatencySummary summary;
    summary.count = _count;
    summary.min_ms = _min_ns / NS_PER_MS;
    summary.max_ms = _max_ns / NS_PER_MS;
    summary.median_ms = quantile_ms(0.5);
    summary.p95_ms = quantile_ms(0.95);
    summary.mean_ms = _sum_ns / static_cast<double>(_count) / NS_PER_MS;
    return summary;
}

std::vector<LatencyBar> LatencyHistogram::bars(int max_bars) const {
    if (_count == 0 || max_bars < 1)
        return {};
    const double from = _min_ns / NS_PER_MS;
    // The extra microsecond keeps the bar width above zero when all latencies are equal.
    const double to = std::max(quantile_ms(0.995), from + 1e-3);
    const double width = (to - from) / max_bars;
    std::vector<LatencyBar> bars(static_cast<std::size_t>(max_bars));
    for (int i = 0; i < max_bars; ++i)
        bars[static_cast<std::size_t>(i)] = {from + i * width, from + (i + 1) * width, 0};
    for (int bucket = 0; bucket < BUCKETS; ++bucket) {
        const std::int64_t count = _buckets[static_cast<std::size_t>(bucket)];
        if (count == 0)
            continue;
        const double middle_ms = (bucket_low(bucket) + bucket_high(bucket)) / 2.0 / US_PER_MS;
        // A bucket's middle can lie just below the exact minimum, or far beyond the p99.5; the
        // clamp keeps both within the first and last bar.
        const auto bar = std::clamp(static_cast<int>((middle_ms - from) / width), 0, max_bars - 1);
        bars[static_cast<std::size_t>(bar)].count += count;
    }
    return bars;
}
