#pragma once

// How a run on its own threads tells its owner what happened, and how the
// owner makes it stop telling.

#include <functional>
#include <mutex>

// Called from any thread; they must not block. on_finished is called once.
struct RunCallbacks {
    std::function<void()> on_progress;
    std::function<void()> on_finished;
};

// Calls the owner's callbacks under one lock, so that once close() has
// returned nothing calls the owner again, and on_finished comes at most once.
class RunNotifier {
public:
    explicit RunNotifier(RunCallbacks callbacks) : _callbacks(std::move(callbacks)) {}

    void progress();
    // The first call tells the owner; later ones do nothing.
    void finished();
    void close();

private:
    std::mutex _mutex;
    const RunCallbacks _callbacks;
    bool _closed = false;
    bool _finish_reported = false;
};
