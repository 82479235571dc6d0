#pragma once

// The two devices of a run: named as the user named them, resolved through
// the system's port list, refused when both name one port, opened, and
// watched for loss while the run goes.

#include "cli_options.h"
#include "port_lookup.h"
#include "serial_pair.h"

#include <QJsonObject>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

struct Link {
    ResolvedPort tx_port;
    ResolvedPort rx_port;
    qint32 tx_baud = DEFAULT_BAUD;
    qint32 rx_baud = DEFAULT_BAUD;
    std::shared_ptr<SerialPair> tx;
    std::shared_ptr<SerialPair> rx;
};

// Throws UsageError when both ends name one port, and CommandFailure (device)
// when a port can't be found or opened, with what to do about it.
Link open_link(const LinkOptions& options, Command command);

// {"tx": {...}, "rx": {...}}: each port as given, resolved, and its baud rate.
QJsonObject link_json(const Link& link);

// Tells whether a device of the link went away during the run, whichever
// engine used it.
class LossWatch {
public:
    explicit LossWatch(const Link& link);
    // "The RX device /dev/ttyUSB1 was lost: device hung up", or nothing.
    std::optional<QString> lost() const;

private:
    SerialSubscription _watch(const std::shared_ptr<SerialPair>& device, const QString& role);
    void _note_loss(const QString& message);

    mutable std::mutex _mutex;
    std::optional<QString> _lost;
    SerialSubscription _tx;
    SerialSubscription _rx;
};
