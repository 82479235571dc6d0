#pragma once

// What the program's exit status tells a script, and the failures that end a
// command before its run could say pass or fail.

#include "run_summary.h"

#include <QString>

#include <stdexcept>

enum class ExitStatus {
    pass = 0,      // the run met its bar
    fail = 1,      // it didn't, or was interrupted
    usage = 2,     // the command line can't be run as given
    device = 3,    // a device can't be opened, or was lost during the run
    undecided = 4, // judged with a confidence: the run was too short to tell pass from fail
    busy = 5,      // the RX device was still receiving when the run was to start: nothing was sent
};

inline int exit_code(ExitStatus status) {
    return static_cast<int>(status);
}

// Ends a command with `status` and a message in plain words (no usage text).
class CommandFailure : public std::runtime_error {
public:
    CommandFailure(ExitStatus status, const QString& message)
        : std::runtime_error(message.toStdString()), _status(status) {}
    ExitStatus status() const { return _status; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    ExitStatus _status;
};

// Whether the run's success rate reaches `min_percent`, judged on the counts
// rather than on the rounded rate: 99 of 100 reaches 99 %, 989 of 1000 doesn't.
// A run that sent nothing tested nothing, and never passes.
bool meets_min_success(const RunSummary& summary, double min_percent);
