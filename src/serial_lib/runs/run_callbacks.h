#pragma once

// How a run on its own threads tells its owner what happened, and how the
// owner makes it stop telling.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Called from any thread, possibly from two at once; they must not block. on_finished
// is called once. A callback may stop the run (and so close its notifier).
struct RunCallbacks {
    std::function<void()> on_progress;
    std::function<void()> on_finished;
};

// Calls the owner's callbacks with no lock held, so that a callback may call back
// into the run; once close() has returned (from outside a callback) nothing calls the owner again,
// and on_finished comes at most once.
class RunNotifier {
public:
    explicit RunNotifier(RunCallbacks callbacks) : _callbacks(std::move(callbacks)) {}

    void progress();
    // The first call tells the owner; later ones do nothing.
    void finished();
    // No call starts after this; waits for the calls under way, unless called from
    // inside a callback.
    void close();

private:
    // Registers a call about to start; false once closed.
    bool enter();
    void leave();
    struct Leave {
        RunNotifier* notifier;
        ~Leave() { notifier->leave(); }
    };

    std::mutex _mutex;
    std::condition_variable _idle;
    const RunCallbacks _callbacks;
    bool _closed = false;
    bool _finish_reported = false;
    std::vector<std::thread::id> _calling;
};
