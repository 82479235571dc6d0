/*
 * Sends packets of several sizes at several intervals over a radio link and judges from which
 * interval on each size gets through well enough. Options and the opened link make a plan, a start
 * line announces it, and the sweep runs while the run loop tells each finished point. The results
 * are then judged per size, which gives the exit status. The report and log are saved before the
 * end line, because that line says what became of them; the verdict for people comes last.
 */
#include "commands.h"

#include "debug_logger.h"
#include "devices.h"
#include "run_json.h"
#include "run_loop.h"
#include "run_report.h"
#include "session.h"
#include "statistics.h"
#include "sweep.h"

#include <QJsonArray>

#include <algorithm>
#include <memory>

namespace {

// Builds the default plan first and, when intervals are given, replaces only its points. The new
// points pair each size with each interval: sizes 10 and 20 with intervals 100 and 200 give
// 10/100, 10/200, 20/100 and 20/200. The count and the frame airtime stay as the default plan set
// them.
SweepPlan plan_of(const SweepOptions& options, const Link& link, const ModuleModel& module) {
    // The default plan also carries the frame airtime the points listen by.
    SweepPlan plan =
        default_sweep_plan(options.sizes, options.count, options.link.air, module, link.tx_baud);
    plan.rssi_byte = rssi_byte_settings(options.link);
    if (!options.intervals.empty()) {
        plan.points.clear();
        for (int size : options.sizes)
            for (std::int64_t interval : options.intervals)
                plan.points.push_back({size, interval});
    }
    return plan;
}

QJsonArray planned_points(const SweepPlan& plan) {
    QJsonArray points;
    for (const SweepPoint& point : plan.points)
        points.append(
            QJsonObject{{"size", point.size}, {"interval_ms", qint64(point.interval_ms)}});
    return points;
}

// A size passes when some interval reaches --min-success and so does every longer one tried.
bool size_passes(const std::vector<SweepResult>& results, int size, double min_success,
                 const AirSettings& air) {
    // min_success is a percentage, while the recommendation wants a fraction: 95 becomes 0.95. A
    // size for which no interval qualifies leaves holds_from empty and so fails.
    return recommend_for_size(results, size, min_success / 100.0,
                              packet_time_on_air(air, ModuleModel{}, size))
        .holds_from.has_value();
}

QString point_text(const SweepResult& result, const AirSettings& air) {
    const LedgerCounts& counts = result.snapshot.counts;
    // The widths 2 and 4 pad short sizes and intervals so that the lines of a sweep align.
    QString text = QStringLiteral("%1 B every %2 ms: %3/%4 intact, %5, %6 damaged, %7 lost")
                       .arg(result.point.size, 2)
                       .arg(result.point.interval_ms, 4)
                       .arg(counts.received_ok)
                       .arg(counts.sent)
                       .arg(rate_with_confidence(counts.received_ok, counts.sent))
                       .arg(counts.damaged)
                       .arg(counts.lost);
    // Judged with a fixed 1.0, so this note doesn't depend on --min-success.
    if (standing_of(result, 1.0, packet_time_on_air(air, ModuleModel{}, result.point.size)) ==
        PointStanding::buffered)
        text += QStringLiteral(" (passed only because the buffer absorbed it: the latency "
                               "climbed or the interval is shorter than the time on air)");
    return text;
}

QString size_text(const std::vector<SweepResult>& results, int size, std::int64_t count,
                  const AirSettings& air) {
    return sweep_size_findings(results, size, air).recommendation.text(count);
}

// Counts finished points as whole and adds the running one's share. With 4 points, 1 done and the
// next half through, the fraction is (1 + 0.5) / 4 = 0.375 and the text says "point 2/4".
ProgressState sweep_progress(const SweepSnapshot& snapshot, std::int64_t count) {
    const std::size_t done = snapshot.results.size();
    // At least 1, so an empty plan doesn't divide by zero.
    const double points = double(std::max<std::size_t>(snapshot.points, 1));
    // Between points there is no current one, so only the finished points count.
    if (!snapshot.current)
        return {double(done) / points,
                QStringLiteral("point %1/%2").arg(done).arg(snapshot.points)};
    const ProgressState point = packet_progress(snapshot.current->snapshot, count);
    // A point's fraction is below 0 while unknown; taken as 0, it can't pull the bar back behind
    // the finished points.
    return {(double(done) + std::max(point.fraction, 0.0)) / points,
            QStringLiteral("point %1/%2: %3 B every %4 ms, %5")
                .arg(done + 1)
                .arg(snapshot.points)
                .arg(snapshot.current->point.size)
                .arg(snapshot.current->point.interval_ms)
                .arg(point.text)};
}

// Must run before the sweep, so that the start line precedes the point lines. Figures that can't
// be worked out are written as null rather than left out, which keeps the set of keys the same for
// every run.
void announce(Session& session, const SweepOptions& options, const Link& link,
              const SweepPlan& plan) {
    QJsonArray sizes;
    for (int size : options.sizes)
        sizes.append(size);
    const QJsonValue frame_airtime = plan.frame_airtime
                                         ? QJsonValue(qint64(plan.frame_airtime->count()))
                                         : QJsonValue(QJsonValue::Null);
    const std::optional<AirtimeUse> use =
        sweep_airtime(plan, options.link.air, ModuleModel{}, link.tx_baud);
    const QJsonValue airtime =
        use ? QJsonValue(airtime_use_json(*use)) : QJsonValue(QJsonValue::Null);
    session.write(QStringLiteral("start"), merged(start_fields(session, link, options.link.air),
                                                  {{"sizes", sizes},
                                                   {"count", qint64(plan.count)},
                                                   {"points", planned_points(plan)},
                                                   {"frame_airtime_ms", frame_airtime},
                                                   {"airtime", airtime},
                                                   {"min_success", options.min_success}}));
    session.console().report(QStringLiteral("Sweep: %1 points of %2 packets, TX %3 at %4 baud, RX "
                                            "%5 at %6 baud, air settings %7")
                                 .arg(plan.points.size())
                                 .arg(plan.count)
                                 .arg(link.tx_port.path)
                                 .arg(link.tx_baud)
                                 .arg(link.rx_port.path)
                                 .arg(link.rx_baud)
                                 .arg(options.link.air.describe()));
    if (options.link.air.known())
        session.console().report(
            sweep_airtime_text(plan, options.link.air, ModuleModel{}, link.tx_baud));
    // A plan of no packets proves nothing. Otherwise the text is for the best case, count out of
    // count received, and tells the user beforehand how much this count can show.
    if (plan.count > 0)
        session.console().report(QStringLiteral("A point with all %1 packets through proves: %2.")
                                     .arg(plan.count)
                                     .arg(confidence_text(plan.count, plan.count)));
}

QJsonObject interval_fields(const SweepSnapshot& snapshot) {
    // Here points_done is the number of finished results, and current is null when no point is
    // under way.
    return {{"points_done", qint64(snapshot.results.size())},
            {"points", qint64(snapshot.points)},
            {"current", snapshot.current ? QJsonValue(sweep_point_json(*snapshot.current))
                                         : QJsonValue(QJsonValue::Null)}};
}

struct SweepOutcome {
    SweepSnapshot snapshot;
    // Empty when no device failed; otherwise the reason, which later decides both the exit status
    // and the final line.
    std::optional<QString> device_problem;
};

// Runs the sweep, telling each point once, as soon as it is done.
SweepOutcome run_to_end(Session& session, const Link& link, const SweepPlan& plan,
                        const AirSettings& air, DebugLogger* log) {
    const LossWatch loss_watch(link);
    // The sweep's callback needs the run loop and the run loop's hooks need the sweep, so one has
    // to be built first. The callback captures this pointer by reference, and it must be set
    // before sweep.start(), as the callback dereferences it without a check.
    RunLoop* loop = nullptr;
    Sweep sweep({link.tx, link.rx}, plan, log, {{}, [&loop] { loop->finished(); }});
    std::size_t points_told = 0;
    // Tells the results from points_told up to the newest, so several points finished between two
    // ticks all come out, in order. The hook holds a copy of this lambda, but both copies share
    // the counter by reference, so no point is told twice.
    const auto tell_new_points = [&] {
        const SweepSnapshot snapshot = sweep.snapshot();
        for (; points_told < snapshot.results.size(); ++points_told) {
            const SweepResult& result = snapshot.results[points_told];
            // The index counts from 0, unlike the progress text, which counts from 1.
            session.write(QStringLiteral("point"),
                          merged(sweep_point_json(result), {{"index", qint64(points_told)},
                                                            {"points", qint64(snapshot.points)}}));
            session.console().report(point_text(result, air));
        }
    };
    // The hooks run in this thread and take a fresh snapshot at each call, so they keep no state
    // of the sweep between calls.
    RunLoop run_loop(session,
                     {[&sweep] { sweep.stop(); },
                      [&sweep, &plan] { return sweep_progress(sweep.snapshot(), plan.count); },
                      [&sweep] { return interval_fields(sweep.snapshot()); }, tell_new_points});
    loop = &run_loop;
    sweep.start();
    run_loop.exec();
    sweep.stop(); // finished already: only lets go of the callbacks
    // Catches a point that the last tick missed, before the end line is written. When nothing is
    // new it does nothing.
    tell_new_points();

    SweepOutcome outcome{sweep.snapshot(), loss_watch.lost()};
    // The loss watch has the first word. Only when it saw nothing is the last result asked whether
    // a device ended it, and then the sweep's end message serves as the reason. The check for
    // empty must come before back().
    if (!outcome.device_problem && !outcome.snapshot.results.empty() &&
        ended_by_a_device(outcome.snapshot.results.back().snapshot))
        outcome.device_problem = outcome.snapshot.end_message;
    return outcome;
}

// Per size, as sweep_sizes_json gives it, with whether the size passed.
QJsonArray judged_sizes(const SweepSnapshot& snapshot, const SweepOptions& options) {
    QJsonArray per_size =
        sweep_sizes_json(snapshot.results, options.sizes, options.count, options.link.air);
    // Entry i is matched with options.sizes[i], so this relies on sweep_sizes_json giving one
    // entry per size in the order of the options.
    for (qsizetype i = 0; i < per_size.size(); ++i) {
        QJsonObject size = per_size[i].toObject();
        size.insert(QStringLiteral("passed"),
                    size_passes(snapshot.results, options.sizes[std::size_t(i)],
                                options.min_success, options.link.air));
        // toObject() returned a copy, so the changed object has to be put back into the array.
        per_size[i] = size;
    }
    return per_size;
}

bool every_size_passed(const QJsonArray& per_size) {
    // all_of is true for an empty range, so without this check a run that judged no size would
    // pass. An entry without "passed" counts as false.
    return !per_size.isEmpty() &&
           std::all_of(per_size.begin(), per_size.end(), [](const QJsonValue& size) {
               return size.toObject().value(QStringLiteral("passed")).toBool();
           });
}

// The order decides. A device problem outranks everything, as the figures then say little about
// the link. An interrupted run fails even if the sizes measured so far would pass, since the plan
// wasn't completed.
ExitStatus status_of(const SweepOutcome& outcome, Session& session, bool sizes_passed) {
    if (outcome.device_problem)
        return ExitStatus::device;
    if (session.interrupts().interrupted())
        return ExitStatus::fail;
    return sizes_passed ? ExitStatus::pass : ExitStatus::fail;
}

// Writing the end line also makes the session produce the CI files, so call this once the results
// are final. The csv object carries the outcome of saving the report as well as that of the log.
void write_end(Session& session, const SweepOutcome& outcome, ExitStatus status,
               const QJsonArray& per_size, double min_success, const QJsonObject& csv) {
    const SweepSnapshot& snapshot = outcome.snapshot;
    session.write(
        QStringLiteral("end"),
        merged(merged(end_fields(session, status), csv),
               {{"points_done", qint64(snapshot.results.size())},
                {"points", qint64(snapshot.points)},
                {"end_message", snapshot.end_message.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                               : QJsonValue(snapshot.end_message)},
                {"sizes", per_size},
                {"min_success", min_success},
                {"device_problem", outcome.device_problem ? QJsonValue(*outcome.device_problem)
                                                          : QJsonValue(QJsonValue::Null)}}));
}

void report_end(Console& console, const SweepOutcome& outcome, ExitStatus status,
                const SweepOptions& options, bool sizes_passed) {
    // The findings per size are printed even after a device problem, so what was measured until
    // then isn't lost to the user.
    for (int size : options.sizes)
        console.report(size_text(outcome.snapshot.results, size, options.count, options.link.air));
    if (outcome.device_problem) {
        console.report(QStringLiteral("FAIL: ") + *outcome.device_problem);
        return;
    }
    if (!outcome.snapshot.end_message.isEmpty())
        console.report(QStringLiteral("Sweep ended early: %1").arg(outcome.snapshot.end_message));
    // PASS or FAIL comes from the status, the reason from the sizes alone. The lone % before the
    // bracket has no digit after it, so arg() leaves it as it is.
    console.report(
        QStringLiteral("%1: %2 (--min-success %3 %)")
            .arg(status == ExitStatus::pass ? QStringLiteral("PASS") : QStringLiteral("FAIL"))
            .arg(sizes_passed ? QStringLiteral("every size reached it from some interval on")
                              : QStringLiteral("some size reached it from no interval tried on"))
            .arg(options.min_success));
}

} // namespace

ExitStatus run_sweep_command(const SweepOptions& options, Session& session) {
    // Comes before the link is opened, so a problem with the output ends the command before the
    // devices are used.
    prepare_output(session, options.output);
    const Link link = open_link(options.link, Command::sweep);
    const SweepPlan plan = plan_of(options, link, ModuleModel{});
    announce(session, options, link, plan);

    // Null when no CSV file was asked for. The sweep gets only a raw pointer, so the log has to
    // stay alive here until after the run, when it is exported.
    const std::unique_ptr<DebugLogger> log =
        options.output.csv_path.isEmpty() ? nullptr : std::make_unique<DebugLogger>();
    const RunContext context = run_context_of(link, options.link.air);
    const SweepOutcome outcome = run_to_end(session, link, plan, options.link.air, log.get());
    const QJsonArray per_size = judged_sizes(outcome.snapshot, options);
    const bool sizes_passed = every_size_passed(per_size);
    // Fixed before the report and the log are saved, so a failed save doesn't change the value
    // returned here.
    const ExitStatus status = status_of(outcome, session, sizes_passed);
    const QJsonObject report = save_report_if_asked(session, options.output, [&] {
        SweepRunReport record;
        record.plan = plan;
        record.result = outcome.snapshot;
        record.context = context;
        return sweep_report_html(record);
    });
    // The log is exported while the arguments are evaluated, so its outcome is known when the end
    // line is written.
    write_end(session, outcome, status, per_size, options.min_success,
              merged(export_log(session, log.get(), options.output), report));
    report_end(session.console(), outcome, status, options, sizes_passed);
    return status;
}
