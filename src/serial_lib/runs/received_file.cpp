/*
 * Takes in the bytes of a file as they arrive, in any order, and leaves them on disk under a name
 * that was free. Control runs begin_file, then write_at for each piece, then finish_file or
 * discard_file; write does it all in one call. Pieces go to a temporary file in the target folder,
 * or wait in memory while that folder can't be used. The MD5 is built while pieces come in
 * sequence and otherwise read back from the temporary file, and it decides whether the name gets
 * the damaged mark. The lower-level steps exist twice, on POSIX descriptors and on QFile, beneath
 * one shared upper part.
 */
#include "received_file.h"

#include "stored_text.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(Q_OS_LINUX)
#include <cstdio> // renameat2
#endif
// Selects the descriptor-based steps further down; without it the QFile ones are built.
#define RECEIVED_FILE_POSIX 1
#endif

namespace {

// Bytes go to the disk in blocks of this size, however small the chunks.
constexpr qsizetype WRITE_BLOCK = 64 * 1024;
// Names are drawn at random; a clash with a name already there is only retried.
constexpr int TEMPORARY_NAME_TRIES = 16;
// "name (2)" up to "name (9999)"; past that the folder is full of this name.
constexpr int MAX_NAME_VARIANTS = 9999;
// Counted in UTF-8 bytes, not characters: "é" takes two of them.
constexpr int MAX_FILE_NAME_BYTES = 255;
// Includes the dot. A longer tail after the last dot counts as part of the stem, so it may be cut.
constexpr int MAX_KEPT_EXTENSION_BYTES = 16;
const QString DAMAGED_MARK = QStringLiteral(".damaged");

// Goes through UTF-16 so that std::filesystem converts to the platform's own encoding; on Windows
// a narrow string would be read in the current code page.
std::filesystem::path native_path(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

QString system_reason(const std::error_code& error) {
    return QString::fromLocal8Bit(error.message());
}

// Short, so that it fits wherever the final name fits: a received name may
// already use all 255 bytes a file system allows.
QString temporary_name() {
    // Eight hex digits, padded with zeros: 0x1f gives ".recv-0000001f.part", so the name is 19
    // bytes long whatever number is drawn.
    return QStringLiteral(".recv-%1.part")
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

// Carries no MD5; finish_file adds it, so that a file that couldn't be kept still tells what its
// bytes came to.
ReceivedFileWrite failure(const QString& path, const QString& message) {
    ReceivedFileWrite result;
    result.path = path;
    result.error = message;
    return result;
}

QString write_error(const QString& path, const QString& reason) {
    return stored_text(stored::CANNOT_WRITE).arg(path, reason);
}

// The MD5 of pieces kept in memory, laid out at their offsets as the file
// would hold them: what no piece covers reads as zeros, as in a file.
QString md5_of_pieces(const std::map<std::int64_t, QByteArray>& pieces, std::int64_t size) {
    QCryptographicHash hash(QCryptographicHash::Md5);
    const QByteArray zeros(WRITE_BLOCK, '\0');
    std::int64_t done = 0;
    // Hashes zeros up to `end`, and does nothing when `end` is already behind `done`, so
    // overlapping pieces need no test before the call.
    const auto fill_to = [&](std::int64_t end) {
        while (done < end) {
            const std::int64_t count = std::min<std::int64_t>(WRITE_BLOCK, end - done);
            hash.addData(QByteArrayView(zeros.constData(), count));
            done += count;
        }
    };
    for (const auto& [offset, bytes] : pieces) {
        // The map is sorted by offset, so the first piece at or past `size` means that none after
        // it counts either.
        if (offset >= size)
            break;
        fill_to(offset);
        // A piece may overlap the one before it: only its bytes past those count.
        const std::int64_t from = done - offset;
        // With size 12 and ten-byte pieces at 0 and 6, the second finds done = 10, from = 4 and
        // end = 12: two bytes are hashed, starting at its fifth. A piece wholly covered already
        // gives end <= done and is skipped before `from` is used.
        const std::int64_t end = std::min<std::int64_t>(size, offset + bytes.size());
        if (end > done) {
            hash.addData(QByteArrayView(bytes.constData() + from, end - done));
            done = end;
        }
    }
    // A file set to `size` is extended with zeros, so the missing tail counts here too.
    fill_to(size);
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

int utf8_length(QStringView text) {
    return static_cast<int>(text.toUtf8().size());
}

// The longest start of `text` of at most `max_bytes` UTF-8 bytes, never
// splitting a surrogate pair.
QString cut_to_utf8_bytes(const QString& text, int max_bytes) {
    int used = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        // A pair is measured as one unit of four bytes. "aé😀" cut to 6 bytes uses 1 + 2, then 3 +
        // 4 would pass 6, so "aé" is returned.
        const qsizetype width = text[end].isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
        const int bytes = utf8_length(QStringView(text).sliced(end, width));
        if (used + bytes > max_bytes)
            break;
        used += bytes;
        end += width;
    }
    return text.left(end);
}

// Puts the marks between stem and extension, so the file keeps its type: "log.txt" at attempt 2
// and damaged becomes "log.damaged (2).txt". The same input gives the same name, and a caller
// finds a free one by raising `attempt`.
QString received_file_variant(const QString& file_name, int attempt, bool damaged) {
    if (attempt <= 1 && !damaged)
        return file_name;
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    QString extension;
    // A dot at the very start is no extension: ".profile" becomes ".profile (2)". Only the last
    // dot counts, so "a.tar.gz" becomes "a.tar (2).gz".
    if (dot > 0 && utf8_length(QStringView(file_name).sliced(dot)) <= MAX_KEPT_EXTENSION_BYTES)
        extension = file_name.sliced(dot);
    QString stem = file_name.left(file_name.size() - extension.size());
    QString suffix = damaged ? DAMAGED_MARK : QString();
    if (attempt > 1)
        suffix += QStringLiteral(" (%1)").arg(attempt);
    // Only the stem is shortened. The longest suffix, ".damaged (9999)", takes 15 bytes and the
    // extension at most 16, so at least 224 bytes stay for the stem.
    stem = cut_to_utf8_bytes(stem, MAX_FILE_NAME_BYTES - utf8_length(suffix + extension));
    return stem + suffix + extension;
}

// Returns nothing on success and the reason on failure. An empty path stands for the current
// folder, which needs no making.
std::optional<QString> create_folder(const QString& folder) {
    if (folder.isEmpty())
        return std::nullopt;
    const QFileInfo info(folder);
    // A link that leads nowhere would otherwise read "File exists".
    if (info.isSymLink() && !info.exists())
        return stored_text(stored::BROKEN_LINK).arg(info.symLinkTarget());
    std::error_code error;
    // Makes missing parents too. A folder already there is no error, which is why `error` is
    // tested and not the returned bool.
    std::filesystem::create_directories(native_path(folder), error);
    if (error)
        return system_reason(error);
    return std::nullopt;
}

// Only a leading "~" standing alone or before a separator is expanded; "~name/x" and "a/~" come
// back unchanged.
QString expand_home_folder(const QString& path) {
    if (path == QLatin1String("~"))
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/")) || path.startsWith(QLatin1String("~\\")))
        return join_path(QDir::homePath(), path.sliced(2));
    return path;
}

// An empty folder gives the bare name, relative to the current folder; adding a slash would point
// at the root instead.
QString join_path(const QString& folder, const QString& file_name) {
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
        return folder + file_name;
    return folder + QLatin1Char('/') + file_name;
}

#if defined(RECEIVED_FILE_POSIX)

namespace {

// Takes the code as an argument so that callers can keep it before a clean-up call overwrites
// errno.
QString errno_reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes at the descriptor's own position, which suits copying block after block into a new file.
// `error` is set only when it returns false.
bool write_fully(int fd, QByteArrayView bytes, int& error) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + done, std::size_t(bytes.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is reported as a full disk; carrying on would loop without
        // progress.
        if (count <= 0) {
            error = count < 0 ? errno : ENOSPC;
            return false;
        }
        done += count;
    }
    return true;
}

// Writes at a given offset without moving the descriptor's position, so pieces can land in any
// order. A gap left between them reads as zeros.
bool write_fully_at(int fd, std::int64_t offset, QByteArrayView bytes, int& error) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::pwrite(fd, bytes.data() + done, std::size_t(bytes.size() - done),
                                       off_t(offset + done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            error = count < 0 ? errno : ENOSPC;
            return false;
        }
        done += count;
    }
    return true;
}

// Reads the first `size` bytes of `fd` in blocks, handing each to `take`; 0 or
// the reason it couldn't (ENODATA for a file shorter than that).
template <typename Take> int read_blocks(int fd, std::int64_t size, Take take) {
    QByteArray block(WRITE_BLOCK, Qt::Uninitialized);
    std::int64_t done = 0;
    while (done < size) {
        // The last block is cut to what remains: 150000 bytes are read as 65536, 65536 and 18928.
        const std::size_t wanted = std::size_t(std::min<std::int64_t>(WRITE_BLOCK, size - done));
        const ssize_t count = ::pread(fd, block.data(), wanted, off_t(done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return count < 0 ? errno : ENODATA;
        // A nonzero result from `take` stops the reading and is passed on, so a copy gets its read
        // and write errors through the same return value.
        if (const int error = take(QByteArrayView(block.constData(), count)))
            return error;
        done += count;
    }
    return 0;
}

// Inode numbers repeat across file systems, so the device is compared too. While a descriptor
// holds the file or folder open, its number can't be given to another.
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Puts the file at `from` in place under `to` without replacing anything there;
// EEXIST when the name is taken.
int name_without_replacing(int dir, const QByteArray& from, const QByteArray& to) {
    // A hard link fails on any name already there and never follows a link.
    if (::linkat(dir, from.constData(), dir, to.constData(), 0) == 0)
        return 0;
    // These codes say that linking isn't possible here, so another way is tried. Any other, such
    // as EEXIST or ENOENT, is an answer for the caller.
    const int link_error = errno;
    if (link_error != EPERM && link_error != EOPNOTSUPP && link_error != ENOTSUP &&
        link_error != EMLINK && link_error != ENOSYS)
        return link_error;
        // File systems without hard links (FAT on a memory stick).
#if defined(Q_OS_LINUX) && defined(RENAME_NOREPLACE)
    if (::renameat2(dir, from.constData(), dir, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // The kernel or the file system doesn't know the flag: fall through to the plain rename.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#endif
    // The name is looked up first because renameat replaces an existing file. Links aren't
    // followed, so one that leads nowhere also counts as a taken name.
    struct stat there {};
    if (::fstatat(dir, to.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(dir, from.constData(), dir, to.constData()) == 0 ? 0 : errno;
}

} // namespace

// The open folder and its identity at the time of opening, against which open() later checks where
// the path leads.
struct SaveFolder::Handle {
    int fd = -1;
    struct stat identity {};
    ~Handle() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The temporary file, with a handle of its own on the folder it is in: the
// folder may be removed and made again while the file is written.
struct SaveFolder::Part {
    int dir = -1;
    // Compared with the current handle's identity before naming, to notice that the folder was
    // made anew.
    struct stat folder {};
    int fd = -1;
    QByteArray name;
    // Compared with what stands under the final name, to know that it is the file written here.
    struct stat identity {};
    ~Part() {
        // Only closes descriptors. The name on disk stays unless _remove_part or an explicit
        // unlinkat takes it away.
        if (fd >= 0)
            ::close(fd);
        if (dir >= 0)
            ::close(dir);
    }
};

SaveFolder::SaveFolder(QString folder) : _path(std::move(folder)) {}
// A file begun and never finished leaves no temporary file behind.
SaveFolder::~SaveFolder() {
    _remove_part();
}

// Called again before each file is begun and before it is named. An opened folder still at its
// path is kept, one that is gone is made again, and anything else found there is refused.
std::optional<QString> SaveFolder::open() {
    if (_handle) {
        // The path must still lead to the folder opened: a folder swapped for
        // another (or for a link) is not where the user was told the file went.
        struct stat now {};
        const QByteArray native = QFile::encodeName(_path.isEmpty() ? QStringLiteral(".") : _path);
        if (::stat(native.constData(), &now) == 0 && same_file(now, _handle->identity))
            return std::nullopt;
        // lstat doesn't follow links, so a link that now leads nowhere counts as a replacement,
        // not as a removed folder.
        const bool gone = ::lstat(native.constData(), &now) != 0 && errno == ENOENT;
        if (!gone)
            return stored_text(stored::SAVE_FOLDER_REPLACED).arg(_path);
        _handle.reset(); // removed meanwhile: made again below
    }
    if (const std::optional<QString> reason = create_folder(_path))
        return stored_text(stored::CANNOT_CREATE_FOLDER).arg(_path, *reason);
    // Handed to _handle only once opening and fstat have both worked, so a failed try leaves no
    // half-set handle and the next call starts afresh.
    auto handle = std::make_unique<Handle>();
    const QByteArray native = QFile::encodeName(_path.isEmpty() ? QStringLiteral(".") : _path);
    handle->fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle->fd < 0 || ::fstat(handle->fd, &handle->identity) != 0)
        return stored_text(stored::CANNOT_OPEN_FOLDER).arg(_path, errno_reason(errno));
    _handle = std::move(handle);
    return std::nullopt;
}

// Needs a successful open() before it. _part is set only at the end, when the file exists and its
// identity is known.
std::optional<QString> SaveFolder::_create_part() {
    auto part = std::make_unique<Part>();
    // A duplicate, so the temporary file can still be reached after open() drops the old handle.
    part->dir = ::fcntl(_handle->fd, F_DUPFD_CLOEXEC, 0);
    if (part->dir < 0)
        return write_error(_planned(), errno_reason(errno));
    part->folder = _handle->identity;
    for (int attempt = 0; attempt < TEMPORARY_NAME_TRIES && part->fd < 0; ++attempt) {
        part->name = QFile::encodeName(temporary_name());
        // O_EXCL makes an existing name, even a link, fail with EEXIST, which leads to another
        // draw. Reading is asked for as well because the digest and the copy into a new folder
        // read the file back.
        part->fd = ::openat(part->dir, part->name.constData(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (part->fd < 0 && errno != EEXIST)
            return write_error(_planned(), errno_reason(errno));
    }
    if (part->fd < 0)
        return write_error(_planned(), stored_text(stored::NO_TEMPORARY_NAME));
    if (::fstat(part->fd, &part->identity) != 0) {
        const int error = errno;
        ::unlinkat(part->dir, part->name.constData(), 0);
        return write_error(_planned(), errno_reason(error));
    }
    _part = std::move(part);
    return std::nullopt;
}

// The failure is kept in _write_error instead of being returned as text: write_at then leaves the
// disk alone and finish_file reports it.
bool SaveFolder::_write_part(std::int64_t offset, QByteArrayView bytes) {
    int error = 0;
    if (write_fully_at(_part->fd, offset, bytes, error))
        return true;
    _write_error = write_error(_planned(), errno_reason(error));
    return false;
}

// Sets the file to exactly `size`, cutting off what lies beyond and filling up with zeros, then
// reads it back only if `md5` came in empty. A digest already known from streaming is left as it
// is.
std::optional<QString> SaveFolder::_digest_part(std::int64_t size, QString& md5) {
    if (::ftruncate(_part->fd, off_t(size)) != 0)
        return write_error(_planned(), errno_reason(errno));
    if (!md5.isEmpty())
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (const int error = read_blocks(_part->fd, size, [&](QByteArrayView block) {
            hash.addData(block);
            return 0;
        }))
        return write_error(_planned(), errno_reason(error));
    md5 = QString::fromLatin1(hash.result().toHex());
    return std::nullopt;
}

// The order matters: check the folder, move the file if the folder is a new one, close it to learn
// of late write errors, and only then give it a final name and check what that name holds.
ReceivedFileWrite SaveFolder::_name_part(std::int64_t size, const QString& md5,
                                         const QString& expected_md5) {
    const QString planned = _planned();
    const auto give_up = [&](const QString& path, const QString& reason) {
        _remove_part();
        return failure(path, write_error(path, reason));
    };
    if (const std::optional<QString> reason = open()) {
        _remove_part();
        return failure(planned, *reason);
    }
    if (!same_file(_handle->identity, _part->folder)) {
        // The folder was removed during the transfer and made again: the file
        // goes into the new one, copied from the temporary file still open.
        std::unique_ptr<Part> old = std::move(_part);
        // _part was moved out above, so when no new one can be made the old temporary name has to
        // be removed by hand.
        if (const std::optional<QString> reason = _create_part()) {
            ::unlinkat(old->dir, old->name.constData(), 0);
            return failure(planned, *reason);
        }
        const int error = read_blocks(old->fd, size, [&](QByteArrayView block) {
            int failed = 0;
            return write_fully(_part->fd, block, failed) ? 0 : failed;
        });
        ::unlinkat(old->dir, old->name.constData(), 0);
        if (error != 0)
            return give_up(planned, errno_reason(error));
    }
    // Some file systems report a full disk only when the file is closed.
    const int closed = ::close(_part->fd);
    // Keeps the destructor from closing the number again, when it may already belong to another
    // open file.
    _part->fd = -1;
    if (closed != 0)
        return give_up(planned, errno_reason(errno));

    const int dir = _part->dir;
    ReceivedFileWrite result;
    result.md5 = md5;
    // Without an expected MD5 nothing is marked damaged. The texts are compared as they are, so
    // the expected one has to be lower-case hex, as toHex writes it.
    result.damaged = !expected_md5.isEmpty() && expected_md5 != result.md5;
    for (int attempt = 1; attempt <= MAX_NAME_VARIANTS; ++attempt) {
        const QString name = received_file_variant(_file_name, attempt, result.damaged);
        const QByteArray native = QFile::encodeName(name);
        const int named = name_without_replacing(dir, _part->name, native);
        if (named == EEXIST)
            continue;
        const QString path = join_path(_path, name);
        const QString swapped = stored_text(stored::FILE_REPLACED);
        // Only something else moving or removing the temporary file takes it away.
        if (named == ENOENT)
            return give_up(path, swapped);
        if (named != 0)
            return give_up(path, errno_reason(named));
        // The temporary name may have been swapped for a link or another
        // file meanwhile: only the file written here may be kept.
        struct stat kept {};
        if (::fstatat(dir, native.constData(), &kept, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(kept.st_mode) || !same_file(kept, _part->identity)) {
            ::unlinkat(dir, native.constData(), 0);
            return give_up(path, swapped);
        }
        // After a hard link the file has two names, and this removes the temporary one. After a
        // rename that name is already gone, and the failed unlinkat does no harm.
        _remove_part();
        result.ok = true;
        result.path = path;
        return result;
    }
    return give_up(planned, stored_text(stored::NO_FREE_NAME));
}

// Does nothing without a part, so every way out can call it.
void SaveFolder::_remove_part() {
    if (!_part)
        return;
    ::unlinkat(_part->dir, _part->name.constData(), 0);
    _part.reset();
}

#else // Windows and others: Qt's portable calls

// Holds nothing: these steps keep no descriptor on the folder and reach it by its path each time.
struct SaveFolder::Handle {};

struct SaveFolder::Part {
    QFile file;
};

SaveFolder::SaveFolder(QString folder) : _path(std::move(folder)) {}
SaveFolder::~SaveFolder() {
    _remove_part();
}

std::optional<QString> SaveFolder::open() {
    if (const std::optional<QString> reason = create_folder(_path))
        return stored_text(stored::CANNOT_CREATE_FOLDER).arg(_path, *reason);
    _handle = std::make_unique<Handle>();
    return std::nullopt;
}

std::optional<QString> SaveFolder::_create_part() {
    const QString folder = _path.isEmpty() ? QStringLiteral(".") : _path;
    auto part = std::make_unique<Part>();
    bool opened = false;
    for (int attempt = 0; attempt < TEMPORARY_NAME_TRIES && !opened; ++attempt) {
        part->file.setFileName(join_path(folder, temporary_name()));
        // NewOnly fails on a name already there. Unbuffered lets a write error show at the write
        // that caused it.
        opened = part->file.open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered);
        // Only a name that is taken, by a file or a link, is worth another draw; any other failure
        // is reported at once.
        if (!opened && !QFileInfo::exists(part->file.fileName()) &&
            !QFileInfo(part->file.fileName()).isSymLink())
            return write_error(_planned(), part->file.errorString());
    }
    if (!opened)
        return write_error(_planned(), stored_text(stored::NO_TEMPORARY_NAME));
    _part = std::move(part);
    return std::nullopt;
}

bool SaveFolder::_write_part(std::int64_t offset, QByteArrayView bytes) {
    QFile& file = _part->file;
    bool written = file.seek(offset);
    qsizetype done = 0;
    while (written && done < bytes.size()) {
        const qint64 count = file.write(bytes.data() + done, bytes.size() - done);
        // Zero bytes written counts as a failure, which also ends the loop.
        written = count > 0;
        done += written ? count : 0;
    }
    if (!written)
        _write_error = write_error(_planned(), file.errorString());
    return written;
}

std::optional<QString> SaveFolder::_digest_part(std::int64_t size, QString& md5) {
    QFile& file = _part->file;
    // Reading goes on from the file's position, which the pieces left anywhere, so it is set back
    // to the start.
    if (!file.resize(size) || !file.seek(0))
        return write_error(_planned(), file.errorString());
    if (!md5.isEmpty())
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray block(WRITE_BLOCK, Qt::Uninitialized);
    std::int64_t done = 0;
    while (done < size) {
        const qint64 count =
            file.read(block.data(), std::min<std::int64_t>(WRITE_BLOCK, size - done));
        if (count <= 0)
            return write_error(_planned(), file.errorString());
        hash.addData(QByteArrayView(block.constData(), count));
        done += count;
    }
    md5 = QString::fromLatin1(hash.result().toHex());
    return std::nullopt;
}

// The size isn't needed: the bytes are never copied to another folder here, and _digest_part has
// already set the length.
ReceivedFileWrite SaveFolder::_name_part(std::int64_t, const QString& md5,
                                         const QString& expected_md5) {
    const QString planned = _planned();
    if (const std::optional<QString> reason = open()) {
        _remove_part();
        return failure(planned, *reason);
    }
    QFile& file = _part->file;
    file.close();
    // Read after close(), so an error that shows only then still keeps the file from getting its
    // final name.
    if (file.error() != QFileDevice::NoError) {
        const QString reason = file.errorString();
        _remove_part();
        return failure(planned, write_error(planned, reason));
    }
    const QString temporary = file.fileName();
    ReceivedFileWrite result;
    result.md5 = md5;
    result.damaged = !expected_md5.isEmpty() && expected_md5 != result.md5;
    for (int attempt = 1; attempt <= MAX_NAME_VARIANTS; ++attempt) {
        const QString path =
            join_path(_path, received_file_variant(_file_name, attempt, result.damaged));
        const QFileInfo there(path);
        // exists() follows links and is false for one that leads nowhere; isSymLink() makes that
        // name count as taken too.
        if (there.exists() || there.isSymLink())
            continue;
        // QFile::rename never replaces a file that is there.
        if (!QFile::rename(temporary, path)) {
            // The name was taken between the look and the rename: go on to the next number.
            if (QFileInfo::exists(path))
                continue;
            _remove_part();
            return failure(path, write_error(path, stored_text(stored::CANNOT_RENAME)));
        }
        // The temporary name went with the rename, so there is nothing left to delete.
        _part.reset();
        result.ok = true;
        result.path = path;
        return result;
    }
    _remove_part();
    return failure(planned, write_error(planned, stored_text(stored::NO_FREE_NAME)));
}

void SaveFolder::_remove_part() {
    if (!_part)
        return;
    _part->file.close();
    QFile::remove(_part->file.fileName());
    _part.reset();
}

#endif

// The path before any number or mark is added, for messages written while the final name isn't
// known.
QString SaveFolder::_planned() const {
    return join_path(_path, _file_name);
}

// The keys give only the order, not the offsets: parts 1 and 3 of 10 and 5 bytes land at 0 and 10,
// size 15. Unlike a caller using begin_file directly, it gives up at once when the file can't be
// begun.
ReceivedFileWrite SaveFolder::write(const QString& file_name,
                                    const std::map<int, QByteArray>& parts,
                                    const QString& expected_md5) {
    if (const std::optional<QString> reason = begin_file(file_name))
        return failure(_planned(), *reason);
    std::int64_t size = 0;
    for (const auto& [key, bytes] : parts) {
        write_at(size, bytes);
        size += bytes.size();
    }
    return finish_file(size, expected_md5);
}

// Drops a file still unfinished and resets all that belongs to it. A returned reason doesn't end
// the transfer: write_at then collects in memory, and finish_file tries the folder again.
std::optional<QString> SaveFolder::begin_file(const QString& file_name) {
    _remove_part();
    _waiting.clear();
    _write_error.clear();
    _streamed.reset();
    _streamed_end = 0;
    _streamed_in_order = true;
    _file_name = file_name;
    if (const std::optional<QString> reason = open())
        return reason;
    return _create_part();
}

void SaveFolder::write_at(std::int64_t offset, QByteArrayView bytes) {
    // The running MD5 holds only while each piece starts where the last one ended. After 0–99 and
    // 100–199, a piece at 150, or a repeat of the first, ends it until the next begin_file.
    if (_streamed_in_order && offset == _streamed_end) {
        _streamed.addData(bytes);
        _streamed_end += bytes.size();
    } else {
        _streamed_in_order = false;
    }
    // Placed after the hashing, so the MD5 can still be told when the disk stopped taking bytes.
    if (!_write_error.isEmpty())
        return;
    // Without a temporary file the bytes are copied, since the view needn't outlive this call. A
    // second piece at the same offset takes the place of the first.
    if (_part)
        _write_part(offset, bytes);
    else
        _waiting.insert_or_assign(offset, bytes.toByteArray());
}

ReceivedFileWrite SaveFolder::finish_file(std::int64_t size, const QString& expected_md5) {
    // What the bytes came to is told even when they can't be kept, as far as
    // it is known without them.
    const auto give_up = [&](const QString& message, const QString& md5) {
        ReceivedFileWrite result = failure(_planned(), message);
        result.md5 = md5;
        _remove_part();
        _waiting.clear();
        _write_error.clear();
        return result;
    };
    QString md5 = _streamed_md5(size);
    // The folder couldn't be used when the file began: it may be now.
    if (!_part) {
        std::optional<QString> reason = open();
        if (!reason)
            reason = _create_part();
        // No temporary file has existed since begin_file, so _waiting holds the pieces received
        // and the MD5 can be worked out from memory.
        if (reason)
            return give_up(*reason, md5.isEmpty() ? md5_of_pieces(_waiting, size) : md5);
    }
    // Has pieces only when the file began without a usable folder. The first failed write sets
    // _write_error, tested below.
    for (const auto& [offset, bytes] : _waiting) {
        if (!_write_part(offset, bytes))
            break;
    }
    _waiting.clear();
    if (!_write_error.isEmpty())
        return give_up(QString(_write_error), md5);
    if (const std::optional<QString> reason = _digest_part(size, md5))
        return give_up(*reason, md5);
    ReceivedFileWrite result = _name_part(size, md5, expected_md5);
    result.md5 = md5;
    return result;
}

// Empty when the running MD5 doesn't cover exactly `size` bytes: 300 streamed bytes say nothing
// about a file of 256. finish_file and discard_file then get it another way.
QString SaveFolder::_streamed_md5(std::int64_t size) const {
    if (!_streamed_in_order || size != _streamed_end)
        return {};
    return QString::fromLatin1(_streamed.result().toHex());
}

// Ends a file without keeping it and returns its MD5, empty when that can't be told.
QString SaveFolder::discard_file(std::int64_t size) {
    QString md5 = _streamed_md5(size);
    // After a failed write the temporary file is incomplete and isn't read back; only an MD5 from
    // streaming is returned then.
    if (_part && _write_error.isEmpty()) {
        if (_digest_part(size, md5))
            md5.clear();
    } else if (md5.isEmpty() && !_part) {
        md5 = md5_of_pieces(_waiting, size);
    }
    _remove_part();
    _waiting.clear();
    _write_error.clear();
    return md5;
}

ReceivedFileWrite write_received_file(const QString& folder, const QString& file_name,
                                      const std::map<int, QByteArray>& parts,
                                      const QString& expected_md5) {
    SaveFolder save(folder);
    return save.write(file_name, parts, expected_md5);
}
