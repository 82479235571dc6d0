#pragma once

// Finding a serial port by the name a user gives: a path ("/dev/ttyUSB0",
// "COM17"), a stable name (on Linux a link in /dev/serial/by-id, named after
// the USB device, that keeps leading to it whichever ttyUSBn it gets), or
// "usb:SERIAL", the USB serial number the system reports for the adapter.
// Scripts that must find the same module after every reboot use the last two.

#include "serial_pair.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

inline const QString USB_SERIAL_PREFIX = QStringLiteral("usb:");

// Where the system keeps stable names of serial devices: "/dev/serial/by-id"
// on Linux; empty where there is no such folder.
QString default_stable_name_folder();

// The device a port name leads to, so that two names of one port compare
// equal: links followed, and on Windows the name in capitals.
QString port_identity(const QString& port);
bool same_port(const QString& a, const QString& b);

// The links in `folder` that lead to `port`, sorted.
QStringList stable_names_of(const QString& port, const QString& folder);

// A port as a listing shows it.
struct PortListing {
    SerialPortDetails details; // details.name is the port's path
    QStringList stable_names;
    bool listed = true; // false for a port the system doesn't list (a pseudo-terminal)
};

// The system's ports (`ports`, from SerialPair::list_port_details) with their stable names.
QList<PortListing> list_ports_with_stable_names(const QList<SerialPortDetails>& ports,
                                                const QString& folder);

// A port name made ready to open.
struct ResolvedPort {
    QString given;  // as the user typed it
    QString path;   // what to open: the name given, or the port a USB serial number named
    QString device; // port_identity(path)
};

struct PortLookup {
    enum class Problem { none, no_such_serial_number, shared_serial_number };
    std::optional<ResolvedPort> port;
    Problem problem = Problem::none;
    QString message; // in plain words, when there is a problem
};

// A path or stable name resolves as it is, whether or not it exists (opening it
// tells); "usb:SERIAL" resolves to the one port among `ports` with that serial
// number (the exact spelling first, then regardless of case).
PortLookup resolve_port(const QString& given, const QList<SerialPortDetails>& ports);

// What a listing shows for a port given by name: the system's entry for it when
// there is one, else just its path; a link given is one of its stable names.
PortListing describe_port(const ResolvedPort& port, const QList<SerialPortDetails>& ports,
                          const QString& folder);

// "0403" for a USB vendor or product id.
QString usb_id_text(quint16 id);
