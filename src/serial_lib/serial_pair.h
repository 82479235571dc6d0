#pragma once

// One open UART device: open/close, blocking sends, and a reader that hands
// every received chunk (1 to 1024 bytes) to a callback or to a queue.

#include "blocking_queue.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

// Raised when a port can't be opened and when a send finds the endpoint closed.
class SerialPairError : public std::runtime_error {
public:
    explicit SerialPairError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

// A failure of the serial-port facility during a send (a write that can't
// finish, a lost device). It is not a SerialPairError, so callers can tell them apart.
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

struct SerialPairState;
class SerialPortWorker;

class SerialPair {
public:
    using DataCallback = std::function<void(const QByteArray&)>;

    static constexpr int READ_CHUNK = 1024;

    explicit SerialPair(QString port, qint32 baudrate = 115200, QString role = QStringLiteral("TX"),
                        double timeout = 0.5, double write_timeout = 2.0,
                        DataCallback on_data = {});
    ~SerialPair(); // closes the port
    SerialPair(const SerialPair&) = delete;
    SerialPair& operator=(const SerialPair&) = delete;

    // Opens the port and starts the reader. Does nothing when already open.
    // Throws SerialPairError("開啟 {port} 失敗: {e}"). Needs a QCoreApplication:
    // the port is driven by an event loop on its own thread.
    void open();
    // Stops the reader (waiting at most 2 s) and closes the port. Idempotent.
    void close();
    bool is_open() const;

    // Writes and drains `data`; returns the count written. Throws
    // SerialPairError("{port} 尚未開啟,無法送出") when closed and SerialIoError
    // when the device fails or the write can't finish within write_timeout.
    qint64 send(const QByteArray& data);

    // Polling interface, used when there is no on_data callback.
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
    std::optional<QString> last_error() const;

private:
    const QString _port;
    const qint32 _baudrate;
    const QString _role;
    const double _timeout;
    const double _write_timeout;

    std::mutex _lifecycle_mutex; // serialises open, close and send
    // The I/O thread of the open port, or nothing when closed.
    std::shared_ptr<SerialPortWorker> _ser;
    // Counters, queue, callback and last error. Shared with the I/O thread,
    // which may outlive this object when close() had to give up waiting for it.
    const std::shared_ptr<SerialPairState> _state;
};
