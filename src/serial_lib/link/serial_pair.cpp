/*
 * Opens, closes and writes to one serial endpoint, local or remote, as the port name decides.
 * open() starts the endpoint and stores it in _ser only once start() has succeeded; send() works
 * on a shared reference to it, and close() takes it out of _ser. Both do their waiting after
 * _lifecycle_mutex is released. Counters, last error and the open flag live in the shared _state,
 * so they stay readable after a close.
 */
#include "serial_pair.h"

#include "port_endpoint.h"
#include "port_registry.h"
#include "rfc2217_codec.h"
#include "rfc2217_port.h"
#include "serial_pair_state.h"
#include "serial_port_worker.h"

#include <QCoreApplication>
#include <QSerialPortInfo>

#include <algorithm>
#include <cmath>

using std::chrono::milliseconds;

namespace {

// How long an open waits for this process to release the same port after a close.
constexpr milliseconds REOPEN_WAIT{3000};

milliseconds to_milliseconds(double seconds) {
    // Negative timeouts count as 0, and the result is rounded to the nearest millisecond: 0.0026 s
    // gives 3 ms, 2.0 s gives 2000 ms.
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

SerialPair::SerialPair(QString port, qint32 baudrate, QString role, double timeout,
                       double write_timeout)
    : _port(std::move(port)), _baudrate(baudrate), _role(std::move(role)), _timeout(timeout),
      _write_timeout(write_timeout), _state(std::make_shared<SerialPairState>()) {}

SerialPair::~SerialPair() {
    close();
}

// The shared reference keeps the endpoint alive through a send even if close() empties _ser
// meanwhile.
std::shared_ptr<PortEndpoint> SerialPair::_current_worker() const {
    std::lock_guard lock(_lifecycle_mutex);
    return _ser;
}

void SerialPair::open() {
    std::lock_guard open_lock(_open_mutex);
    std::shared_ptr<PortEndpoint> previous;
    {
        std::lock_guard lock(_lifecycle_mutex);
        if (_ser && _ser->is_open())
            return;
        // This empties _ser, so if a later step throws, the pair holds no endpoint and a send
        // reports it as not open.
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
    // The exchange lets one caller register the routine, even when two pairs open at once.
    if (!exit_wait_registered.exchange(true))
        qAddPostRoutine(wait_for_io_threads_at_exit);

    // Must follow previous->stop(): a lost endpoint may still be releasing this very port on its
    // own thread.
    PortRegistry::instance().wait_for_closes(_port, REOPEN_WAIT);
    if (is_remote_port_name(_port)) {
        auto remote = std::make_shared<Rfc2217Port>(
            Rfc2217Port::Settings{_port, _baudrate, to_milliseconds(_write_timeout)}, _state);
        // A remote failure is text only, so the error's kind stays `other`, for which
        // open_failure_advice() returns nothing.
        if (const auto failure = remote->start())
            throw SerialPairError(
                QCoreApplication::translate("SerialPair", "開啟 %1 失敗: %2").arg(_port, *failure));
        std::lock_guard lock(_lifecycle_mutex);
        _ser = std::move(remote);
        return;
    }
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
    std::shared_ptr<PortEndpoint> worker;
    {
        std::lock_guard lock(_lifecycle_mutex);
        // Of several threads closing at once, one gets the endpoint and the others find null.
        // stop() runs after the lock is gone because it may wait for a callback that is itself
        // calling send(), which needs this mutex.
        worker = std::move(_ser);
    }
    if (worker)
        worker->stop();
}

bool SerialPair::is_open() const {
    // A lost device clears this entry itself, so the answer can be false while _ser still points
    // to its endpoint.
    return _state->open_worker.load() != nullptr;
}

qint64 SerialPair::send(const QByteArray& data) {
    const auto worker = _current_worker();
    if (!worker || !worker->is_open())
        throw SerialPairError(not_open_text(_port));
    // When write() throws, neither the counter nor on_sent hears of the send, even if part of its
    // bytes went out.
    const qint64 written = worker->write(data);
    _state->bytes_sent += static_cast<std::uint64_t>(written);
    _state->notify_sent(written);
    return written;
}

SerialSubscription SerialPair::subscribe(SerialSubscriber subscriber) {
    return SerialSubscription(_state, _state->subscribe(std::move(subscriber)));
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
        // Without this check a port that has no identifier would show 0 as if it were a real one;
        // it keeps nullopt instead.
        if (info.hasVendorIdentifier())
            details.vendor_id = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            details.product_id = info.productIdentifier();
        ports << details;
    }
    return ports;
}
