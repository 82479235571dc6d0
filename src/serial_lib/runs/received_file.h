#pragma once

// Writing a received file into the save folder, safely: the name comes over
// the air, and the folder may hold anything, links included.
//
// What is kept where:
//  - nothing that is already in the folder is ever replaced: when the name is
//    taken (by a file, a folder or a link, dangling or not), the file gets the
//    first free variant "name (2).ext", "name (3).ext", ...;
//  - a file whose MD5 differs from the one the sender announced is kept as
//    "name.damaged.ext" (with the same free variants), so that a damaged copy
//    never looks like the file that was sent;
//  - the folder is opened once, and the file is created, written and named
//    relative to that handle, so a folder or file swapped for a link meanwhile
//    never sends the bytes elsewhere, and the name kept is never a link;
//  - a file being received is written as its pieces arrive, into a temporary
//    file of its own that takes a name only once the file is complete: a
//    transfer that never ends leaves nothing behind.

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

// What writing a received file came to.
struct ReceivedFileWrite {
    bool ok = false;
    QString path;         // where the file is (or would have been)
    QString md5;          // of the bytes written, 32 lowercase hex digits; when ok, and
                          // when not ok but the bytes could still be read
    QString error;        // in plain words, with the system's own reason; when not ok
    bool damaged = false; // kept under a name that says its MD5 didn't match
};

// File names are limited in UTF-8 bytes (255 on the usual file systems), not in
// characters: the length of `text` in those bytes, and its longest start that
// fits `max_bytes` without splitting a surrogate pair.
int utf8_length(QStringView text);
QString cut_to_utf8_bytes(const QString& text, int max_bytes);

// Tells the name a received file gets in its folder: `file_name` itself for the
// first try (1), "stem (n).ext" for the next ones, with ".damaged" before the
// extension when `damaged`; always at most 255 UTF-8 bytes, the stem shortened
// to make room.
QString received_file_variant(const QString& file_name, int attempt, bool damaged);

// The save folder of one transfer: created (with its parents) if missing and
// opened when the transfer begins, so that everything written later lands in
// that very folder.
class SaveFolder {
public:
    explicit SaveFolder(QString folder);
    ~SaveFolder();
    SaveFolder(const SaveFolder&) = delete;
    SaveFolder& operator=(const SaveFolder&) = delete;

    // Creates and opens the folder unless it is open; the reason in plain words
    // ("Cannot create save folder …: …") when that fails.
    std::optional<QString> open();
    const QString& path() const { return _path; }

    // Writes the parts in ascending key order as a new file in the folder,
    // named by the rules above (`expected_md5` empty: never called damaged).
    // On failure nothing of the new file remains.
    ReceivedFileWrite write(const QString& file_name, const std::map<int, QByteArray>& parts,
                            const QString& expected_md5 = {});

    // A file received piece by piece, in any order: begin_file opens the
    // folder and creates the file's temporary stand-in there, write_at puts
    // each piece at its offset, finish_file names it (or discard_file removes
    // it). Memory stays flat whatever the size: the pieces go to the disk as
    // they come, and wait in memory only while the folder can't be used, for
    // finish_file to try it again. Destroying the folder removes an
    // unfinished file.
    //
    // Opens the folder and creates the temporary file for `file_name`; the
    // reason in plain words when either fails.
    std::optional<QString> begin_file(const QString& file_name);
    // Puts `bytes` at `offset`; a piece written again replaces the bytes there.
    // A failure is kept for finish_file to report.
    void write_at(std::int64_t offset, QByteArrayView bytes);
    // Cuts the file to its first `size` bytes, digests it and names it by the
    // rules above, in the folder opened (made again if it was removed, refused
    // if it was replaced). On failure nothing of it remains.
    ReceivedFileWrite finish_file(std::int64_t size, const QString& expected_md5 = {});
    // The MD5 of the file's first `size` bytes; the file is then removed. For a
    // transfer judged without keeping anything.
    QString discard_file(std::int64_t size);

    struct Handle;
    struct Part;

private:
    // Platform parts: create, write, digest, name and remove the temporary file.
    std::optional<QString> _create_part();
    bool _write_part(std::int64_t offset, QByteArrayView bytes);
    // Cuts the file to `size` and digests it, unless `md5` already holds its digest.
    std::optional<QString> _digest_part(std::int64_t size, QString& md5);
    QString _streamed_md5(std::int64_t size) const;
    ReceivedFileWrite _name_part(std::int64_t size, const QString& md5,
                                 const QString& expected_md5);
    void _remove_part();
    QString _planned() const;

    QString _path;
    std::unique_ptr<Handle> _handle;
    // The file being received.
    QString _file_name;
    std::unique_ptr<Part> _part;
    std::map<std::int64_t, QByteArray> _waiting; // pieces kept while there is no part
    QString _write_error;                        // the first failed write, in plain words
    // The digest of the pieces as they come, while each starts where the one
    // before it ended: the file's own digest without reading it back, and,
    // should a write fail, still the digest of the bytes that came.
    QCryptographicHash _streamed{QCryptographicHash::Md5};
    std::int64_t _streamed_end = 0;
    bool _streamed_in_order = true;
};

// Opens `folder` and writes there once: see SaveFolder::write.
ReceivedFileWrite write_received_file(const QString& folder, const QString& file_name,
                                      const std::map<int, QByteArray>& parts,
                                      const QString& expected_md5 = {});

// Creates `folder` with its parents; the reason in plain words when that fails.
// An empty folder is the current one and needs nothing.
std::optional<QString> create_folder(const QString& folder);

// "~" and "~/..." (or "~\..."), as typed by a user, name the home folder.
QString expand_home_folder(const QString& path);

// `folder` joined with `file_name` by one separator.
QString join_path(const QString& folder, const QString& file_name);
