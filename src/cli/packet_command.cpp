/*
 * Runs the packet test command: plans the run from the options and air settings, sends through the
 * link while the session's loop shows progress, and judges the counts against the required success
 * rate. The judgement takes one of three forms: the plain counts, a confidence interval around the
 * rate, or a sequential test that is asked at intervals and may stop the run early. Snapshot,
 * findings and any early decision are gathered in one outcome, from which the exit status, the
 * JSON end record, the saved report and the text are made.
 */
#include "commands.h"

#include "debug_logger.h"
#include "devices.h"
#include "link_advice.h"
#include "packet_test_run.h"
#include "run_json.h"
#include "run_loop.h"
#include "run_report.h"
#include "session.h"
#include "statistics.h"

#include <chrono>
#include <cmath>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// The rate gets one decimal: 98.76 is shown as 98.8.
QString figures_text(const LedgerCounts& counts, double success_rate) {
    return QStringLiteral("ok %1  crc %2  lost %3  %4 %")
        .arg(counts.received_ok)
        .arg(counts.damaged)
        .arg(counts.lost)
        .arg(success_rate, 0, 'f', 1);
}

} // namespace

ProgressState packet_progress(const PacketTestSnapshot& snapshot, std::int64_t count) {
    const LedgerCounts& counts = snapshot.counts;
    // With a count of 0 there is nothing left to send, so the bar is full; this also avoids
    // dividing by zero. Otherwise 25 of 100 sent gives 0.25.
    const double sent_fraction = count > 0 ? double(counts.sent) / double(count) : 1.0;
    const QString figures = figures_text(counts, snapshot.summary().success_rate);
    // From the interrupt on, whether the sender has noticed yet or not.
    if (snapshot.stopping)
        return {1.0, QStringLiteral("stopped after %1  %2  waiting for %3 on the way (Ctrl+C "
                                    "again to end now)")
                         .arg(counts.sent)
                         .arg(figures)
                         .arg(counts.in_flight + counts.lost)};
    // Reached while no stop has been asked for; a stop takes the text above whatever the phase.
    switch (snapshot.phase) {
    // The bar stays at zero here, since no test packet has gone out yet.
    case PacketTestPhase::draining:
        return {0.0, QStringLiteral("listening for quiet before the first packet (%1 bytes of "
                                    "earlier traffic so far)")
                         .arg(snapshot.drained_bytes)};
    case PacketTestPhase::sending:
        return {sent_fraction,
                QStringLiteral("sent %1/%2  %3").arg(counts.sent).arg(count).arg(figures)};
    // Packets counted as lost so far are included in the wait, as they may still turn up. With 50
    // sent, 45 intact, 1 damaged, 3 in flight and 1 lost, the line waits for 4.
    case PacketTestPhase::settling:
        return {1.0, QStringLiteral("sent %1  %2  waiting for %3 on the way")
                         .arg(counts.sent)
                         .arg(figures)
                         .arg(counts.in_flight + counts.lost)};
    // Leaves the switch for the closing line below, which also serves as the return for the whole
    // function.
    case PacketTestPhase::finished:
        break;
    }
    return {1.0, QStringLiteral("sent %1  %2  finished").arg(counts.sent).arg(figures)};
}

namespace {

// An empty summary means that no packet arrived intact, so there is no time to show.
QString latency_text(const std::optional<LatencySummary>& latency) {
    if (!latency)
        return QStringLiteral("Latency: no packet received intact");
    return QStringLiteral("Latency min / median / p95 / max: %1 / %2 / %3 / %4 ms")
        .arg(format_ms(latency->min_ms), format_ms(latency->median_ms), format_ms(latency->p95_ms),
             format_ms(latency->max_ms));
}

// The run as planned from the options and, when known, the air settings.
struct PacketPlan {
    // The settings the run is started with, which can differ from those in the options.
    PacketTestSettings settings;
    PacingFindings pacing;

    QJsonValue advice_json() const {
        return pacing.advice ? QJsonValue(pacing_advice_json(*pacing.advice, pacing.question))
                             : QJsonValue(QJsonValue::Null);
    }
};

PacketPlan plan_of(const PacketOptions& options, const Link& link, const ModuleModel& module) {
    const AirSettings& air = options.link.air;
    // The pacing is judged on the settings as the user gave them, before the air settings are
    // worked in below.
    PacketPlan plan{options.settings, packet_pacing_findings(air, options.settings, link.tx_baud)};
    // The drain and the settling follow what the module can still hold; a command
    // line has nobody to ask whether to start while earlier traffic still arrives.
    plan.settings = with_air_settings(plan.settings, air, module);
    // Set after the air settings, on the settings they return. Unless --start-anyway was given, a
    // busy receiver makes the run give up, which ends in the busy status.
    plan.settings.when_busy = options.start_anyway ? BusyStart::start_anyway : BusyStart::give_up;
    plan.settings.rssi_byte = rssi_byte_settings(options.link);
    return plan;
}

void announce(Session& session, const PacketOptions& options, const Link& link,
              const PacketPlan& plan) {
    // Announces the planned settings rather than the options, so the start record describes the
    // run that really takes place.
    const PacketTestSettings& settings = plan.settings;
    session.write(QStringLiteral("start"),
                  merged(merged(start_fields(session, link, options.link.air),
                                packet_settings_json(settings)),
                         {{"min_success", options.min_success}, {"advice", plan.advice_json()}}));
    session.console().report(QStringLiteral("Packet test: %1 packets of %2 bytes every %3 ms, TX "
                                            "%4 at %5 baud, RX %6 at %7 baud")
                                 .arg(settings.count)
                                 .arg(settings.size)
                                 .arg(settings.interval_ms)
                                 .arg(link.tx_port.path)
                                 .arg(link.tx_baud)
                                 .arg(link.rx_port.path)
                                 .arg(link.rx_baud));
    if (options.link.air.known())
        session.console().report(plan.pacing.text());
}

// How the run's counts are judged against --min-success: on the counts alone, on
// the rate's interval (--confidence), or by the sequential test (--until-decided).
struct Judgement {
    // A fraction from 0 to 1, unlike the option, which is in percent.
    double min_fraction = 1.0;
    double confidence = DEFAULT_CONFIDENCE;
    bool on_interval = false;
    std::optional<SequentialTest> sequential;

    static Judgement of(const PacketOptions& options) {
        Judgement judgement;
        // A --min-success of 99 becomes 0.99. The plain judgement on counts works with the
        // percentage itself instead.
        judgement.min_fraction = options.min_success / 100.0;
        judgement.confidence = options.confidence.value_or(DEFAULT_CONFIDENCE);
        // Giving a confidence at all selects the interval, even if its value equals the default.
        // The default serves the error rate of the sequential test and the rate printed at the
        // end.
        judgement.on_interval = options.confidence.has_value();
        // The test takes the allowed error rather than the confidence: 0.95 becomes an error rate
        // of about 0.05.
        if (options.until_decided)
            judgement.sequential.emplace(judgement.min_fraction, 1.0 - judgement.confidence);
        return judgement;
    }

    // The sequential test's decision on the packets whose fate is known.
    Verdict sequential_decision(const LedgerCounts& counts) const {
        // Packets still in flight are left out, being neither success nor failure yet. Of 100 sent
        // with 90 intact, 2 damaged, 1 lost and 7 in flight, the test sees 90 against 3.
        return sequential ? sequential->decide(counts.received_ok, counts.damaged + counts.lost)
                          : Verdict::undecided;
    }
};

// When the sequential test decided, and on how many packets.
struct SequentialDecision {
    // The counts are those at the moment of decision. The run's final counts may be higher, as
    // packets can still arrive while it stops.
    Verdict verdict = Verdict::undecided;
    std::int64_t delivered = 0;
    std::int64_t failed = 0;
};

struct PacketOutcome {
    // Empty when there is no sequential test or when it reached no decision while the loop ran.
    std::optional<SequentialDecision> decided; // by the sequential test, before the cap
    PacketTestSnapshot snapshot;
    PacketTimeline timeline;
    LatencyHistogram histogram;
    LossRuns loss_runs;
    PacketFindings findings;
    std::optional<QString> device_problem;
};

PacketOutcome run_to_end(Session& session, const Link& link, const PacketPlan& plan,
                         const AirSettings& air, const Judgement& judgement, DebugLogger* log) {
    // In place before the run starts, and read after it has ended.
    const LossWatch loss_watch(link);
    // The run and the loop need each other: the run tells the loop when it has finished, and the
    // loop asks the run for figures. The pointer lets the run be built first and is filled in once
    // the loop exists.
    RunLoop* loop = nullptr;
    PacketTestRun run({link.tx, link.rx}, plan.settings, log, {{}, [&loop] { loop->finished(); }});
    std::optional<SequentialDecision> decided;
    // A few times a second: the run ends as soon as the sequential test decides.
    const auto decide = [&run, &judgement, &decided] {
        // The first decision stands. Without this check, later ticks could replace it with one on
        // other counts, or stop the run again.
        if (!judgement.sequential || decided)
            return;
        // One snapshot serves both the decision and the counts stored with it, so the two belong
        // together.
        const LedgerCounts counts = run.snapshot().counts;
        const Verdict verdict = judgement.sequential_decision(counts);
        if (verdict == Verdict::undecided)
            return;
        decided = SequentialDecision{verdict, counts.received_ok, counts.damaged + counts.lost};
        run.stop();
    };
    // Each interval line carries what happened in that interval besides the totals,
    // so that a long run shows when its losses came.
    LedgerCounts told{};
    // Keeps the totals of the previous call and reports the difference: with 40 sent last time and
    // 55 now, the interval shows 15. The first call is measured against zero.
    const auto interval_fields = [&run, &told] {
        const PacketTestSnapshot snapshot = run.snapshot();
        const LedgerCounts& now = snapshot.counts;
        const QJsonObject own{{"sent", qint64(now.sent - told.sent)},
                              {"received_ok", qint64(now.received_ok - told.received_ok)},
                              {"crc_errors", qint64(now.damaged - told.damaged)},
                              {"lost", qint64(now.lost - told.lost)}};
        // Moves on after the differences are taken; before them, each difference would be zero.
        told = now;
        return merged(packet_figures_json(snapshot), {{"this_interval", own}});
    };
    // Stop, progress text, interval fields and the regular decision check, in the order the loop
    // expects them. All of them refer to locals of this function, which were declared earlier and
    // so outlive the loop.
    RunLoop run_loop(session,
                     {[&run] { run.stop(); },
                      [&run] { return packet_progress(run.snapshot(), run.settings().count); },
                      interval_fields, decide});
    // Must come before the start: the run's finish callback follows this pointer, and it is null
    // until now.
    loop = &run_loop;
    run.start();
    run_loop.exec();
    run.stop_now(); // finished already: only lets go of the callbacks

    // Filled while the run still exists; the report and the end record work from these copies.
    PacketOutcome outcome;
    outcome.decided = decided;
    outcome.snapshot = run.snapshot();
    outcome.timeline = run.timeline();
    outcome.histogram = run.latency_histogram();
    outcome.loss_runs = run.loss_runs();
    outcome.findings = packet_findings(run, air, link.tx_baud);
    // The watch is asked first, as its message names the device that was lost. If it saw nothing
    // but the run itself ended because of a device, the run's own message is used.
    outcome.device_problem = loss_watch.lost();
    if (!outcome.device_problem && ended_by_a_device(outcome.snapshot))
        outcome.device_problem = outcome.snapshot.end_message;
    return outcome;
}

// Maps the three verdicts one to one; undecided has its own exit status, so a script can repeat a
// run that was too short.
ExitStatus status_of_verdict(Verdict verdict) {
    switch (verdict) {
    case Verdict::pass:
        return ExitStatus::pass;
    case Verdict::fail:
        return ExitStatus::fail;
    case Verdict::undecided:
        break;
    }
    return ExitStatus::undecided;
}

// The reasons that make the counts unfit for judging come first: a lost device, then a busy
// receiver, then an interrupt. So an interrupted run fails even with every packet intact. After
// that the sequential test goes before the interval, and the plain counts are the last resort.
ExitStatus status_of(const PacketOutcome& outcome, Session& session, const Judgement& judgement,
                     double min_success) {
    if (outcome.device_problem)
        return ExitStatus::device;
    if (outcome.snapshot.end == PacketTestEnd::rx_busy)
        return ExitStatus::busy;
    if (session.interrupts().interrupted())
        return ExitStatus::fail;
    if (judgement.sequential) {
        // The decision that stopped the run is kept, not made again: packets cut off by the stop
        // count as lost and could tip a fresh look the other way.
        if (outcome.decided)
            return status_of_verdict(outcome.decided->verdict);
        // Ran to the cap: the last counts may still decide.
        const Verdict last = judgement.sequential_decision(outcome.snapshot.counts);
        return status_of_verdict(last);
    }
    if (judgement.on_interval) {
        // Here the rate is measured against all packets sent, so whatever hasn't arrived intact
        // counts against it.
        const LedgerCounts& counts = outcome.snapshot.counts;
        return status_of_verdict(judge_min_success(counts.received_ok, counts.sent,
                                                   judgement.min_fraction, judgement.confidence));
    }
    // Without a test or confidence the bar is simply reached or missed, so this way has no
    // undecided result.
    return meets_min_success(outcome.snapshot.summary(), min_success) ? ExitStatus::pass
                                                                      : ExitStatus::fail;
}

QString status_word(ExitStatus status) {
    switch (status) {
    case ExitStatus::pass:
        return QStringLiteral("PASS");
    case ExitStatus::undecided:
        return QStringLiteral("UNDECIDED");
    // These share one word; the exit status keeps them apart.
    case ExitStatus::fail:
    case ExitStatus::usage:
    case ExitStatus::device:
    case ExitStatus::busy:
        break;
    }
    return QStringLiteral("FAIL");
}

// How the verdict was reached, for the last line.
QString judged_how(const PacketOutcome& outcome, const Judgement& judgement, double min_success) {
    // Names the sequential test even if a confidence was given too, matching the order in which
    // the status is chosen.
    if (judgement.sequential) {
        const QString test =
            QStringLiteral("sequential test of %1 % against %2 % loss, error rates %3 %")
                .arg(judgement.sequential->pass_loss() * 100.0, 0, 'g', 3)
                .arg(judgement.sequential->fail_loss() * 100.0, 0, 'g', 3)
                .arg(judgement.sequential->error_rate() * 100.0, 0, 'g', 3);
        // Gives the number of packets the decision rested on, not the number sent: 290 delivered
        // and 2 failed reads as 292. A run without a decision gives the packets sent instead.
        if (outcome.decided)
            return QStringLiteral("--min-success %1 %, decided after %2 packets by a %3")
                .arg(min_success)
                .arg(outcome.decided->delivered + outcome.decided->failed)
                .arg(test);
        return QStringLiteral("--min-success %1 %, %2 packets sent without a decision by a %3")
            .arg(min_success)
            .arg(outcome.snapshot.counts.sent)
            .arg(test);
    }
    if (judgement.on_interval)
        return QStringLiteral("--min-success %1 %, judged on the %2 interval")
            .arg(min_success)
            .arg(confidence_words(judgement.confidence));
    return QStringLiteral("--min-success %1 %").arg(min_success);
}

// Used in both the end record and the text, so the two explain an early stop in the same words. It
// replaces the run's own end message, which can't know why it was stopped.
const QString DECIDED_TEXT =
    QStringLiteral("Stopped as soon as the sequential test decided; packets still on the way "
                   "count as lost.");

// Null covers both cases, a run without a recorded end and an end without a message.
QJsonValue optional_end_message(const PacketTestSnapshot& snapshot) {
    if (!snapshot.end)
        return QJsonValue(QJsonValue::Null);
    return snapshot.end_message.isEmpty() ? QJsonValue(QJsonValue::Null)
                                          : QJsonValue(snapshot.end_message);
}

// Gives "pass", "undecided" or "fail"; a lost device and a busy receiver both come out as "fail"
// in this field.
QJsonValue verdict_json(ExitStatus status) {
    return status_word(status).toLower();
}

void write_end(Session& session, const PacketOutcome& outcome, ExitStatus status,
               const PacketOptions& options, const PacketPlan& plan, const QJsonObject& csv) {
    // Rounds to whole microseconds, then converts to milliseconds, which leaves at most three
    // decimals: 1234.567 microseconds become 1235, written as 1.235.
    const double span_ms =
        std::round(
            std::chrono::duration<double, std::micro>(outcome.snapshot.active_time).count()) /
        1000.0;
    // The confidence goes out in percent, 0.95 as 95, and is null if the user gave none, even
    // where the default took part in the judgement. In the same way decided_after is null unless
    // the sequential test ended the run.
    session.write(
        QStringLiteral("end"),
        merged(merged(merged(merged(end_fields(session, status),
                                    packet_figures_json(outcome.snapshot)),
                             link_figures_json(outcome.snapshot)),
                      csv),
               {{"min_success", options.min_success},
                {"confidence", options.confidence ? QJsonValue(*options.confidence * 100.0)
                                                  : QJsonValue(QJsonValue::Null)},
                {"verdict", verdict_json(status)},
                {"end_message", outcome.decided ? QJsonValue(DECIDED_TEXT)
                                                : optional_end_message(outcome.snapshot)},
                {"decided_after", outcome.decided ? QJsonValue(qint64(outcome.decided->delivered +
                                                                      outcome.decided->failed))
                                                  : QJsonValue(QJsonValue::Null)},
                {"device_problem", outcome.device_problem ? QJsonValue(*outcome.device_problem)
                                                          : QJsonValue(QJsonValue::Null)},
                {"delivery_span_ms", span_ms},
                {"diagnosis", diagnosis_json(outcome.findings.diagnosis)},
                {"goodput", goodput_json(outcome.findings.goodput)},
                {"signal", signal_json(outcome.findings.signal)},
                {"advice", plan.advice_json()}}));
}

// The figures come first and the verdict last. Two cases end without the verdict line on the
// success rate: a lost device, which gets a FAIL line of its own, and a busy receiver.
void report_end(Console& console, const PacketOutcome& outcome, ExitStatus status,
                const Judgement& judgement, double min_success) {
    const PacketTestSnapshot& snapshot = outcome.snapshot;
    const RunSummary summary = snapshot.summary();
    console.report(summary_line(summary));
    console.report(latency_text(snapshot.latency));
    console.report(
        QStringLiteral("Duplicates %1  ·  Out of order %2  ·  Ambiguous %3  ·  Stale %4  "
                       "·  Noise %5 bytes")
            .arg(snapshot.counts.duplicates)
            .arg(snapshot.counts.out_of_order)
            .arg(snapshot.counts.ambiguous)
            .arg(snapshot.counts.stale)
            .arg(snapshot.noise_bytes));
    // After an early decision the run looks like one stopped by hand, so the reason is given in
    // its place.
    console.report(outcome.decided ? DECIDED_TEXT : describe_end(snapshot));
    if (snapshot.end == PacketTestEnd::rx_busy)
        console.error(QStringLiteral("Nothing was sent. Wait for the earlier traffic to end and "
                                     "run again, or add --start-anyway to start all the same "
                                     "(the figures are then marked as possibly mixed)."));
    if (snapshot.possibly_mixed)
        console.error(mixed_figures_note(snapshot));
    // Empty when there is nothing to explain, and then no blank line is printed; the pacing text
    // below is handled alike.
    if (!outcome.findings.diagnosis.explanation.isEmpty())
        console.report(outcome.findings.diagnosis.explanation);
    console.report(goodput_text(outcome.findings.goodput));
    if (outcome.findings.signal)
        console.report(outcome.findings.signal->text());
    if (const QString pacing = snapshot.pacing.text(); !pacing.isEmpty())
        console.report(pacing);
    // The figures of a run cut short by a lost device say nothing about the link.
    if (outcome.device_problem) {
        console.report(QStringLiteral("FAIL: ") + *outcome.device_problem);
        return;
    }
    if (status == ExitStatus::busy)
        return; // nothing was tested: no verdict
    // The interval next to the rate uses the judgement's confidence, which is the default if none
    // was given, so it appears with the plain judgement as well.
    console.report(
        QStringLiteral("%1: %2 of packets received intact (%3)")
            .arg(status_word(status),
                 rate_with_confidence(summary.received_ok, summary.sent, judgement.confidence),
                 judged_how(outcome, judgement, min_success)));
}

} // namespace

ExitStatus run_packet_command(const PacketOptions& options, Session& session) {
    prepare_output(session, options.output);
    const Link link = open_link(options.link, Command::packet);
    // A module with its default values; the plan uses it to work out how long to drain and settle.
    const ModuleModel module;
    const PacketPlan plan = plan_of(options, link, module);
    announce(session, options, link, plan);

    // Owned here and lent to the run, so that it is still there for the export after the run. Null
    // without a CSV path.
    const std::unique_ptr<DebugLogger> log =
        options.output.csv_path.isEmpty() ? nullptr : std::make_unique<DebugLogger>();
    const RunContext context = run_context_of(link, options.link.air);
    // Made once and used for the run, the status and the closing text, so all three follow the
    // same rule.
    const Judgement judgement = Judgement::of(options);
    const PacketOutcome outcome =
        run_to_end(session, link, plan, options.link.air, judgement, log.get());
    const ExitStatus status = status_of(outcome, session, judgement, options.min_success);
    const QJsonObject report = save_report_if_asked(session, options.output, [&] {
        PacketRunReport record;
        // The report shows the planned settings, those the run used, not the ones typed.
        record.settings = plan.settings;
        record.context = context;
        record.snapshot = outcome.snapshot;
        record.timeline = outcome.timeline;
        record.histogram = outcome.histogram;
        record.loss_runs = outcome.loss_runs;
        return packet_run_report_html(record);
    });
    // The exports are done before this record goes out, as it contains their fields.
    write_end(session, outcome, status, options, plan,
              merged(export_log(session, log.get(), options.output), report));
    report_end(session.console(), outcome, status, judgement, options.min_success);
    return status;
}
