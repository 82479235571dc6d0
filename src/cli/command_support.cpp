/*
 * Gathers the steps the commands share around a run: the fields of the start and end lines, the
 * output checks, and the exports afterwards. prepare_output belongs before the run.
 * save_report_if_asked and export_log come after it and note a failed write in the session instead
 * of throwing, so the command can still give its verdict.
 */
#include "commands.h"

#include "air_settings.h"
#include "debug_logger.h"
#include "devices.h"
#include "run_json.h"
#include "run_report.h"
#include "session.h"
#include "version.h"

#include <QDateTime>

QJsonObject start_fields(const Session& session, const Link& link, const AirSettings& air) {
    return merged(link_json(link),
                  {{"command", session.command_name()},
                   {"version", QLatin1String(BENCH_VERSION)},
                   {"started_at", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                   {"air", air_settings_json(air)}});
}

QJsonObject end_fields(Session& session, ExitStatus status) {
    return {{"command", session.command_name()},
            {"exit_status", exit_code(status)},
            {"passed", status == ExitStatus::pass},
            {"interrupted", session.interrupts().interrupted()}};
}

// Only the JSON lines are opened here. The other files are checked now and written later, so a bad
// path shows before time is spent on a run.
void prepare_output(Session& session, const OutputOptions& output) {
    if (!output.json_path.isEmpty())
        session.open_json(output.json_path);
    if (!output.csv_path.isEmpty())
        session.check_output_file(output.csv_path, QStringLiteral("the CSV file"));
    if (!output.report_path.isEmpty())
        session.check_output_file(output.report_path, QStringLiteral("the report"));
    if (!output.junit_path.isEmpty())
        session.check_output_file(output.junit_path, QStringLiteral("the JUnit file"));
    if (!output.metrics_path.isEmpty())
        session.check_output_file(output.metrics_path, QStringLiteral("the metrics file"));
    session.set_ci_outputs(output.junit_path, output.metrics_path);
}

RunContext run_context_of(const Link& link, const AirSettings& air) {
    return run_context_now(air, link.tx_port.path, link.tx_baud, link.rx_port.path, link.rx_baud);
}

QJsonObject save_report_if_asked(Session& session, const OutputOptions& output,
                                 const std::function<QString()>& html) {
    if (output.report_path.isEmpty())
        return {};
    // `html` is called inside the try, so a failure to build the report is handled like a failure
    // to write it; without a report path it is never called.
    try {
        save_report(output.report_path, html());
    } catch (const std::exception& error) {
        const QString reason = QString::fromUtf8(error.what());
        session.console().error(reason);
        // run_command_line turns this into the usage status, unless the command returned the
        // device status.
        session.note_output_failure();
        return {{"report", QJsonValue::Null}, {"report_error", reason}};
    }
    return {{"report", output.report_path}};
}

QJsonObject export_log(Session& session, const DebugLogger* log, const OutputOptions& output) {
    if (!log || output.csv_path.isEmpty())
        return {};
    // export_csv returns the error's text, or nothing on success.
    if (const std::optional<QString> error = session.export_csv(*log, output.csv_path)) {
        session.console().error(
            QStringLiteral("Can't write the CSV file %1: %2").arg(output.csv_path, *error));
        session.note_output_failure();
        return {{"csv", QJsonValue::Null}, {"csv_error", *error}};
    }
    return {{"csv", output.csv_path}};
}

bool ended_by_a_device(const PacketTestSnapshot& snapshot) {
    return snapshot.end == PacketTestEnd::device_lost ||
           snapshot.end == PacketTestEnd::device_closed ||
           snapshot.end == PacketTestEnd::send_failed;
}
