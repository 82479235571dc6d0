#pragma once

// Runs a call on the UI thread at most once per interval while work for it is
// announced, from any thread: a redraw while a view's data changes, or the
// handing over of bytes that readers queue. A burst of announcements costs one
// queued call and one timer, and nothing runs while nothing is announced.

#include <QObject>

#include <atomic>
#include <functional>

class QTimer;

class ThrottledCall : public QObject {
public:
    ThrottledCall(QObject* parent, int interval_ms, std::function<void()> call);

    // Any thread: there is work for the call.
    void request();
    // UI thread: forget a call still waiting (the owner has just done the work).
    void cancel();

    QTimer* timer() const { return _timer; }

private:
    std::function<void()> _call;
    QTimer* _timer;
    // Set by the first request after a call; cleared when the call runs.
    std::atomic<bool> _requested{false};
};
