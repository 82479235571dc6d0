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

struct PacingAdvice {
    std::chrono::nanoseconds time_on_air{0}; // of one packet
    std::chrono::nanoseconds uart_time{0};   // of one packet through the TX UART
    // The smallest whole-millisecond interval at which the air keeps up for ever.
    std::chrono::milliseconds sustained_interval{0};
    // The smallest one at which this many packets all fit, the buffer absorbing the rest.
    std::chrono::milliseconds run_interval{0};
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

PacingAdvice advise_pacing(const LoraParams& lora, const ModuleModel& module,
                           const PacingQuestion& run);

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
