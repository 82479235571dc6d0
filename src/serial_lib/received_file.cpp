#include "received_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <filesystem>
#include <system_error>

namespace {

// Bytes go to the disk in blocks of this size, however small the chunks.
constexpr qsizetype WRITE_BLOCK = 64 * 1024;
// Names are drawn at random; a clash with a name already there is only retried.
constexpr int TEMPORARY_NAME_TRIES = 16;

std::filesystem::path native_path(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

QString system_reason(const std::error_code& error) {
    return QString::fromLocal8Bit(error.message());
}

// Short, so that it fits wherever the final name fits: a received name may
// already use all 255 bytes a file system allows.
QString temporary_name() {
    return QStringLiteral(".recv-%1.part")
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

bool name_is_taken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A file that only this call can have made: opening with NewOnly fails on
// anything already there, a dangling link included, so no link is followed.
std::optional<QString> create_temporary_file(QFile& file, const QString& folder) {
    for (int attempt = 0; attempt < TEMPORARY_NAME_TRIES; ++attempt) {
        file.setFileName(join_path(folder, temporary_name()));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return std::nullopt;
        if (!name_is_taken(file.fileName()))
            return file.errorString();
    }
    return QStringLiteral("no free temporary file name in %1").arg(folder);
}

class DigestingWriter {
public:
    explicit DigestingWriter(QFile& file) : _file(file) { _block.reserve(WRITE_BLOCK); }

    bool add(const QByteArray& bytes) {
        _hash.addData(bytes);
        _block.append(bytes);
        return _block.size() < WRITE_BLOCK || write_block();
    }
    bool finish() { return write_block(); }
    QString md5() const { return QString::fromLatin1(_hash.result().toHex()); }

private:
    // A write cut short (a disk that fills up midway) returns the bytes it did
    // write and no reason; writing the rest again fails at once with the
    // system's own reason ("No space left on device") in errorString().
    bool write_block() {
        qsizetype done = 0;
        while (done < _block.size()) {
            const qint64 count = _file.write(_block.constData() + done, _block.size() - done);
            if (count <= 0)
                return false;
            done += count;
        }
        _block.clear();
        return true;
    }

    QFile& _file;
    QByteArray _block;
    QCryptographicHash _hash{QCryptographicHash::Md5};
};

// Writes every part; the system's reason when that fails.
std::optional<QString> write_parts(QFile& file, const std::map<int, QByteArray>& parts,
                                   QString& md5) {
    DigestingWriter writer(file);
    for (const auto& [key, bytes] : parts) {
        if (!writer.add(bytes))
            return file.errorString();
    }
    if (!writer.finish())
        return file.errorString();
    // Some file systems report a full disk only when the file is closed.
    file.close();
    if (file.error() != QFileDevice::NoError)
        return file.errorString();
    md5 = writer.md5();
    return std::nullopt;
}

// Replaces whatever has the final name; a link there is replaced, not followed.
std::optional<QString> move_into_place(const QString& from, const QString& to) {
    std::error_code error;
    std::filesystem::rename(native_path(from), native_path(to), error);
    if (error)
        return system_reason(error);
    return std::nullopt;
}

ReceivedFileWrite failure(const QString& path, const QString& message) {
    ReceivedFileWrite result;
    result.path = path;
    result.error = message;
    return result;
}

} // namespace

std::optional<QString> create_folder(const QString& folder) {
    if (folder.isEmpty())
        return std::nullopt;
    std::error_code error;
    std::filesystem::create_directories(native_path(folder), error);
    if (error)
        return system_reason(error);
    return std::nullopt;
}

QString expand_home_folder(const QString& path) {
    if (path == QLatin1String("~"))
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/")) || path.startsWith(QLatin1String("~\\")))
        return join_path(QDir::homePath(), path.sliced(2));
    return path;
}

QString join_path(const QString& folder, const QString& file_name) {
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
        return folder + file_name;
    return folder + QLatin1Char('/') + file_name;
}

ReceivedFileWrite write_received_file(const QString& folder, const QString& file_name,
                                      const std::map<int, QByteArray>& parts) {
    const QString path = join_path(folder, file_name);
    // The folder may have gone since the transfer began; the file must not go with it.
    if (const std::optional<QString> reason = create_folder(folder))
        return failure(path,
                       QStringLiteral("Cannot create save folder %1: %2").arg(folder, *reason));

    QFile file;
    if (const std::optional<QString> reason =
            create_temporary_file(file, folder.isEmpty() ? QStringLiteral(".") : folder))
        return failure(path, QStringLiteral("Cannot write %1: %2").arg(path, *reason));
    const QString temporary = file.fileName();
    QString md5;
    std::optional<QString> reason = write_parts(file, parts, md5);
    if (!reason)
        reason = move_into_place(temporary, path);
    if (reason) {
        file.close();
        QFile::remove(temporary);
        return failure(path, QStringLiteral("Cannot write %1: %2").arg(path, *reason));
    }
    ReceivedFileWrite result;
    result.ok = true;
    result.path = path;
    result.md5 = md5;
    return result;
}
