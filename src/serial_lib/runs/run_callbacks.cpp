/*
 * Hands events to the owner's callbacks with the mutex released, and keeps the thread id of each
 * call under way in a list, so that closing can refuse new calls and wait until the list is empty.
 */
#include "run_callbacks.h"

#include <algorithm>

void RunNotifier::progress() {
    if (!_callbacks.on_progress || !enter())
        return;
    const Leave leave{this};
    _callbacks.on_progress();
}

void RunNotifier::finished() {
    {
        // Of two threads that finish at once, the one that sets the flag under this lock goes on
        // and the other returns.
        std::lock_guard lock(_mutex);
        if (_finish_reported)
            return;
        _finish_reported = true;
    }
    if (!_callbacks.on_finished || !enter())
        return;
    const Leave leave{this};
    _callbacks.on_finished();
}

void RunNotifier::close() {
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(_mutex);
    _closed = true;
    // A close from inside a callback can't wait: another thread's callback may be
    // closing too, waiting for this one.
    if (std::find(_calling.begin(), _calling.end(), self) != _calling.end())
        return;
    _idle.wait(lock, [this] { return _calling.empty(); });
}

bool RunNotifier::enter() {
    std::lock_guard lock(_mutex);
    if (_closed)
        return false;
    _calling.push_back(std::this_thread::get_id());
    return true;
}

void RunNotifier::leave() {
    {
        std::lock_guard lock(_mutex);
        // Takes out one entry, not all of this thread's: a callback that calls back into the
        // notifier is listed once per nested call.
        _calling.erase(std::find(_calling.begin(), _calling.end(), std::this_thread::get_id()));
    }
    _idle.notify_all();
}
