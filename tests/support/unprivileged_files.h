#pragma once

// Makes files open as they would for an unprivileged user, so that a test run as
// root can meet a port it has no permission for.

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QString>

#include <memory>

// While it lives, this thread and the threads it starts open files as the user
// "nobody" (Linux file-system ids; nothing else of the process changes).
class UnprivilegedFiles {
public:
    UnprivilegedFiles() : _previous(::setfsuid(NOBODY)) {}
    ~UnprivilegedFiles() { ::setfsuid(static_cast<uid_t>(_previous)); }
    UnprivilegedFiles(const UnprivilegedFiles&) = delete;
    UnprivilegedFiles& operator=(const UnprivilegedFiles&) = delete;

private:
    static constexpr uid_t NOBODY = 65534;
    int _previous;
};

// Takes the permission to open `path` away from this process, as a port of the
// "dialout" group looks to a user outside it: root gets the returned guard (keep
// it until the open), anyone else loses the permission through the file's mode.
inline std::unique_ptr<UnprivilegedFiles> forbid_opening(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (::geteuid() != 0) {
        ::chmod(name.constData(), 0);
        return nullptr;
    }
    ::chmod(name.constData(), 0600);
    return std::make_unique<UnprivilegedFiles>();
}
