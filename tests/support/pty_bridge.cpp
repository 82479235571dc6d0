/*
 * Carries bytes between two pseudo-terminals on one background thread, which sleeps in poll until
 * a master is ready or the destructor wakes it through a pipe. Each direction has a lane: a chunk
 * is read from one master, goes through the filter, joins the lane's pending bytes and is written
 * to the other master as far as that takes them. Only the bridge thread touches the pending bytes;
 * the filter is shared under a mutex, and the stop flag and forwarded counts are atomic.
 */
#include "pty_bridge.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

short poll_events(bool want_read, bool want_write) {
    return static_cast<short>((want_read ? POLLIN : 0) | (want_write ? POLLOUT : 0));
}

// After these errors the descriptor still works, so the read is left to a later round of the loop.
bool is_transient(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

} // namespace

// The lanes copy the masters' descriptors, so _a and _b must stay declared before _lanes.
PtyBridge::PtyBridge()
    : _lanes{Lane(Direction::AtoB, _a.master_fd(), _b.master_fd()),
             Lane(Direction::BtoA, _b.master_fd(), _a.master_fd())} {
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    _wake_read_fd = wake[0];
    _wake_write_fd = wake[1];
    // Started last, when the pipe and lanes it uses are ready.
    _thread = std::thread([this] { _run(); });
}

PtyBridge::~PtyBridge() {
    // The flag goes up before the byte is written, so the woken thread sees it. Without the byte,
    // poll could sleep on and the join would never return. The pipe is closed only after the join
    // because the thread polls it.
    _stopping = true;
    const char wake = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(_wake_write_fd, &wake, 1);
    _thread.join();
    ::close(_wake_read_fd);
    ::close(_wake_write_fd);
}

void PtyBridge::set_filter(Filter filter) {
    // _filtered holds this lock while the filter runs, so once this returns the old filter is no
    // longer called. A filter that calls set_filter itself would deadlock.
    std::lock_guard lock(_filter_mutex);
    _filter = std::move(filter);
}

quint64 PtyBridge::forwarded(Direction direction) const {
    return _lanes[direction == Direction::AtoB ? 0 : 1].forwarded.load();
}

void PtyBridge::_run() {
    Lane& a_to_b = _lanes[0];
    Lane& b_to_a = _lanes[1];
    while (!_stopping) {
        // The limit is tested before a read, so a lane can pass it by one chunk: 1048575 + 65536 =
        // 1114111 bytes, if the filter adds none.
        const auto can_read = [](const Lane& lane) {
            return lane.source_open && lane.pending_size() < MAX_PENDING;
        };
        // Each master is the source of one lane and the target of the other. POLLOUT is asked for
        // only while bytes wait, since a writable terminal would otherwise end every poll at once.
        pollfd fds[3] = {
            {_a.master_fd(), poll_events(can_read(a_to_b), b_to_a.pending_size() > 0), 0},
            {_b.master_fd(), poll_events(can_read(b_to_a), a_to_b.pending_size() > 0), 0},
            {_wake_read_fd, POLLIN, 0},
        };
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        const auto readable = [](const pollfd& fd) {
            return fd.revents & (POLLIN | POLLHUP | POLLERR);
        };
        // can_read is asked again because poll reports hang-ups and errors even when POLLIN wasn't
        // requested.
        if (readable(fds[0]) && can_read(a_to_b))
            _take_in(a_to_b);
        if (readable(fds[1]) && can_read(b_to_a))
            _take_in(b_to_a);
        if (fds[0].revents & POLLOUT)
            _pass_on(b_to_a);
        if (fds[1].revents & POLLOUT)
            _pass_on(a_to_b);
    }
}

void PtyBridge::_take_in(Lane& lane) {
    QByteArray chunk(READ_SIZE, Qt::Uninitialized);
    const ssize_t n = ::read(lane.from_fd, chunk.data(), static_cast<size_t>(chunk.size()));
    if (n < 0 && is_transient(errno))
        return;
    if (n <= 0) {
        // The side has gone away for good; polling it further would only spin.
        lane.source_open = false;
        return;
    }
    chunk.truncate(n);
    // Offsets count bytes read, before filtering: if the filter drops 4 of the first 10 bytes, the
    // next chunk still starts at 10.
    const quint64 offset = lane.read_offset;
    lane.read_offset += static_cast<quint64>(n);

    // Drops the part already written, so the buffer doesn't grow with everything that ever passed
    // through.
    if (lane.pending_start > 0) {
        lane.pending.remove(0, lane.pending_start);
        lane.pending_start = 0;
    }
    lane.pending += _filtered(lane.direction, chunk, offset);
    _pass_on(lane);
}

void PtyBridge::_pass_on(Lane& lane) {
    // A write may take only part; pending_start remembers how far it got. The masters are
    // non-blocking, so a full terminal can't hold up the other direction.
    while (lane.pending_size() > 0) {
        const ssize_t n = ::write(lane.to_fd, lane.pending.constData() + lane.pending_start,
                                  static_cast<size_t>(lane.pending_size()));
        if (n <= 0)
            return; // full (or gone): POLLOUT brings us back
        lane.pending_start += n;
        lane.forwarded += static_cast<quint64>(n);
    }
    lane.pending.clear();
    lane.pending_start = 0;
}

QByteArray PtyBridge::_filtered(Direction direction, const QByteArray& chunk, quint64 offset) {
    std::lock_guard lock(_filter_mutex);
    // Without a filter the chunk passes unchanged. An exception from the filter isn't caught on
    // this thread and would end the program.
    return _filter ? _filter(direction, chunk, offset) : chunk;
}
