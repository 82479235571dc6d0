#include "rfc2217_port.h"

#include "rfc2217_codec.h"
#include "serial_pair.h"
#include "write_request.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

using std::chrono::milliseconds;

namespace {

// How long a close waits for a delivery to a callback that is running right now.
constexpr milliseconds CALLBACK_WAIT{2000};
// A sender waits this much longer than its write may take, so that an I/O thread
// stuck in a callback can't hold it forever.
constexpr milliseconds SEND_GRACE{1000};
// The longest single wait of a send made from a callback on the I/O thread.
constexpr milliseconds PUMP_SLICE{20};

int timer_interval(milliseconds wait) {
    return static_cast<int>(std::clamp<milliseconds::rep>(wait.count(), 0, 1 << 30));
}

// The I/O threads still running, so that the program's exit waits for them to let
// go of their sockets before Qt's statics go.
class RemoteThreads {
public:
    static RemoteThreads& instance() {
        static auto* threads = new RemoteThreads;
        return *threads;
    }
    void started() {
        std::lock_guard lock(_mutex);
        if (!_exit_wait_registered) {
            _exit_wait_registered = true;
            qAddPostRoutine([] { instance().wait_for_all(); });
        }
        ++_running;
    }
    void ended() {
        {
            std::lock_guard lock(_mutex);
            --_running;
        }
        _changed.notify_all();
    }
    void wait_for_all() {
        std::unique_lock lock(_mutex);
        _changed.wait_for(lock, CALLBACK_WAIT, [this] { return _running == 0; });
        _exit_wait_registered = false;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _running = 0;
    bool _exit_wait_registered = false;
};

} // namespace

// One send on its way, as for a local port, and where it ends in the socket's stream.
class RemoteWrite : public WriteRequest {
public:
    using WriteRequest::WriteRequest;

    qint64 wire_end = 0; // I/O thread: the socket's byte count at which it is all written
};

struct Rfc2217Port::Codec {
    TelnetDecoder decoder;
    TelnetOptions options;
};

Rfc2217Port::Rfc2217Port(Settings settings, std::shared_ptr<PortEndpointSink> sink)
    : _settings(std::move(settings)), _sink(std::move(sink)), _codec(std::make_unique<Codec>()) {}

Rfc2217Port::~Rfc2217Port() = default;

bool Rfc2217Port::is_open() const {
    return _sink->is_open_endpoint(this);
}

QString Rfc2217Port::server_text() const {
    return _settings.port.mid(RFC2217_SCHEME.size());
}

std::optional<QString> Rfc2217Port::start() {
    if (!parse_remote_port_name(_settings.port))
        return QStringLiteral("not a remote port name: give it as %1HOST:PORT").arg(RFC2217_SCHEME);
    std::promise<std::optional<QString>> opened;
    auto result = opened.get_future();
    RemoteThreads::instance().started();
    std::thread thread;
    try {
        thread = std::thread([self = shared_from_this(), opened = std::move(opened)]() mutable {
            self->run(std::move(opened));
        });
    } catch (const std::system_error& e) {
        RemoteThreads::instance().ended();
        return QString::fromUtf8(e.what());
    }
    auto failure = result.get();
    if (failure)
        thread.join();
    else
        thread.detach(); // it owns this endpoint too, and ends by itself after a close
    return failure;
}

void Rfc2217Port::run(std::promise<std::optional<QString>> opened) {
    _thread_id = std::this_thread::get_id();
    {
        // The loop first: it gives this thread the event dispatcher the socket needs.
        QEventLoop loop;
        QTcpSocket socket;
        QObject context;
        QTimer answer_timer;
        const RemotePortAddress address = *parse_remote_port_name(_settings.port);
        socket.connectToHost(address.host, address.port);
        if (!socket.waitForConnected(timer_interval(_settings.connect_timeout))) {
            opened.set_value(
                QStringLiteral("can't reach %1: %2").arg(server_text(), socket.errorString()));
        } else {
            // Small packets go out at once: Nagle's wait would count as link latency.
            socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
            _socket = &socket;
            _loop = &loop;
            _opening.emplace(std::move(opened));
            QObject::connect(&socket, &QTcpSocket::readyRead, &context,
                             [this] { read_available(); });
            QObject::connect(&socket, &QTcpSocket::bytesWritten, &context,
                             [this](qint64 bytes) { written(bytes); });
            QObject::connect(&socket, &QTcpSocket::errorOccurred, &context,
                             [this](QAbstractSocket::SocketError error) {
                                 lose(error == QAbstractSocket::RemoteHostClosedError
                                          ? QStringLiteral("the server %1 closed the connection")
                                                .arg(server_text())
                                          : _socket->errorString());
                             });
            QObject::connect(&socket, &QTcpSocket::disconnected, &context, [this] {
                lose(QStringLiteral("the server %1 closed the connection").arg(server_text()));
            });
            answer_timer.setSingleShot(true);
            QObject::connect(&answer_timer, &QTimer::timeout, &context, [this] {
                fail_open(
                    QStringLiteral("%1 didn't confirm the line settings within %2 s: is it "
                                   "an RFC 2217 server (ser2net: accepter "
                                   "telnet(rfc2217))?")
                        .arg(server_text())
                        .arg(static_cast<double>(_settings.connect_timeout.count()) / 1000.0));
            });
            answer_timer.start(timer_interval(_settings.connect_timeout));
            {
                std::lock_guard lock(_context_mutex);
                _context = &context;
            }
            put(opening_negotiation() +
                line_settings_commands(static_cast<quint32>(_settings.baudrate)));
            // Something the server already sent is read now; later bytes wake the loop.
            read_available();
            if (_opening || !_closed)
                loop.exec();
            {
                std::lock_guard lock(_context_mutex);
                _context = nullptr;
            }
            // The server frees its device once the connection ends; nothing of ours
            // is owed to it any more.
            socket.abort();
            _socket = nullptr;
            _loop = nullptr;
            _in_socket.clear();
        }
    }
    RemoteThreads::instance().ended();
}

bool Rfc2217Port::post(std::function<void()> job) {
    std::lock_guard lock(_context_mutex);
    if (!_context)
        return false;
    return QMetaObject::invokeMethod(_context, std::move(job), Qt::QueuedConnection);
}

// ---- Opening (I/O thread) ----

void Rfc2217Port::handle_com_port_reply(std::uint8_t command, const QByteArray& value) {
    if (command == com_port::NOTIFY_LINESTATE && value.size() == 1) {
        const QString problems = line_state_problems(static_cast<std::uint8_t>(value.at(0)));
        if (!problems.isEmpty())
            _sink->set_last_error(
                QStringLiteral("%1 reports on its line: %2").arg(_settings.port, problems));
        return;
    }
    if (!_opening)
        return; // settings confirmed again, or the modem lines: nothing here depends on them
    switch (command) {
    case com_port::SET_BAUDRATE: {
        const std::optional<quint32> baud = baudrate_of({command, value});
        if (!baud || *baud != static_cast<quint32>(_settings.baudrate)) {
            fail_open(QStringLiteral("%1 set its line to %2 baud, not the %3 asked for")
                          .arg(server_text())
                          .arg(baud ? QString::number(*baud) : QStringLiteral("an unreadable"))
                          .arg(_settings.baudrate));
            return;
        }
        break;
    }
    case com_port::SET_DATASIZE:
    case com_port::SET_PARITY:
    case com_port::SET_STOPSIZE: {
        const std::uint8_t asked = command == com_port::SET_DATASIZE ? 8
                                   : command == com_port::SET_PARITY ? com_port::PARITY_NONE
                                                                     : com_port::STOPSIZE_ONE;
        if (value.size() != 1 || static_cast<std::uint8_t>(value.at(0)) != asked) {
            fail_open(QStringLiteral("%1 couldn't set its line to 8N1").arg(server_text()));
            return;
        }
        break;
    }
    default:
        return;
    }
    if (++_settings_answered == 4)
        settle_open();
}

void Rfc2217Port::settle_open() {
    _sink->set_open_endpoint(this);
    auto opened = std::move(*_opening);
    _opening.reset();
    opened.set_value(std::nullopt);
}

void Rfc2217Port::fail_open(const QString& reason) {
    if (!_opening)
        return;
    _closed = true;
    auto opened = std::move(*_opening);
    _opening.reset();
    _loop->quit();
    opened.set_value(reason);
}

// ---- Closing ----

void Rfc2217Port::stop() {
    const bool closed_here = mark_closed();
    cancel_writes(QStringLiteral("%1 was closed during the write").arg(_settings.port));
    wait_for_delivery();
    post([this] { _loop->quit(); });
    if (closed_here)
        _sink->notify_closed(QStringLiteral("closed"), false);
}

bool Rfc2217Port::mark_closed() {
    {
        std::lock_guard lock(_delivery_mutex);
        _stopping = true;
    }
    _sink->clear_open_endpoint(this);
    return !_closed.exchange(true);
}

void Rfc2217Port::cancel_writes(const QString& reason) {
    std::deque<std::shared_ptr<RemoteWrite>> cancelled;
    {
        std::lock_guard lock(_writes_mutex);
        _accepting_writes = false;
        cancelled.swap(_waiting_writes);
    }
    for (const auto& request : cancelled)
        request->fail(reason);
    // Those already with the socket are failed from the I/O thread, which owns the list;
    // their senders see the failure at the latest when they give up waiting.
    post([this, reason] {
        for (const auto& request : _in_socket)
            request->fail(reason);
        _in_socket.clear();
    });
}

void Rfc2217Port::wait_for_delivery() {
    if (on_io_thread())
        return;
    std::unique_lock lock(_delivery_mutex);
    _delivery_done.wait_for(lock, CALLBACK_WAIT, [this] { return !_delivering; });
}

// The server went away or the network failed: the endpoint closes itself, as a
// local port does when its device is unplugged.
void Rfc2217Port::lose(const QString& reason) {
    if (_opening) {
        fail_open(reason);
        return;
    }
    if (_closed)
        return;
    _sink->set_last_error(reason);
    const bool closed_here = mark_closed();
    cancel_writes(reason);
    for (const auto& request : _in_socket)
        request->fail(reason);
    _in_socket.clear();
    _loop->quit();
    if (closed_here)
        _sink->notify_closed(reason, true);
}

// ---- Reading (I/O thread) ----

void Rfc2217Port::read_available() {
    // A callback that sends from here may read more while it waits; the loop below
    // takes those once the callback has returned.
    if (_in_delivery || !_socket)
        return;
    while (!_closed && _socket->bytesAvailable() > 0) {
        const QByteArray wire = _socket->read(SerialPair::READ_CHUNK);
        if (wire.isEmpty())
            return;
        take_in(wire, SteadyClock::now());
    }
}

void Rfc2217Port::take_in(const QByteArray& wire, SteadyClock::time_point read_at) {
    TelnetDecoder::Output out = _codec->decoder.feed(wire);
    QByteArray answers;
    for (const auto& negotiation : out.negotiations)
        answers += _codec->options.answer(negotiation);
    if (!answers.isEmpty())
        put(answers);
    if (_opening && _codec->options.com_port_refused()) {
        fail_open(QStringLiteral("%1 refuses RFC 2217's COM-PORT-OPTION, so its baud rate can't "
                                 "be set")
                      .arg(server_text()));
        return;
    }
    for (const auto& sub : out.subnegotiations) {
        if (const auto reply = read_com_port_reply(sub))
            handle_com_port_reply(reply->command, reply->value);
        if (_closed)
            return;
    }
    // Bytes before the line was settled left the device at another baud rate.
    if (out.data.isEmpty() || _opening || _closed)
        return;
    {
        std::lock_guard lock(_delivery_mutex);
        if (_stopping)
            return;
        _delivering = true;
    }
    _in_delivery = true;
    _sink->deliver(out.data, read_at);
    _in_delivery = false;
    {
        std::lock_guard lock(_delivery_mutex);
        _delivering = false;
    }
    _delivery_done.notify_all();
}

// ---- Writing ----

qint64 Rfc2217Port::write(const QByteArray& data) {
    auto request =
        std::make_shared<RemoteWrite>(data, SteadyClock::now() + _settings.write_timeout);
    {
        std::lock_guard lock(_writes_mutex);
        if (!_accepting_writes)
            throw SerialPairError(QCoreApplication::translate("SerialPair", "%1 尚未開啟,無法送出")
                                      .arg(_settings.port));
        _waiting_writes.push_back(request);
    }
    if (on_io_thread()) {
        write_here(request);
    } else {
        post([this] { push_writes(); });
        request->wait_until(request->deadline + SEND_GRACE);
    }
    const QString timeout = QStringLiteral("write timed out after %1 s")
                                .arg(static_cast<double>(_settings.write_timeout.count()) / 1000.0);
    request->fail(timeout);
    if (const auto written = request->written())
        return *written;
    throw SerialIoError(request->failure());
}

// Hands every waiting send to the socket, in order. A send its sender gave up on
// before this is left out; one already with the socket can't be taken back.
void Rfc2217Port::push_writes() {
    if (_closed || !_socket)
        return;
    std::deque<std::shared_ptr<RemoteWrite>> waiting;
    {
        std::lock_guard lock(_writes_mutex);
        waiting.swap(_waiting_writes);
    }
    for (const auto& request : waiting) {
        if (request->finished())
            continue;
        if (!put(telnet_escape(request->data))) {
            request->fail(_socket->errorString());
            continue;
        }
        request->wire_end = _bytes_queued;
        _in_socket.push_back(request);
    }
}

// Everything for the socket goes through here, so that its count of bytes
// written tells which sends are through.
bool Rfc2217Port::put(const QByteArray& wire) {
    const qint64 taken = _socket->write(wire);
    if (taken > 0)
        _bytes_queued += taken;
    return taken == wire.size();
}

// The system took `bytes` more of what the socket held.
void Rfc2217Port::written(qint64 bytes) {
    _bytes_written += bytes;
    while (!_in_socket.empty() && _in_socket.front()->wire_end <= _bytes_written) {
        _in_socket.front()->succeed();
        _in_socket.pop_front();
    }
}

// A send from a callback on this thread can't wait for the loop: it drives the
// socket itself, within its deadline.
void Rfc2217Port::write_here(const std::shared_ptr<RemoteWrite>& request) {
    push_writes();
    while (!request->finished() && !_closed && _socket) {
        const auto left =
            std::chrono::duration_cast<milliseconds>(request->deadline - SteadyClock::now());
        if (left <= milliseconds(0))
            return;
        _socket->waitForBytesWritten(timer_interval(std::min(left, PUMP_SLICE)));
    }
}
