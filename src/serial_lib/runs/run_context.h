#pragma once

#include "air_settings.h"
#include "baud_rate.h"
#include "emulated_link.h"

#include <QDateTime>
#include <QString>

#include <optional>

// Where and when a run ran, which every report shows.
struct RunContext {
    AirSettings air; // may be unknown
    QString tx_port, rx_port;
    int tx_baud = DEFAULT_BAUD, rx_baud = DEFAULT_BAUD;
    QDateTime started;                        // local time the run started
    std::optional<EmulatedLinkInfo> emulator; // when the link is the emulator
};

// The context of a run that starts now on these devices, with the emulator's
// record of the link when the TX port is one of its links.
RunContext run_context_now(const AirSettings& air, const QString& tx_port, int tx_baud,
                           const QString& rx_port, int rx_baud);
