/*
 * Plans a sweep over packet sizes and intervals, runs its points one after another as packet
 * tests, and turns the results into recommended intervals, airtime figures and a pacing for file
 * transfers. The running part lives in a state shared by the Sweep object and its detached thread,
 * so the thread can wind down after the object is gone. One mutex guards the results, the current
 * point and the end flags; it is released before any callback or call into a packet test. The
 * judging functions work on plain results and need no running sweep.
 */
#include "sweep.h"

#include <QCoreApplication>

#include "link_advice.h"
#include "stored_text.h"

#include <QStringList>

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

// These ends come from the user, the device or the sending, not from the point's interval, so
// going on to the next point makes no sense. After any other end the sweep continues.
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
        // A set sorts the intervals and drops the duplicates that rounding makes. A boundary of
        // 100 ms gives 70, 85, 100, 115 and 130; a boundary of 1 ms gives 1 five times, kept once.
        std::set<std::int64_t> intervals;
        if (air.known()) {
            const PacingAdvice advice = advise_pacing(
                *air.lora, module, PacingQuestion{size, count, 0ms, baud}, air.region);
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
    // The longest airtime among all sizes is kept, and each point's test is given that one value
    // whatever its own size. It stays unset when no size yields one.
    for (int size : sizes) {
        const auto frame = longest_frame_airtime(air, module, size);
        if (frame && (!plan.frame_airtime || *frame > *plan.frame_airtime))
            plan.frame_airtime = frame;
    }
    return plan;
}

std::optional<std::int64_t> smallest_lossless_interval(const std::vector<SweepResult>& results,
                                                       int size) {
    // Nothing is passed for the time on air because it only tells sustained from buffered, and
    // holds_from treats both as a pass.
    return recommend_for_size(results, size, 1.0, std::nullopt).holds_from;
}

std::optional<LatencyTrend> latency_trend(const PacketTimeline& timeline) {
    std::vector<double> means;
    // Bins without a latency are left out, which avoids a division by zero; the thirds below are
    // therefore thirds of the bins that have data.
    for (const TimelineBin& bin : timeline.bins())
        if (bin.latency_count > 0)
            means.push_back(bin.latency_sum_ms / double(bin.latency_count));
    // With fewer than three means a third would be empty, and the median would read outside its
    // vector.
    if (means.size() < 3)
        return std::nullopt;
    // Rounded down: of 10 means the first 3 are compared with the last 3, and the 4 between them
    // are ignored.
    const std::size_t third = means.size() / 3;
    // Takes its values by copy because it sorts them. An even count averages the two in the
    // middle: 10, 20, 30 and 80 give 25.
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t middle = values.size() / 2;
        return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
    };
    LatencyTrend trend;
    trend.first_third_ms = median({means.begin(), means.begin() + std::ptrdiff_t(third)});
    trend.last_third_ms = median({means.end() - std::ptrdiff_t(third), means.end()});
    // The climb must exceed both a fixed number of milliseconds and a share of the starting
    // latency, so neither jitter on a fast link nor a small drift on a slow one counts.
    const double climb = trend.last_third_ms - trend.first_third_ms;
    trend.climbing = climb > LatencyTrend::CLIMB_MIN_MS &&
                     climb > LatencyTrend::CLIMB_SHARE * trend.first_third_ms;
    return trend;
}

// Judges one point in two steps: first whether enough packets arrived, then whether the interval
// could go on for ever. A pass is only buffered when the latency climbed or packets were sent
// faster than the air carries them. A point that sent nothing fails.
PointStanding standing_of(const SweepResult& result, double min_fraction,
                          std::optional<std::chrono::nanoseconds> time_on_air) {
    const LedgerCounts& counts = result.snapshot.counts;
    // Judged on the counts: 99 of 100 reaches 99 %, whatever the rounding of 0.99 × 100.
    const bool passed =
        counts.sent > 0 && double(counts.received_ok) >= min_fraction * double(counts.sent) - 1e-9;
    if (!passed)
        return PointStanding::failed;
    // A run too short to have a trend counts as not climbing.
    const bool climbing = result.trend && result.trend->climbing;
    // Strictly shorter: with 100 ms on air, an interval of 99 ms is buffered, while 100 ms can
    // still be sustained.
    const bool faster_than_the_air =
        time_on_air && std::chrono::milliseconds(result.point.interval_ms) < *time_on_air;
    return climbing || faster_than_the_air ? PointStanding::buffered : PointStanding::sustained;
}

QString standing_words(PointStanding standing) {
    switch (standing) {
    case PointStanding::failed:
        return QStringLiteral("no");
    case PointStanding::sustained:
        return QStringLiteral("yes");
    case PointStanding::buffered:
        break;
    }
    return QStringLiteral("yes, only because the buffer absorbed it");
}

// Walks the size's points from the longest interval down. With 500 ms sustained, 200 ms buffered,
// 100 ms failed and 50 ms passed, sustained is 500, holds_from 200, shortest_pass 50, and 100 is
// listed as failed above a pass. Without matching results the optional values stay empty and
// points is 0.
SizeRecommendation recommend_for_size(const std::vector<SweepResult>& results, int size,
                                      double min_fraction,
                                      std::optional<std::chrono::nanoseconds> time_on_air) {
    SizeRecommendation recommendation;
    recommendation.size = size;
    std::vector<std::pair<std::int64_t, PointStanding>> points;
    for (const SweepResult& result : results)
        if (result.point.size == size)
            points.emplace_back(result.point.interval_ms,
                                standing_of(result, min_fraction, time_on_air));
    recommendation.points = int(points.size());
    // Longest first, a failure before a pass at the same interval: the walk down from
    // the longest interval stops at the first one that did not hold.
    std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first > b.first;
        return a.second == PointStanding::failed && b.second != PointStanding::failed;
    });
    bool holding = true;
    bool sustaining = true;
    for (const auto& [interval, standing] : points) {
        // Once false, both flags stay false, so a pass below the first failure no longer lowers
        // holds_from. Sustaining implies holding, hence sustained is never set without holds_from
        // and never below it.
        holding = holding && standing != PointStanding::failed;
        sustaining = sustaining && standing == PointStanding::sustained;
        if (holding)
            recommendation.holds_from = interval;
        if (sustaining)
            recommendation.sustained = interval;
        if (standing != PointStanding::failed)
            recommendation.shortest_pass = interval;
    }
    // The walk is reversed, so the failures are listed from the shortest interval up. One at the
    // same interval as the shortest pass is not listed.
    for (auto it = points.rbegin(); it != points.rend(); ++it)
        if (it->second == PointStanding::failed && recommendation.shortest_pass &&
            it->first > *recommendation.shortest_pass)
            recommendation.failed_above_a_pass.push_back(it->first);
    return recommendation;
}

QString SizeRecommendation::text(std::int64_t count) const {
    const QString name = QStringLiteral("%1 B: ").arg(size);
    if (points == 0)
        return name + QCoreApplication::translate("Sweep", "not tried");
    // Passes at shorter intervals don't matter here: holds_from is empty as soon as the longest
    // interval fails.
    if (!holds_from)
        return name + QCoreApplication::translate(
                          "Sweep", "no interval tried holds: the longest one failed");
    QString text = name;
    if (sustained)
        text += QCoreApplication::translate("Sweep", "sustained from %1 ms").arg(*sustained);
    else
        text += QCoreApplication::translate(
            "Sweep", "no interval tried is sustained (the latency climbed or the "
                     "interval was shorter than the time on air)");
    text += QCoreApplication::translate("Sweep", "; %1 packets got through from %2 ms on")
                .arg(count)
                .arg(*holds_from);
    // When the two intervals are equal nothing relied on the buffer, and the remark is left out.
    if (!sustained || *holds_from < *sustained)
        text += QCoreApplication::translate("Sweep",
                                            " (only because the module's buffer absorbed them)");
    if (!monotone()) {
        QStringList failed;
        // A failure is listed only when a shorter interval passed, so shortest_pass has a value
        // whenever this list has entries.
        for (std::int64_t interval : failed_above_a_pass)
            failed << QStringLiteral("%1 ms").arg(interval);
        text +=
            QCoreApplication::translate("Sweep", "; not monotone: %1 failed although %2 ms passed")
                .arg(failed.join(QStringLiteral(", ")))
                .arg(*shortest_pass);
    }
    return text;
}

// Adds up the airtime and the sending time of all points first and applies the region once, to the
// totals, so its limits are weighed against the whole sweep. Time between points is not counted.
std::optional<AirtimeUse> sweep_airtime(const SweepPlan& plan, const AirSettings& air,
                                        const ModuleModel& module, int baud) {
    if (!air.known())
        return std::nullopt;
    std::chrono::nanoseconds on_air{0};
    std::chrono::nanoseconds sending{0};
    for (const SweepPoint& point : plan.points) {
        const std::chrono::nanoseconds frame = message_time_on_air(*air.lora, module, point.size);
        // Packets can't follow each other faster than the serial port takes them: an interval of
        // 10 ms with 40 ms on the wire counts as a period of 40 ms.
        const std::chrono::nanoseconds period = std::max<std::chrono::nanoseconds>(
            std::chrono::milliseconds(point.interval_ms), uart_time(point.size, baud));
        // No region here, as it is applied to the sums at the end.
        const AirtimeUse use = airtime_use(RadioRegion::none(), plan.count, frame, period);
        on_air += use.on_air;
        sending += use.duration;
    }
    return airtime_use(air.region, on_air, sending);
}

QString sweep_airtime_text(const SweepPlan& plan, const AirSettings& air, const ModuleModel& module,
                           int baud) {
    const std::optional<AirtimeUse> use = sweep_airtime(plan, air, module, baud);
    if (!use)
        return QCoreApplication::translate(
            "Sweep", "Choose the modules' air data rate to see the airtime this sweep uses.");
    return airtime_use_text(*use, air.region, QCoreApplication::translate("Sweep", "This sweep"));
}

std::optional<std::chrono::nanoseconds> packet_time_on_air(const AirSettings& air,
                                                           const ModuleModel& module, int size) {
    if (!air.known())
        return std::nullopt;
    return message_time_on_air(*air.lora, module, size);
}

// Chooses the interval for a file sent in packets of the recommended size. With known air
// settings, a packet count and a holding interval, it takes the larger of the model's interval and
// holds_from: 350 and 200 ms give 350, 150 and 200 give 200. Otherwise it falls back on the
// sustained interval, raised to the region's limit when that is longer, and gives nothing if no
// interval was sustained.
std::optional<TransferPacing> transfer_pacing(const SizeRecommendation& recommendation,
                                              const AirSettings& air, const ModuleModel& module,
                                              std::optional<std::int64_t> packets, int baud) {
    if (air.known() && packets && recommendation.holds_from) {
        const PacingAdvice advice =
            advise_pacing(*air.lora, module,
                          PacingQuestion{recommendation.size, *packets, 0ms, baud}, air.region);
        const std::int64_t model = advice.run_interval.count();
        // This case and the next return the same interval and differ in the reason given, so the
        // narrower one, where the duty cycle binds, has to be tested first.
        if (model >= *recommendation.holds_from && advice.run_binding == PacingLimit::duty_cycle)
            return TransferPacing{
                model, QCoreApplication::translate(
                           "Sweep", "%1 ms: the file's %2 packets of %3 bytes take more airtime "
                                    "than the hourly budget, and %4 allows no shorter "
                                    "interval.")
                           .arg(model)
                           .arg(*packets)
                           .arg(recommendation.size)
                           .arg(pacing_limit_text(advice, PacingLimit::duty_cycle))};
        if (model >= *recommendation.holds_from)
            return TransferPacing{
                model, QCoreApplication::translate(
                           "Sweep", "%1 ms: the module's buffer holds the file's %2 packets of "
                                    "%3 bytes from that interval on; the sweep's shorter runs "
                                    "got through from %4 ms only because they were shorter.")
                           .arg(model)
                           .arg(*packets)
                           .arg(recommendation.size)
                           .arg(*recommendation.holds_from)};
        return TransferPacing{
            *recommendation.holds_from,
            QCoreApplication::translate("Sweep", "%1 ms: the smallest interval from which every "
                                                 "longer one the sweep tried passed; the module's "
                                                 "buffer holds the file's %2 packets from %3 ms.")
                .arg(*recommendation.holds_from)
                .arg(*packets)
                .arg(model)};
    }
    // A holding interval alone is not enough here: it may rest on the buffer, which a longer file
    // would overrun.
    if (!recommendation.sustained)
        return std::nullopt;
    // A file of any length keeps to the region's duty cycle packet by packet.
    if (air.known()) {
        // A sustained interval implies a holding one, so with known air settings this is reached
        // when the packet count is missing. The question is asked for a single packet, and only
        // the region's interval is read from the answer.
        const PacingAdvice advice = advise_pacing(
            *air.lora, module, PacingQuestion{recommendation.size, 1, 0ms, baud}, air.region);
        if (advice.region_interval.count() > *recommendation.sustained)
            return TransferPacing{
                advice.region_interval.count(),
                QCoreApplication::translate(
                    "Sweep", "%1 ms: the sweep's sustained interval is %2 ms, but %3 needs %1 "
                             "ms for a file of any length.")
                    .arg(advice.region_interval.count())
                    .arg(*recommendation.sustained)
                    .arg(pacing_limit_text(advice, PacingLimit::duty_cycle))};
    }
    return TransferPacing{
        *recommendation.sustained,
        QCoreApplication::translate("Sweep", "%1 ms: the sweep's sustained interval, where the "
                                             "queue did not grow, so a file of any length keeps "
                                             "up.")
            .arg(*recommendation.sustained)};
}

// What the Sweep object and its thread share. The endpoints, the plan and the log pointer don't
// change after construction and are read without a lock, the notifier has its own, and the fields
// declared after the mutex are touched only while holding it.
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
    // Set from just before a point's test starts until its result is collected; stop and snapshot
    // copy the pointer, which keeps the test alive after the sweep has let go of it.
    std::shared_ptr<PacketTestRun> current_run;
    std::optional<SweepPoint> current_point;
    bool finished = false;
    bool stop_requested = false;
    QString end_message;
};

// Called by the sweep's thread at its end and by stop, in either order: the first message stays,
// and the notifier passes on only the first report. The callback comes after the lock is released,
// because it may call snapshot, which takes the same mutex.
void Sweep::State::finish(const QString& message) {
    {
        std::lock_guard lock(mutex);
        if (!finished)
            end_message = message;
        finished = true;
        current_point.reset();
    }
    finished_cv.notify_all();
    notifier.finished();
}

void Sweep::State::run() {
    for (const SweepPoint& point : plan.points) {
        PacketTestSettings settings;
        settings.size = point.size;
        settings.count = plan.count;
        settings.interval_ms = point.interval_ms;
        settings.frame_airtime = plan.frame_airtime;
        settings.rssi_byte = plan.rssi_byte;
        // The test's own finish callback is left empty, as the sweep's thread waits for the end
        // itself.
        auto point_run = std::make_shared<PacketTestRun>(
            endpoints, settings, log,
            PacketTestRun::Callbacks{[this] { notifier.progress(); }, {}});
        {
            // Checking for a stop and publishing the run under one lock leaves no gap: a stop
            // either came first and ends the loop here, or finds current_run and stops it.
            std::lock_guard lock(mutex);
            if (stop_requested)
                return;
            current_run = point_run;
            current_point = point;
        }
        point_run->start();
        // Waits for as long as the test takes, in slices of an hour.
        while (!point_run->wait_finished(1h)) {
        }
        const PacketTestSnapshot snapshot = point_run->snapshot();
        const std::optional<LatencyTrend> trend = latency_trend(point_run->timeline());
        {
            std::lock_guard lock(mutex);
            current_run.reset();
            // A stop during the test drops that point's partial result. Returning without finish
            // is enough, since stop calls it itself.
            if (stop_requested)
                return;
            results.push_back({point, snapshot, trend});
        }
        notifier.progress();
        // Checked after the result is stored, so the point that broke off still appears among the
        // results.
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

// Leaving the notifier open would let the thread call an owner that may be gone.
Sweep::~Sweep() {
    stop();
}

void Sweep::start() {
    // The thread holds its own share of the state, so it may outlive the Sweep. Each call launches
    // another thread on the same results, so start belongs once per sweep.
    std::thread([state = _state] { state->run(); }).detach();
}

// Ends the sweep without waiting for its thread. The flag is set and the current test copied under
// one lock; the test is then stopped outside it, as its callbacks may ask for a snapshot. finish
// must come before close, or the closed notifier would swallow the finish report. A sweep that had
// already ended keeps its message.
void Sweep::stop() {
    std::shared_ptr<PacketTestRun> running;
    {
        std::lock_guard lock(_state->mutex);
        _state->stop_requested = true;
        running = _state->current_run;
    }
    if (running)
        running->stop_now();
    _state->finish(stored_text(stored::STOPPED_BY_USER));
    _state->notifier.close();
}

bool Sweep::wait_finished(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_state->mutex);
    // Returns at once when the sweep is finished already, and false when the timeout passes first.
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
        // Both are checked because finish clears the point while the thread may still hold the
        // run; a finished sweep thus shows no current point.
        if (running && _state->current_point)
            snapshot.current = SweepResult{*_state->current_point, {}, {}};
    }
    // The test is asked after the sweep's mutex is released, so the two locks are never nested
    // here. It may have ended meanwhile, in which case its last figures still show as current.
    if (running && snapshot.current)
        snapshot.current->snapshot = running->snapshot();
    return snapshot;
}
