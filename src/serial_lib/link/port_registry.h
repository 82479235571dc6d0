#pragma once

#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

// How long a close waits for a delivery to callbacks that is running right now, and
// how long the application's exit waits for I/O threads that are still letting go.
inline constexpr std::chrono::milliseconds CALLBACK_WAIT{2000};

// The ports this process holds and the I/O threads it runs. Ports closed on
// request are released by their I/O thread a moment later; an open of the same
// port waits for that here. Never destroyed: I/O threads may still be letting go
// while the program exits.
class PortRegistry {
public:
    static PortRegistry& instance() {
        static auto* registry = new PortRegistry;
        return *registry;
    }

    void hold(const void* holder, const QString& port) {
        std::lock_guard lock(_mutex);
        _holds[holder] = Hold{port, false};
    }

    void closing(const void* holder) {
        std::lock_guard lock(_mutex);
        if (const auto found = _holds.find(holder); found != _holds.end())
            found->second.closing = true;
    }

    void release(const void* holder) {
        {
            std::lock_guard lock(_mutex);
            _holds.erase(holder);
        }
        _changed.notify_all();
    }

    void wait_for_closes(const QString& port, std::chrono::milliseconds limit) {
        std::unique_lock lock(_mutex);
        _changed.wait_for(lock, limit, [&] {
            return std::none_of(_holds.begin(), _holds.end(), [&](const auto& entry) {
                return entry.second.closing && entry.second.port == port;
            });
        });
    }

    void thread_started() {
        std::lock_guard lock(_mutex);
        ++_threads;
    }

    void thread_ended() {
        {
            std::lock_guard lock(_mutex);
            --_threads;
        }
        _changed.notify_all();
    }

    void wait_for_threads(std::chrono::milliseconds limit) {
        std::unique_lock lock(_mutex);
        _changed.wait_for(lock, limit, [&] { return _threads == 0; });
    }

private:
    struct Hold {
        QString port;
        bool closing = false;
    };

    std::mutex _mutex;
    std::condition_variable _changed;
    std::map<const void*, Hold> _holds;
    int _threads = 0;
};

// Set once wait_for_io_threads_at_exit is registered with the application.
extern std::atomic<bool> exit_wait_registered;

// An I/O thread that outlives the application object would tear down its port
// while the program's statics go.
void wait_for_io_threads_at_exit();
