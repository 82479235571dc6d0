/*
 * Merges change announcements from other threads: an atomic flag admits one request, whose queued
 * call starts a single-shot timer that runs the redraw.
 */
#include "redraw_throttle.h"

#include <QTimer>

RedrawThrottle::RedrawThrottle(QObject* parent, int interval_ms, std::function<void()> redraw)
    : QObject(parent), _redraw(std::move(redraw)), _timer(new QTimer(this)) {
    _timer->setSingleShot(true);
    _timer->setInterval(interval_ms);
    connect(_timer, &QTimer::timeout, this, [this] {
        // Cleared before the redraw, so that a change announced during it schedules another.
        _requested = false;
        _redraw();
    });
}

void RedrawThrottle::request() {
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

void RedrawThrottle::cancel() {
    _timer->stop();
    _requested = false;
}
