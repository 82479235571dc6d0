#include "port_lookup.h"

#include "rfc2217_codec.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

#if !defined(Q_OS_WIN)
// Where QSerialPort looks for a port name: a bare name ("ttyUSB0") is under /dev.
QString system_location(const QString& port) {
    if (port.startsWith(QLatin1Char('/')) || port.startsWith(QLatin1String("./")) ||
        port.startsWith(QLatin1String("../")))
        return port;
    return QStringLiteral("/dev/") + port;
}
#endif

bool is_link(const QString& port) {
#if defined(Q_OS_WIN)
    Q_UNUSED(port)
    return false;
#else
    return QFileInfo(system_location(port)).isSymLink();
#endif
}

QList<SerialPortDetails> with_serial_number(const QList<SerialPortDetails>& ports,
                                            const QString& serial,
                                            Qt::CaseSensitivity sensitivity) {
    QList<SerialPortDetails> found;
    for (const SerialPortDetails& port : ports)
        if (!port.serial_number.isEmpty() && port.serial_number.compare(serial, sensitivity) == 0)
            found << port;
    return found;
}

} // namespace

QString default_stable_name_folder() {
#if defined(Q_OS_LINUX)
    return QStringLiteral("/dev/serial/by-id");
#else
    return {};
#endif
}

QString port_identity(const QString& port) {
    // A server's address is no file to follow.
    if (is_remote_port_name(port))
        return port;
#if defined(Q_OS_WIN)
    QString name = port.trimmed();
    if (name.startsWith(QLatin1String("\\\\.\\")))
        name = name.mid(4);
    return name.toUpper();
#else
    const QString location = system_location(port);
    const QString canonical = QFileInfo(location).canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    return QDir::cleanPath(QDir::current().absoluteFilePath(location));
#endif
}

bool same_port(const QString& a, const QString& b) {
    return port_identity(a) == port_identity(b);
}

QStringList stable_names_of(const QString& port, const QString& folder) {
    if (folder.isEmpty())
        return {};
    const QString device = port_identity(port);
    QStringList names;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries)
        if (entry.isSymLink() && entry.canonicalFilePath() == device)
            names << entry.absoluteFilePath();
    return names;
}

QList<PortListing> list_ports_with_stable_names(const QList<SerialPortDetails>& ports,
                                                const QString& folder) {
    QList<PortListing> listings;
    for (const SerialPortDetails& port : ports)
        listings << PortListing{port, stable_names_of(port.name, folder), true};
    return listings;
}

PortLookup resolve_port(const QString& given, const QList<SerialPortDetails>& ports) {
    PortLookup lookup;
    if (!given.startsWith(USB_SERIAL_PREFIX, Qt::CaseInsensitive)) {
        lookup.port = ResolvedPort{given, given, port_identity(given)};
        return lookup;
    }
    const QString serial = given.mid(USB_SERIAL_PREFIX.size()).trimmed();
    QList<SerialPortDetails> found;
    if (!serial.isEmpty()) {
        found = with_serial_number(ports, serial, Qt::CaseSensitive);
        if (found.isEmpty())
            found = with_serial_number(ports, serial, Qt::CaseInsensitive);
    }
    if (found.size() == 1) {
        lookup.port = ResolvedPort{given, found.front().name, port_identity(found.front().name)};
        return lookup;
    }
    if (found.isEmpty()) {
        lookup.problem = PortLookup::Problem::no_such_serial_number;
        lookup.message =
            serial.isEmpty()
                ? QStringLiteral("\"%1\" names no USB serial number").arg(given)
                : QStringLiteral("No serial port with the USB serial number \"%1\" is plugged in")
                      .arg(serial);
        return lookup;
    }
    QStringList names;
    for (const SerialPortDetails& port : found)
        names << port.name;
    lookup.problem = PortLookup::Problem::shared_serial_number;
    lookup.message = QStringLiteral("The USB serial number \"%1\" belongs to %2 ports (%3): give "
                                    "the port's path or stable name instead")
                         .arg(serial)
                         .arg(found.size())
                         .arg(names.join(QStringLiteral(", ")));
    return lookup;
}

PortListing describe_port(const ResolvedPort& port, const QList<SerialPortDetails>& ports,
                          const QString& folder) {
    PortListing listing;
    const auto known = std::find_if(ports.begin(), ports.end(), [&](const SerialPortDetails& p) {
        return port_identity(p.name) == port.device;
    });
    listing.listed = known != ports.end();
    if (listing.listed)
        listing.details = *known;
    else
        listing.details.name = port.path;
    listing.stable_names = stable_names_of(port.path, folder);
    if (is_link(port.path) && !listing.stable_names.contains(port.path))
        listing.stable_names.prepend(port.path);
    return listing;
}

QString usb_id_text(quint16 id) {
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0'));
}
