#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Reads a whole number typed into a text field or given on the command line.
// Blanks around it and one leading sign are fine; anything else (a fraction, a
// thousands separator, a space inside) or a value beyond 64 bits is not a number.
std::optional<qint64> parse_whole_number(const QString& text);

// The same, for settings held in 32 bits: a larger value is not a number either.
std::optional<qint32> parse_whole_qint32(const QString& text);

// A setting read against the range it may take.
struct RangedNumber {
    enum class Problem { none, not_a_number, out_of_range };
    qint64 value = 0;
    Problem problem = Problem::none;

    bool ok() const { return problem == Problem::none; }
};

// Digits that don't fit 64 bits are out of range, not "not a number": the user
// typed a number, only too large a one.
RangedNumber read_whole_number_in(const QString& text, qint64 min, qint64 max);

// "{what} must be a number from {min} to {max}" (with the unit after max when given).
QString range_message(const QString& what, qint64 min, qint64 max, const QString& unit = {});
