#pragma once

#include "serial_subscription.h"

#include <QScopeGuard>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// One subscriber and the callbacks of it that are running now.
struct SubscriberEntry {
    explicit SubscriberEntry(SerialSubscriber callbacks) : subscriber(std::move(callbacks)) {}

    // Calls `call(subscriber)` unless the subscription has ended.
    template <typename Call> void run(Call&& call) {
        const auto self = std::this_thread::get_id();
        {
            std::lock_guard lock(_mutex);
            if (_ended)
                return;
            _running.push_back(self);
        }
        const auto leave = qScopeGuard([&] {
            {
                std::lock_guard lock(_mutex);
                _running.erase(std::find(_running.begin(), _running.end(), self));
            }
            _idle.notify_all();
        });
        call(subscriber);
    }

    // No call starts after this; waits for the calls running on other threads.
    void end() {
        const auto self = std::this_thread::get_id();
        std::unique_lock lock(_mutex);
        _ended = true;
        _idle.wait(lock, [&] {
            return std::all_of(_running.begin(), _running.end(),
                               [&](std::thread::id id) { return id == self; });
        });
    }

    const SerialSubscriber subscriber;

private:
    std::mutex _mutex;
    std::condition_variable _idle;
    bool _ended = false;
    std::vector<std::thread::id> _running;
};
