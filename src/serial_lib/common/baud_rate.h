#pragma once

// The baud rate a device starts at, and the one the advice assumes for the TX
// device, in one place: every front (device panels, the command line, the
// advice of each tab) must agree on them or the same settings advise differently.

#include <QString>
#include <QtGlobal>

#include <optional>

// The modules' factory rate: the device panels start at it and the command line
// takes it when no --baud is given.
inline constexpr qint32 DEFAULT_BAUD = 115200;

// Which end of the link a device is.
enum class DeviceRole { tx, rx };

// "TX" or "RX", as the panels and the log show it.
QString role_name(DeviceRole role);
// The role named "TX" or "RX"; nothing for any other text.
std::optional<DeviceRole> role_named(const QString& name);

// The TX baud rate the advice assumes: the open TX device's, else the one typed
// for the TX device when it is a usable rate, else DEFAULT_BAUD. A closed port set
// to 9600 advises for 9600: that is the rate the run will have.
qint32 advice_tx_baud(std::optional<qint32> open_tx_baud,
                      const std::optional<QString>& typed_tx_baud);
