#pragma once

// What every command of the command line shares while it runs: the console,
// the JSON lines, Ctrl+C, and the clock the lines are timed by.

#include "ci_results.h"
#include "cli_options.h"
#include "console.h"
#include "interrupt_watcher.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QString>

#include <optional>

class DebugLogger;

class Session {
public:
    explicit Session(Command command);

    Command command() const { return _command; }
    QString command_name() const;
    Console& console() { return _console; }
    InterruptWatcher& interrupts() { return _interrupts; }
    double elapsed_s() const;

    // Sends the JSON lines to `target` ("-": standard output, and the report to
    // standard error). Throws CommandFailure (usage) when it can't be written.
    void open_json(const QString& target);
    bool json_open() const { return _json.isOpen(); }
    // One JSON line of `type`, with "elapsed_s" added; nothing without JSON lines.
    // A line that can't be written (a full disk) is told once on standard error
    // and counts as an output failure; no more lines are tried.
    void write(const QString& type, QJsonObject fields);

    // The run as JUnit XML and as OpenMetrics text, written from the start and end
    // lines when the end line is written (whether or not JSON lines go anywhere);
    // the end line then says where they went ("junit", "metrics") or why not.
    void set_ci_outputs(const QString& junit_path, const QString& metrics_path);

    // A result the user asked for (JSON lines, CSV, report) that couldn't be
    // written: the command ends with the usage status unless a device failed.
    void note_output_failure() { _output_failed = true; }
    bool output_failed() const { return _output_failed; }

    // Makes sure `what` ("the CSV file", "the report") can be written to `path` at
    // the end (it creates the file); throws CommandFailure (usage) when it can't.
    void check_output_file(const QString& path, const QString& what);
    // Exports the log; the reason in plain words when it couldn't.
    std::optional<QString> export_csv(const DebugLogger& log, const QString& path);

private:
    Command _command;
    Console _console;
    InterruptWatcher _interrupts;
    QElapsedTimer _clock;
    QFile _json;
    QString _json_target;
    QString _junit_path;
    QString _metrics_path;
    RunLines _lines; // the start and point lines, for the CI outputs

    QJsonObject _write_ci_outputs(const QJsonObject& end);
    bool _output_failed = false;
};
