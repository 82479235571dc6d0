#pragma once

// Notices of programs opening and closing the ports, the moment they do it:
// inotify on each pty's slave device reports every open and every close of
// it, so no output is lost to a port that has just been opened, and a close
// followed at once by a new open still shows as a close.

#include "side.h"

#include <map>
#include <string>
#include <vector>

namespace lora_sim {

class PortWatcher {
public:
    struct Notice {
        Side side;
        bool opened; // false: closed
    };
    struct Notices {
        std::vector<Notice> notices; // in the order they happened
        bool overflowed = false;     // some were lost; look at the ports themselves
    };

    PortWatcher(); // without inotify, every watch() fails and the caller polls instead
    ~PortWatcher();
    PortWatcher(const PortWatcher&) = delete;
    PortWatcher& operator=(const PortWatcher&) = delete;

    // For poll(); -1 without inotify.
    int fd() const { return _fd; }

    // False when the device can't be watched.
    bool watch(Side side, const std::string& device_path);
    // Opens and closes from now on go unnoticed; those already made still come.
    void unwatch(Side side);
    bool watching(Side side) const { return _current[side_index(side)] >= 0; }

    // What happened since the last call; never blocks.
    Notices take();

private:
    int _fd = -1;
    int _current[2] = {-1, -1};
    std::map<int, Side> _sides; // by watch descriptor, including unwatched ones with notices left
};

} // namespace lora_sim
