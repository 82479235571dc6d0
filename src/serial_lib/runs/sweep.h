#pragma once

// A sweep: the same packet test at several sizes and intervals, one run after
// another on the same devices, to find for each size the smallest interval
// that still gets every packet through. Each point is a full PacketTestRun,
// with its own drain, settle and verdict.

#include "air_settings.h"
#include "packet_test_run.h"
#include "packet_timeline.h"
#include "radio_region.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct SweepPoint {
    int size = 4;
    std::int64_t interval_ms = 100;
};

struct SweepPlan {
    std::vector<SweepPoint> points; // in the order they are run
    std::int64_t count = 100;       // packets per point
    std::optional<std::chrono::milliseconds> frame_airtime;
    // Every point reads the RX module's RSSI byte, when it sends one.
    std::optional<RssiByteSettings> rssi_byte;
};

// Whether a run's latency climbed from its start to its end, which is the mark
// of a queue that grows: the module's buffer was absorbing what the air could
// not carry, and a longer run at that interval overflows it. The test compares
// the median latency of the last third of the run's packets with that of the
// first third: the latency climbed when the later median is higher by more
// than CLIMB_MIN_MS and by more than CLIMB_SHARE of the earlier one (so that
// neither the jitter of a fast link nor that of a slow one reads as a climb).
struct LatencyTrend {
    static constexpr double CLIMB_MIN_MS = 5.0;
    static constexpr double CLIMB_SHARE = 0.2;

    double first_third_ms = 0.0; // median latency of the first third of the packets
    double last_third_ms = 0.0;  // and of the last third
    bool climbing = false;
};

// The trend of a run's latency along its packets (one mean per timeline bin);
// none when fewer than three bins hold a latency.
std::optional<LatencyTrend> latency_trend(const PacketTimeline& timeline);

struct SweepResult {
    SweepPoint point;
    PacketTestSnapshot snapshot;
    std::optional<LatencyTrend> trend; // once the point has finished
};

// What a finished point showed: it failed, it passed with a queue that did not
// grow (the interval at or above the time on air and the latency flat), or it
// passed only because the module's buffer absorbed what the air could not carry.
enum class PointStanding { failed, sustained, buffered };

// `min_fraction` is the share of packets that must arrive intact for a pass;
// `time_on_air` that of one packet, when the air settings are known.
PointStanding standing_of(const SweepResult& result, double min_fraction,
                          std::optional<std::chrono::nanoseconds> time_on_air);

// "no", "yes", "yes, only because the buffer absorbed it".
QString standing_words(PointStanding standing);

// What the sweep recommends for one size.
struct SizeRecommendation {
    int size = 0;
    int points = 0; // finished points of this size
    // The smallest interval from which every longer interval tried also passed.
    std::optional<std::int64_t> holds_from;
    // The smallest interval from which every longer one tried passed with the
    // queue not growing: what a run of any length can use.
    std::optional<std::int64_t> sustained;
    // Intervals that failed although a shorter one passed: the results are not
    // monotone there, and nothing below the longest of them is recommended.
    std::vector<std::int64_t> failed_above_a_pass;
    // The shortest interval that passed at all, whether or not longer ones did.
    std::optional<std::int64_t> shortest_pass;

    bool monotone() const { return failed_above_a_pass.empty(); }
    // One line for the window and the command line, e.g. "32 B: sustained from
    // 14 ms; 100 packets got through from 14 ms on; not monotone: 12 ms failed
    // although 6 ms passed".
    QString text(std::int64_t count) const;
};

SizeRecommendation recommend_for_size(const std::vector<SweepResult>& results, int size,
                                      double min_fraction,
                                      std::optional<std::chrono::nanoseconds> time_on_air);

// The time on air of one packet of `size` bytes, when the air settings are known.
std::optional<std::chrono::nanoseconds> packet_time_on_air(const AirSettings& air,
                                                           const ModuleModel& module, int size);

// The interval a transfer of `packets` packets of `size` bytes can use, from a
// sweep's recommendation: with the air settings known, the buffer model's
// smallest interval for that many packets, but never below the interval the
// sweep saw hold; without them, the sustained interval. `reason` says which.
struct TransferPacing {
    std::int64_t interval_ms = 0;
    QString reason;
};
std::optional<TransferPacing> transfer_pacing(const SizeRecommendation& recommendation,
                                              const AirSettings& air, const ModuleModel& module,
                                              std::optional<std::int64_t> packets, int baud);

struct SweepSnapshot {
    std::vector<SweepResult> results;   // the points done so far
    std::optional<SweepResult> current; // the point being run
    std::size_t points = 0;             // in the whole plan
    bool finished = false;
    QString end_message; // why it ended early, if it did
};

// Intervals to try per size, when the air settings are known: around the interval
// the buffer model says this many packets need, and around the time on air, which
// a run of any length needs; a spread from 10 ms to 500 ms when they aren't.
SweepPlan default_sweep_plan(const std::vector<int>& sizes, std::int64_t count,
                             const AirSettings& air, const ModuleModel& module, int baud);

// What the plan's points will spend on the air, all told, against the time
// they send for (each point's packets at its interval, or at the UART's or the
// air's pace when those are slower) and the region's hourly budget; nothing
// when the air settings are unknown.
std::optional<AirtimeUse> sweep_airtime(const SweepPlan& plan, const AirSettings& air,
                                        const ModuleModel& module, int baud);
// "This sweep: 27.7 s on air in 37.8 s (73 % duty cycle)…", or, with unknown air
// settings, how to get the figure.
QString sweep_airtime_text(const SweepPlan& plan, const AirSettings& air, const ModuleModel& module,
                           int baud);

// The smallest interval from which `size` got every packet through at every
// longer interval tried too, if there is one.
std::optional<std::int64_t> smallest_lossless_interval(const std::vector<SweepResult>& results,
                                                       int size);

class Sweep {
public:
    using Callbacks = RunCallbacks;

    Sweep(PacketTestRun::Endpoints endpoints, SweepPlan plan, DebugLogger* log,
          Callbacks callbacks);
    ~Sweep();
    Sweep(const Sweep&) = delete;
    Sweep& operator=(const Sweep&) = delete;

    void start();
    // Ends the point under way and the sweep, at once.
    void stop();
    bool wait_finished(std::chrono::milliseconds timeout) const;

    const SweepPlan& plan() const;
    SweepSnapshot snapshot() const;

private:
    struct State;
    std::shared_ptr<State> _state;
};
