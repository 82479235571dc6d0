/*
 * Turns typed text into whole numbers and words the message that states a permitted range. The
 * 32-bit and ranged readers both build on parse_whole_number, so they accept the same spellings.
 */
#include "whole_number.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <limits>

std::optional<qint64> parse_whole_number(const QString& text) {
    bool ok = false;
    // Always the C locale, base 10: no group separators, no 0x prefix.
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<qint32> parse_whole_qint32(const QString& text) {
    const std::optional<qint64> value = parse_whole_number(text);
    // Checked before the cast, which would otherwise turn 2147483648 into -2147483648.
    if (!value || *value < std::numeric_limits<qint32>::min() ||
        *value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(*value);
}

RangedNumber read_whole_number_in(const QString& text, qint64 min, qint64 max) {
    if (const std::optional<qint64> value = parse_whole_number(text)) {
        if (*value < min || *value > max)
            return {*value, RangedNumber::Problem::out_of_range};
        return {*value, RangedNumber::Problem::none};
    }
    // Plain digits that failed to parse above can only have overflowed 64 bits, so
    // 9223372036854775808 is out of range while "12.5" is not a number. The value 0 returned in
    // both cases is a filler, not what was typed.
    static const QRegularExpression digits_only(QStringLiteral("^[+-]?[0-9]+$"));
    if (digits_only.match(text.trimmed()).hasMatch())
        return {0, RangedNumber::Problem::out_of_range};
    return {0, RangedNumber::Problem::not_a_number};
}

QString range_message(const QString& what, qint64 min, qint64 max, const QString& unit) {
    // The window's language; the command line installs no translator and reads it as written.
    QString text = QCoreApplication::translate("WholeNumber", "%1 must be a number from %2 to %3")
                       .arg(what)
                       .arg(min)
                       .arg(max);
    if (!unit.isEmpty())
        text += QLatin1Char(' ') + unit;
    return text;
}
