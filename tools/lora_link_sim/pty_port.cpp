/*
 * Creates a pty, publishes its slave device under a symlink and moves bytes through the
 * non-blocking master. The constructor closes its own slave descriptor, and slave_is_open()
 * depends on that: a hang-up on the master then means that no program has the port open. Reads and
 * writes return what is possible at once and leave the rest to the caller.
 */
#include "pty_port.h"

#include "baud_rate.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace lora_sim {

namespace {

constexpr int READ_CHUNK = 4096;

std::runtime_error system_failure(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

std::optional<std::string> symlink_target(const std::string& path) {
    std::array<char, 4096> target{};
    // readlink() adds no terminator, so the string is built from the returned length.
    const ssize_t length = readlink(path.c_str(), target.data(), target.size() - 1);
    if (length < 0)
        return std::nullopt;
    return std::string(target.data(), static_cast<std::size_t>(length));
}

} // namespace

PtyPort::PtyPort(std::string link_path) : _link_path(std::move(link_path)) {
    termios settings{};
    cfmakeraw(&settings);
    cfsetspeed(&settings, B9600);
    int slave_fd = -1;
    std::array<char, 256> name{};
    if (openpty(&_master_fd, &slave_fd, name.data(), &settings, nullptr) != 0)
        throw system_failure("openpty");
    // Held open, this descriptor would keep POLLHUP from ever showing on the master.
    close(slave_fd);
    _slave_path = name.data();
    // Without O_NONBLOCK, read_available() would block on a drained pty instead of ending its
    // loop.
    fcntl(_master_fd, F_SETFL, fcntl(_master_fd, F_GETFL) | O_NONBLOCK);
    fcntl(_master_fd, F_SETFD, FD_CLOEXEC);
    try {
        _create_symlink();
    } catch (...) {
        // The destructor doesn't run for an object whose constructor throws, so the master is
        // closed here.
        close(_master_fd);
        throw;
    }
}

PtyPort::~PtyPort() {
    // The link may by now point to another pty, and is then left alone; a missing link compares
    // unequal too.
    if (symlink_target(_link_path) == _slave_path)
        unlink(_link_path.c_str());
    close(_master_fd);
}

// Made under a temporary name and renamed over the old link, so a bench
// starting at the same moment never sees the path missing.
void PtyPort::_create_symlink() {
    struct stat existing {};
    // lstat() looks at the link itself, so a link whose target is gone still counts as
    // replaceable.
    if (lstat(_link_path.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode))
        throw std::runtime_error(_link_path + " exists and is not a symlink; not replacing it");
    const std::string temporary = _link_path + ".new";
    // symlink() fails on an existing name, such as one left by a run that was cut short.
    unlink(temporary.c_str());
    if (symlink(_slave_path.c_str(), temporary.c_str()) != 0)
        throw system_failure("cannot create symlink " + temporary);
    if (rename(temporary.c_str(), _link_path.c_str()) != 0) {
        unlink(temporary.c_str());
        throw system_failure("cannot create symlink " + _link_path);
    }
}

bool PtyPort::slave_is_open() const {
    pollfd entry{_master_fd, 0, 0};
    // With no events requested, poll() still reports a hang-up. A result of 0 means there is none,
    // so the slave is open.
    return poll(&entry, 1, 0) == 0 || (entry.revents & POLLHUP) == 0;
}

std::optional<int> PtyPort::baud_rate() const {
    return read_baud_rate(_master_fd);
}

QByteArray PtyPort::read_available(qsizetype max_bytes) {
    QByteArray bytes;
    std::array<char, READ_CHUNK> chunk{};
    while (bytes.size() < max_bytes) {
        // With max_bytes 5000, the first read asks for 4096 bytes and, if it gets them all, the
        // second for 904.
        const auto wanted = std::min<qsizetype>(max_bytes - bytes.size(), READ_CHUNK);
        const ssize_t count = read(_master_fd, chunk.data(), static_cast<size_t>(wanted));
        if (count > 0)
            bytes.append(chunk.data(), count);
        else if (count < 0 && errno == EINTR)
            continue;
        else
            break; // EAGAIN: drained; EIO: the slave side is closed
    }
    return bytes;
}

qsizetype PtyPort::write_some(QByteArrayView bytes) {
    for (;;) {
        const ssize_t count = write(_master_fd, bytes.data(), static_cast<size_t>(bytes.size()));
        if (count >= 0)
            return count;
        if (errno != EINTR)
            return 0; // full, or the slave side went away; the caller keeps or drops the rest
    }
}

void PtyPort::drop_unread_output() {
    const int slave_fd = open(_slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_fd < 0)
        return;
    // What the master wrote is the slave's input, hence TCIFLUSH on a slave descriptor. A
    // PortWatcher watching this device notices this brief open and close as well.
    tcflush(slave_fd, TCIFLUSH);
    close(slave_fd);
}

} // namespace lora_sim
