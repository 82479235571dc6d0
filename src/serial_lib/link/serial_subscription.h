#pragma once

// How anyone hears what an endpoint reads, that it closed, and what it sent.

#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

using SteadyClock = std::chrono::steady_clock;

// What an endpoint tells a subscriber. Callbacks must be quick and must not block.
struct SerialSubscriber {
    // Every chunk read (1 to 1024 bytes), on the endpoint's I/O thread, right after
    // it was read; `read_at` is the steady-clock time at which the read returned.
    std::function<void(QByteArrayView chunk, SteadyClock::time_point read_at)> on_chunk{};
    // Once each time the endpoint stops being open: closed by its owner (lost == false),
    // or because the device failed (lost == true, `reason` in plain words). Runs on the
    // thread that closed it (the I/O thread for a lost device).
    std::function<void(const QString& reason, bool lost)> on_closed{};
    // After every send that completed, on the sending thread, with the count written.
    std::function<void(qint64 written)> on_sent{};
};

struct SerialPairState;
struct SubscriberEntry;

// Ends the subscription when destroyed (move-only): no callback starts after that, and
// the destructor waits for a callback still running on another thread. It may be
// destroyed from inside its own callback.
class SerialSubscription {
public:
    SerialSubscription() = default;
    ~SerialSubscription();
    SerialSubscription(SerialSubscription&& other) noexcept = default;
    SerialSubscription& operator=(SerialSubscription&& other) noexcept;
    SerialSubscription(const SerialSubscription&) = delete;
    SerialSubscription& operator=(const SerialSubscription&) = delete;

    // Ends it now, as the destructor would; the handle is empty afterwards.
    void reset();
    bool is_active() const { return _entry != nullptr; }

private:
    friend class SerialPair;
    SerialSubscription(std::shared_ptr<SerialPairState> state,
                       std::shared_ptr<SubscriberEntry> entry);

    std::shared_ptr<SerialPairState> _state;
    std::shared_ptr<SubscriberEntry> _entry;
};
