#include "serial_port_worker.h"

#include "port_registry.h"
#include "serial_pair.h"
#include "stored_text.h"

#include <QEventLoop>
#include <QFile>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

using std::chrono::milliseconds;

namespace {

#if !defined(Q_OS_UNIX)
// A send waits this much longer than its write may take, so that an I/O thread
// stuck in a user callback can't hold a sender forever.
constexpr milliseconds SEND_GRACE{1000};
#endif
// The longest single wait of a send on the device, so that a close from another thread
// is noticed promptly.
constexpr milliseconds PUMP_SLICE{20};
// Bounds of the pause between two looks at the driver's output queue.
constexpr milliseconds MIN_DRAIN_POLL{1};
constexpr milliseconds MAX_DRAIN_POLL{50};
// Read errors in a row, with no hang-up in sight, after which the device counts as failed.
constexpr int MAX_SPURIOUS_READ_ERRORS = 1000;

int timer_interval(milliseconds wait) {
    return static_cast<int>(std::clamp<milliseconds::rep>(wait.count(), 0, 1 << 30));
}

// Whether a port refused for lack of permission could be opened by this process,
// i.e. whether someone else holds it rather than its permissions keep us out.
bool port_accessible(const QString& port) {
#if defined(Q_OS_UNIX)
    // QSerialPort takes a bare name ("ttyUSB0") to be under /dev.
    const QString location =
        port.startsWith(QLatin1Char('/')) ? port : QStringLiteral("/dev/") + port;
    // The effective ids decide, as they did for the open itself.
    if (::faccessat(AT_FDCWD, QFile::encodeName(location).constData(), R_OK | W_OK, AT_EACCESS) ==
        0)
        return true;
    return errno != EACCES;
#else
    // Windows answers "access denied" for a port that another program holds.
    Q_UNUSED(port)
    return true;
#endif
}

SerialPairError::Kind open_failure_kind(QSerialPort::SerialPortError error, const QString& port) {
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return SerialPairError::Kind::not_found;
    case QSerialPort::PermissionError:
        // Qt reports a port locked or held exclusively by another program this way too.
        return port_accessible(port) ? SerialPairError::Kind::busy
                                     : SerialPairError::Kind::permission_denied;
    default:
        return SerialPairError::Kind::other;
    }
}

#if defined(Q_OS_UNIX)
// Why a descriptor is no use any more: hung up (unplugged, or the other end of a
// pseudo-terminal closed) or in error; nothing while it works.
std::optional<QString> descriptor_hang_up(int descriptor) {
    pollfd entry{descriptor, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready > 0 && (entry.revents & POLLHUP))
        return QString::fromLatin1(DEVICE_HUNG_UP_REASON);
    if (ready > 0 && (entry.revents & (POLLERR | POLLNVAL)))
        return stored_text(stored::DEVICE_ERROR);
    return std::nullopt;
}
#endif

} // namespace

std::optional<SerialPortWorker::OpenFailure> SerialPortWorker::start() {
    std::promise<std::optional<OpenFailure>> opened;
    auto result = opened.get_future();
    PortRegistry::instance().thread_started();
    std::thread thread;
    try {
        thread = std::thread([self = shared_from_this(), opened = std::move(opened)]() mutable {
            self->run(std::move(opened));
        });
    } catch (const std::system_error& e) {
        PortRegistry::instance().thread_ended();
        return OpenFailure{QString::fromUtf8(e.what()), SerialPairError::Kind::other};
    }
    auto failure = result.get();
    if (failure)
        thread.join();
    else
        thread.detach(); // the thread owns this worker too, and ends by itself after a close
    return failure;
}

void SerialPortWorker::run(std::promise<std::optional<OpenFailure>> opened) {
    _thread_id = std::this_thread::get_id();
    {
        // The loop must exist before the port: it gives this thread the event
        // dispatcher that the port's notifiers need.
        QEventLoop loop;
        QSerialPort port;
        serve(port, loop, opened);
    }
    PortRegistry::instance().thread_ended();
}

void SerialPortWorker::serve(QSerialPort& port, QEventLoop& loop,
                             std::promise<std::optional<OpenFailure>>& opened) {
    port.setPortName(_settings.port);
    port.setBaudRate(_settings.baudrate);
    if (!port.open(QIODevice::ReadWrite)) {
        opened.set_value(
            OpenFailure{port.errorString(), open_failure_kind(port.error(), _settings.port)});
        return;
    }
    _port = &port;
    _loop = &loop;
    QObject context;
    QTimer write_timer;
    write_timer.setSingleShot(true);
    write_timer.setTimerType(Qt::PreciseTimer);
    _write_timer = &write_timer;
    QObject::connect(&port, &QSerialPort::readyRead, &context, [this] { read_available(); });
    QObject::connect(&port, &QSerialPort::bytesWritten, &context, [this] { advance_writes(); });
    QObject::connect(&port, &QSerialPort::errorOccurred, &context,
                     [this](QSerialPort::SerialPortError error) { handle_port_error(error); });
    QObject::connect(&write_timer, &QTimer::timeout, &context, [this] { advance_writes(); });
    {
        std::lock_guard lock(_context_mutex);
        _context = &context;
    }
#if defined(Q_OS_UNIX)
    {
        std::lock_guard lock(_descriptor_mutex);
        _descriptor = static_cast<int>(port.handle());
    }
#endif
    PortRegistry::instance().hold(this, _settings.port);
    _state->set_open_endpoint(this);
    opened.set_value(std::nullopt);

    loop.exec();

    {
        std::lock_guard lock(_context_mutex);
        _context = nullptr;
    }
    release_port();
    _write_timer = nullptr;
    _port = nullptr;
    _loop = nullptr;
}

bool SerialPortWorker::post(std::function<void()> job) {
    std::lock_guard lock(_context_mutex);
    if (!_context)
        return false;
    return QMetaObject::invokeMethod(_context, std::move(job), Qt::QueuedConnection);
}

// ---- Closing (any thread) ----

void SerialPortWorker::stop() {
    const QString reason = stored_text(stored::CLOSED_DURING_WRITE).arg(_settings.port);
    note_end_reason(reason);
    const bool closed_here = mark_closed();
    PortRegistry::instance().closing(this);
    cancel_writes(reason);
    wait_for_delivery();
    // The port is released once the loop has ended.
    post([this] { _loop->quit(); });
    if (closed_here)
        _state->notify_closed(stored_text(stored::CLOSED), false);
}

// Noted before the endpoint is marked closed, so that a send which finds it closed can
// tell why; the first reason stands.
void SerialPortWorker::note_end_reason(const QString& reason) {
    std::lock_guard lock(_writes_mutex);
    if (_end_reason.isEmpty())
        _end_reason = reason;
}

// Marks the endpoint closed; true for the one call that did it, which tells the subscribers.
bool SerialPortWorker::mark_closed() {
    {
        std::lock_guard lock(_delivery_mutex);
        _stopping = true;
    }
    _state->clear_open_endpoint(this);
    return !_closed.exchange(true);
}

void SerialPortWorker::cancel_writes(const QString& reason) {
    std::deque<std::shared_ptr<WriteRequest>> cancelled;
    std::shared_ptr<WriteRequest> under_way;
    {
        std::lock_guard lock(_writes_mutex);
        _accepting_writes = false;
        cancelled.swap(_waiting_writes);
        under_way = _write_under_way;
    }
    if (under_way)
        under_way->fail(reason);
    for (const auto& request : cancelled)
        request->fail(reason);
}

// A callback running on the I/O thread may use what its owner frees after close().
void SerialPortWorker::wait_for_delivery() {
    if (on_io_thread())
        return;
    std::unique_lock lock(_delivery_mutex);
    _delivery_done.wait_for(lock, CALLBACK_WAIT, [this] { return !_delivering; });
}

bool SerialPortWorker::begin_delivery() {
    std::lock_guard lock(_delivery_mutex);
    if (_stopping)
        return false;
    _delivering = true;
    return true;
}

void SerialPortWorker::end_delivery() {
    {
        std::lock_guard lock(_delivery_mutex);
        _delivering = false;
    }
    _delivery_done.notify_all();
}

// ---- Reading and failures (I/O thread) ----

void SerialPortWorker::read_available() {
    // A callback that sends from here waits inside the port, which may report more
    // bytes; they are read by the loop below once the callback has returned.
    if (_in_delivery)
        return;
    while (!_closed && _port->bytesAvailable() > 0) {
        if (!begin_delivery())
            return;
        _in_delivery = true;
        const QByteArray chunk = _port->read(SerialPair::READ_CHUNK);
        const SteadyClock::time_point read_at = SteadyClock::now();
        if (!chunk.isEmpty()) {
            _spurious_read_errors = 0;
            _state->deliver(chunk, read_at);
        }
        _in_delivery = false;
        end_delivery();
        if (chunk.isEmpty())
            return;
    }
}

void SerialPortWorker::handle_port_error(QSerialPort::SerialPortError error) {
    const bool read_side = error == QSerialPort::ReadError || error == QSerialPort::ResourceError;
    const bool write_side = error == QSerialPort::WriteError || error == QSerialPort::ResourceError;
    if ((!read_side && !write_side) || _closed)
        return;
    if (const auto reason = lost_device_reason(error)) {
        lose_device(*reason);
        return;
    }
    if (error == QSerialPort::WriteError && _write_started) {
        if (const auto request = write_in_progress())
            request->fail(_port->errorString());
        advance_writes();
    }
    // Qt may have switched reading off for what was only a spurious wake-up.
    if (read_side)
        set_read_notifications(true);
}

// Why the device is gone, or nothing when it isn't.
std::optional<QString> SerialPortWorker::lost_device_reason(QSerialPort::SerialPortError error) {
#if defined(Q_OS_UNIX)
    if (auto reason = hang_up_reason())
        return reason;
    // On Unix QSerialPort (VMIN = 0) reads 0 bytes, or gets EAGAIN, when another read
    // got to the data first, e.g. the one inside waitForBytesWritten, and then reports
    // a read error with whatever errno was left over. Only a flood of them counts.
    const bool read_side = error == QSerialPort::ReadError || error == QSerialPort::ResourceError;
    if (read_side && ++_spurious_read_errors >= MAX_SPURIOUS_READ_ERRORS)
        return _port->errorString();
    return std::nullopt;
#else
    // Qt's word for a device removed from the system.
    if (error == QSerialPort::ResourceError)
        return _port->errorString();
    return std::nullopt;
#endif
}

// A hang-up or an error condition on the descriptor: the device is really gone.
std::optional<QString> SerialPortWorker::hang_up_reason() {
#if defined(Q_OS_UNIX)
    pollfd entry{_port->handle(), POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready > 0 && (entry.revents & POLLHUP))
        return QString::fromLatin1(DEVICE_HUNG_UP_REASON);
    if (ready < 0 || (ready > 0 && (entry.revents & (POLLERR | POLLNVAL))))
        return _port->errorString();
#endif
    return std::nullopt;
}

// QSerialPort keeps its read notifier as a child; there is no public switch.
void SerialPortWorker::set_read_notifications(bool enabled) {
    const auto notifiers = _port->findChildren<QSocketNotifier*>();
    for (QSocketNotifier* notifier : notifiers) {
        if (notifier->type() == QSocketNotifier::Read)
            notifier->setEnabled(enabled);
    }
}

// The device failed: the endpoint closes itself, so that nobody mistakes it for a
// quiet link, and says why. This may run inside one of the port's own signals, so
// the port is released only once the loop has ended; an open of the same port
// waits for that.
void SerialPortWorker::lose_device(const QString& reason) {
    if (_closed)
        return;
    _state->set_last_error(reason);
    note_end_reason(reason);
    const bool closed_here = mark_closed();
    PortRegistry::instance().closing(this);
    cancel_writes(reason);
    _write_timer->stop();
    // A failed device's descriptor usually stays readable, and QSerialPort would
    // report the same failure again and again until the loop ends.
    set_read_notifications(false);
    _loop->quit();
    if (closed_here)
        _state->notify_closed(reason, true);
}

void SerialPortWorker::release_port() {
    if (_port_released || !_port)
        return;
    _port_released = true;
    _write_timer->stop();
#if defined(Q_OS_UNIX)
    // Waits for a system call of a send under way; the next one finds the port gone.
    std::unique_lock descriptor_lock(_descriptor_mutex);
    _descriptor = -1;
#endif
    if (_port->isOpen()) {
        // Unsent output would hold the close of a real UART for up to 30 s.
        discard_unsent_output();
        _port->close();
    }
    _state->clear_open_endpoint(this);
    PortRegistry::instance().release(this);
}

// ---- Writing (I/O thread unless said otherwise) ----

qint64 SerialPortWorker::write(const QByteArray& data) {
#if defined(Q_OS_UNIX)
    return write_direct(data);
#else
    auto request =
        std::make_shared<WriteRequest>(data, SteadyClock::now() + _settings.write_timeout);
    if (!queue_write(request))
        throw SerialPairError(not_open_text(_settings.port));
    if (on_io_thread()) {
        write_here(request);
    } else {
        post([this] { advance_writes(); });
        request->wait_until(request->deadline + SEND_GRACE);
    }
    // A sender that gives up makes sure the bytes don't go out late, between later ones.
    request->fail(timeout_text());
    if (const auto written = request->written())
        return *written;
    throw SerialIoError(request->failure());
#endif
}

#if defined(Q_OS_UNIX)
// The sending thread writes to the driver and waits there until the driver has put the
// bytes on the line, so the time a sender takes just before the send is the time the
// bytes leave: the driver's queue was empty when it was taken. A pseudo-terminal keeps
// no such queue, and a send over one costs two system calls.
qint64 SerialPortWorker::write_direct(const QByteArray& data) {
    const SteadyClock::time_point deadline = SteadyClock::now() + _settings.write_timeout;
    std::lock_guard send_lock(_send_mutex);
    if (_closed)
        throw SerialPairError(not_open_text(_settings.port));
    // Why the endpoint closed: a lost device, or its owner.
    const auto closed_text = [this] {
        std::lock_guard lock(_writes_mutex);
        return _end_reason;
    };
    qsizetype written = 0;
    for (;;) {
        if (_closed)
            throw SerialIoError(closed_text());
        int error = 0;
        int queued = 0;
        int descriptor = -1;
        {
            std::lock_guard lock(_descriptor_mutex);
            descriptor = _descriptor;
            if (descriptor < 0)
                throw SerialIoError(closed_text());
            if (written < data.size()) {
                const ssize_t count = ::write(descriptor, data.constData() + written,
                                              static_cast<size_t>(data.size() - written));
                if (count >= 0)
                    written += count;
                else
                    error = errno;
            }
            if (error == 0 && written == data.size() && ::ioctl(descriptor, TIOCOUTQ, &queued) != 0)
                error = errno;
        }
        if (error == EINTR)
            continue;
        if (error != 0 && error != EAGAIN)
            fail_direct_write(error);
        if (written == data.size() && queued == 0)
            return written;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
        if (left <= milliseconds(0)) {
            // Its rest must not trickle out between later sends.
            std::lock_guard lock(_descriptor_mutex);
            if (_descriptor >= 0)
                ::tcflush(_descriptor, TCOFLUSH);
            throw SerialIoError(timeout_text());
        }
        // Short slices, so that a close from another thread is noticed promptly.
        if (written < data.size()) {
            pollfd entry{descriptor, POLLOUT, 0};
            ::poll(&entry, 1, timer_interval(std::min(left, PUMP_SLICE)));
        } else {
            std::this_thread::sleep_for(std::min({left, PUMP_SLICE, drain_poll_interval(queued)}));
        }
    }
}

// A write the driver refused: a device that has gone away closes the endpoint, as a
// failed read does; either way this send fails.
void SerialPortWorker::fail_direct_write(int error) {
    std::optional<QString> hung_up;
    {
        std::lock_guard lock(_descriptor_mutex);
        if (_descriptor >= 0)
            hung_up = descriptor_hang_up(_descriptor);
    }
    if (hung_up)
        lose_device_from_any_thread(*hung_up);
    throw SerialIoError(hung_up.value_or(qt_error_string(error)));
}

// Posted even from the I/O thread: the sender holds _send_mutex, and the loss tells
// subscribers, whose callbacks may send.
void SerialPortWorker::lose_device_from_any_thread(const QString& reason) {
    post([this, reason] { lose_device(reason); });
}
#endif

#if !defined(Q_OS_UNIX)
// Any thread.
bool SerialPortWorker::queue_write(const std::shared_ptr<WriteRequest>& request) {
    std::lock_guard lock(_writes_mutex);
    if (!_accepting_writes)
        return false;
    _waiting_writes.push_back(request);
    return true;
}

// A send from a callback on this thread can't wait for the loop: it drives the
// write itself, within its deadline.
void SerialPortWorker::write_here(const std::shared_ptr<WriteRequest>& request) {
    while (!request->finished()) {
        advance_writes();
        if (request->finished() || _closed)
            return;
        const auto left =
            std::chrono::duration_cast<milliseconds>(request->deadline - SteadyClock::now());
        if (left <= milliseconds(0)) {
            request->fail(timeout_text());
            continue; // the next step drops what is left of it
        }
        const milliseconds slice = std::min(left, PUMP_SLICE);
        if (_port->bytesToWrite() > 0)
            _port->waitForBytesWritten(timer_interval(slice));
        else
            std::this_thread::sleep_for(std::min(slice, MIN_DRAIN_POLL * 2));
    }
}

#endif

// Takes every waiting write as far as it can go now; arms the timer for the next look.
void SerialPortWorker::advance_writes() {
    // QSerialPort reports progress from inside calls made here. After a close the
    // release of the port drops whatever is left.
    if (_advancing || _closed)
        return;
    _advancing = true;
    const auto done = qScopeGuard([this] { _advancing = false; });
    while (const auto request = write_in_progress()) {
        const std::optional<milliseconds> wait = write_step(*request);
        if (_closed)
            return;
        if (wait) {
            _write_timer->start(timer_interval(*wait));
            return;
        }
        end_write(request);
    }
    _write_timer->stop();
}

std::shared_ptr<WriteRequest> SerialPortWorker::write_in_progress() {
    std::lock_guard lock(_writes_mutex);
    if (!_write_under_way && !_waiting_writes.empty()) {
        _write_under_way = std::move(_waiting_writes.front());
        _waiting_writes.pop_front();
        _write_started = false;
    }
    return _write_under_way;
}

void SerialPortWorker::end_write(const std::shared_ptr<WriteRequest>& request) {
    std::lock_guard lock(_writes_mutex);
    if (_write_under_way == request)
        _write_under_way.reset();
    _write_started = false;
}

// One look at the write under way: how long to wait for it, or nothing once it has
// an outcome.
std::optional<milliseconds> SerialPortWorker::write_step(WriteRequest& request) {
    if (request.finished()) {
        // Given up by its sender or cancelled by a close: its rest must not trickle out.
        if (_write_started)
            discard_unsent_output();
        return std::nullopt;
    }
    const auto left =
        std::chrono::duration_cast<milliseconds>(request.deadline - SteadyClock::now());
    if (left <= milliseconds(0)) {
        request.fail(timeout_text());
        if (_write_started)
            discard_unsent_output();
        return std::nullopt;
    }
    if (!_write_started) {
        _port->clearError();
        if (_port->write(request.data) != request.data.size()) {
            request.fail(_port->errorString());
            discard_unsent_output();
            return std::nullopt;
        }
        _write_started = true;
    }
    // Still in QSerialPort's buffer: its bytesWritten signal brings us back.
    if (_port->bytesToWrite() > 0)
        return left;
    // With the driver: the send is complete when the driver has put it on the line.
    QString failure;
    const std::optional<qint64> queued = output_queue_size(failure);
    if (!queued) {
        lose_device(failure);
        return std::nullopt;
    }
    if (*queued == 0) {
        request.succeed();
        return std::nullopt;
    }
    return std::min(left, drain_poll_interval(*queued));
}

// Bytes the driver holds that haven't gone out on the line yet; nothing when it
// can't tell, which on an open port means the device is gone.
std::optional<qint64> SerialPortWorker::output_queue_size(QString& failure) {
#if defined(Q_OS_UNIX)
    int queued = 0;
    if (::ioctl(_port->handle(), TIOCOUTQ, &queued) == 0)
        return queued;
    const int error = errno;
    failure = hang_up_reason().value_or(qt_error_string(error));
    return std::nullopt;
#elif defined(Q_OS_WIN)
    COMSTAT status{};
    DWORD errors = 0;
    if (::ClearCommError(_port->handle(), &errors, &status))
        return static_cast<qint64>(status.cbOutQue);
    failure = qt_error_string(static_cast<int>(::GetLastError()));
    return std::nullopt;
#else
    Q_UNUSED(failure)
    return 0;
#endif
}

// About the time the queued bytes take on the line (10 bits a byte).
milliseconds SerialPortWorker::drain_poll_interval(qint64 queued_bytes) const {
    const qint64 baud = std::max<qint64>(_settings.baudrate, 1);
    const milliseconds on_the_line(queued_bytes * 10 * 1000 / baud);
    return std::clamp(on_the_line, MIN_DRAIN_POLL, MAX_DRAIN_POLL);
}

void SerialPortWorker::discard_unsent_output() {
    _port->clear(QSerialPort::Output);
}

QString SerialPortWorker::timeout_text() const {
    return stored_text(stored::WRITE_TIMED_OUT)
        .arg(static_cast<double>(_settings.write_timeout.count()) / 1000.0);
}
