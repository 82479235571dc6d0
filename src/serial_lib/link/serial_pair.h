#pragma once

// One open UART device: open/close, sends, and a reader that hands every
// received chunk (1 to 1024 bytes) to its subscribers. A device that goes away
// closes its endpoint and tells the subscribers why. Nothing here makes its caller
// wait on the device for longer than the write timeout.
//
// Pieces: SerialPair (this file) owns a SerialPortWorker (serial_port_worker.*), the
// I/O thread of one open; both share a SerialPairState (serial_pair_state.*: counters,
// last error, subscribers, each a SubscriberEntry) that outlives them; PortRegistry
// (port_registry.*) knows the ports this process holds; WriteRequest (write_request.h)
// is a send handed to the I/O thread where sends can't write themselves (Windows).
//
// Locks, outermost first; a lock not named holds no other while it is held:
//   SerialPair::_open_mutex -> SerialPair::_lifecycle_mutex, PortRegistry::_mutex
//       (an open waits on the registry for a close of the same port under way)
//   SerialPortWorker::_send_mutex (one send at a time, held while it waits for the
//       device) -> SerialPortWorker::_descriptor_mutex, SerialPortWorker::_context_mutex
//   SerialPortWorker::_descriptor_mutex (I/O thread, releasing the port) -> PortRegistry::_mutex
//   SerialPortWorker::_writes_mutex, WriteRequest::_mutex, SerialPortWorker::_delivery_mutex,
//   SubscriberEntry::_mutex, SerialPairState::_subscribers_mutex, SerialPairState::error_mutex,
//   PortRegistry::_mutex, SerialPortWorker::_context_mutex: leaves.
// No callback of a subscriber runs with any of these held, so a callback may send,
// close, or end its own subscription. Waits: an open waits for the I/O thread's
// answer and on PortRegistry::_changed; close() waits on _delivery_done (2 s at most)
// for a delivery under way on the I/O thread; ending a subscription waits on
// SubscriberEntry::_idle for its callbacks on other threads; a send waits on the
// device (and on Windows on WriteRequest::_done), holding only _send_mutex.

#include "baud_rate.h"
#include "serial_errors.h"
#include "serial_subscription.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

// What the system tells about a port, for tooltips.
struct SerialPortDetails {
    QString name; // the name a user types: "COM17", "/dev/ttyUSB0"
    QString description;
    QString manufacturer;
    QString serial_number;
    std::optional<quint16> vendor_id;
    std::optional<quint16> product_id;
};

class PortEndpoint;

class SerialPair {
public:
    static constexpr int READ_CHUNK = 1024;

    explicit SerialPair(QString port, qint32 baudrate = DEFAULT_BAUD,
                        QString role = role_name(DeviceRole::tx), double timeout = 0.5,
                        double write_timeout = 2.0);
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
    // It waits only for the delivery of a chunk to the subscribers that is under way
    // on the I/O thread (2 s at most), so that no callback of it runs after
    // it returns. Idempotent.
    void close();
    bool is_open() const;

    // Writes `data` and waits until the device has sent it; returns the count written.
    // Where the platform allows (Unix) the calling thread writes to the driver itself,
    // so a timestamp taken just before the send is the time the bytes leave.
    // Throws SerialPairError("{port} 尚未開啟,無法送出") when closed, and SerialIoError
    // when the device fails or is lost, when the endpoint is closed during the write, or
    // when the write can't finish within write_timeout. Sends from several threads go one
    // at a time.
    qint64 send(const QByteArray& data);

    // The one way to hear what the endpoint reads. Subscribing to an endpoint that
    // isn't open never calls on_closed: check is_open() after subscribing.
    [[nodiscard]] SerialSubscription subscribe(SerialSubscriber subscriber);

    static QStringList list_ports();
    static QList<SerialPortDetails> list_port_details();

    const QString& port() const { return _port; }
    qint32 baudrate() const { return _baudrate; }
    const QString& role() const { return _role; }
    double timeout() const { return _timeout; }
    double write_timeout() const { return _write_timeout; }
    std::uint64_t bytes_sent() const;
    std::uint64_t bytes_received() const;
    // The last read failure, lost device ("device hung up") or callback failure.
    std::optional<QString> last_error() const;

private:
    std::shared_ptr<PortEndpoint> _current_worker() const;

    const QString _port;
    const qint32 _baudrate;
    const QString _role;
    const double _timeout;
    const double _write_timeout;

    std::mutex _open_mutex;              // serialises open() calls, which may wait
    mutable std::mutex _lifecycle_mutex; // guards _ser only, and is never held while waiting
    // The I/O thread of the last open (a local UART's, or a remote port's when the
    // name is "rfc2217://HOST:PORT"), or nothing. It may have closed itself
    // (lost device): is_open() tells.
    std::shared_ptr<PortEndpoint> _ser;
    // Counters, subscribers and last error. Shared with the I/O
    // thread, which outlives close() and may outlive this object.
    const std::shared_ptr<SerialPairState> _state;
};
