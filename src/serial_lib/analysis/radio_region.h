#pragma once

// The law on the air: how much of its time a radio may spend sending, and for
// how long one frame may last, in the band the modules use. The one table of
// these limits lives in radio_region.cpp with the regulations it comes from;
// the pacing advice, the airtime shown before a run and the command line's
// --region all read it.

#include <QString>
#include <QStringView>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

struct RadioRegion {
    QString id;          // "none", "EU868-g1", "US915": what --region takes
    QString description; // "EU868 g1 (868.0–868.6 MHz, 1 % duty cycle)"
    double low_mhz = 0.0;
    double high_mhz = 0.0;
    // Share of any hour the radio may send; absent: no duty-cycle limit.
    std::optional<double> duty_cycle;
    // The longest one frame may stay on one channel; absent: no dwell limit.
    std::optional<std::chrono::milliseconds> dwell_limit;
    // The dwell limit binds only on channels narrower than this (hopping
    // channels); wider ones fall under other rules.
    double dwell_below_bandwidth_hz = 0.0;
    QString source; // the regulation the limits come from

    bool limited() const { return duty_cycle.has_value() || dwell_limit.has_value(); }
    static RadioRegion none();
};

// None first, then EU868's sub-bands from the lowest frequency up, then US915.
const std::vector<RadioRegion>& radio_regions();

// Takes an id ("EU868-g3", case ignored) or EU868 with a frequency in MHz
// ("EU868@869.5": the sub-band holding it). Nothing for anything else,
// including an EU868 frequency outside every sub-band.
std::optional<RadioRegion> find_radio_region(QStringView text);

// The ids and forms find_radio_region takes, for help texts.
QString radio_region_choices();

// Whether the dwell limit applies to frames on a channel this wide.
bool dwell_applies(const RadioRegion& region, double bandwidth_hz);

// The shortest whole-millisecond interval at which packets of `time_on_air`
// each keep within the duty cycle for ever: time on air / duty cycle, as a
// radio that waits its off time after every frame does. 0 without a duty cycle.
std::chrono::milliseconds duty_cycle_interval(const RadioRegion& region,
                                              std::chrono::nanoseconds time_on_air);

// What a run will spend on the air, before it runs.
struct AirtimeUse {
    std::chrono::nanoseconds on_air{0};   // the whole run's frames
    std::chrono::nanoseconds duration{0}; // from the first send to the last frame's end
    double duty_cycle = 0.0;              // on_air / duration
    // Airtime in the run's busiest hour against what the region allows an hour;
    // absent without a duty-cycle limit.
    std::optional<double> hourly_budget_share;
    std::optional<std::chrono::nanoseconds> hourly_budget;
};

// `count` packets, each `time_on_air` on the air, one every `period`.
AirtimeUse airtime_use(const RadioRegion& region, std::int64_t count,
                       std::chrono::nanoseconds time_on_air, std::chrono::nanoseconds period);
// A run whose airtime and duration are known as totals (a sweep).
AirtimeUse airtime_use(const RadioRegion& region, std::chrono::nanoseconds on_air,
                       std::chrono::nanoseconds duration);

// "12.4 s on air in 37.8 s (33 % duty cycle); 34 % of the 36 s an hour EU868
// g1 allows". `what` says whose airtime ("This run", "This sweep").
QString airtime_use_text(const AirtimeUse& use, const RadioRegion& region, const QString& what);
