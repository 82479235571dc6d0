/*
 * Keeps a one-line progress bar on standard error from mixing with ordinary output. show_bar
 * redraws the line in place and remembers its length in _bar_length; report and error wipe it
 * before they print. Without a terminal the bar is off and progress_line writes whole lines
 * instead.
 */
#include "console.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdio>

#if defined(Q_OS_WIN)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr int BAR_CELLS = 24;

bool is_terminal(std::FILE* stream) {
#if defined(Q_OS_WIN)
    return ::_isatty(::_fileno(stream)) != 0;
#else
    return ::isatty(::fileno(stream)) != 0;
#endif
}

void write(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

// Rounds down, so the bar is full only from 1.0 on: 0.99 * 24 = 23.76 gives 23 cells. A negative
// fraction gives dots throughout.
QString bar_cells(double fraction) {
    if (fraction < 0.0)
        return QString(BAR_CELLS, QLatin1Char('.'));
    const int full = std::clamp(int(std::floor(fraction * BAR_CELLS)), 0, BAR_CELLS);
    return QString(full, QLatin1Char('#')) + QString(BAR_CELLS - full, QLatin1Char('-'));
}

} // namespace

// Tests standard error, where the bar goes, so piping standard output doesn't turn it off.
Console::Console() : _terminal(is_terminal(stderr)) {}

void Console::report(const QString& line) {
    clear_bar();
    write(_report_on_standard_error ? stderr : stdout, line + QLatin1Char('\n'));
}

void Console::error(const QString& line) {
    clear_bar();
    write(stderr, line + QLatin1Char('\n'));
}

void Console::show_bar(double fraction, const QString& text) {
    if (!_terminal)
        return;
    const QString line = QStringLiteral("[%1] %2").arg(bar_cells(fraction), text);
    // Padded over what the last bar left, since "\r" only moves the cursor.
    const QString padding(std::max(0, _bar_length - int(line.size())), QLatin1Char(' '));
    write(stderr, QLatin1Char('\r') + line + padding);
    // Leaves out the padding, which is blank on screen already: after 40 characters, a line of 30
    // gets 10 spaces and 30 is kept.
    _bar_length = int(line.size());
}

void Console::progress_line(const QString& line) {
    if (!_terminal)
        write(stderr, line + QLatin1Char('\n'));
}

void Console::clear_bar() {
    if (_bar_length == 0)
        return;
    write(stderr, QLatin1Char('\r') + QString(_bar_length, QLatin1Char(' ')) + QLatin1Char('\r'));
    _bar_length = 0;
}
