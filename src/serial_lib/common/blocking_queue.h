#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

// A FIFO that any number of threads may push to and pop from. With a capacity,
// a push into a full queue drops the item and counts it instead of waiting, so
// a producer that must never wait (a reader thread) doesn't, and a consumer
// that falls behind costs bounded memory.
template <typename T> class BlockingQueue {
public:
    static constexpr std::size_t UNBOUNDED = 0;

    explicit BlockingQueue(std::size_t capacity = UNBOUNDED) : _capacity(capacity) {}

    // False when the queue was full: the item was dropped.
    bool push(T item) {
        {
            std::lock_guard lock(_mutex);
            if (_capacity != UNBOUNDED && _items.size() >= _capacity) {
                ++_dropped;
                return false;
            }
            _items.push_back(std::move(item));
        }
        _ready.notify_one();
        return true;
    }

    std::optional<T> try_pop() {
        std::lock_guard lock(_mutex);
        return take_front_locked();
    }

    // Waits at most `timeout` for an item.
    std::optional<T> pop_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(_mutex);
        _ready.wait_for(lock, timeout, [this] { return !_items.empty(); });
        return take_front_locked();
    }

    // Everything waiting, oldest first, without waiting for more.
    std::vector<T> drain() {
        std::lock_guard lock(_mutex);
        std::vector<T> all(std::make_move_iterator(_items.begin()),
                           std::make_move_iterator(_items.end()));
        _items.clear();
        return all;
    }

    std::size_t size() const {
        std::lock_guard lock(_mutex);
        return _items.size();
    }

    bool empty() const { return size() == 0; }
    // Items dropped because the queue was full, over its whole life.
    std::uint64_t dropped() const {
        std::lock_guard lock(_mutex);
        return _dropped;
    }

private:
    std::optional<T> take_front_locked() {
        if (_items.empty())
            return std::nullopt;
        T item = std::move(_items.front());
        _items.pop_front();
        return item;
    }

    const std::size_t _capacity;
    mutable std::mutex _mutex;
    std::condition_variable _ready;
    std::deque<T> _items;
    std::uint64_t _dropped = 0;
};
