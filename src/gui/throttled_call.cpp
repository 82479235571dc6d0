/*
 * Folds requests from several threads into one delayed call, with an atomic flag to drop repeats
 * and a timer started in the object's own thread.
 */
#include "throttled_call.h"

#include <QTimer>

ThrottledCall::ThrottledCall(QObject* parent, int interval_ms, std::function<void()> call)
    : QObject(parent), _call(std::move(call)), _timer(new QTimer(this)) {
    _timer->setSingleShot(true);
    _timer->setInterval(interval_ms);
    connect(_timer, &QTimer::timeout, this, [this] {
        // Cleared before the call, so that a request made while it runs earns another run.
        _requested = false;
        _call();
    });
}

void ThrottledCall::request() {
    if (_requested.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!_timer->isActive())
                _timer->start();
        },
        Qt::QueuedConnection);
}

void ThrottledCall::cancel() {
    _timer->stop();
    _requested = false;
}
