#pragma once

// What goes wrong with a serial endpoint, as its callers see it.

#include "stored_text.h"

#include <QString>

#include <stdexcept>

// The reason a lost endpoint gives when its device hung up: unplugged, or the
// other end of a pseudo-terminal closed.
inline constexpr const char* DEVICE_HUNG_UP_REASON = stored::DEVICE_HUNG_UP;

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

// The text of the SerialPairError a send raises on a closed endpoint.
QString not_open_text(const QString& port);

// A failure of the serial-port facility during a send (a write that can't
// finish, a lost device, a close during the write). It is not a
// SerialPairError, so callers can tell them apart.
class SerialIoError : public std::runtime_error {
public:
    explicit SerialIoError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};
