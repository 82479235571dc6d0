#include "whole_file.h"

#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

namespace {

[[noreturn]] void fail(const QString& reason) {
    throw std::runtime_error(reason.toStdString());
}

void write_in_place(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush())
        fail(file.errorString());
    file.close();
    if (file.error() != QFileDevice::NoError)
        fail(file.errorString());
}

} // namespace

void write_whole_file(const QString& path, const QByteArray& bytes) {
    const QFileInfo target(path);
    // A temporary file renamed over a device would replace the device itself.
    if (target.exists() && !target.isFile() && !target.isDir()) {
        write_in_place(path, bytes);
        return;
    }
    QSaveFile file(path);
    // Still lets the user write into a folder where no temporary file can be made.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        fail(file.errorString());
    // commit() would take a failed last flush for success when everything was
    // still buffered: flushed here, where its failure shows.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        fail(reason);
    }
    if (!file.commit())
        fail(file.errorString());
}
