#pragma once

#include "port_endpoint.h"
#include "subscriber_entry.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Everything the I/O thread touches besides its own port. It is shared so that
// an I/O thread that is still letting go never reaches a dead SerialPair.
struct SerialPairState : PortEndpointSink {
    void deliver(const QByteArray& chunk, SteadyClock::time_point read_at) override;
    void set_last_error(const QString& text) override;
    void set_open_endpoint(const PortEndpoint* endpoint) override { open_worker.store(endpoint); }
    void clear_open_endpoint(const PortEndpoint* endpoint) override {
        open_worker.compare_exchange_strong(endpoint, nullptr);
    }
    bool is_open_endpoint(const PortEndpoint* endpoint) const override {
        return open_worker.load() == endpoint;
    }

    std::shared_ptr<SubscriberEntry> subscribe(SerialSubscriber subscriber);
    void unsubscribe(const std::shared_ptr<SubscriberEntry>& entry);
    void notify_closed(const QString& reason, bool lost) override;
    void notify_sent(qint64 written);

    std::atomic<std::uint64_t> bytes_sent{0};
    std::atomic<std::uint64_t> bytes_received{0};
    // The endpoint whose port is open right now. An endpoint that closes only ever
    // clears its own entry, so it can't mark a newer port closed.
    std::atomic<const PortEndpoint*> open_worker{nullptr};
    mutable std::mutex error_mutex;
    std::optional<QString> last_error;

private:
    using Subscribers = std::vector<std::shared_ptr<SubscriberEntry>>;

    template <typename Call> void for_each_subscriber(Call&& call);

    std::mutex _subscribers_mutex;
    // Replaced whole, never changed in place, so a delivery can go through it unlocked.
    std::shared_ptr<const Subscribers> _subscribers = std::make_shared<const Subscribers>();
    std::atomic<bool> _has_subscribers{false};
};
