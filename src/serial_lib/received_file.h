#pragma once

// Writing a received file into the save folder, safely: the name comes over
// the air, and the folder may hold anything, links included.

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>

// What writing a received file came to.
struct ReceivedFileWrite {
    bool ok = false;
    QString path;  // where the file is (or would have been)
    QString md5;   // of the bytes written, 32 lowercase hex digits; when ok
    QString error; // in plain words, with the system's own reason; when not ok
};

// Writes the parts in ascending key order as `file_name` directly inside
// `folder`, which is created (with its parents) if it is missing.
//
// Nothing is ever written or read through a link: the bytes go into a new file
// with a short name that this call creates itself (exclusively) in the folder,
// the digest is taken of the bytes as they are written, and the last step renames
// that file to `file_name`, which replaces whatever had that name (a link itself,
// never its target). On failure nothing of the new file remains and an earlier
// file of that name is left as it was.
ReceivedFileWrite write_received_file(const QString& folder, const QString& file_name,
                                      const std::map<int, QByteArray>& parts);

// Creates `folder` with its parents; the reason in plain words when that fails.
// An empty folder is the current one and needs nothing.
std::optional<QString> create_folder(const QString& folder);

// "~" and "~/..." (or "~\..."), as typed by a user, name the home folder.
QString expand_home_folder(const QString& path);

// `folder` joined with `file_name` by one separator.
QString join_path(const QString& folder, const QString& file_name);
