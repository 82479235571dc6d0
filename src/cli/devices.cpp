/*
 * Turns the two port names of a command line into an open link and keeps an eye on both ends while
 * a run uses them. open_link resolves both names, refuses a pair that ends up on one port, then
 * opens TX and RX; what goes wrong on the way leaves as an exception that carries the exit status
 * or the command. A LossWatch made from the finished link subscribes to both devices and remembers
 * the first loss, which the command reads once its run is over.
 */
#include "devices.h"

#include "baud_rate.h"
#include "exit_status.h"
#include "packet_test_run.h"
#include "run_json.h"

namespace {

// The roles as the log and the messages name them.
const QString TX = role_name(DeviceRole::tx);
const QString RX = role_name(DeviceRole::rx);

ResolvedPort resolve(const QString& given, const QString& role,
                     const QList<SerialPortDetails>& system_ports) {
    // The lookup yields either a port or a message saying why there is none; the message is put
    // behind the role and the name as typed, so the user sees which option to correct.
    const PortLookup lookup = resolve_port(given, system_ports);
    if (lookup.port)
        return *lookup.port;
    throw CommandFailure(ExitStatus::device,
                         QStringLiteral("%1: %2").arg(device_label(role, given), lookup.message));
}

QString open_failure_hint(SerialPairError::Kind kind) {
    // The shared advice takes precedence; the command line's own wording fills in where there is
    // none.
    const QString advice = open_failure_advice(kind);
    if (!advice.isEmpty())
        return advice;
    switch (kind) {
    case SerialPairError::Kind::not_found:
        return QStringLiteral("Check the name: \"%1 ports\" lists the serial ports of this "
                              "system.")
            .arg(PROGRAM_NAME);
    case SerialPairError::Kind::busy:
        return QStringLiteral("Another program holds the port: close it there (a terminal "
                              "program, the bench's window) and try again.");
    // No hint fits these kinds, so the caller's message stays at one line.
    case SerialPairError::Kind::permission_denied:
    case SerialPairError::Kind::other:
        break;
    }
    return {};
}

std::shared_ptr<SerialPair> open_device(const ResolvedPort& port, qint32 baud,
                                        const QString& role) {
    auto device = std::make_shared<SerialPair>(port.path, baud, role);
    try {
        device->open();
    } catch (const SerialPairError& error) {
        QString message = QStringLiteral("Can't open the %1: %2")
                              .arg(device_label(role, port.path), error.message());
        if (const QString hint = open_failure_hint(error.kind()); !hint.isEmpty())
            message += QLatin1Char('\n') + hint;
        throw CommandFailure(ExitStatus::device, message);
    }
    return device;
}

} // namespace

Link open_link(const LinkOptions& options, Command command) {
    // One end given by serial number is enough to need the list, and the prefix counts in any
    // letter case. Otherwise both names are resolved against an empty list.
    const bool by_serial_number = options.tx.startsWith(USB_SERIAL_PREFIX, Qt::CaseInsensitive) ||
                                  options.rx.startsWith(USB_SERIAL_PREFIX, Qt::CaseInsensitive);
    // Listing the ports costs a look through the system's devices: only when it helps.
    const QList<SerialPortDetails> system_ports =
        by_serial_number ? SerialPair::list_port_details() : QList<SerialPortDetails>{};
    Link link;
    link.tx_port = resolve(options.tx, TX, system_ports);
    link.rx_port = resolve(options.rx, RX, system_ports);
    // Compares what the names resolved to, not what was typed, and does so before either port is
    // opened.
    if (link.tx_port.device == link.rx_port.device)
        throw UsageError(QStringLiteral("--tx and --rx name the same port (%1): the RX device "
                                        "must be the other module on this PC")
                             .arg(link.tx_port.device),
                         command);
    link.tx_baud = options.tx_baud;
    link.rx_baud = options.rx_baud;
    // If RX fails to open, the exception destroys the link and with it this function's hold on the
    // TX device.
    link.tx = open_device(link.tx_port, link.tx_baud, TX);
    link.rx = open_device(link.rx_port, link.rx_baud, RX);
    return link;
}

QJsonObject link_json(const Link& link) {
    return {{"tx", run_port_json(link.tx_port, link.tx_baud)},
            {"rx", run_port_json(link.rx_port, link.rx_baud)}};
}

LossWatch::LossWatch(const Link& link) {
    _tx = _watch(link.tx, TX);
    _rx = _watch(link.rx, RX);
}

// Subscribes first and looks at the state second: a device that goes away between the two steps is
// caught by the callback, the check or both. The other order would leave a gap.
SerialSubscription LossWatch::_watch(const std::shared_ptr<SerialPair>& device,
                                     const QString& role) {
    const QString label = device_label(role, device->port());
    SerialSubscriber subscriber;
    // The callback holds this object's address, so the watch has to stay where it was built; its
    // mutex already rules out copies. A close that isn't a loss is ignored.
    subscriber.on_closed = [this, label](const QString& reason, bool lost) {
        if (lost)
            _note_loss(QStringLiteral("The %1 was lost: %2").arg(label, reason));
    };
    SerialSubscription subscription = device->subscribe(std::move(subscriber));
    // Subscribing to a device that is gone already tells nothing.
    if (!device->is_open())
        _note_loss(QStringLiteral("The %1 was lost: %2")
                       .arg(label, device->last_error().value_or(QStringLiteral("closed"))));
    return subscription;
}

// The first message stays: a later loss, or the same one seen by both callback and check, changes
// nothing.
void LossWatch::_note_loss(const QString& message) {
    std::lock_guard lock(_mutex);
    if (!_lost)
        _lost = message;
}

std::optional<QString> LossWatch::lost() const {
    std::lock_guard lock(_mutex);
    return _lost;
}
