/*
 * Runs a list of packet tests one after another on a detached thread, collects their results, and
 * picks the smallest interval that lost nothing. A plan is built first, from a pacing model or
 * from fixed intervals. The worker thread and the owning object share one state block, whose mutex
 * guards the results, the current run and the end flags. Stopping sets a flag, stops the current
 * run and marks the sweep finished without joining the worker.
 */
#include "sweep.h"

#include "link_advice.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Multiples of the interval the model expects this many packets to need, and of
// the time on air (what a run of any length needs): the sweep finds both edges.
constexpr double AROUND_THE_RUN_BOUNDARY[] = {0.7, 0.85, 1.0, 1.15, 1.3};
constexpr double AROUND_THE_TIME_ON_AIR[] = {0.9, 1.0, 1.1};
constexpr std::int64_t WITHOUT_AIR_SETTINGS_MS[] = {10, 20, 50, 100, 200, 500};

// These ends stop the whole sweep; after any other end the next point is still run.
bool ended_the_sweep(const PacketTestSnapshot& snapshot) {
    return snapshot.end == PacketTestEnd::stopped || snapshot.end == PacketTestEnd::device_closed ||
           snapshot.end == PacketTestEnd::device_lost || snapshot.end == PacketTestEnd::send_failed;
}

} // namespace

SweepPlan default_sweep_plan(const std::vector<int>& sizes, std::int64_t count,
                             const AirSettings& air, const ModuleModel& module, int baud) {
    SweepPlan plan;
    plan.count = count;
    for (int size : sizes) {
        // The set merges intervals that both groups produce and sorts them, so each size runs from
        // its shortest interval to its longest.
        std::set<std::int64_t> intervals;
        if (air.known()) {
            const PacingAdvice advice =
                advise_pacing(*air.lora, module, PacingQuestion{size, count, 0ms, baud});
            // An interval of 100 with the run factors gives 70, 85, 100, 115 and 130. An interval
            // of 0 is raised to 1, and all its products round to 1, leaving a single point.
            const auto add_around = [&intervals](std::int64_t interval, const auto& factors) {
                const double middle = double(std::max<std::int64_t>(interval, 1));
                for (double factor : factors)
                    intervals.insert(std::max<std::int64_t>(std::llround(middle * factor), 1));
            };
            add_around(advice.run_interval.count(), AROUND_THE_RUN_BOUNDARY);
            add_around(advice.sustained_interval.count(), AROUND_THE_TIME_ON_AIR);
        } else {
            intervals.insert(std::begin(WITHOUT_AIR_SETTINGS_MS),
                             std::end(WITHOUT_AIR_SETTINGS_MS));
        }
        for (std::int64_t interval : intervals)
            plan.points.push_back({size, interval});
    }
    // Keeps the longest airtime of all sizes, since one value serves every point; it stays empty
    // when no size yields one.
    for (int size : sizes) {
        const auto frame = longest_frame_airtime(air, module, size);
        if (frame && (!plan.frame_airtime || *frame > *plan.frame_airtime))
            plan.frame_airtime = frame;
    }
    return plan;
}

std::optional<std::int64_t> smallest_lossless_interval(const std::vector<SweepResult>& results,
                                                       int size) {
    std::optional<std::int64_t> smallest;
    for (const SweepResult& result : results) {
        const LedgerCounts& counts = result.snapshot.counts;
        // Without the check on sent, a point that sent nothing would pass as 0 == 0.
        const bool lossless = counts.sent > 0 && counts.received_ok == counts.sent;
        if (result.point.size == size && lossless &&
            (!smallest || result.point.interval_ms < *smallest))
            smallest = result.point.interval_ms;
    }
    return smallest;
}

struct Sweep::State {
    State(PacketTestRun::Endpoints endpoints_, SweepPlan plan_, DebugLogger* log_,
          Callbacks callbacks_)
        : endpoints(std::move(endpoints_)), plan(std::move(plan_)), log(log_),
          notifier(std::move(callbacks_)) {}

    void run();
    void finish(const QString& message);

    const PacketTestRun::Endpoints endpoints;
    const SweepPlan plan;
    DebugLogger* const log;
    RunNotifier notifier;

    mutable std::mutex mutex;
    mutable std::condition_variable finished_cv;
    std::vector<SweepResult> results;
    std::shared_ptr<PacketTestRun> current_run;
    std::optional<SweepPoint> current_point;
    bool finished = false;
    bool stop_requested = false;
    QString end_message;
};

// The first message wins: a stop after a normal end leaves the message empty.
void Sweep::State::finish(const QString& message) {
    {
        std::lock_guard lock(mutex);
        if (!finished)
            end_message = message;
        finished = true;
        current_point.reset();
    }
    finished_cv.notify_all();
    // Called with the mutex released, so a callback may take a snapshot, which locks it.
    notifier.finished();
}

void Sweep::State::run() {
    for (const SweepPoint& point : plan.points) {
        PacketTestSettings settings;
        settings.size = point.size;
        settings.count = plan.count;
        settings.interval_ms = point.interval_ms;
        settings.frame_airtime = plan.frame_airtime;
        auto point_run = std::make_shared<PacketTestRun>(
            endpoints, settings, log,
            PacketTestRun::Callbacks{[this] { notifier.progress(); }, {}});
        {
            // Checking the flag and publishing the run under one lock means a stop either prevents
            // this point or finds its run.
            std::lock_guard lock(mutex);
            if (stop_requested)
                return;
            current_run = point_run;
            current_point = point;
        }
        point_run->start();
        // The hour is only a slice of waiting; a longer run is waited for again.
        while (!point_run->wait_finished(1h)) {
        }
        const PacketTestSnapshot snapshot = point_run->snapshot();
        {
            std::lock_guard lock(mutex);
            current_run.reset();
            // A point cut short by a stop is not recorded, and stop() itself marks the end.
            if (stop_requested)
                return;
            results.push_back({point, snapshot});
        }
        notifier.progress();
        if (ended_the_sweep(snapshot)) {
            finish(snapshot.end_message);
            return;
        }
    }
    finish({});
}

Sweep::Sweep(PacketTestRun::Endpoints endpoints, SweepPlan plan, DebugLogger* log,
             Callbacks callbacks)
    : _state(std::make_shared<State>(std::move(endpoints), std::move(plan), log,
                                     std::move(callbacks))) {}

Sweep::~Sweep() {
    stop();
}

void Sweep::start() {
    // The thread holds its own reference to the state, which therefore outlives the Sweep if the
    // worker is still busy.
    std::thread([state = _state] { state->run(); }).detach();
}

void Sweep::stop() {
    std::shared_ptr<PacketTestRun> running;
    {
        std::lock_guard lock(_state->mutex);
        _state->stop_requested = true;
        running = _state->current_run;
    }
    if (running)
        running->stop_now();
    _state->finish(QStringLiteral("Stopped by the user"));
    _state->notifier.close();
}

bool Sweep::wait_finished(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_state->mutex);
    // Returns at once when already finished, and false if the timeout passes first.
    return _state->finished_cv.wait_for(lock, timeout, [this] { return _state->finished; });
}

const SweepPlan& Sweep::plan() const {
    return _state->plan;
}

SweepSnapshot Sweep::snapshot() const {
    std::shared_ptr<PacketTestRun> running;
    SweepSnapshot snapshot;
    {
        std::lock_guard lock(_state->mutex);
        snapshot.results = _state->results;
        snapshot.points = _state->plan.points.size();
        snapshot.finished = _state->finished;
        snapshot.end_message = _state->end_message;
        running = _state->current_run;
        // Between points there is no current run, so no current result is reported.
        if (running && _state->current_point)
            snapshot.current = SweepResult{*_state->current_point, {}};
    }
    // The copied pointer keeps the run alive here even if the worker drops it meanwhile.
    if (running && snapshot.current)
        snapshot.current->snapshot = running->snapshot();
    return snapshot;
}
