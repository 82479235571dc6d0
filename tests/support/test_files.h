#pragma once

// Reading and writing the files a test prepares and checks.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

// The whole file, or nothing when it can't be read.
inline QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes `contents` to `path` and returns the path; a test that can't prepare
// its file can't go on.
inline QString write_file(const QString& path, const QByteArray& contents) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        qFatal("cannot prepare %s", qPrintable(path));
    return path;
}
