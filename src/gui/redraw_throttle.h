#pragma once

// Redraws a view while its data changes, at most once per interval, from
// changes announced on any thread; a burst of announcements costs one queued
// call, and nothing runs while nothing changes.

#include <QObject>

#include <atomic>
#include <functional>

class QTimer;

class RedrawThrottle : public QObject {
public:
    RedrawThrottle(QObject* parent, int interval_ms, std::function<void()> redraw);

    // Any thread: the data changed.
    void request();
    // UI thread: forget a redraw still waiting (the owner has just redrawn).
    void cancel();

    QTimer* timer() const { return _timer; }

private:
    std::function<void()> _redraw;
    QTimer* _timer;
    // Set by the first request after a redraw; cleared when the redraw runs.
    std::atomic<bool> _requested{false};
};
