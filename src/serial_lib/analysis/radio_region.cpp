/*
 * Keeps a table of radio regions with their limits, finds an entry from user text, and works out
 * what a transmission uses of those limits. The airtime functions take a region and durations, and
 * both `airtime_use` overloads end in the same calculation, whose result `airtime_use_text` turns
 * into a sentence. A region's duty cycle and dwell limit are optional, so each calculation first
 * checks that its limit exists.
 */
#include "radio_region.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cmath>

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

namespace {

// EU868: the non-specific short-range-device sub-bands of 863–870 MHz with
// their duty cycles, as ETSI EN 300 220-2 and CEPT ERC Recommendation 70-03
// (Annex 1) set them and as LoRa modules sold for Europe follow them (bands g,
// g1, g2, g3, g4). A radio without listen-before-talk may send at most this
// share of any hour in the sub-band.
const QString EU868_SOURCE = QStringLiteral("ETSI EN 300 220-2, ERC Recommendation 70-03 Annex 1");
// US915: a frequency-hopping radio in 902–928 MHz may occupy one channel at
// most 0.4 s at a time (47 CFR 15.247(a)(1)(i)); channels of 500 kHz and more
// fall under the digital-modulation rules of 15.247(a)(2) instead, without a
// dwell limit. No duty cycle applies.
const QString US915_SOURCE = QStringLiteral("FCC 47 CFR 15.247(a)(1)(i)");

// `duty` is a share, not a percentage: 0.01 is stored as it is and shown as 1 %.
RadioRegion eu868(const char* band, double low, double high, double duty) {
    RadioRegion region;
    region.id = QStringLiteral("EU868-%1").arg(QLatin1String(band));
    region.description = QStringLiteral("EU868 %1 (%2–%3 MHz, %4 % duty cycle)")
                             .arg(QLatin1String(band))
                             .arg(low, 0, 'g', 6)
                             .arg(high, 0, 'g', 6)
                             .arg(duty * 100.0, 0, 'g', 3);
    region.low_mhz = low;
    region.high_mhz = high;
    region.duty_cycle = duty;
    region.source = EU868_SOURCE;
    return region;
}

// Sets a dwell limit rather than a duty cycle. `dwell_applies` compares strictly, so a 125 kHz
// channel is bound by it and one of exactly 500 kHz is not.
RadioRegion us915() {
    RadioRegion region;
    region.id = QStringLiteral("US915");
    region.description = QStringLiteral("US915 (902–928 MHz, 400 ms dwell per channel)");
    region.low_mhz = 902.0;
    region.high_mhz = 928.0;
    region.dwell_limit = milliseconds(400);
    region.dwell_below_bandwidth_hz = 500'000.0;
    region.source = US915_SOURCE;
    return region;
}

// Drops decimals as the value grows, to keep about three digits: 9.50 s, 36.0 s, 3600 s. The range
// is chosen before rounding, so 9.996 prints as 10.00 s.
QString format_seconds(nanoseconds duration) {
    const double seconds = std::chrono::duration<double>(duration).count();
    if (seconds < 10.0)
        return QStringLiteral("%1 s").arg(seconds, 0, 'f', 2);
    if (seconds < 100.0)
        return QStringLiteral("%1 s").arg(seconds, 0, 'f', 1);
    return QStringLiteral("%1 s").arg(seconds, 0, 'f', 0);
}

QString format_percent(double share) {
    const double percent = share * 100.0;
    return QString::number(percent, 'f', percent < 10.0 ? 1 : 0);
}

} // namespace

RadioRegion RadioRegion::none() {
    RadioRegion region;
    region.id = QStringLiteral("none");
    region.description = QStringLiteral("no region");
    return region;
}

// Built once, on the first call, and kept until the program ends, so references to its entries
// stay valid.
const std::vector<RadioRegion>& radio_regions() {
    static const std::vector<RadioRegion> regions = {
        RadioRegion::none(),
        eu868("g", 863.0, 868.0, 0.01),
        eu868("g1", 868.0, 868.6, 0.01),
        eu868("g2", 868.7, 869.2, 0.001),
        eu868("g3", 869.4, 869.65, 0.10),
        eu868("g4", 869.7, 870.0, 0.01),
        us915(),
    };
    return regions;
}

std::optional<RadioRegion> find_radio_region(QStringView text) {
    const QStringView trimmed = text.trimmed();
    const qsizetype at = trimmed.indexOf(u'@');
    if (at >= 0) {
        if (trimmed.left(at).compare(u"EU868", Qt::CaseInsensitive) != 0)
            return std::nullopt;
        bool number = false;
        const double mhz = trimmed.mid(at + 1).toDouble(&number);
        if (!number)
            return std::nullopt;
        // The upper edge is excluded, so 868.0 belongs to g1 and not to g. A frequency in a gap
        // between sub-bands, such as 868.65, matches nothing.
        for (const RadioRegion& region : radio_regions())
            if (region.id.startsWith(QLatin1String("EU868")) && mhz >= region.low_mhz &&
                mhz < region.high_mhz)
                return region;
        return std::nullopt;
    }
    for (const RadioRegion& region : radio_regions())
        if (region.id.compare(trimmed, Qt::CaseInsensitive) == 0)
            return region;
    return std::nullopt;
}

// Built from the table, so a region added there shows up here too.
QString radio_region_choices() {
    QStringList ids;
    for (const RadioRegion& region : radio_regions())
        ids << region.id;
    return ids.join(QStringLiteral(", ")) + QStringLiteral(" or EU868@MHz");
}

bool dwell_applies(const RadioRegion& region, double bandwidth_hz) {
    return region.dwell_limit.has_value() && bandwidth_hz < region.dwell_below_bandwidth_hz;
}

// Gives the shortest time from one start of sending to the next that keeps the duty cycle: 50 ms
// on air at 1 % needs 5000 ms. Fractions round up, since rounding down would exceed the limit.
// Zero means the region sets no such interval.
milliseconds duty_cycle_interval(const RadioRegion& region, nanoseconds time_on_air) {
    if (!region.duty_cycle || *region.duty_cycle <= 0.0)
        return milliseconds{0};
    const double ms =
        std::chrono::duration<double, std::milli>(time_on_air).count() / *region.duty_cycle;
    // A hair of tolerance so that an exact quotient isn't pushed up by rounding.
    return milliseconds(static_cast<std::int64_t>(std::ceil(ms - 1e-9)));
}

AirtimeUse airtime_use(const RadioRegion& region, nanoseconds on_air, nanoseconds duration) {
    AirtimeUse use;
    use.on_air = on_air;
    // A run can't be shorter than its own airtime; raising it keeps the duty cycle at 1 or below.
    use.duration = std::max(duration, on_air);
    use.duty_cycle =
        use.duration.count() > 0 ? double(on_air.count()) / double(use.duration.count()) : 0.0;
    // At 1 % the hourly budget is 36 s. A two-hour run with 72 s on air counts 36 s per hour, a
    // share of 1.0, while a run of an hour or less counts its whole airtime. Without a duty cycle
    // both budget fields stay unset here.
    if (region.duty_cycle && *region.duty_cycle > 0.0) {
        constexpr nanoseconds HOUR = std::chrono::hours(1);
        // A run longer than an hour spreads its airtime evenly over its hours.
        const double in_busiest_hour =
            use.duration > HOUR
                ? double(on_air.count()) * double(HOUR.count()) / double(use.duration.count())
                : double(on_air.count());
        const double budget = double(HOUR.count()) * *region.duty_cycle;
        use.hourly_budget = nanoseconds(std::llround(budget));
        use.hourly_budget_share = in_busiest_hour / budget;
    }
    return use;
}

// The last packet adds only its airtime, not a full period: 10 packets of 50 ms sent every second
// give 0.5 s on air in 9.05 s.
AirtimeUse airtime_use(const RadioRegion& region, std::int64_t count, nanoseconds time_on_air,
                       nanoseconds period) {
    // Without this, a count of zero would make `count - 1` negative and shorten the duration below
    // zero.
    if (count <= 0)
        return airtime_use(region, nanoseconds{0}, nanoseconds{0});
    // Packets can't overlap, so a period shorter than the airtime means sending back to back.
    const nanoseconds gap = std::max(period, time_on_air);
    return airtime_use(region, time_on_air * count, gap * (count - 1) + time_on_air);
}

QString airtime_use_text(const AirtimeUse& use, const RadioRegion& region, const QString& what) {
    // Passing the strings in a single `arg` call keeps a %1 inside `what` from being taken for a
    // placeholder.
    QString text =
        QCoreApplication::translate("RadioRegion", "%1: %2 on air in %3 (%4 % duty cycle)")
            .arg(what, format_seconds(use.on_air), format_seconds(use.duration),
                 format_percent(use.duty_cycle));
    if (use.hourly_budget_share && use.hourly_budget) {
        text += QCoreApplication::translate("RadioRegion", "; %1 % of the %2 an hour %3 allows")
                    .arg(format_percent(*use.hourly_budget_share),
                         format_seconds(*use.hourly_budget), region.id);
        // Tests the unrounded share, so 1.004 warns although it prints as 100 %, and exactly 1.0
        // doesn't warn.
        if (*use.hourly_budget_share > 1.0)
            text += QCoreApplication::translate("RadioRegion", " ⚠️ over the limit (%1)")
                        .arg(region.source);
    }
    return text + QLatin1Char('.');
}
