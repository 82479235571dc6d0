/*
 * Counts received bytes and passes chunks, closes and sends on to the subscribers. All three go
 * through for_each_subscriber(), which picks up the current list under _subscribers_mutex and runs
 * the callbacks unlocked. A callback that throws leaves its text in last_error, and the remaining
 * subscribers are still called.
 */
#include "serial_pair_state.h"

#include <exception>

void SerialPairState::deliver(const QByteArray& chunk, SteadyClock::time_point read_at) {
    bytes_received += static_cast<std::uint64_t>(chunk.size());
    for_each_subscriber([&](const SerialSubscriber& subscriber) {
        // The view points into the caller's chunk, so a subscriber that keeps the bytes beyond the
        // call must copy them.
        if (subscriber.on_chunk)
            subscriber.on_chunk(QByteArrayView(chunk), read_at);
    });
}

void SerialPairState::set_last_error(const QString& text) {
    std::lock_guard lock(error_mutex);
    last_error = text;
}

std::shared_ptr<SubscriberEntry> SerialPairState::subscribe(SerialSubscriber subscriber) {
    auto entry = std::make_shared<SubscriberEntry>(std::move(subscriber));
    std::lock_guard lock(_subscribers_mutex);
    // A delivery under way finishes over the old list, so the new entry is first called for a
    // later event.
    auto grown = std::make_shared<Subscribers>(*_subscribers);
    grown->push_back(entry);
    _subscribers = std::move(grown);
    _has_subscribers = true;
    return entry;
}

void SerialPairState::unsubscribe(const std::shared_ptr<SubscriberEntry>& entry) {
    // Done before taking the lock, since it may wait for a callback that itself needs this mutex
    // to subscribe. Removal alone wouldn't do: a delivery may still hold an older list with this
    // entry.
    entry->end();
    std::lock_guard lock(_subscribers_mutex);
    auto shrunk = std::make_shared<Subscribers>(*_subscribers);
    shrunk->erase(std::remove(shrunk->begin(), shrunk->end(), entry), shrunk->end());
    // Must come before the move below, which leaves shrunk null.
    _has_subscribers = !shrunk->empty();
    _subscribers = std::move(shrunk);
}

void SerialPairState::notify_closed(const QString& reason, bool lost) {
    for_each_subscriber([&](const SerialSubscriber& subscriber) {
        if (subscriber.on_closed)
            subscriber.on_closed(reason, lost);
    });
}

void SerialPairState::notify_sent(qint64 written) {
    for_each_subscriber([&](const SerialSubscriber& subscriber) {
        if (subscriber.on_sent)
            subscriber.on_sent(written);
    });
}

template <typename Call> void SerialPairState::for_each_subscriber(Call&& call) {
    // Costs one atomic load per chunk while nobody listens.
    if (!_has_subscribers)
        return;
    std::shared_ptr<const Subscribers> subscribers;
    {
        std::lock_guard lock(_subscribers_mutex);
        subscribers = _subscribers;
    }
    for (const auto& entry : *subscribers) {
        // One faulty subscriber must not cost the others their calls.
        try {
            entry->run(call);
        } catch (const std::exception& e) {
            set_last_error(
                QStringLiteral("subscriber callback failed: %1").arg(QString::fromUtf8(e.what())));
        } catch (...) {
            set_last_error(QStringLiteral("subscriber callback failed: unknown exception"));
        }
    }
}
