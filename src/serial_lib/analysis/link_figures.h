#pragma once

// The figures a link engineer reads a packet run by, besides its counts:
//  - loss periods (RFC 3357): how many runs of consecutive lost packets, how
//    long they were, and how far apart;
//  - packet delay variation (RFC 5481): the spread of one-way delay, as the
//    99.9th percentile less the minimum;
//  - inter-packet delay variation (RFC 3393): the change of delay from one
//    packet to the next, over pairs of consecutive sequence numbers that both
//    arrived intact.
// Each is gathered in fixed memory as the run goes, packet by packet.

#include "latency_histogram.h"

#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

// How many loss periods fell in each length class: 1, 2–3, 4–7, 8–15 … packets,
// the last class taking every longer one.
inline constexpr int LOSS_LENGTH_CLASSES = 12;
// "1", "2-3", "4-7", … "2048+".
QString loss_length_class_name(int length_class);

struct LossPeriods {
    std::int64_t periods = 0;
    std::int64_t lost = 0; // packets in them, all told
    std::int64_t shortest = 0;
    std::int64_t longest = 0;
    std::array<std::int64_t, LOSS_LENGTH_CLASSES> lengths{}; // periods per length class
    // The loss distance (RFC 3357) of the first packet of each period after the
    // first: its sequence number less that of the last lost packet before it,
    // so 2 for periods with one packet received between them.
    std::int64_t distances = 0; // periods - 1, once there are any
    std::int64_t shortest_distance = 0;
    std::int64_t longest_distance = 0;
    double mean_distance = 0.0;

    double mean_length() const { return periods > 0 ? double(lost) / double(periods) : 0.0; }
};

// Fed every packet's fate in sequence order.
class LossPeriodCounter {
public:
    void add(std::int64_t index, bool lost);
    LossPeriods periods() const;

private:
    void _close_period();
    static LossPeriods with_period(LossPeriods periods, std::int64_t length);

    LossPeriods _closed;          // the periods that have ended
    std::int64_t _current = 0;    // length of the period under way
    std::int64_t _last_lost = -1; // index of the last lost packet
    std::int64_t _distance_sum = 0;
};

struct DelayVariation {
    // RFC 5481 PDV: p99.9 less the minimum of the one-way delays, in ms.
    double pdv_ms = 0.0;
    // RFC 3393 IPDV over consecutive pairs: D(i) - D(i-1), in ms.
    std::int64_t ipdv_pairs = 0;
    double ipdv_min_ms = 0.0; // the most negative change
    double ipdv_max_ms = 0.0;
    double ipdv_mean_abs_ms = 0.0;
    double ipdv_p99_abs_ms = 0.0; // 99th percentile of the size of the change
};

// Fed the delay of every packet that arrived intact, as it arrives.
class DelayVariationCounter {
public:
    void add(std::int64_t index, std::chrono::nanoseconds delay);
    // With the run's delays (for PDV); nothing before any delay.
    std::optional<DelayVariation> variation(const LatencyHistogram& delays) const;

private:
    std::int64_t _last_index = -2;
    std::chrono::nanoseconds _last_delay{0};
    std::int64_t _pairs = 0;
    std::int64_t _min_ns = 0;
    std::int64_t _max_ns = 0;
    double _abs_sum_ns = 0.0;
    LatencyHistogram _abs_changes;
};

// "3 loss periods of 1–4 packets (mean 2.0), 10–25 packets apart (mean 17.5)".
QString loss_periods_text(const LossPeriods& periods);
// "Delay variation: PDV 12.3 ms (p99.9 − min); IPDV −4.1 … +5.0 ms, mean |IPDV| 1.2 ms".
QString delay_variation_text(const DelayVariation& variation);
