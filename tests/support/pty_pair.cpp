/*
 * Opens a pseudo-terminal pair and lets a test play the device on the master side while a program
 * opens the slave by its path. The slave is made raw and the master non-blocking, so reads and
 * writes are tried first and then wait in poll until a deadline. The pair keeps its own slave
 * descriptor open, so the master sees no hang-up when a program closes the port. Failed writes
 * throw, whereas reads that fail or time out return what they have.
 */
#include "pty_pair.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Reports errno, so call it straight after the failed call, before anything else can change it.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void add_fd_flags(int fd, int status_flags, int descriptor_flags) {
    // The present flags are read first and added to, because F_SETFL and F_SETFD replace the whole
    // set.
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | status_flags) != 0 ||
        fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | descriptor_flags) != 0)
        fail("fcntl");
}

void make_raw(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0)
        fail("tcgetattr");
    // Without raw mode the terminal would echo input, translate line ends and act on control bytes
    // such as 0x03, which would spoil binary data.
    cfmakeraw(&settings);
    if (tcsetattr(fd, TCSANOW, &settings) != 0)
        fail("tcsetattr");
}

int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamped at 0 because poll takes a negative timeout as waiting forever.
    return std::max(0, static_cast<int>(left.count()));
}

// True when `fd` became ready for `events` before the deadline.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    pollfd entry{fd, events, 0};
    int ready = 0;
    do {
        // The time left is worked out anew after each interruption, so signals can't stretch the
        // wait.
        ready = poll(&entry, 1, remaining_ms(deadline));
    } while (ready < 0 && errno == EINTR);
    // Also true on a hang-up or error; the read or write that follows then meets the cause.
    return ready > 0;
}

void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    // Marks the descriptor as closed, so a second call can't close a number reused elsewhere.
    fd = -1;
}

} // namespace

PtyPair::PtyPair() {
    char name[256] = {};
    if (openpty(&_master_fd, &_slave_fd, name, nullptr, nullptr) != 0)
        fail("openpty");
    try {
        make_raw(_slave_fd);
        add_fd_flags(_master_fd, O_NONBLOCK, FD_CLOEXEC);
        add_fd_flags(_slave_fd, 0, FD_CLOEXEC);
    } catch (...) {
        // The destructor doesn't run when the constructor throws, so both descriptors are closed
        // here.
        close_master();
        throw;
    }
    _slave_path = QString::fromLocal8Bit(name);
}

PtyPair::~PtyPair() {
    close_master();
}

void PtyPair::write_master(const QByteArray& data, int timeout_ms) {
    // One deadline covers all the data, however many partial writes it takes. After a timeout,
    // part of the data may already have gone out.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n =
            ::write(_master_fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            fail("write to pty master");
        if (!wait_for(_master_fd, POLLOUT, deadline))
            throw std::runtime_error("write to pty master timed out");
    }
}

QByteArray PtyPair::read_master(int timeout_ms) {
    return _read_up_to(READ_SIZE, Clock::now() + std::chrono::milliseconds(timeout_ms));
}

QByteArray PtyPair::read_master_exactly(int n, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    QByteArray result;
    while (result.size() < n) {
        // Each piece gets only the time left of the same deadline. The result is shorter than `n`
        // on timeout or failure, so callers must check its size.
        const QByteArray piece = _read_up_to(n - static_cast<int>(result.size()), deadline);
        if (piece.isEmpty())
            break;
        result += piece;
    }
    return result;
}

QByteArray PtyPair::_read_up_to(int max_bytes, std::chrono::steady_clock::time_point deadline) {
    QByteArray buffer(max_bytes, Qt::Uninitialized);
    while (true) {
        // Reading comes before waiting, so a timeout of 0 still fetches bytes that are already
        // there.
        const ssize_t n = ::read(_master_fd, buffer.data(), static_cast<size_t>(max_bytes));
        if (n > 0)
            return buffer.left(n);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return {}; // the master is closed, or nobody holds the slave side
        if (!wait_for(_master_fd, POLLIN, deadline))
            return {};
    }
}

// Closes the slave descriptor as well. Later reads come back empty, and writing any data throws.
void PtyPair::close_master() {
    close_fd(_master_fd);
    close_fd(_slave_fd);
}
