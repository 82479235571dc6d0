#include "serial_pair.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QScopeGuard>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <thread>
#include <vector>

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

// How long a close waits for an on_data callback that is running right now, and how
// long the application's exit waits for I/O threads that are still letting go.
constexpr milliseconds CALLBACK_WAIT{2000};
// How long an open waits for this process to release the same port after a close.
constexpr milliseconds REOPEN_WAIT{3000};
// A send waits this much longer than its write may take, so that an I/O thread
// stuck in a user callback can't hold a sender forever.
constexpr milliseconds SEND_GRACE{1000};
// The longest single wait of a send made from a callback on the I/O thread, so that
// a close from another thread is noticed promptly.
constexpr milliseconds PUMP_SLICE{20};
// Bounds of the pause between two looks at the driver's output queue.
constexpr milliseconds MIN_DRAIN_POLL{1};
constexpr milliseconds MAX_DRAIN_POLL{50};
// Read errors in a row, with no hang-up in sight, after which the device counts as failed.
constexpr int MAX_SPURIOUS_READ_ERRORS = 1000;

milliseconds to_milliseconds(double seconds) {
    return milliseconds(std::llround(std::max(seconds, 0.0) * 1000.0));
}

int timer_interval(milliseconds wait) {
    return static_cast<int>(std::clamp<milliseconds::rep>(wait.count(), 0, 1 << 30));
}

QString user_facing_name(const QSerialPortInfo& info) {
#if defined(Q_OS_WIN)
    return info.portName();
#else
    return info.systemLocation();
#endif
}

QString not_open_text(const QString& port) {
    return QCoreApplication::translate("SerialPair", "%1 尚未開啟,無法送出").arg(port);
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

    void wait_for_closes(const QString& port, milliseconds limit) {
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

    void wait_for_threads(milliseconds limit) {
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

std::atomic<bool> exit_wait_registered{false};

// An I/O thread that outlives the application object would tear down its port
// while the program's statics go.
void wait_for_io_threads_at_exit() {
    PortRegistry::instance().wait_for_threads(CALLBACK_WAIT);
    exit_wait_registered = false;
}

// One send on its way: the sender waits on it, the I/O thread carries it out, and a
// close or a lost device may end it first. The first outcome stands.
class WriteRequest {
public:
    WriteRequest(QByteArray bytes, SteadyClock::time_point deadline_at)
        : data(std::move(bytes)), deadline(deadline_at) {}

    bool succeed() { return finish(data.size(), {}); }
    bool fail(const QString& reason) { return finish(std::nullopt, reason); }

    bool finished() const {
        std::lock_guard lock(_mutex);
        return _finished;
    }
    void wait_until(SteadyClock::time_point until) const {
        std::unique_lock lock(_mutex);
        _done.wait_until(lock, until, [this] { return _finished; });
    }
    std::optional<qint64> written() const {
        std::lock_guard lock(_mutex);
        return _written;
    }
    QString failure() const {
        std::lock_guard lock(_mutex);
        return _failure;
    }

    const QByteArray data;
    const SteadyClock::time_point deadline;

private:
    bool finish(std::optional<qint64> written, const QString& failure) {
        {
            std::lock_guard lock(_mutex);
            if (_finished)
                return false;
            _finished = true;
            _written = written;
            _failure = failure;
        }
        _done.notify_all();
        return true;
    }

    mutable std::mutex _mutex;
    mutable std::condition_variable _done;
    bool _finished = false;
    std::optional<qint64> _written;
    QString _failure;
};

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
        return QStringLiteral("device error");
    return std::nullopt;
}
#endif

} // namespace

SerialPairError::SerialPairError(const QString& message, Kind kind)
    : std::runtime_error(message.toStdString()), _kind(kind) {}

SerialIoError::SerialIoError(const QString& message) : std::runtime_error(message.toStdString()) {}

QString open_failure_advice(SerialPairError::Kind kind) {
#if defined(Q_OS_LINUX)
    if (kind == SerialPairError::Kind::permission_denied)
        return QStringLiteral("On Linux, serial ports belong to the \"dialout\" group: add your "
                              "user to it (sudo usermod -aG dialout $USER), then log out and in "
                              "again.");
#else
    Q_UNUSED(kind)
#endif
    return {};
}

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

// Everything the I/O thread touches besides its own port. It is shared so that
// an I/O thread that is still letting go never reaches a dead SerialPair.
struct SerialPairState {
    explicit SerialPairState(SerialPair::DataCallback callback) : on_data(std::move(callback)) {}

    void deliver(const QByteArray& chunk, SteadyClock::time_point read_at);
    void set_last_error(const QString& text);

    std::shared_ptr<SubscriberEntry> subscribe(SerialSubscriber subscriber);
    void unsubscribe(const std::shared_ptr<SubscriberEntry>& entry);
    void notify_closed(const QString& reason, bool lost);
    void notify_sent(qint64 written);

    const SerialPair::DataCallback on_data;
    BlockingQueue<QByteArray> rx_queue{SerialPair::RX_QUEUE_CAPACITY};
    std::atomic<std::uint64_t> bytes_sent{0};
    std::atomic<std::uint64_t> bytes_received{0};
    std::atomic<std::uint64_t> bytes_dropped{0};
    // The worker whose port is open right now. A worker that closes only ever
    // clears its own entry, so it can't mark a newer port closed.
    std::atomic<const SerialPortWorker*> open_worker{nullptr};
    mutable std::mutex error_mutex;
    std::optional<QString> last_error;

private:
    using Subscribers = std::vector<std::shared_ptr<SubscriberEntry>>;

    template <typename Call> void for_each_subscriber(Call&& call);

    std::mutex _subscribers_mutex;
    // Replaced whole, never changed in place, so a delivery can go through it unlocked.
    std::shared_ptr<const Subscribers> _subscribers = std::make_shared<const Subscribers>();
    std::atomic<bool> _has_subscribers{false};
};

void SerialPairState::deliver(const QByteArray& chunk, SteadyClock::time_point read_at) {
    bytes_received += static_cast<std::uint64_t>(chunk.size());
    if (!on_data) {
        if (!rx_queue.push(chunk))
            bytes_dropped += static_cast<std::uint64_t>(chunk.size());
    } else {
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
    for_each_subscriber([&](const SerialSubscriber& subscriber) {
        if (subscriber.on_chunk)
            subscriber.on_chunk(QByteArrayView(chunk), read_at);
    });
}

void SerialPairState::set_last_error(const QString& text) {
    std::lock_guard lock(error_mutex);
    last_error = text;
}

std::shared_ptr<SubscriberEntry> SerialPairState::subscribe(SerialSubscriber subscriber) {
    auto entry = std::make_shared<SubscriberEntry>(std::move(subscriber));
    std::lock_guard lock(_subscribers_mutex);
    auto grown = std::make_shared<Subscribers>(*_subscribers);
    grown->push_back(entry);
    _subscribers = std::move(grown);
    _has_subscribers = true;
    return entry;
}

void SerialPairState::unsubscribe(const std::shared_ptr<SubscriberEntry>& entry) {
    entry->end();
    std::lock_guard lock(_subscribers_mutex);
    auto shrunk = std::make_shared<Subscribers>(*_subscribers);
    shrunk->erase(std::remove(shrunk->begin(), shrunk->end(), entry), shrunk->end());
    _has_subscribers = !shrunk->empty();
    _subscribers = std::move(shrunk);
}

void SerialPairState::notify_closed(const QString& reason, bool lost) {
    for_each_subscriber([&](const SerialSubscriber& subscriber) {
        if (subscriber.on_closed)
            subscriber.on_closed(reason, lost);
    });
}

void SerialPairState::notify_sent(qint64 written) {
    for_each_subscriber([&](const SerialSubscriber& subscriber) {
        if (subscriber.on_sent)
            subscriber.on_sent(written);
    });
}

template <typename Call> void SerialPairState::for_each_subscriber(Call&& call) {
    // Costs one atomic load per chunk while nobody listens.
    if (!_has_subscribers)
        return;
    std::shared_ptr<const Subscribers> subscribers;
    {
        std::lock_guard lock(_subscribers_mutex);
        subscribers = _subscribers;
    }
    for (const auto& entry : *subscribers) {
        // One faulty subscriber must not cost the others their calls.
        try {
            entry->run(call);
        } catch (const std::exception& e) {
            set_last_error(
                QStringLiteral("subscriber callback failed: %1").arg(QString::fromUtf8(e.what())));
        } catch (...) {
            set_last_error(QStringLiteral("subscriber callback failed: unknown exception"));
        }
    }
}

// One open port and the thread that owns it. QSerialPort may only be used from
// the thread that created it, so every operation on the port runs on that thread's
// event loop; other threads hand work over and wait for the result without holding
// anything the I/O thread needs. The loop never blocks on the device: a write
// progresses by the port's signals and a timer, so a close is served at once.
class SerialPortWorker : public std::enable_shared_from_this<SerialPortWorker> {
public:
    struct Settings {
        QString port;
        qint32 baudrate;
        milliseconds write_timeout;
    };
    struct OpenFailure {
        QString text;
        SerialPairError::Kind kind;
    };

    SerialPortWorker(Settings settings, std::shared_ptr<SerialPairState> state)
        : _settings(std::move(settings)), _state(std::move(state)) {}

    // Starts the I/O thread and opens the port there.
    std::optional<OpenFailure> start();
    // Closes the endpoint at once and leaves the release of the port to the I/O thread.
    void stop();
    // Any thread. Holds no lock the I/O thread needs while it waits for the device.
    qint64 write(const QByteArray& data);
    bool is_open() const { return _state->open_worker.load() == this; }

private:
    void run(std::promise<std::optional<OpenFailure>> opened);
    void serve(QSerialPort& port, QEventLoop& loop,
               std::promise<std::optional<OpenFailure>>& opened);
    bool post(std::function<void()> job);
    bool on_io_thread() const { return std::this_thread::get_id() == _thread_id; }

    // Any thread.
    bool mark_closed();
    void cancel_writes(const QString& reason);
#if !defined(Q_OS_UNIX)
    bool queue_write(const std::shared_ptr<WriteRequest>& request);
#endif
    void wait_for_delivery();

    // I/O thread only.
    bool begin_delivery();
    void end_delivery();
    void read_available();
    void handle_port_error(QSerialPort::SerialPortError error);
    std::optional<QString> lost_device_reason(QSerialPort::SerialPortError error);
    std::optional<QString> hang_up_reason();
#if defined(Q_OS_UNIX)
    qint64 write_direct(const QByteArray& data);
    void fail_direct_write(int error);
    void lose_device_from_any_thread(const QString& reason);
#endif
    void set_read_notifications(bool enabled);
    void lose_device(const QString& reason);
    void release_port();
    void advance_writes();
    std::shared_ptr<WriteRequest> write_in_progress();
    void end_write(const std::shared_ptr<WriteRequest>& request);
    std::optional<milliseconds> write_step(WriteRequest& request);
#if !defined(Q_OS_UNIX)
    void write_here(const std::shared_ptr<WriteRequest>& request);
#endif
    std::optional<qint64> output_queue_size(QString& failure);
    milliseconds drain_poll_interval(qint64 queued_bytes) const;
    void discard_unsent_output();
    QString timeout_text() const;

    const Settings _settings;
    const std::shared_ptr<SerialPairState> _state;

    std::thread::id _thread_id; // written by the I/O thread before start() returns
    std::atomic<bool> _closed{false};

    std::mutex _context_mutex;
    QObject* _context = nullptr; // receives posted work while the loop runs

    // Deliveries to callbacks: a close stops new ones and waits for the one under way.
    std::mutex _delivery_mutex;
    std::condition_variable _delivery_done;
    bool _stopping = false;
    bool _delivering = false;

    // Sends not finished yet, in order; the first may be under way.
    std::mutex _writes_mutex;
    bool _accepting_writes = true;
    std::deque<std::shared_ptr<WriteRequest>> _waiting_writes;
    std::shared_ptr<WriteRequest> _write_under_way;

#if defined(Q_OS_UNIX)
    // Sends write to the port's descriptor themselves, on the sending thread: no hand-over
    // to the I/O thread and back for each packet. One send at a time, so that the bytes
    // of two never mix; held while the send waits for the device, and taken by no one
    // else.
    std::mutex _send_mutex;
    // Held for each system call on the descriptor from a sending thread, and by the I/O
    // thread while it closes the port: a send never touches a closed descriptor.
    std::mutex _descriptor_mutex;
    int _descriptor = -1;
#endif

    // I/O thread only.
    QSerialPort* _port = nullptr;
    QEventLoop* _loop = nullptr;
    QTimer* _write_timer = nullptr;
    bool _port_released = false;
    bool _in_delivery = false;
    bool _advancing = false;
    bool _write_started = false;
    int _spurious_read_errors = 0;
};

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
    _state->open_worker.store(this);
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
    const bool closed_here = mark_closed();
    PortRegistry::instance().closing(this);
    cancel_writes(QStringLiteral("%1 was closed during the write").arg(_settings.port));
    wait_for_delivery();
    // The port is released once the loop has ended.
    post([this] { _loop->quit(); });
    if (closed_here)
        _state->notify_closed(QStringLiteral("closed"), false);
}

// Marks the endpoint closed; true for the one call that did it, which tells the subscribers.
bool SerialPortWorker::mark_closed() {
    {
        std::lock_guard lock(_delivery_mutex);
        _stopping = true;
    }
    const SerialPortWorker* self = this;
    _state->open_worker.compare_exchange_strong(self, nullptr);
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
    const SerialPortWorker* self = this;
    _state->open_worker.compare_exchange_strong(self, nullptr);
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
    const auto closed_text = [this] {
        return QStringLiteral("%1 was closed during the write").arg(_settings.port);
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

void SerialPortWorker::lose_device_from_any_thread(const QString& reason) {
    if (on_io_thread())
        lose_device(reason);
    else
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
    return QStringLiteral("write timed out after %1 s")
        .arg(static_cast<double>(_settings.write_timeout.count()) / 1000.0);
}

// ---- SerialPair ----

SerialPair::SerialPair(QString port, qint32 baudrate, QString role, double timeout,
                       double write_timeout, DataCallback on_data)
    : _port(std::move(port)), _baudrate(baudrate), _role(std::move(role)), _timeout(timeout),
      _write_timeout(write_timeout), _state(std::make_shared<SerialPairState>(std::move(on_data))) {
}

SerialPair::~SerialPair() {
    close();
}

std::shared_ptr<SerialPortWorker> SerialPair::_current_worker() const {
    std::lock_guard lock(_lifecycle_mutex);
    return _ser;
}

void SerialPair::open() {
    std::lock_guard open_lock(_open_mutex);
    std::shared_ptr<SerialPortWorker> previous;
    {
        std::lock_guard lock(_lifecycle_mutex);
        if (_ser && _ser->is_open())
            return;
        previous = std::move(_ser);
    }
    // The worker of a lost device has closed itself; this lets go of it.
    if (previous)
        previous->stop();
    // Without an application object the I/O thread gets no event dispatcher and
    // the port would never report incoming bytes.
    if (!QCoreApplication::instance())
        throw SerialPairError(QCoreApplication::translate("SerialPair", "開啟 %1 失敗: %2")
                                  .arg(_port, QStringLiteral("no QCoreApplication exists")));
    if (!exit_wait_registered.exchange(true))
        qAddPostRoutine(wait_for_io_threads_at_exit);

    PortRegistry::instance().wait_for_closes(_port, REOPEN_WAIT);
    auto worker = std::make_shared<SerialPortWorker>(
        SerialPortWorker::Settings{_port, _baudrate, to_milliseconds(_write_timeout)}, _state);
    if (const auto failure = worker->start())
        throw SerialPairError(
            QCoreApplication::translate("SerialPair", "開啟 %1 失敗: %2").arg(_port, failure->text),
            failure->kind);
    std::lock_guard lock(_lifecycle_mutex);
    _ser = std::move(worker);
}

void SerialPair::close() {
    std::shared_ptr<SerialPortWorker> worker;
    {
        std::lock_guard lock(_lifecycle_mutex);
        worker = std::move(_ser);
    }
    if (worker)
        worker->stop();
}

bool SerialPair::is_open() const {
    return _state->open_worker.load() != nullptr;
}

qint64 SerialPair::send(const QByteArray& data) {
    const auto worker = _current_worker();
    if (!worker || !worker->is_open())
        throw SerialPairError(not_open_text(_port));
    const qint64 written = worker->write(data);
    _state->bytes_sent += static_cast<std::uint64_t>(written);
    _state->notify_sent(written);
    return written;
}

SerialSubscription SerialPair::subscribe(SerialSubscriber subscriber) {
    return SerialSubscription(_state, _state->subscribe(std::move(subscriber)));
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

std::uint64_t SerialPair::bytes_dropped() const {
    return _state->bytes_dropped.load();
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

// ---- SerialSubscription ----

SerialSubscription::SerialSubscription(std::shared_ptr<SerialPairState> state,
                                       std::shared_ptr<SubscriberEntry> entry)
    : _state(std::move(state)), _entry(std::move(entry)) {}

SerialSubscription::~SerialSubscription() {
    reset();
}

SerialSubscription& SerialSubscription::operator=(SerialSubscription&& other) noexcept {
    if (this != &other) {
        reset();
        _state = std::move(other._state);
        _entry = std::move(other._entry);
    }
    return *this;
}

void SerialSubscription::reset() {
    if (!_entry)
        return;
    const auto state = std::move(_state);
    const auto entry = std::move(_entry);
    state->unsubscribe(entry);
}
