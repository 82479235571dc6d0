#pragma once

// Two pseudo-terminals joined like a pair of radio modules: what an endpoint
// writes on port_a() comes out of port_b(), and the other way round. A filter
// can drop or alter bytes on their way, to play a lossy or noisy link.

#include "pty_pair.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class PtyBridge {
public:
    enum class Direction { AtoB, BtoA };
    // Gets each chunk read from one side, with the offset of its first byte in that
    // direction's stream, and returns the bytes to pass on. Runs on the bridge thread.
    using Filter =
        std::function<QByteArray(Direction, const QByteArray& chunk, quint64 stream_offset)>;

    // Throws std::runtime_error when the terminals or the thread can't be made.
    PtyBridge();
    ~PtyBridge();
    PtyBridge(const PtyBridge&) = delete;
    PtyBridge& operator=(const PtyBridge&) = delete;

    const QString& port_a() const { return _a.slave_path(); }
    const QString& port_b() const { return _b.slave_path(); }

    void set_filter(Filter filter);
    // Bytes handed on to the far side so far (after filtering).
    quint64 forwarded(Direction direction) const;

private:
    // One direction: bytes read from one master wait here until the other takes them.
    struct Lane {
        Lane(Direction lane_direction, int source_fd, int target_fd)
            : direction(lane_direction), from_fd(source_fd), to_fd(target_fd) {}

        Direction direction;
        int from_fd;
        int to_fd;
        bool source_open = true;
        QByteArray pending;
        qsizetype pending_start = 0;
        quint64 read_offset = 0;
        std::atomic<quint64> forwarded{0};

        qsizetype pending_size() const { return pending.size() - pending_start; }
    };

    // Stop reading a side while this much waits for the other, so a stalled
    // receiver holds the sender back instead of growing the bridge without bound.
    static constexpr qsizetype MAX_PENDING = 1 << 20;
    static constexpr int READ_SIZE = 65536;

    void _run();
    void _take_in(Lane& lane);
    void _pass_on(Lane& lane);
    QByteArray _filtered(Direction direction, const QByteArray& chunk, quint64 offset);

    PtyPair _a;
    PtyPair _b;
    std::array<Lane, 2> _lanes;
    int _wake_read_fd = -1;
    int _wake_write_fd = -1;
    std::atomic<bool> _stopping{false};
    std::mutex _filter_mutex;
    Filter _filter;
    std::thread _thread;
};
