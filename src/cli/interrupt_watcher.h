#pragma once

// Ctrl+C asks the run under way to end, counted, rather than killing the
// program before it has said what it counted. So does a polite termination
// request (SIGTERM, which CI sends when a job is cancelled). The handler runs on
// the event loop's thread, once per request: a second request asks the run to
// end at once. A third ends the program the system's way, in case the run doesn't end.

#include <functional>
#include <memory>

class InterruptWatcher {
public:
    // Needs a QCoreApplication; one at a time.
    InterruptWatcher();
    // Gives the requests back to the system.
    ~InterruptWatcher();
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

    // Called on each request from now on; a request before that is only remembered.
    void set_handler(std::function<void()> handler);
    bool interrupted() const;

    struct Private; // the platform's part, which its handler reaches too

private:
    std::unique_ptr<Private> _d;
};
