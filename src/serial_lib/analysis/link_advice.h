#pragma once

// What the bench can say about pacing from the modules' air settings: how long
// one packet takes on the air, the smallest interval the air carries for a run
// of any length, the smallest one a run of a given length gets away with
// because the module's buffer absorbs the excess, where the buffer would
// overflow at the interval chosen, and what a finished run's losses point at.

#include "air_settings.h"
#include "baud_rate.h"
#include "latency_histogram.h"
#include "loss_pattern.h"
#include "packet_ledger.h"
#include "packet_timeline.h"
#include "radio_region.h"
#include "rssi_frames.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

// A run about to be made: packets of one size, one every `interval` from the start
// of one to the start of the next (or back to back when the UART needs longer).
struct PacingQuestion {
    int packet_bytes = 4; // a whole packet on the wire, framing included
    std::int64_t count = 50;
    std::chrono::milliseconds interval{100};
    int baud = DEFAULT_BAUD; // of the TX device: its UART paces the packets too
};

// What sets the smallest interval the advice gives.
enum class PacingLimit {
    air,        // the time on air: the module's buffer would fill
    duty_cycle, // the region's duty cycle
};

struct PacingAdvice {
    std::chrono::nanoseconds time_on_air{0}; // of one packet
    std::chrono::nanoseconds uart_time{0};   // of one packet through the TX UART
    // The smallest whole-millisecond interval at which the air keeps up for ever
    // and the region's duty cycle is kept: the larger of the two below.
    std::chrono::milliseconds sustained_interval{0};
    std::chrono::milliseconds air_interval{0};    // what the air alone needs
    std::chrono::milliseconds region_interval{0}; // what the duty cycle alone needs; 0 without
    PacingLimit binding = PacingLimit::air;       // which of the two sets sustained_interval
    // The smallest one at which this many packets all fit, the buffer absorbing
    // the rest, and, when the run's airtime is over the region's hourly budget,
    // the duty cycle is kept.
    std::chrono::milliseconds run_interval{0};
    PacingLimit run_binding = PacingLimit::air;
    // The longest frame the packets make, and whether it is over the region's
    // dwell limit: no interval helps then, only shorter frames.
    std::chrono::nanoseconds longest_frame{0};
    bool dwell_exceeded = false;
    // The run's airtime at the interval asked.
    AirtimeUse airtime;
    RadioRegion region = RadioRegion::none();
    // At the chosen interval: the first packet the module's buffer would drop.
    std::optional<std::int64_t> first_overflow;
    // Bytes a second the air carries in packets of this size sent back to back.
    double air_bytes_per_second = 0.0;
};

// The first packet (counting from 0) that finds the module's buffer full, or
// nothing when the whole run fits.
std::optional<std::int64_t> predict_first_overflow(const LoraParams& lora,
                                                   const ModuleModel& module,
                                                   const PacingQuestion& run);

// The same, found by following the module packet by packet (up to 20 million
// packets): what predict_first_overflow's shortcuts are checked against.
std::optional<std::int64_t> simulate_first_overflow(const LoraParams& lora,
                                                    const ModuleModel& module,
                                                    const PacingQuestion& run);

// The advice keeps to `region`'s duty cycle and flags frames over its dwell limit.
PacingAdvice advise_pacing(const LoraParams& lora, const ModuleModel& module,
                           const PacingQuestion& run,
                           const RadioRegion& region = RadioRegion::none());

// "the air" or "the 1 % duty cycle of EU868-g1 (ETSI EN 300 220-2, …)".
QString pacing_limit_text(const PacingAdvice& advice, PacingLimit limit);
// The dwell warning alone, empty when every frame is within the limit.
QString dwell_warning(const PacingAdvice& advice);

// Plain words for the Packet Test and File Transfer tabs and the command line.
// `what` names one packet: "4-byte packet", "32-byte chunk (40 bytes framed)".
// With unknown air settings it says only how to get advice.
QString pacing_advice_text(const AirSettings& air, const std::optional<PacingAdvice>& advice,
                           const PacingQuestion& run, const QString& what);
// The advice's warning alone, empty when the interval is safe for this run.
QString pacing_warning(const PacingAdvice& advice, const PacingQuestion& run);

// Goodput a finished run achieved against what the air could have carried.
struct Goodput {
    double achieved_bytes_per_second = 0.0;
    std::optional<double> possible_bytes_per_second; // needs the air settings
};
QString goodput_text(const Goodput& goodput);

// The run's fates as the loss diagnosis reads them.
FateRecord fate_record_of(const PacketTimeline& timeline, const LossRuns& runs);

// The likely cause of a finished packet test's losses, from the pattern of its
// fates and, when the air settings are known, from what the buffer model
// predicts for the run's settings.
LossDiagnosis explain_losses(const FateRecord& fates, const AirSettings& air,
                             const ModuleModel& module, const PacingQuestion& run);

// Below this margin at the losses, the signal is the likely cause: the
// demodulator starts losing frames a few dB above its floor.
inline constexpr double WEAK_SIGNAL_MARGIN_DB = 5.0;
// From this margin up the signal is strong: losses have another cause.
inline constexpr double STRONG_SIGNAL_MARGIN_DB = 10.0;

// The RSSI near the run's failures: for every timeline bin with a lost or
// damaged packet, the mean RSSI of the nearest bins with RSSI before and after
// it (itself included), weighted by its failures; the run's median when no
// bin has RSSI. Absent without RSSI.
std::optional<double> rssi_at_losses(const PacketTimeline& timeline, const SignalSummary& signal);

// The diagnosis weighed against the signal (needs the sensitivity): losses at
// an RSSI less than WEAK_SIGNAL_MARGIN_DB above the sensitivity point at a weak
// signal; at a strong signal the pattern's cause stands, and the explanation
// says the signal is not it (the sending rate or interference is).
LossDiagnosis weigh_signal(LossDiagnosis diagnosis, const PacketTimeline& timeline,
                           const SignalSummary& signal);
