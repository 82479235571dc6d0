#include "serial_pair.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#if defined(Q_OS_UNIX)
#include <poll.h>
#include <termios.h>
#elif defined(Q_OS_WIN)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

using std::chrono::milliseconds;

namespace {

// close() gives the I/O thread this long to finish a callback and close the port.
constexpr milliseconds CLOSE_WAIT{2000};
// A send waits for the I/O thread this much longer than the write itself may take,
// so a thread stuck in a user callback can't hold a sender forever.
constexpr milliseconds SEND_GRACE{1000};
// Read errors in a row, with no hang-up in sight, after which the device counts as failed.
constexpr int MAX_SPURIOUS_READ_ERRORS = 1000;

milliseconds to_milliseconds(double seconds) {
    return milliseconds(std::llround(std::max(seconds, 0.0) * 1000.0));
}

QString user_facing_name(const QSerialPortInfo& info) {
#if defined(Q_OS_WIN)
    return info.portName();
#else
    return info.systemLocation();
#endif
}

} // namespace

SerialPairError::SerialPairError(const QString& message)
    : std::runtime_error(message.toStdString()) {}

SerialIoError::SerialIoError(const QString& message) : std::runtime_error(message.toStdString()) {}

// Everything the I/O thread touches besides its own port. It is shared so that
// an I/O thread which close() had to leave behind never reaches a dead SerialPair.
struct SerialPairState {
    explicit SerialPairState(SerialPair::DataCallback callback) : on_data(std::move(callback)) {}

    void deliver(const QByteArray& chunk);
    void set_last_error(const QString& text);

    const SerialPair::DataCallback on_data;
    BlockingQueue<QByteArray> rx_queue;
    std::atomic<std::uint64_t> bytes_sent{0};
    std::atomic<std::uint64_t> bytes_received{0};
    // The worker whose port is open right now. A worker that is left behind only
    // ever clears its own entry, so it can't mark a newer port closed.
    std::atomic<const SerialPortWorker*> open_worker{nullptr};
    mutable std::mutex error_mutex;
    std::optional<QString> last_error;
};

void SerialPairState::deliver(const QByteArray& chunk) {
    bytes_received += static_cast<std::uint64_t>(chunk.size());
    if (!on_data) {
        rx_queue.push(chunk);
        return;
    }
    // A faulty callback must not end reading: later chunks may still matter.
    try {
        on_data(chunk);
    } catch (const std::exception& e) {
        set_last_error(
            QStringLiteral("on_data callback 例外: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        set_last_error(QStringLiteral("on_data callback 例外: unknown exception"));
    }
}

void SerialPairState::set_last_error(const QString& text) {
    std::lock_guard lock(error_mutex);
    last_error = text;
}

// One open port and the thread that owns it. QSerialPort may only be used from
// the thread that created it, so every operation on the port runs on that thread's
// event loop; other threads hand work over and wait for the result.
class SerialPortWorker : public std::enable_shared_from_this<SerialPortWorker> {
public:
    struct Settings {
        QString port;
        qint32 baudrate;
        milliseconds write_timeout;
    };

    SerialPortWorker(Settings settings, std::shared_ptr<SerialPairState> state)
        : _settings(std::move(settings)), _state(std::move(state)) {}

    // Starts the I/O thread and opens the port there; the facility's error text on failure.
    std::optional<QString> start();
    // Closes the port and ends the I/O thread, waiting at most `wait` before leaving
    // it to finish on its own.
    void stop(milliseconds wait);
    qint64 write(const QByteArray& data);
    bool is_open() const { return _state->open_worker.load() == this; }

private:
    void run(std::promise<std::optional<QString>> opened);
    void serve(QSerialPort& port, QEventLoop& loop, std::promise<std::optional<QString>>& opened);
    bool post(std::function<void()> job);
    bool on_io_thread() const { return std::this_thread::get_id() == _thread_id; }

    // I/O thread only.
    void read_available();
    void handle_port_error(QSerialPort::SerialPortError error);
    std::optional<QString> read_failure();
    void set_read_notifications(bool enabled);
    qint64 write_now(const QByteArray& data);
    void wait_until_written();
    void drain_device();
    void close_port();
    QString timeout_text() const;

    const Settings _settings;
    const std::shared_ptr<SerialPairState> _state;

    std::thread _thread;
    std::thread::id _thread_id; // written by the I/O thread before start() returns
    std::promise<void> _ended;
    std::future<void> _ended_future;
    std::atomic<bool> _stopping{false};

    std::mutex _context_mutex;
    QObject* _context = nullptr; // receives posted work while the loop runs

    QSerialPort* _port = nullptr;
    QEventLoop* _loop = nullptr;
    bool _reading = true;
    int _spurious_read_errors = 0;
};

std::optional<QString> SerialPortWorker::start() {
    std::promise<std::optional<QString>> opened;
    auto result = opened.get_future();
    _ended_future = _ended.get_future();
    try {
        _thread = std::thread([self = shared_from_this(), opened = std::move(opened)]() mutable {
            self->run(std::move(opened));
        });
    } catch (const std::system_error& e) {
        return QString::fromUtf8(e.what());
    }
    auto error = result.get();
    if (error)
        _thread.join();
    return error;
}

void SerialPortWorker::run(std::promise<std::optional<QString>> opened) {
    _thread_id = std::this_thread::get_id();
    {
        // The loop must exist before the port: it gives this thread the event
        // dispatcher that the port's notifiers need.
        QEventLoop loop;
        QSerialPort port;
        serve(port, loop, opened);
    }
    _ended.set_value();
}

void SerialPortWorker::serve(QSerialPort& port, QEventLoop& loop,
                             std::promise<std::optional<QString>>& opened) {
    port.setPortName(_settings.port);
    port.setBaudRate(_settings.baudrate);
    if (!port.open(QIODevice::ReadWrite)) {
        opened.set_value(port.errorString());
        return;
    }
    _port = &port;
    _loop = &loop;
    QObject context;
    QObject::connect(&port, &QSerialPort::readyRead, &context, [this] { read_available(); });
    QObject::connect(&port, &QSerialPort::errorOccurred, &context,
                     [this](QSerialPort::SerialPortError error) { handle_port_error(error); });
    {
        std::lock_guard lock(_context_mutex);
        _context = &context;
    }
    _state->open_worker.store(this);
    opened.set_value(std::nullopt);

    loop.exec();

    {
        std::lock_guard lock(_context_mutex);
        _context = nullptr;
    }
    close_port();
    _port = nullptr;
    _loop = nullptr;
}

bool SerialPortWorker::post(std::function<void()> job) {
    std::lock_guard lock(_context_mutex);
    if (!_context)
        return false;
    return QMetaObject::invokeMethod(_context, std::move(job), Qt::QueuedConnection);
}

void SerialPortWorker::stop(milliseconds wait) {
    _stopping = true;
    const SerialPortWorker* self = this;
    _state->open_worker.compare_exchange_strong(self, nullptr);
    post([this] {
        close_port();
        _loop->quit();
    });
    // Called from our own callback: the loop can only end after it returns.
    if (on_io_thread() || _ended_future.wait_for(wait) != std::future_status::ready)
        _thread.detach();
    else
        _thread.join();
}

void SerialPortWorker::close_port() {
    if (_port->isOpen())
        _port->close();
    const SerialPortWorker* self = this;
    _state->open_worker.compare_exchange_strong(self, nullptr);
}

void SerialPortWorker::read_available() {
    while (_reading && !_stopping && _port->bytesAvailable() > 0) {
        const QByteArray chunk = _port->read(SerialPair::READ_CHUNK);
        if (chunk.isEmpty())
            return;
        _spurious_read_errors = 0;
        _state->deliver(chunk);
    }
}

void SerialPortWorker::handle_port_error(QSerialPort::SerialPortError error) {
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError)
        return;
    if (!_reading)
        return;
    const auto failure = read_failure();
    if (!failure) {
        // Qt may have switched reading off for what was only a spurious wake-up.
        set_read_notifications(true);
        return;
    }
    _reading = false;
    _state->set_last_error(*failure);
    // The descriptor of a failed device usually stays readable, and QSerialPort
    // would report the same failure again and again at full speed.
    set_read_notifications(false);
}

// Why the device can't be read any more; nothing when the error was spurious.
// On Unix QSerialPort (VMIN = 0) reads 0 bytes, or gets EAGAIN, when another
// read got to the data first, e.g. the one inside waitForBytesWritten, and then
// reports a read error with whatever errno was left over. Only a hang-up or an
// error condition on the descriptor means the device is really gone.
std::optional<QString> SerialPortWorker::read_failure() {
#if defined(Q_OS_UNIX)
    pollfd entry{_port->handle(), POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready > 0 && (entry.revents & POLLHUP))
        return QStringLiteral("device hung up");
    const bool error_condition = ready < 0 || (entry.revents & (POLLERR | POLLNVAL));
    if (!error_condition && ++_spurious_read_errors < MAX_SPURIOUS_READ_ERRORS)
        return std::nullopt;
#endif
    return _port->errorString();
}

// QSerialPort keeps its read notifier as a child; there is no public switch.
void SerialPortWorker::set_read_notifications(bool enabled) {
    const auto notifiers = _port->findChildren<QSocketNotifier*>();
    for (QSocketNotifier* notifier : notifiers) {
        if (notifier->type() == QSocketNotifier::Read)
            notifier->setEnabled(enabled);
    }
}

qint64 SerialPortWorker::write(const QByteArray& data) {
    if (on_io_thread())
        return write_now(data);

    auto done = std::make_shared<std::promise<qint64>>();
    auto result = done->get_future();
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    const bool posted = post([this, done, abandoned, data] {
        // The sender gave up on this write already; sending it late would only
        // slip stale bytes in between the next ones.
        if (abandoned->load())
            return;
        try {
            done->set_value(write_now(data));
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    if (!posted)
        throw SerialIoError(QStringLiteral("%1 was closed before the write").arg(_settings.port));

    if (result.wait_for(_settings.write_timeout + SEND_GRACE) != std::future_status::ready) {
        abandoned->store(true);
        throw SerialIoError(timeout_text());
    }
    try {
        return result.get();
    } catch (const std::future_error&) {
        throw SerialIoError(QStringLiteral("%1 was closed during the write").arg(_settings.port));
    }
}

qint64 SerialPortWorker::write_now(const QByteArray& data) {
    if (!_port || !_port->isOpen())
        throw SerialIoError(QStringLiteral("%1 is not open").arg(_settings.port));
    _port->clearError();
    const qint64 written = _port->write(data);
    if (written != data.size())
        throw SerialIoError(_port->errorString());
    wait_until_written();
    drain_device();
    return written;
}

void SerialPortWorker::wait_until_written() {
    const QDeadlineTimer deadline(_settings.write_timeout);
    while (_port->bytesToWrite() > 0) {
        if (_port->waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
            continue;
        const QSerialPort::SerialPortError error = _port->error();
        const bool timed_out = deadline.hasExpired() || error == QSerialPort::TimeoutError;
        // A spurious read error (see read_failure) cuts the wait short, nothing more.
        const bool read_side =
            error == QSerialPort::ReadError || error == QSerialPort::ResourceError;
        if (!timed_out && read_side && _reading) {
            _port->clearError();
            continue;
        }
        const QString reason = timed_out ? timeout_text() : _port->errorString();
        // The caller is told this write failed, so its rest must not trickle out later.
        _port->clear(QSerialPort::Output);
        throw SerialIoError(reason);
    }
}

// QSerialPort only hands the bytes to the driver; the send is complete when the
// driver has pushed them onto the line.
void SerialPortWorker::drain_device() {
#if defined(Q_OS_UNIX)
    int result = 0;
    do {
        result = ::tcdrain(_port->handle());
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        throw SerialIoError(qt_error_string(errno));
#elif defined(Q_OS_WIN)
    if (!::FlushFileBuffers(_port->handle()))
        throw SerialIoError(qt_error_string(static_cast<int>(::GetLastError())));
#endif
}

QString SerialPortWorker::timeout_text() const {
    return QStringLiteral("write timed out after %1 s")
        .arg(static_cast<double>(_settings.write_timeout.count()) / 1000.0);
}

SerialPair::SerialPair(QString port, qint32 baudrate, QString role, double timeout,
                       double write_timeout, DataCallback on_data)
    : _port(std::move(port)), _baudrate(baudrate), _role(std::move(role)), _timeout(timeout),
      _write_timeout(write_timeout), _state(std::make_shared<SerialPairState>(std::move(on_data))) {
}

SerialPair::~SerialPair() {
    close();
}

void SerialPair::open() {
    std::lock_guard lock(_lifecycle_mutex);
    if (_ser && _ser->is_open())
        return;
    if (_ser) {
        _ser->stop(CLOSE_WAIT);
        _ser.reset();
    }
    // Without an application object the I/O thread gets no event dispatcher and
    // the port would never report incoming bytes.
    if (!QCoreApplication::instance())
        throw SerialPairError(QStringLiteral("開啟 %1 失敗: %2")
                                  .arg(_port, QStringLiteral("no QCoreApplication exists")));

    auto worker = std::make_shared<SerialPortWorker>(
        SerialPortWorker::Settings{_port, _baudrate, to_milliseconds(_write_timeout)}, _state);
    if (const auto error = worker->start())
        throw SerialPairError(QStringLiteral("開啟 %1 失敗: %2").arg(_port, *error));
    _ser = std::move(worker);
}

void SerialPair::close() {
    std::lock_guard lock(_lifecycle_mutex);
    if (!_ser)
        return;
    _ser->stop(CLOSE_WAIT);
    _ser.reset();
}

bool SerialPair::is_open() const {
    return _state->open_worker.load() != nullptr;
}

qint64 SerialPair::send(const QByteArray& data) {
    std::lock_guard lock(_lifecycle_mutex);
    if (!_ser)
        throw SerialPairError(QStringLiteral("%1 尚未開啟,無法送出").arg(_port));
    const qint64 written = _ser->write(data);
    _state->bytes_sent += static_cast<std::uint64_t>(written);
    return written;
}

std::optional<QByteArray> SerialPair::get_received(double timeout) {
    return _state->rx_queue.pop_for(to_milliseconds(timeout));
}

QList<QByteArray> SerialPair::drain_received() {
    const auto chunks = _state->rx_queue.drain();
    return QList<QByteArray>(chunks.begin(), chunks.end());
}

BlockingQueue<QByteArray>& SerialPair::rx_queue() {
    return _state->rx_queue;
}

std::uint64_t SerialPair::bytes_sent() const {
    return _state->bytes_sent.load();
}

std::uint64_t SerialPair::bytes_received() const {
    return _state->bytes_received.load();
}

std::optional<QString> SerialPair::last_error() const {
    std::lock_guard lock(_state->error_mutex);
    return _state->last_error;
}

QStringList SerialPair::list_ports() {
    QStringList names;
    for (const auto& info : QSerialPortInfo::availablePorts())
        names << user_facing_name(info);
    return names;
}

QList<SerialPortDetails> SerialPair::list_port_details() {
    QList<SerialPortDetails> ports;
    for (const auto& info : QSerialPortInfo::availablePorts()) {
        SerialPortDetails details{user_facing_name(info), info.description(), info.manufacturer(),
                                  info.serialNumber(),    std::nullopt,       std::nullopt};
        if (info.hasVendorIdentifier())
            details.vendor_id = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            details.product_id = info.productIdentifier();
        ports << details;
    }
    return ports;
}
