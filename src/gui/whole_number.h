#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Reads a whole number typed into a text field. Blanks around it and one
// leading sign are fine; anything else (a fraction, a thousands separator, a
// space inside) or a value beyond 64 bits is not a number.
std::optional<qint64> parse_whole_number(const QString& text);

// The same, for settings held in 32 bits: a larger value is not a number either.
std::optional<qint32> parse_whole_qint32(const QString& text);
