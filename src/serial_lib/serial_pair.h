#pragma once

// One open UART device: open/close, sends, and a reader that hands every
// received chunk (1 to 1024 bytes) to a callback or to a queue, and to any
// number of subscribers. A device that goes away closes its endpoint and tells
// the subscribers why. Nothing here makes its caller wait on the device for
// longer than the write timeout.

#include "baud_rate.h"
#include "blocking_queue.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

using SteadyClock = std::chrono::steady_clock;

// The reason a lost endpoint gives when its device hung up: unplugged, or the
// other end of a pseudo-terminal closed.
inline constexpr char DEVICE_HUNG_UP_REASON[] = "device hung up";

// Raised when a port can't be opened and when a send finds the endpoint closed.
class SerialPairError : public std::runtime_error {
public:
    // Why an open failed, as far as the system tells; `other` for everything else.
    enum class Kind { other, permission_denied, not_found, busy };

    explicit SerialPairError(const QString& message, Kind kind = Kind::other);
    QString message() const { return QString::fromUtf8(what()); }
    Kind kind() const { return _kind; }

private:
    Kind _kind;
};

// What a user can do about an open failure of that kind, in plain words; empty
// when there is nothing useful to say.
QString open_failure_advice(SerialPairError::Kind kind);

// A failure of the serial-port facility during a send (a write that can't
// finish, a lost device, a close during the write). It is not a
// SerialPairError, so callers can tell them apart.
class SerialIoError : public std::runtime_error {
public:
    explicit SerialIoError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

// What the system tells about a port, for tooltips.
struct SerialPortDetails {
    QString name; // the name a user types: "COM17", "/dev/ttyUSB0"
    QString description;
    QString manufacturer;
    QString serial_number;
    std::optional<quint16> vendor_id;
    std::optional<quint16> product_id;
};

// What an endpoint tells a subscriber. Callbacks must be quick and must not block.
struct SerialSubscriber {
    // Every chunk read, on the endpoint's I/O thread, right after it was read;
    // `read_at` is the steady-clock time at which the read returned.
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

class SerialPortWorker;

class SerialPair {
public:
    using DataCallback = std::function<void(const QByteArray&)>;

    static constexpr int READ_CHUNK = 1024;
    // Chunks rx_queue keeps for polling (4 MiB at most); later ones are dropped
    // and counted until it is polled.
    static constexpr std::size_t RX_QUEUE_CAPACITY = 4096;

    explicit SerialPair(QString port, qint32 baudrate = DEFAULT_BAUD,
                        QString role = QStringLiteral("TX"), double timeout = 0.5,
                        double write_timeout = 2.0, DataCallback on_data = {});
    ~SerialPair(); // closes the port
    SerialPair(const SerialPair&) = delete;
    SerialPair& operator=(const SerialPair&) = delete;

    // Opens the port and starts the reader. Does nothing when already open. If this
    // process is still closing the same port, waits a few seconds at most for that.
    // Throws SerialPairError("開啟 {port} 失敗: {e}") with the failure's kind. Needs a
    // QCoreApplication: the port is driven by an event loop on its own thread.
    void open();
    // Closes at once: is_open() is false when it returns, sends waiting on the device
    // fail, subscribers are told, and the I/O thread releases the port on its own.
    // It waits only for the delivery of a chunk to on_data and the subscribers that is
    // under way on the I/O thread (2 s at most), so that no callback of it runs after
    // it returns. Idempotent.
    void close();
    bool is_open() const;

    // Writes `data` and waits until the device has sent it; returns the count written.
    // Throws SerialPairError("{port} 尚未開啟,無法送出") when closed, and SerialIoError
    // when the device fails or is lost, when the endpoint is closed during the write, or
    // when the write can't finish within write_timeout. Holds no lock while it waits.
    qint64 send(const QByteArray& data);

    // Subscribing to an endpoint that isn't open never calls on_closed: check is_open()
    // after subscribing.
    [[nodiscard]] SerialSubscription subscribe(SerialSubscriber subscriber);

    // Polling interface, used when there is no on_data callback. Chunks that find
    // rx_queue full are dropped: bytes_dropped() counts their bytes.
    std::optional<QByteArray> get_received(double timeout = 0.05);
    QList<QByteArray> drain_received();
    BlockingQueue<QByteArray>& rx_queue();

    static QStringList list_ports();
    static QList<SerialPortDetails> list_port_details();

    const QString& port() const { return _port; }
    qint32 baudrate() const { return _baudrate; }
    const QString& role() const { return _role; }
    double timeout() const { return _timeout; }
    double write_timeout() const { return _write_timeout; }
    std::uint64_t bytes_sent() const;
    std::uint64_t bytes_received() const;
    std::uint64_t bytes_dropped() const;
    // The last read failure, lost device ("device hung up") or callback failure.
    std::optional<QString> last_error() const;

private:
    std::shared_ptr<SerialPortWorker> _current_worker() const;

    const QString _port;
    const qint32 _baudrate;
    const QString _role;
    const double _timeout;
    const double _write_timeout;

    std::mutex _open_mutex;              // serialises open() calls, which may wait
    mutable std::mutex _lifecycle_mutex; // guards _ser only, and is never held while waiting
    // The I/O thread of the last open, or nothing. It may have closed itself
    // (lost device): is_open() tells.
    std::shared_ptr<SerialPortWorker> _ser;
    // Counters, queue, callback, subscribers and last error. Shared with the I/O
    // thread, which outlives close() and may outlive this object.
    const std::shared_ptr<SerialPairState> _state;
};
