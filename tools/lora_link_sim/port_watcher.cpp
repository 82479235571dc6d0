/*
 * Turns inotify events on the two sides' devices into one ordered list of opens and closes.
 * watch() ties a watch descriptor to a side, and take() drains the queue, looking each event up by
 * descriptor. unwatch() leaves that entry in the map, so events queued earlier still find their
 * side.
 */
#include "port_watcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace lora_sim {

namespace {

constexpr std::uint32_t CLOSED = IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;

} // namespace

PortWatcher::PortWatcher() : _fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

PortWatcher::~PortWatcher() {
    if (_fd >= 0)
        close(_fd);
}

bool PortWatcher::watch(Side side, const std::string& device_path) {
    // A side has at most one watch; if adding the new one fails, the side is left unwatched.
    unwatch(side);
    if (_fd < 0)
        return false;
    const int wd = inotify_add_watch(_fd, device_path.c_str(), IN_OPEN | CLOSED);
    if (wd < 0)
        return false;
    _current[side_index(side)] = wd;
    _sides[wd] = side;
    return true;
}

void PortWatcher::unwatch(Side side) {
    int& wd = _current[side_index(side)];
    if (wd < 0)
        return;
    inotify_rm_watch(_fd, wd); // queues IN_IGNORED, after which the descriptor is forgotten
    wd = -1;
}

PortWatcher::Notices PortWatcher::take() {
    Notices taken;
    if (_fd < 0)
        return taken;
    alignas(inotify_event) std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t length = read(_fd, buffer.data(), buffer.size());
        if (length <= 0)
            return taken; // EAGAIN: nothing more
        for (ssize_t offset = 0; offset < length;) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + offset, sizeof event);
            // Records vary in length: event.len counts the name bytes after the fixed part.
            offset += static_cast<ssize_t>(sizeof event + event.len);
            if (event.mask & IN_Q_OVERFLOW)
                taken.overflowed = true;
            // An overflow event carries descriptor -1, which is never in the map, so it only sets
            // the flag.
            const auto found = _sides.find(event.wd);
            if (found == _sides.end())
                continue;
            if (event.mask & IN_OPEN)
                taken.notices.push_back({found->second, true});
            if (event.mask & CLOSED)
                taken.notices.push_back({found->second, false});
            if (event.mask & IN_IGNORED)
                _sides.erase(found);
        }
    }
}

} // namespace lora_sim
