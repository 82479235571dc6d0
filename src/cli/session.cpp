/*
 * Keeps what a running command shares and sends its events out as JSON lines. Each event passes
 * through write(), which stamps the time, remembers the start, point and end events, and at the
 * end event also produces the JUnit and metrics files from them. Targets that can't be opened
 * throw before the work; failures while writing are reported and noted, and the run goes on.
 */
#include "session.h"

#include "ci_results.h"
#include "debug_logger.h"
#include "exit_status.h"
#include "run_json.h"
#include "whole_file.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>

Session::Session(Command command) : _command(command) {
    _clock.start();
}

QString Session::command_name() const {
    // Looks the name up backwards, by parsing each known name until one gives this command; empty
    // when none does.
    for (const QString& name : command_names())
        if (command_named(name) == _command)
            return name;
    return {};
}

double Session::elapsed_s() const {
    // Rounded to whole milliseconds, then given in seconds: 1,234,567,890 ns becomes 1235 ms, so
    // 1.235.
    return std::round(double(_clock.nsecsElapsed()) / 1e6) / 1e3;
}

void Session::open_json(const QString& target) {
    // The comma expression sets the file name first and yields the result of open().
    const bool ok =
        target == JSON_TO_STANDARD_OUTPUT
            ? _json.open(stdout, QIODevice::WriteOnly)
            : (_json.setFileName(target), _json.open(QIODevice::WriteOnly | QIODevice::Truncate));
    if (!ok)
        throw CommandFailure(ExitStatus::usage, QStringLiteral("Can't write the JSON lines to "
                                                               "%1: %2")
                                                    .arg(target, _json.errorString()));
    _json_target = target;
    // Reports move to standard error so that they don't mix with the JSON lines.
    if (target == JSON_TO_STANDARD_OUTPUT)
        _console.set_report_on_standard_error(true);
}

void Session::set_ci_outputs(const QString& junit_path, const QString& metrics_path) {
    _junit_path = junit_path;
    _metrics_path = metrics_path;
}

QJsonObject Session::_write_ci_outputs(const QJsonObject& end) {
    // Stored first, because both content functions read the whole run from _lines.
    _lines.end = end;
    QJsonObject told;
    const auto save = [&](const QString& path, const QString& key, const QString& what,
                          const std::function<QByteArray()>& content) {
        if (path.isEmpty())
            return;
        // Each file has its own try, so a failure with the first doesn't keep the second from
        // being written.
        try {
            write_whole_file(path, content());
            told.insert(key, path);
        } catch (const std::exception& error) {
            const QString reason = QString::fromUtf8(error.what());
            _console.error(QStringLiteral("Can't write %1 %2: %3").arg(what, path, reason));
            note_output_failure();
            told.insert(key, QJsonValue::Null);
            told.insert(key + QStringLiteral("_error"), reason);
        }
    };
    save(_junit_path, QStringLiteral("junit"), QStringLiteral("the JUnit file"),
         [&] { return junit_xml(_lines); });
    save(_metrics_path, QStringLiteral("metrics"), QStringLiteral("the metrics file"),
         [&] { return openmetrics_text(_lines); });
    // Once: a second end line (a failure after the first) must not overwrite them.
    _junit_path.clear();
    _metrics_path.clear();
    return told;
}

void Session::write(const QString& type, QJsonObject fields) {
    fields.insert(QStringLiteral("elapsed_s"), elapsed_s());
    // Remembered before the check for open JSON, since the CI files need these events even when no
    // JSON lines are written.
    if (type == QLatin1String("start"))
        _lines.start = fields;
    if (type == QLatin1String("point"))
        _lines.points.push_back(fields);
    // The files are written before the end line is put together, as it tells where they went.
    if (type == QLatin1String("end"))
        fields = merged(fields, _write_ci_outputs(fields));
    if (!_json.isOpen())
        return;
    // Line by line, so that a reader following the file sees each as it comes.
    const QByteArray line = json_line(type, fields);
    // The flush is part of the test because a full disk may show only when buffered data is
    // written out.
    if (_json.write(line) == line.size() && _json.flush())
        return;
    note_output_failure();
    const QString shown =
        _json_target == JSON_TO_STANDARD_OUTPUT ? QStringLiteral("standard output") : _json_target;
    _console.error(
        QStringLiteral("Can't write the JSON lines to %1: %2").arg(shown, _json.errorString()));
    // Closing makes later calls return early, so the error is told once. It comes after
    // errorString() is read, since close() resets that text.
    _json.close();
}

void Session::check_output_file(const QString& path, const QString& what) {
    // Truncate empties a file that is already there, so call this before the real content is
    // written.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw CommandFailure(
            ExitStatus::usage,
            QStringLiteral("Can't write %1 %2: %3").arg(what, path, file.errorString()));
}

std::optional<QString> Session::export_csv(const DebugLogger& log, const QString& path) {
    try {
        log.export_csv(path);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return std::nullopt;
}
