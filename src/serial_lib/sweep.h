#pragma once

// A sweep: the same packet test at several sizes and intervals, one run after
// another on the same devices, to find for each size the smallest interval
// that still gets every packet through. Each point is a full PacketTestRun,
// with its own drain, settle and verdict.

#include "air_settings.h"
#include "packet_test_run.h"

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
};

struct SweepResult {
    SweepPoint point;
    PacketTestSnapshot snapshot;
};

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

// The smallest interval at which `size` got every packet through, if any did.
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
