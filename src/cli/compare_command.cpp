/*
 * Compares two recorded runs without opening a device, prints the comparison line by line and,
 * when asked, saves it as a report. The verdict becomes the exit status: fail when the new run is
 * worse, otherwise pass.
 */
#include "commands.h"

#include "run_comparison.h"
#include "run_report.h"
#include "session.h"

#include <QFile>

#include <stdexcept>

namespace {

RunRecord read_run(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw CommandFailure(ExitStatus::usage,
                             QStringLiteral("Can't read %1: %2").arg(path, file.errorString()));
    try {
        return read_run_lines(file.readAll(), path);
    } catch (const std::runtime_error& error) {
        // run_command_line catches only UsageError and CommandFailure, so a plain runtime_error
        // has to be converted here or it would escape.
        throw CommandFailure(ExitStatus::usage, QString::fromUtf8(error.what()));
    }
}

} // namespace

ExitStatus run_compare_command(const CompareOptions& options, Session& session) {
    if (!options.report_path.isEmpty())
        session.check_output_file(options.report_path, QStringLiteral("the report"));
    const RunRecord base = read_run(options.base_path);
    const RunRecord candidate = read_run(options.new_path);
    RunComparison comparison;
    try {
        comparison = compare_runs(base, candidate, options.max_drop);
    } catch (const std::runtime_error& error) {
        throw CommandFailure(ExitStatus::usage, QString::fromUtf8(error.what()));
    }
    // Trimmed first, so a trailing newline doesn't print an empty line.
    for (const QString& line : comparison_text(comparison).trimmed().split(QLatin1Char('\n')))
        session.console().report(line);
    if (!options.report_path.isEmpty()) {
        try {
            save_report(options.report_path, comparison_report_html(base, candidate, comparison));
        } catch (const std::exception& error) {
            // The comparison is already printed, so a failed report is noted and the verdict still
            // returned.
            session.console().error(QString::fromUtf8(error.what()));
            session.note_output_failure();
        }
    }
    return comparison.worse() ? ExitStatus::fail : ExitStatus::pass;
}
