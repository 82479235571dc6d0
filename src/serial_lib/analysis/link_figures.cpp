/*
 * Gathers loss-period and delay-variation figures packet by packet and words them as short texts.
 * One counter takes each packet's fate in sequence order and keeps the ended periods apart from
 * the one under way; the other compares each delay with the one added just before it. Reading
 * either counter leaves its state unchanged, so figures can be taken in the middle of a run.
 */
#include "link_figures.h"

#include <QCoreApplication>

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

double to_ms(std::int64_t ns) {
    return double(ns) / 1e6;
}

// Lengths below 1 count as 1, as a bit width of 0 would give class -1, outside the lengths array.
// 5000 has bit width 13, hence 12, which is capped to class 11.
int length_class(std::int64_t length) {
    // 1 -> 0, 2..3 -> 1, 4..7 -> 2, …
    const int log2 = std::bit_width(std::uint64_t(std::max<std::int64_t>(length, 1))) - 1;
    return std::min(log2, LOSS_LENGTH_CLASSES - 1);
}

// 9.876 gives "9.88" and 12.34 gives "12.3". The choice is made before rounding, so 9.996 reads
// "10.00".
QString ms_text(double ms) {
    return QString::number(ms, 'f', std::abs(ms) < 10.0 ? 2 : 1);
}

QString signed_ms_text(double ms) {
    return (ms > 0.0 ? QStringLiteral("+") : QString()) + ms_text(ms);
}

} // namespace

QString loss_length_class_name(int length_class) {
    const std::int64_t low = std::int64_t{1} << length_class;
    if (length_class == 0)
        return QStringLiteral("1");
    if (length_class >= LOSS_LENGTH_CLASSES - 1)
        return QStringLiteral("%1+").arg(low);
    return QStringLiteral("%1-%2").arg(low).arg(2 * low - 1);
}

void LossPeriodCounter::add(std::int64_t index, bool lost) {
    if (!lost) {
        _close_period();
        return;
    }
    // Only the packet that opens a period gets a distance, and the first period has none to
    // measure from. With 3, 4 and 7 lost, 7 adds a distance of 3.
    if (_current == 0 && _last_lost >= 0) {
        const std::int64_t distance = index - _last_lost;
        _distance_sum += distance;
        ++_closed.distances;
        // The first distance replaces the initial 0, which would otherwise win every minimum.
        _closed.shortest_distance =
            _closed.distances == 1 ? distance : std::min(_closed.shortest_distance, distance);
        _closed.longest_distance = std::max(_closed.longest_distance, distance);
        _closed.mean_distance = double(_distance_sum) / double(_closed.distances);
    }
    ++_current;
    _last_lost = index;
}

void LossPeriodCounter::_close_period() {
    if (_current == 0)
        return;
    _closed = with_period(_closed, _current);
    _current = 0;
}

// A period ending a run that is still going (or that ended in a loss) counts as
// it stands.
LossPeriods LossPeriodCounter::periods() const {
    // The open period's distance went into _closed when it began, so only its length is still to
    // be added.
    return _current > 0 ? with_period(_closed, _current) : _closed;
}

// Works on its own copy, so that periods() can count an unfinished period without closing it.
LossPeriods LossPeriodCounter::with_period(LossPeriods periods, std::int64_t length) {
    ++periods.periods;
    periods.lost += length;
    periods.shortest = periods.periods == 1 ? length : std::min(periods.shortest, length);
    periods.longest = std::max(periods.longest, length);
    ++periods.lengths[std::size_t(length_class(length))];
    return periods;
}

void DelayVariationCounter::add(std::int64_t index, std::chrono::nanoseconds delay) {
    // Packets either side of a gap or out of order make no pair. Starting at -2 keeps index 0 from
    // pairing with a packet that never was.
    if (index == _last_index + 1) {
        const std::int64_t change = (delay - _last_delay).count();
        // The first change sets both ends: if every change were positive, a minimum starting at 0
        // would be wrong.
        _min_ns = _pairs == 0 ? change : std::min(_min_ns, change);
        _max_ns = _pairs == 0 ? change : std::max(_max_ns, change);
        ++_pairs;
        _abs_sum_ns += double(std::llabs(change));
        _abs_changes.add(std::chrono::nanoseconds(std::llabs(change)));
    }
    // Done even when no pair was made, so that the next packet can pair with this one.
    _last_index = index;
    _last_delay = delay;
}

std::optional<DelayVariation>
DelayVariationCounter::variation(const LatencyHistogram& delays) const {
    const std::optional<LatencySummary> summary = delays.summary();
    if (!summary)
        return std::nullopt;
    DelayVariation variation;
    // Clamped so that a quantile estimated below the minimum can't give a negative spread.
    variation.pdv_ms = std::max(delays.quantile_ms(0.999) - summary->min_ms, 0.0);
    variation.ipdv_pairs = _pairs;
    // Delays of 10, 14 and 11 ms in sequence give changes of +4 and -3, so a mean size of 3.5 ms.
    // Without pairs the fields stay 0 and the text leaves IPDV out.
    if (_pairs > 0) {
        variation.ipdv_min_ms = to_ms(_min_ns);
        variation.ipdv_max_ms = to_ms(_max_ns);
        variation.ipdv_mean_abs_ms = _abs_sum_ns / double(_pairs) / 1e6;
        variation.ipdv_p99_abs_ms = _abs_changes.quantile_ms(0.99);
    }
    return variation;
}

QString loss_periods_text(const LossPeriods& periods) {
    if (periods.periods == 0)
        return QCoreApplication::translate("LinkFigures", "No loss periods.");
    QString text =
        periods.periods == 1
            ? QCoreApplication::translate("LinkFigures", "1 loss period")
            : QCoreApplication::translate("LinkFigures", "%1 loss periods").arg(periods.periods);
    text += QCoreApplication::translate("LinkFigures", " of %1–%2 packets (mean %3)")
                .arg(periods.shortest)
                .arg(periods.longest)
                .arg(periods.mean_length(), 0, 'f', 1);
    if (periods.distances > 0)
        text += QCoreApplication::translate("LinkFigures", ", %1–%2 packets apart (mean %3)")
                    .arg(periods.shortest_distance)
                    .arg(periods.longest_distance)
                    .arg(periods.mean_distance, 0, 'f', 1);
    return text + QLatin1Char('.');
}

QString delay_variation_text(const DelayVariation& variation) {
    QString text =
        QCoreApplication::translate("LinkFigures", "Delay variation: PDV %1 ms (p99.9 − min)")
            .arg(ms_text(variation.pdv_ms));
    if (variation.ipdv_pairs > 0)
        text +=
            QCoreApplication::translate("LinkFigures",
                                        "; IPDV %1 … %2 ms, mean |IPDV| %3 ms, p99 |IPDV| %4 ms")
                .arg(signed_ms_text(variation.ipdv_min_ms), signed_ms_text(variation.ipdv_max_ms),
                     ms_text(variation.ipdv_mean_abs_ms), ms_text(variation.ipdv_p99_abs_ms));
    return text + QLatin1Char('.');
}
