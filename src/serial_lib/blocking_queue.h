#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

// An unbounded FIFO that any number of threads may push to and pop from.
template <typename T> class BlockingQueue {
public:
    void push(T item) {
        {
            std::lock_guard lock(_mutex);
            _items.push_back(std::move(item));
        }
        _ready.notify_one();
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

private:
    std::optional<T> take_front_locked() {
        if (_items.empty())
            return std::nullopt;
        T item = std::move(_items.front());
        _items.pop_front();
        return item;
    }

    mutable std::mutex _mutex;
    std::condition_variable _ready;
    std::deque<T> _items;
};
