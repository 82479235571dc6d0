/*
 * Converts device roles to and from their fixed names, and picks the TX baud rate for the advice.
 */
#include "baud_rate.h"

#include "run_limits.h"
#include "whole_number.h"

QString role_name(DeviceRole role) {
    return role == DeviceRole::tx ? QStringLiteral("TX") : QStringLiteral("RX");
}

std::optional<DeviceRole> role_named(const QString& name) {
    if (name == QLatin1StringView("TX"))
        return DeviceRole::tx;
    if (name == QLatin1StringView("RX"))
        return DeviceRole::rx;
    return std::nullopt;
}

qint32 advice_tx_baud(std::optional<qint32> open_tx_baud,
                      const std::optional<QString>& typed_tx_baud) {
    if (open_tx_baud)
        return *open_tx_baud;
    if (typed_tx_baud) {
        const auto baud = parse_whole_qint32(*typed_tx_baud);
        // A typed rate outside 50 to 12000000 is passed over like unreadable text: "9600" is used,
        // "20" gives 115200.
        if (baud && *baud >= MIN_BAUD_RATE && *baud <= MAX_BAUD_RATE)
            return *baud;
    }
    return DEFAULT_BAUD;
}
