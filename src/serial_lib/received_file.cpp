/*
 * Stores the parts of a received file on disk: they are joined in key order under a temporary name
 * while their MD5 is taken, and the finished file then gets its final name. SaveFolder::write
 * first calls open, which makes the folder and, in the POSIX branch, checks that the path still
 * leads to the folder opened before. BlockedDigest stands between the parts and the disk and needs
 * a last flush. Final names come from received_file_variant, tried one after another until one is
 * free. Failures come back as text in the result.
 */
#include "received_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(Q_OS_LINUX)
#include <cstdio> // renameat2
#endif
// Selects the SaveFolder that works through file descriptors; without it the one built on QFile is
// compiled.
#define RECEIVED_FILE_POSIX 1
#endif

namespace {

// Bytes go to the disk in blocks of this size, however small the chunks.
constexpr qsizetype WRITE_BLOCK = 64 * 1024;
// Names are drawn at random; a clash with a name already there is only retried.
constexpr int TEMPORARY_NAME_TRIES = 16;
// "name (2)" up to "name (9999)"; past that the folder is full of this name.
constexpr int MAX_NAME_VARIANTS = 9999;
// The limit is for stem, suffix and extension together, in UTF-8 bytes.
constexpr int MAX_FILE_NAME_BYTES = 255;
// Counts the dot. A longer ending is treated as part of the stem, so it may be cut.
constexpr int MAX_KEPT_EXTENSION_BYTES = 16;
// Goes before the extension: "a.bin" becomes "a.damaged.bin".
const QString DAMAGED_MARK = QStringLiteral(".damaged");

// Handing over UTF-16 leaves the conversion to the native form to std::filesystem.
std::filesystem::path native_path(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

QString system_reason(const std::error_code& error) {
    return QString::fromLocal8Bit(error.message());
}

// Short, so that it fits wherever the final name fits: a received name may
// already use all 255 bytes a file system allows.
QString temporary_name() {
    // Eight zero-padded hex digits, so the length is fixed at 19 bytes: 0x1a2b gives
    // ".recv-00001a2b.part".
    return QStringLiteral(".recv-%1.part")
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

ReceivedFileWrite failure(const QString& path, const QString& message) {
    ReceivedFileWrite result;
    result.path = path;
    result.error = message;
    return result;
}

// Both values go in with one arg call, so a "%2" inside the path is not taken for a placeholder.
QString write_error(const QString& path, const QString& reason) {
    return QStringLiteral("Cannot write %1: %2").arg(path, reason);
}

// The MD5 of the bytes as they go by, and the bytes in blocks of WRITE_BLOCK.
class BlockedDigest {
public:
    // `write_all` must take the whole block or return false; there is no second try for a part of
    // it.
    explicit BlockedDigest(std::function<bool(QByteArrayView)> write_all)
        : _write_all(std::move(write_all)) {
        _block.reserve(WRITE_BLOCK);
    }
    // True may only mean that the bytes are held, not that they were written. Blocks are not split
    // to size: with parts of 40000 bytes the first is held, and the second brings the block to
    // 80000, over 65536, so all 80000 go out at once.
    bool add(const QByteArray& bytes) {
        _hash.addData(bytes);
        _block.append(bytes);
        return _block.size() < WRITE_BLOCK || flush();
    }
    // Has to be called once more after the last add, or a rest shorter than WRITE_BLOCK never
    // reaches the disk. The block is dropped even when writing failed.
    bool flush() {
        const bool written = _write_all(_block);
        _block.clear();
        return written;
    }
    // Lowercase hex, which matters because write compares it with the expected MD5 as plain text.
    QString md5() const { return QString::fromLatin1(_hash.result().toHex()); }

private:
    std::function<bool(QByteArrayView)> _write_all;
    QByteArray _block;
    QCryptographicHash _hash{QCryptographicHash::Md5};
};

} // namespace

int utf8_length(QStringView text) {
    return static_cast<int>(text.toUtf8().size());
}

// The longest start of `text` of at most `max_bytes` UTF-8 bytes, never
// splitting a surrogate pair.
QString cut_to_utf8_bytes(const QString& text, int max_bytes) {
    // `used` counts UTF-8 bytes while `end` counts UTF-16 units; the two differ for anything
    // beyond ASCII.
    int used = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const qsizetype width = text[end].isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
        const int bytes = utf8_length(QStringView(text).sliced(end, width));
        // Stops at the first character that does not fit, even if a shorter one follows. A limit
        // of 5 cuts "aé" plus a four-byte emoji to "aé": 1 + 2 = 3 fits, 7 does not. A negative
        // limit gives an empty string.
        if (used + bytes > max_bytes)
            break;
        used += bytes;
        end += width;
    }
    return text.left(end);
}

// The plain name comes back untouched, without a length check. Otherwise the mark and the number
// go before the extension: "log.txt" with attempt 2 and damaged gives "log.damaged (2).txt".
QString received_file_variant(const QString& file_name, int attempt, bool damaged) {
    if (attempt <= 1 && !damaged)
        return file_name;
    // Only the last dot counts, so "a.tar.gz" keeps ".gz". A dot at index 0 starts a hidden name,
    // not an extension.
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    QString extension;
    if (dot > 0 && utf8_length(QStringView(file_name).sliced(dot)) <= MAX_KEPT_EXTENSION_BYTES)
        extension = file_name.sliced(dot);
    QString stem = file_name.left(file_name.size() - extension.size());
    QString suffix = damaged ? DAMAGED_MARK : QString();
    if (attempt > 1)
        suffix += QStringLiteral(" (%1)").arg(attempt);
    // Only the stem gives way. With ".txt" and " (2)", 8 bytes are spoken for and the stem keeps
    // at most 247.
    stem = cut_to_utf8_bytes(stem, MAX_FILE_NAME_BYTES - utf8_length(suffix + extension));
    return stem + suffix + extension;
}

// Returns the reason for a failure, or nothing on success. An empty folder means the current one,
// which needs no making.
std::optional<QString> create_folder(const QString& folder) {
    if (folder.isEmpty())
        return std::nullopt;
    const QFileInfo info(folder);
    // A link that leads nowhere would otherwise read "File exists".
    if (info.isSymLink() && !info.exists())
        return QStringLiteral("it is a broken link (to %1, which does not exist)")
            .arg(info.symLinkTarget());
    std::error_code error;
    // A folder that already exists is no error here, so this can be repeated before every write.
    std::filesystem::create_directories(native_path(folder), error);
    if (error)
        return system_reason(error);
    return std::nullopt;
}

// Only the user's own home is expanded; "~name/x" comes back unchanged.
QString expand_home_folder(const QString& path) {
    if (path == QLatin1String("~"))
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/")) || path.startsWith(QLatin1String("~\\")))
        return join_path(QDir::homePath(), path.sliced(2));
    return path;
}

QString join_path(const QString& folder, const QString& file_name) {
    // An empty folder must not gain a slash, which would turn a relative name into one at the
    // root.
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
        return folder + file_name;
    return folder + QLatin1Char('/') + file_name;
}

#if defined(RECEIVED_FILE_POSIX)

namespace {

QString errno_reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped. `error` is set
// only when this returns false.
bool write_fully(int fd, QByteArrayView bytes, int& error) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + done, std::size_t(bytes.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            // A count of 0 sets no errno; it is reported as a full disk, since going on could loop
            // forever.
            error = count < 0 ? errno : ENOSPC;
            return false;
        }
        done += count;
    }
    return true;
}

// Inode numbers are unique only within one device, so both must match.
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Puts the file at `from` in place under `to` without replacing anything there;
// EEXIST when the name is taken.
int name_without_replacing(int dir, const QByteArray& from, const QByteArray& to) {
    // A hard link fails on any name already there and never follows a link.
    if (::linkat(dir, from.constData(), dir, to.constData(), 0) == 0)
        return 0;
    const int link_error = errno;
    // Only errors that say a link can't be made here lead on to renaming; all others, EEXIST among
    // them, are the answer.
    if (link_error != EPERM && link_error != EOPNOTSUPP && link_error != ENOTSUP &&
        link_error != EMLINK && link_error != ENOSYS)
        return link_error;
        // File systems without hard links (FAT on a memory stick).
#if defined(Q_OS_LINUX) && defined(RENAME_NOREPLACE)
    if (::renameat2(dir, from.constData(), dir, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // These two mean that the call or its flag is not supported, so the plain rename below is
    // still to be tried.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#endif
    // A plain rename would replace an existing name, so it is looked up first. Not following links
    // makes a broken link count as taken too.
    struct stat there {};
    if (::fstatat(dir, to.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(dir, from.constData(), dir, to.constData()) == 0 ? 0 : errno;
}

} // namespace

// Owns the descriptor of the open folder. `identity` is what later calls of open compare the path
// with.
struct SaveFolder::Handle {
    int fd = -1;
    struct stat identity {};
    ~Handle() {
        if (fd >= 0)
            ::close(fd);
    }
};

SaveFolder::SaveFolder(QString folder) : _path(std::move(folder)) {}
SaveFolder::~SaveFolder() = default;

std::optional<QString> SaveFolder::open() {
    if (_handle) {
        // The path must still lead to the folder opened: a folder swapped for
        // another (or for a link) is not where the user was told the file went.
        struct stat now {};
        const QByteArray native = QFile::encodeName(_path.isEmpty() ? QStringLiteral(".") : _path);
        // stat follows links, so a path that now reaches the same folder through a link still
        // passes.
        if (::stat(native.constData(), &now) == 0 && same_file(now, _handle->identity))
            return std::nullopt;
        // lstat looks at the name itself: a link leading nowhere counts as replaced, not as
        // removed.
        const bool gone = ::lstat(native.constData(), &now) != 0 && errno == ENOENT;
        if (!gone)
            return QStringLiteral("Cannot write into save folder %1: it was replaced during the "
                                  "transfer")
                .arg(_path);
        _handle.reset(); // removed meanwhile: made again below
    }
    if (const std::optional<QString> reason = create_folder(_path))
        return QStringLiteral("Cannot create save folder %1: %2").arg(_path, *reason);
    // Kept local until both calls succeed, so a failure closes the descriptor and leaves _handle
    // empty for the next try.
    auto handle = std::make_unique<Handle>();
    const QByteArray native = QFile::encodeName(_path.isEmpty() ? QStringLiteral(".") : _path);
    handle->fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The identity is read from the descriptor, not from the path, so it belongs to the folder
    // really opened.
    if (handle->fd < 0 || ::fstat(handle->fd, &handle->identity) != 0)
        return QStringLiteral("Cannot open save folder %1: %2").arg(_path, errno_reason(errno));
    _handle = std::move(handle);
    return std::nullopt;
}

ReceivedFileWrite SaveFolder::write(const QString& file_name,
                                    const std::map<int, QByteArray>& parts,
                                    const QString& expected_md5) {
    const QString planned = join_path(_path, file_name);
    if (const std::optional<QString> reason = open())
        return failure(planned, *reason);
    // The calls below name files relative to this descriptor, so they stay in this folder even if
    // its path changes meanwhile.
    const int dir = _handle->fd;

    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < TEMPORARY_NAME_TRIES && fd < 0; ++attempt) {
        temporary = QFile::encodeName(temporary_name());
        fd = ::openat(dir, temporary.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a name clash is worth another draw; other errors would come back with any name.
        if (fd < 0 && errno != EEXIST)
            return failure(planned, write_error(planned, errno_reason(errno)));
    }
    if (fd < 0)
        return failure(planned, write_error(planned, QStringLiteral("no free temporary name")));

    int error = 0;
    BlockedDigest digest([&](QByteArrayView bytes) { return write_fully(fd, bytes, error); });
    bool written = true;
    // The map yields its keys in ascending order, so parts that arrived as 2, 0, 1 are written as
    // 0, 1, 2.
    for (const auto& [key, bytes] : parts) {
        if (!(written = digest.add(bytes)))
            break;
    }
    // Writes what is left below WRITE_BLOCK. Without any parts this leaves an empty file, which
    // still gets its name.
    written = written && digest.flush();
    struct stat ours {};
    // Remembers which file was written, for the check after naming, while the descriptor is still
    // open.
    if (written && ::fstat(fd, &ours) != 0) {
        written = false;
        error = errno;
    }
    // Some file systems report a full disk only when the file is closed.
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    // Every failure from here on must go through this, or the temporary file stays behind.
    // `reason` is already text, so unlinkat can't change the errno it came from.
    const auto give_up = [&](const QString& path, const QString& reason) {
        ::unlinkat(dir, temporary.constData(), 0);
        return failure(path, write_error(path, reason));
    };
    if (!written)
        return give_up(planned, errno_reason(error));

    ReceivedFileWrite result;
    result.md5 = digest.md5();
    // A mismatch does not discard the file; it only gets the damaged mark. Without an expected MD5
    // nothing is compared.
    result.damaged = !expected_md5.isEmpty() && expected_md5 != result.md5;
    for (int attempt = 1; attempt <= MAX_NAME_VARIANTS; ++attempt) {
        const QString name = received_file_variant(file_name, attempt, result.damaged);
        const QByteArray native = QFile::encodeName(name);
        // Taking the name is itself the test for it: with "a.txt" and "a (2).txt" there, attempts
        // 1 and 2 give EEXIST and the third makes "a (3).txt".
        const int named = name_without_replacing(dir, temporary, native);
        if (named == EEXIST)
            continue;
        const QString path = join_path(_path, name);
        const QString swapped =
            QStringLiteral("the file being written was replaced by something else");
        // Only something else moving or removing the temporary file takes it away.
        if (named == ENOENT)
            return give_up(path, swapped);
        if (named != 0)
            return give_up(path, errno_reason(named));
        // The temporary name may have been swapped for a link or another
        // file meanwhile: only the file written here may be kept.
        struct stat kept {};
        if (::fstatat(dir, native.constData(), &kept, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(kept.st_mode) || !same_file(kept, ours)) {
            ::unlinkat(dir, native.constData(), 0);
            return give_up(path, swapped);
        }
        ::unlinkat(dir, temporary.constData(), 0);
        // The temporary name is dropped by now: after a hard link it was a second name of the same
        // file, and after a rename there was nothing left to remove.
        result.ok = true;
        result.path = path;
        return result;
    }
    return give_up(planned, QStringLiteral("no free name left for it"));
}

#else // Windows and others: Qt's portable calls

// Empty because this branch works by path and keeps no folder open.
struct SaveFolder::Handle {};

SaveFolder::SaveFolder(QString folder) : _path(std::move(folder)) {}
SaveFolder::~SaveFolder() = default;

// Makes the folder again if it is gone, on each call; nothing about an earlier one is compared.
std::optional<QString> SaveFolder::open() {
    if (const std::optional<QString> reason = create_folder(_path))
        return QStringLiteral("Cannot create save folder %1: %2").arg(_path, *reason);
    _handle = std::make_unique<Handle>();
    return std::nullopt;
}

ReceivedFileWrite SaveFolder::write(const QString& file_name,
                                    const std::map<int, QByteArray>& parts,
                                    const QString& expected_md5) {
    const QString planned = join_path(_path, file_name);
    if (const std::optional<QString> reason = open())
        return failure(planned, *reason);
    // Keeps the temporary file in the folder the final name will be in, also when the path is
    // empty.
    const QString folder = _path.isEmpty() ? QStringLiteral(".") : _path;

    QFile file;
    bool opened = false;
    for (int attempt = 0; attempt < TEMPORARY_NAME_TRIES && !opened; ++attempt) {
        file.setFileName(join_path(folder, temporary_name()));
        // NewOnly refuses a name already there. Unbuffered, because BlockedDigest already gathers
        // the bytes into blocks.
        opened = file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered);
        // If nothing stands at that name, the failure was no clash and another name would not
        // help. The link test is for broken links, which exists() reports as missing.
        if (!opened && !QFileInfo::exists(file.fileName()) &&
            !QFileInfo(file.fileName()).isSymLink())
            return failure(planned, write_error(planned, file.errorString()));
    }
    if (!opened)
        return failure(planned, write_error(planned, QStringLiteral("no free temporary name")));
    const QString temporary = file.fileName();
    BlockedDigest digest([&](QByteArrayView bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const qint64 count = file.write(bytes.data() + done, bytes.size() - done);
            // Zero counts as a failure too, or the loop might never end.
            if (count <= 0)
                return false;
            done += count;
        }
        return true;
    });
    bool written = true;
    for (const auto& [key, bytes] : parts) {
        if (!(written = digest.add(bytes)))
            break;
    }
    written = written && digest.flush();
    // Closed before the renaming below, as Windows may refuse to rename an open file.
    file.close();
    written = written && file.error() == QFileDevice::NoError;
    if (!written) {
        const QString reason = file.errorString();
        QFile::remove(temporary);
        return failure(planned, write_error(planned, reason));
    }
    ReceivedFileWrite result;
    result.md5 = digest.md5();
    result.damaged = !expected_md5.isEmpty() && expected_md5 != result.md5;
    for (int attempt = 1; attempt <= MAX_NAME_VARIANTS; ++attempt) {
        const QString path =
            join_path(_path, received_file_variant(file_name, attempt, result.damaged));
        const QFileInfo there(path);
        if (there.exists() || there.isSymLink())
            continue;
        // QFile::rename never replaces a file that is there.
        if (!QFile::rename(temporary, path)) {
            // The name was taken between the look above and the rename, so the next variant is
            // tried.
            if (QFileInfo::exists(path))
                continue;
            QFile::remove(temporary);
            return failure(path, write_error(path, QStringLiteral("cannot rename")));
        }
        result.ok = true;
        result.path = path;
        return result;
    }
    QFile::remove(temporary);
    return failure(planned, write_error(planned, QStringLiteral("no free name left for it")));
}

#endif

// For a single file: the SaveFolder lasts for this call only, so a folder replaced between two
// calls goes unnoticed.
ReceivedFileWrite write_received_file(const QString& folder, const QString& file_name,
                                      const std::map<int, QByteArray>& parts,
                                      const QString& expected_md5) {
    SaveFolder save(folder);
    return save.write(file_name, parts, expected_md5);
}
