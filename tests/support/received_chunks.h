#pragma once

// For tests and benchmarks that pull what an endpoint reads instead of being told:
// a subscription that queues every chunk until it is taken.

#include "blocking_queue.h"
#include "serial_pair.h"

#include <QByteArray>
#include <QList>

#include <chrono>
#include <cmath>
#include <optional>

class ReceivedChunks {
public:
    explicit ReceivedChunks(SerialPair& endpoint)
        : _subscription(endpoint.subscribe(
              {.on_chunk = [this](QByteArrayView chunk, SteadyClock::time_point) {
                  _queue.push(chunk.toByteArray());
              }})) {}

    // The next chunk, waiting at most `timeout_s`; nothing when none came.
    std::optional<QByteArray> get(double timeout_s = 0.05) {
        return _queue.pop_for(std::chrono::milliseconds(std::llround(timeout_s * 1000.0)));
    }
    // Every chunk waiting now, oldest first.
    QList<QByteArray> drain() {
        const auto chunks = _queue.drain();
        return QList<QByteArray>(chunks.begin(), chunks.end());
    }

private:
    BlockingQueue<QByteArray> _queue; // unbounded: a test reads what it asked for
    SerialSubscription _subscription; // ends first, so no chunk reaches a dead queue
};
