#pragma once

// Writing a file that is of use only whole: a report, an exported log.

#include <QByteArray>
#include <QString>

// Writes `bytes` to `path`, replacing what was there. A regular (or new) file is
// written under a temporary name and put in place only once every byte is on
// disk, so a failure leaves the old file as it was. Anything else that exists
// there (a terminal, a pipe, a device) is written in place: never replaced.
// Every step is checked, the last flush included: throws std::runtime_error
// with the system's reason ("No space left on device") when a byte didn't make it.
void write_whole_file(const QString& path, const QByteArray& bytes);
