#pragma once

#include "serial_subscription.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <optional>

// One send on its way: the sender waits on it, the I/O thread carries it out, and a
// close or a lost device may end it first. The first outcome stands.
class WriteRequest {
public:
    WriteRequest(QByteArray bytes, SteadyClock::time_point deadline_at)
        : data(std::move(bytes)), deadline(deadline_at) {}

    bool succeed() { return finish(data.size(), {}); }
    bool fail(const QString& reason) { return finish(std::nullopt, reason); }

    bool finished() const {
        std::lock_guard lock(_mutex);
        return _finished;
    }
    void wait_until(SteadyClock::time_point until) const {
        std::unique_lock lock(_mutex);
        _done.wait_until(lock, until, [this] { return _finished; });
    }
    std::optional<qint64> written() const {
        std::lock_guard lock(_mutex);
        return _written;
    }
    QString failure() const {
        std::lock_guard lock(_mutex);
        return _failure;
    }

    const QByteArray data;
    const SteadyClock::time_point deadline;

private:
    bool finish(std::optional<qint64> written, const QString& failure) {
        {
            std::lock_guard lock(_mutex);
            if (_finished)
                return false;
            _finished = true;
            _written = written;
            _failure = failure;
        }
        _done.notify_all();
        return true;
    }

    mutable std::mutex _mutex;
    mutable std::condition_variable _done;
    bool _finished = false;
    std::optional<qint64> _written;
    QString _failure;
};
