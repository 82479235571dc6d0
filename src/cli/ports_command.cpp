/*
 * Lists serial ports, either those the system knows or just the ones named, as one JSON line and
 * as text for people. Named ports are checked in turn: a remote one by opening it, a local one by
 * resolving it and seeing whether it exists. The first that fails throws CommandFailure, and as
 * output starts only after the last check, no list comes out at all. The system's port list is
 * read once and serves every lookup.
 */
#include "commands.h"

#include "port_lookup.h"
#include "rfc2217_codec.h"
#include "run_json.h"
#include "serial_pair.h"
#include "session.h"

#include <QFileInfo>
#include <QJsonArray>

namespace {

// A port given by name must exist: on Windows the system lists it, elsewhere
// its path leads somewhere.
bool port_exists(const PortListing& listing, const ResolvedPort& port) {
#if defined(Q_OS_WIN)
    Q_UNUSED(port)
    return listing.listed;
#else
    // QFileInfo::exists follows symbolic links, so a link whose device has been unplugged counts
    // as missing.
    return listing.listed || QFileInfo::exists(port.device);
#endif
}

// A remote port is there when its server answers as an RFC 2217 server must: the
// probe opens it (the server opens its device and sets the line) and lets go at once.
PortListing probe_remote_port(const QString& name) {
    SerialPair port(name);
    // Any failure to open becomes a device failure that carries the port's own message.
    try {
        port.open();
    } catch (const SerialPairError& error) {
        throw CommandFailure(ExitStatus::device, error.message());
    }
    port.close();
    PortListing listing;
    listing.details.name = name;
    listing.details.description =
        QStringLiteral("remote port: an RFC 2217 server answered and set its line to 115200 8N1");
    return listing;
}

QList<PortListing> given_ports(const QStringList& names, const QList<SerialPortDetails>& system,
                               const QString& folder) {
    QList<PortListing> listings;
    for (const QString& name : names) {
        if (is_remote_port_name(name)) {
            listings << probe_remote_port(name);
            continue;
        }
        // Without a port the lookup holds the reason in its message, which goes to the user
        // unchanged.
        const PortLookup lookup = resolve_port(name, system);
        if (!lookup.port)
            throw CommandFailure(ExitStatus::device, lookup.message);
        const PortListing listing = describe_port(*lookup.port, system, folder);
        if (!port_exists(listing, *lookup.port))
            throw CommandFailure(ExitStatus::device, QStringLiteral("No such port: %1").arg(name));
        listings << listing;
    }
    return listings;
}

QStringList details_text(const PortListing& listing) {
    const SerialPortDetails& details = listing.details;
    QStringList parts;
    if (!details.description.isEmpty())
        parts << details.description;
    if (!details.manufacturer.isEmpty())
        parts << QStringLiteral("made by %1").arg(details.manufacturer);
    // Tests that both ids are present, not their values, since one half alone would not identify a
    // device.
    if (details.vendor_id && details.product_id)
        parts << QStringLiteral("USB %1:%2")
                     .arg(usb_id_text(*details.vendor_id), usb_id_text(*details.product_id));
    // %1 is used twice: serial number A1 gives "serial number A1", then the same A1 behind the
    // prefix, ready to paste as a port name.
    if (!details.serial_number.isEmpty())
        parts << QStringLiteral("serial number %1 (give it as %2%1)")
                     .arg(details.serial_number, USB_SERIAL_PREFIX);
    if (!listing.listed)
        parts << QStringLiteral("not in the system's list of serial ports");
    return parts;
}

void report(Console& console, const QList<PortListing>& listings) {
    if (listings.isEmpty()) {
        console.report(QStringLiteral("No serial ports found."));
        return;
    }
    for (const PortListing& listing : listings) {
        const QString device = port_identity(listing.details.name);
        // The arrow is shown only for a port outside the system's list whose name differs from its
        // identity, such as a link: "name -> device".
        console.report(device == listing.details.name || listing.listed
                           ? listing.details.name
                           : QStringLiteral("%1 -> %2").arg(listing.details.name, device));
        for (const QString& part : details_text(listing))
            console.report(QStringLiteral("    ") + part);
        for (const QString& name : listing.stable_names)
            console.report(QStringLiteral("    stable name: %1").arg(name));
    }
}

} // namespace

ExitStatus run_ports_command(const PortsOptions& options, Session& session) {
    // Opened before the ports are looked up, so a target that can't be written ends the command
    // before a remote port is touched.
    if (!options.json_path.isEmpty())
        session.open_json(options.json_path);
    const QList<SerialPortDetails> system = SerialPair::list_port_details();
    const QString folder = default_stable_name_folder();
    const QList<PortListing> listings = options.ports.isEmpty()
                                            ? list_ports_with_stable_names(system, folder)
                                            : given_ports(options.ports, system, folder);
    QJsonArray ports;
    for (const PortListing& listing : listings)
        ports.append(port_json(listing));
    // An empty result is still written, as an empty array.
    session.write(QStringLiteral("ports"), {{"ports", ports}});
    // Standard output carries the JSON when asked to; the list for people is then left out.
    if (!session.json_open() || options.json_path != JSON_TO_STANDARD_OUTPUT)
        report(session.console(), listings);
    return ExitStatus::pass;
}
