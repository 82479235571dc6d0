#include "background_job.h"

#include <mutex>
#include <system_error>
#include <thread>

// The worker threads reach the job only through this, so a job destroyed while
// its work is under way is never touched again.
struct BackgroundJob::Shared {
    std::mutex mutex;
    BackgroundJob* owner = nullptr;
};

BackgroundJob::BackgroundJob(QObject* parent)
    : QObject(parent), _shared(std::make_shared<Shared>()) {
    _shared->owner = this;
}

BackgroundJob::~BackgroundJob() {
    std::lock_guard lock(_shared->mutex);
    _shared->owner = nullptr;
}

void BackgroundJob::post(Work work) {
    _waiting = std::move(work);
    _waiting_generation = ++_generation;
    if (!_running)
        _start_waiting();
}

void BackgroundJob::cancel() {
    ++_generation;
    _waiting.reset();
}

void BackgroundJob::_start_waiting() {
    if (!_waiting)
        return;
    Work work = std::move(*_waiting);
    _waiting.reset();
    const int generation = _waiting_generation;
    _running = true;
    auto run = [shared = _shared, work, generation] {
        std::function<void()> deliver = work();
        std::lock_guard lock(shared->mutex);
        if (BackgroundJob* owner = shared->owner)
            QMetaObject::invokeMethod(
                owner, [owner, deliver, generation] { owner->_on_done(deliver, generation); },
                Qt::QueuedConnection);
    };
    // Detached: the program never waits at its end for a prediction nobody needs.
    try {
        std::thread(std::move(run)).detach();
    } catch (const std::system_error&) { // no thread to be had: do it here
        _running = false;
        if (generation == _generation)
            work()();
        _start_waiting();
    }
}

void BackgroundJob::_on_done(const std::function<void()>& deliver, int generation) {
    _running = false;
    if (generation == _generation && deliver)
        deliver();
    _start_waiting();
}
