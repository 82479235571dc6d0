/*
 * Callbacks run with the non-recursive mutex held, so close() waits for one in progress and a
 * callback must not call the notifier.
 */
#include "run_callbacks.h"

void RunNotifier::progress() {
    std::lock_guard lock(_mutex);
    if (!_closed && _callbacks.on_progress)
        _callbacks.on_progress();
}

void RunNotifier::finished() {
    std::lock_guard lock(_mutex);
    if (_finish_reported)
        return;
    _finish_reported = true;
    if (!_closed && _callbacks.on_finished)
        _callbacks.on_finished();
}

void RunNotifier::close() {
    std::lock_guard lock(_mutex);
    _closed = true;
}
