#include "session.h"

#include "debug_logger.h"
#include "exit_status.h"
#include "run_json.h"

#include <cmath>
#include <cstdio>
#include <exception>

Session::Session(Command command) : _command(command) {
    _clock.start();
}

QString Session::command_name() const {
    for (const QString& name : command_names())
        if (command_named(name) == _command)
            return name;
    return {};
}

double Session::elapsed_s() const {
    return std::round(double(_clock.nsecsElapsed()) / 1e6) / 1e3;
}

void Session::open_json(const QString& target) {
    const bool ok =
        target == JSON_TO_STANDARD_OUTPUT
            ? _json.open(stdout, QIODevice::WriteOnly)
            : (_json.setFileName(target), _json.open(QIODevice::WriteOnly | QIODevice::Truncate));
    if (!ok)
        throw CommandFailure(ExitStatus::usage, QStringLiteral("Can't write the JSON lines to "
                                                               "%1: %2")
                                                    .arg(target, _json.errorString()));
    _json_target = target;
    if (target == JSON_TO_STANDARD_OUTPUT)
        _console.set_report_on_standard_error(true);
}

void Session::write(const QString& type, QJsonObject fields) {
    if (!_json.isOpen())
        return;
    fields.insert(QStringLiteral("elapsed_s"), elapsed_s());
    // Line by line, so that a reader following the file sees each as it comes.
    const QByteArray line = json_line(type, fields);
    if (_json.write(line) == line.size() && _json.flush())
        return;
    note_output_failure();
    const QString shown =
        _json_target == JSON_TO_STANDARD_OUTPUT ? QStringLiteral("standard output") : _json_target;
    _console.error(
        QStringLiteral("Can't write the JSON lines to %1: %2").arg(shown, _json.errorString()));
    _json.close();
}

void Session::check_output_file(const QString& path, const QString& what) {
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
