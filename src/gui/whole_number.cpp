/*
 * Turns typed text into an optional integer, the 32-bit reader narrowing what the 64-bit one
 * accepts.
 */
#include "whole_number.h"

#include <limits>

std::optional<qint64> parse_whole_number(const QString& text) {
    bool ok = false;
    // Always the C locale, base 10: no group separators, no 0x prefix.
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<qint32> parse_whole_qint32(const QString& text) {
    const std::optional<qint64> value = parse_whole_number(text);
    // Checked before the cast, which would otherwise change the value: 2147483648 parses as 64
    // bits but gives nothing here.
    if (!value || *value < std::numeric_limits<qint32>::min() ||
        *value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(*value);
}
