/*
 * Runs the file transfer command from opened devices to exit status. The options and the link give
 * a plan, which is announced; the transfer then runs while the session's loop shows progress, and
 * a waiting thread ends that loop once there is a verdict. What the run knows is copied into an
 * outcome, and the exit status, the JSON end record, the saved report and the text for people are
 * all drawn from it. Log and report are saved before the end record is written, because that
 * record carries their results.
 */
#include "commands.h"

#include "debug_logger.h"
#include "devices.h"
#include "file_packet.h"
#include "file_transfer_run.h"
#include "link_advice.h"
#include "run_json.h"
#include "run_loop.h"
#include "run_report.h"
#include "session.h"

#include <QFileInfo>
#include <QJsonArray>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Tells the loop when the transfer has its verdict. A transfer always ends
// (verdict, settle time, Stop, a device gone), so the wait does too; on the
// way out it is stopped first, so that leaving early never waits for it.
class VerdictWaiter {
public:
    // The thread starts here and uses the run and the loop by reference, so both must outlive this
    // object.
    VerdictWaiter(FileTransferRun& run, RunLoop& loop)
        : _run(run), _thread([&run, &loop] {
              // The hour is no limit on the transfer: a wait that times out returns false and
              // simply starts again.
              while (!run.wait(std::chrono::hours(1))) {
              }
              loop.finished();
          }) {}
    ~VerdictWaiter() {
        // Stop comes before join. If the loop ends before the verdict, for instance through an
        // exception, join alone would hold the program until the transfer had run its course.
        _run.stop();
        _thread.join();
    }
    VerdictWaiter(const VerdictWaiter&) = delete;
    VerdictWaiter& operator=(const VerdictWaiter&) = delete;

private:
    FileTransferRun& _run;
    std::thread _thread;
};

ProgressState file_progress(const FileTransferSnapshot& snapshot) {
    // The bar follows the bytes sent, not those received: 2500 of 10000 sent gives 0.25 even if
    // packets were lost. An empty total gives -1, which the bar takes as unknown, and avoids a
    // division by zero.
    const TransferTally& received = snapshot.received;
    const double fraction = snapshot.bytes_total > 0
                                ? double(snapshot.bytes_sent) / double(snapshot.bytes_total)
                                : -1.0;
    return {fraction, QStringLiteral("sent %1/%2 B  received %3 B  damaged %4  lost %5")
                          .arg(snapshot.bytes_sent)
                          .arg(snapshot.bytes_total)
                          .arg(received.bytes)
                          .arg(received.damaged)
                          .arg(received.lost)};
}

// The verdict, with what to change on the command line when the pacing is at fault.
QString verdict_text(const TransferVerdict& verdict) {
    // The advice to slow down is added to a failed transfer whose cause is sending too fast; with
    // another cause, other pacing options would be the wrong thing to try.
    QString text = verdict_summary(verdict);
    if (!verdict.ok && verdict.cause.cause == LossCause::sending_too_fast)
        text += QStringLiteral(" Retry with a smaller --chunk or a longer --interval.");
    return text;
}

// What the file and the air settings say before the run.
struct FilePlan {
    // Size as read before the run; the pacing estimate and the goodput are both worked out from
    // it.
    std::int64_t file_bytes = 0;
    PacingFindings pacing;

    QJsonValue advice_json() const {
        // Without advice the field is an explicit null, so the start and end records keep the same
        // keys in either case.
        return pacing.advice ? QJsonValue(pacing_advice_json(*pacing.advice, pacing.question))
                             : QJsonValue(QJsonValue::Null);
    }
};

FilePlan plan_of(const FileOptions& options, const Link& link) {
    FilePlan plan;
    // QFileInfo gives 0 for a file that doesn't exist, so a missing file raises no error at this
    // point.
    plan.file_bytes = QFileInfo(options.file).size();
    plan.pacing = file_pacing_findings(options.link.air, plan.file_bytes, options.chunk_size,
                                       options.interval, link.tx_baud);
    return plan;
}

// The JSON record takes the advice field whether or not the air settings are known, while the
// pacing text for people needs them.
void announce(Session& session, const FileOptions& options, const Link& link,
              const FilePlan& plan) {
    session.write(QStringLiteral("start"),
                  merged(start_fields(session, link, options.link.air),
                         {{"file", options.file},
                          {"file_bytes", qint64(plan.file_bytes)},
                          {"chunk_size", options.chunk_size},
                          {"interval_ms", qint64(options.interval.count())},
                          {"save_dir", options.save_dir},
                          {"advice", plan.advice_json()}}));
    Console& console = session.console();
    // The values are filled in by position, so their order must follow the numbers in the text.
    console.report(QStringLiteral("File transfer: %1 (%2 bytes) in %3-byte chunks every %4 ms, "
                                  "TX %5 at %6 baud, RX %7 at %8 baud, saved under %9")
                       .arg(options.file)
                       .arg(plan.file_bytes)
                       .arg(options.chunk_size)
                       .arg(options.interval.count())
                       .arg(link.tx_port.path)
                       .arg(link.tx_baud)
                       .arg(link.rx_port.path)
                       .arg(link.rx_baud)
                       .arg(options.save_dir));
    if (options.link.air.known())
        console.report(plan.pacing.text());
}

struct FileOutcome {
    // The fields are copies, because the run they come from is gone when run_to_end returns.
    FileTransferSnapshot snapshot;
    TransferVerdict verdict;
    std::vector<TransferVerdict> others; // other senders' transfers that arrived meanwhile
    std::optional<QString> device_problem;
    FileTransferSettings settings;
    std::chrono::nanoseconds duration{0}; // first packet sent to verdict
    std::optional<SignalSummary> signal;  // with the RSSI byte, once a frame carried one
};

FileOutcome run_to_end(Session& session, const Link& link, const FileOptions& options,
                       DebugLogger* log) {
    // Set up before the run starts, so that a loss during the first packets is noticed too, and
    // still alive when its answer is read at the end.
    const LossWatch loss_watch(link);
    FileTransferSettings settings;
    settings.file_path = options.file;
    settings.save_dir = options.save_dir;
    settings.chunk_size = options.chunk_size;
    settings.interval = options.interval;
    settings.rssi_byte = rssi_byte_settings(options.link);
    // The run gets the log as a plain pointer, null when no CSV was asked for; the caller owns it
    // and keeps it until after the export.
    FileTransferRun run(link.tx, link.rx, settings, log);
    // The callbacks refer to the run, which is declared first and therefore outlives the loop.
    // They stop it, describe its progress for people and give the same progress as JSON.
    RunLoop run_loop(session,
                     {[&run] { run.stop(); }, [&run] { return file_progress(run.snapshot()); },
                      [&run] { return file_progress_json(run.snapshot()); }});
    run.start();
    {
        // The waiter lives in a scope of its own: leaving it stops the run and joins the thread,
        // so nothing calls into the loop any more when the results are read below.
        const VerdictWaiter waiter(run, run_loop);
        run_loop.exec();
    }
    const FileTransferSnapshot snapshot = run.snapshot();
    std::optional<SignalSummary> signal;
    // A signal summary needs at least one RSSI reading; without it the field stays empty and the
    // report leaves the line out.
    if (snapshot.rssi)
        signal = summarize_signal(*snapshot.rssi, options.link.air);
    // Should the run have no verdict, a default one takes its place, so the later steps needn't
    // handle a missing verdict.
    return {snapshot,
            run.verdict().value_or(TransferVerdict{}),
            run.other_transfers(),
            loss_watch.lost(),
            settings,
            run.duration(),
            signal};
}

// The order sets the priority. A lost device outranks an interrupt, and an interrupt outranks the
// verdict: a transfer that was interrupted counts as failed even if its file turned out correct.
ExitStatus status_of(const FileOutcome& outcome, Session& session) {
    if (outcome.device_problem)
        return ExitStatus::device;
    if (session.interrupts().interrupted())
        return ExitStatus::fail;
    return outcome.verdict.ok ? ExitStatus::pass : ExitStatus::fail;
}

Goodput goodput_of(const FileOutcome& outcome, const FilePlan& plan) {
    // Takes the chunk size and interval the run was given, and the air settings and baud rate the
    // pacing was judged with, so goodput and advice rest on the same link.
    return file_findings(outcome.verdict, outcome.duration, plan.file_bytes,
                         outcome.settings.chunk_size, outcome.settings.interval, plan.pacing.air,
                         plan.pacing.question.baud)
        .goodput;
}

// A transfer that wasn't saved has a null path rather than an empty string, so a script can tell
// the two cases apart without comparing text.
QJsonArray others_json(const FileOutcome& outcome) {
    QJsonArray others;
    for (const TransferVerdict& other : outcome.others)
        others.append(
            QJsonObject{{"file_name", other.file_name},
                        {"ok", other.ok},
                        {"saved_path", other.saved_path.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                                  : QJsonValue(other.saved_path)}});
    return others;
}

// Besides the fields of the CSV export, the last argument also carries those of the saved report:
// the caller merges both before the call.
void write_end(Session& session, const FileOutcome& outcome, ExitStatus status,
               const FilePlan& plan, const QJsonObject& csv) {
    session.write(
        QStringLiteral("end"),
        merged(merged(merged(end_fields(session, status), file_verdict_json(outcome.verdict)), csv),
               {{"goodput", goodput_json(goodput_of(outcome, plan))},
                {"other_transfers", others_json(outcome)},
                {"foreign_data", qint64(outcome.verdict.foreign_data)},
                {"packets_sent", qint64(outcome.snapshot.packets_sent)},
                {"bytes_sent", qint64(outcome.snapshot.bytes_sent)},
                {"verdict", verdict_text(outcome.verdict)},
                {"signal", signal_json(outcome.signal)},
                {"device_problem", outcome.device_problem ? QJsonValue(*outcome.device_problem)
                                                          : QJsonValue(QJsonValue::Null)},
                {"advice", plan.advice_json()}}));
}

// Stands in for a checksum that isn't known, so the line keeps both places.
QString md5_text(const QString& md5) {
    return md5.isEmpty() ? QStringLiteral("-") : md5;
}

void report_end(Console& console, const FileOutcome& outcome, const FilePlan& plan,
                ExitStatus status) {
    const TransferVerdict& verdict = outcome.verdict;
    console.report(QStringLiteral("Received %1 of %2 bytes; packets: %3 of %4 intact, %5 damaged, "
                                  "%6 lost (%7 sent)")
                       .arg(verdict.bytes())
                       .arg(verdict.tally.expected_bytes)
                       .arg(verdict.packets_received())
                       .arg(verdict.tally.packets_expected)
                       .arg(verdict.damaged())
                       .arg(verdict.lost())
                       .arg(outcome.snapshot.packets_sent));
    // One known checksum is enough for the line. If just the expected one is there, it reads as
    // that sum followed by "received -".
    if (!verdict.expected_md5.isEmpty() || !verdict.actual_md5.isEmpty())
        console.report(QStringLiteral("MD5 expected %1, received %2")
                           .arg(md5_text(verdict.expected_md5), md5_text(verdict.actual_md5)));
    if (!verdict.saved_path.isEmpty())
        console.report(QStringLiteral("Saved as %1").arg(verdict.saved_path));
    if (verdict.foreign_data > 0)
        console.report(QStringLiteral("%1 DATA packet(s) of another sender passed over")
                           .arg(verdict.foreign_data));
    // Other senders' files are listed for information; they have no part in the status.
    for (const TransferVerdict& other : outcome.others)
        console.report(
            QStringLiteral("Another transfer arrived meanwhile, not counted: %1 (%2)")
                .arg(other.file_name, other.saved_path.isEmpty()
                                          ? QStringLiteral("not saved")
                                          : QStringLiteral("saved as %1").arg(other.saved_path)));
    console.report(goodput_text(goodput_of(outcome, plan)));
    if (outcome.signal)
        console.report(outcome.signal->text());
    console.report(verdict_text(verdict));
    // Goes out as an error, apart from the report lines, and before the final PASS or FAIL so that
    // the result stays last.
    if (outcome.device_problem)
        console.error(*outcome.device_problem);
    // The first word comes from the exit status, the rest from the verdict. They can differ: a
    // file that arrived whole still reads FAIL when a device was lost or the run was interrupted.
    console.report(
        QStringLiteral("%1: the file %2")
            .arg(status == ExitStatus::pass ? QStringLiteral("PASS") : QStringLiteral("FAIL"))
            .arg(verdict.ok ? QStringLiteral("arrived complete and correct")
                            : QStringLiteral("did not arrive complete and correct")));
}

} // namespace

ExitStatus run_file_command(const FileOptions& options, Session& session) {
    prepare_output(session, options.output);
    const Link link = open_link(options.link, Command::file);
    const FilePlan plan = plan_of(options, link);
    announce(session, options, link, plan);

    // The log exists when a CSV path was given; otherwise the pointer is null and the run goes
    // without one.
    const std::unique_ptr<DebugLogger> log =
        options.output.csv_path.isEmpty() ? nullptr : std::make_unique<DebugLogger>();
    // Taken from the link before the run, to go into the report.
    const RunContext context = run_context_of(link, options.link.air);
    const FileOutcome outcome = run_to_end(session, link, options, log.get());
    const ExitStatus status = status_of(outcome, session);
    // The record is put together inside the callback, so the copies are made when the report is
    // asked for and not before.
    const QJsonObject report = save_report_if_asked(session, options.output, [&] {
        FileRunReport record;
        record.settings = outcome.settings;
        record.context = context;
        record.verdict = outcome.verdict;
        record.duration = outcome.duration;
        record.rssi = outcome.snapshot.rssi;
        return file_run_report_html(record);
    });
    // Both exports are finished by the time the record is written, since their fields are
    // arguments to it.
    write_end(session, outcome, status, plan,
              merged(export_log(session, log.get(), options.output), report));
    report_end(session.console(), outcome, plan, status);
    return status;
}
