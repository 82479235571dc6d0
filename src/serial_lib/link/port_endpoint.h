#pragma once

// The seam between SerialPair and whatever carries a port's bytes: a UART of
// this machine, or a serial port that a server elsewhere offers over the
// network. SerialPair picks the carrier by the port's name and drives it
// through PortEndpoint; the carrier reports back through PortEndpointSink.

#include <QByteArray>
#include <QString>

#include <chrono>

using SteadyClock = std::chrono::steady_clock;

// One open port. SerialPair's comments say what each call promises.
class PortEndpoint {
public:
    virtual ~PortEndpoint() = default;
    // As SerialPair::close.
    virtual void stop() = 0;
    // As SerialPair::send, without the counting.
    virtual qint64 write(const QByteArray& data) = 0;
    virtual bool is_open() const = 0;
};

// What an endpoint tells the SerialPair that owns it, from any thread.
class PortEndpointSink {
public:
    virtual ~PortEndpointSink() = default;
    // Every chunk read, on the endpoint's I/O thread.
    virtual void deliver(const QByteArray& chunk, SteadyClock::time_point read_at) = 0;
    virtual void set_last_error(const QString& text) = 0;
    // Once each time the endpoint stops being open (see SerialSubscriber::on_closed).
    virtual void notify_closed(const QString& reason, bool lost) = 0;
    // Marks `endpoint` as the one whose port is open now, or clears that mark if it
    // is still `endpoint`'s: an endpoint that closes can't mark a newer one closed.
    virtual void set_open_endpoint(const PortEndpoint* endpoint) = 0;
    virtual void clear_open_endpoint(const PortEndpoint* endpoint) = 0;
    virtual bool is_open_endpoint(const PortEndpoint* endpoint) const = 0;
};
