#pragma once

// What the bench knows of the radio modules: their air settings (a named air
// data rate, or spreading factor, bandwidth, coding rate and preamble), or
// nothing at all, and the way a UART LoRa module buffers and frames what it is
// given. Time on air and everything the bench predicts from it start here;
// with unknown air settings the bench predicts nothing.

#include "lora_airtime.h"
#include "radio_region.h"

#include <QString>
#include <QStringView>

#include <chrono>
#include <optional>

// ---- What the bench accepts as a module's air settings ----
// What LoRa radios offer (SF 7..12 with an explicit header, the ten standard
// bandwidths, coding rate 4/5..4/8, a 16-bit preamble length), and one more
// bound: a frame of a full sub-packet may take at most MAX_FRAME_AIRTIME on the
// air. Even the slowest standard setting (SF12, 7.8 kHz, 4/8, preamble 8) takes
// about a minute; a preamble of thousands of symbols there takes hours, which no
// link is tested with.

inline constexpr int MIN_SPREADING_FACTOR = 7;
inline constexpr int MAX_SPREADING_FACTOR = 12;
inline constexpr double LORA_BANDWIDTHS_KHZ[] = {7.8,  10.4, 15.6, 20.8, 31.25,
                                                 41.7, 62.5, 125,  250,  500};
inline constexpr int MIN_CODING_RATE = 1; // 4/5
inline constexpr int MAX_CODING_RATE = 4; // 4/8
inline constexpr int MIN_PREAMBLE = 6;
inline constexpr int MAX_PREAMBLE = 65535;
inline constexpr std::chrono::seconds MAX_FRAME_AIRTIME{120};

struct ModuleModel;

// The longest preamble with which a frame of a full sub-packet takes at most
// MAX_FRAME_AIRTIME with these settings (their preamble aside), within
// MIN_PREAMBLE..MAX_PREAMBLE; below MIN_PREAMBLE when even the shortest is too long.
int longest_preamble(const LoraParams& params, const ModuleModel& module);

// What is wrong with custom air settings, in words that give the range; empty
// when the bench accepts them. The spreading factor, coding rate and preamble
// are checked against their ranges; the bandwidth must be a standard one.
QString air_settings_problem(const LoraParams& params, const ModuleModel& module);

struct AirSettings {
    std::optional<LoraParams> lora; // absent: unknown
    QString preset;                 // the air data rate's name ("2.4") when chosen by name
    // The band's rules the advice keeps to; set apart from the air settings
    // proper, so it stays as the user chose it when those change.
    RadioRegion region = RadioRegion::none();

    bool known() const { return lora.has_value(); }
    static AirSettings unknown() { return {}; }
    // Nothing for a name that is no preset.
    static std::optional<AirSettings> from_preset(QStringView name);
    static AirSettings custom(const LoraParams& params) { return {params, {}}; }

    // "2.4 kbit/s (SF11, BW 500 kHz, CR 4/5, preamble 8)", or "unknown".
    QString describe() const;
};

// A UART LoRa module in transparent mode: bytes from the UART wait in a buffer
// until a full sub-packet, or a pause of a few character times, cuts them into
// a radio frame; bytes that find the buffer full are dropped.
struct ModuleModel {
    int buffer_bytes = 512;
    int sub_packet_bytes = 58;
    double idle_chars = 3.0;
};

inline constexpr int UART_BITS_PER_BYTE = 10; // 8N1: start, 8 data, stop

// How long `bytes` take through a UART at `baud`.
std::chrono::nanoseconds uart_time(int bytes, int baud);

// Time on air of a message of `bytes`, cut into frames of at most a sub-packet.
std::chrono::nanoseconds message_time_on_air(const LoraParams& lora, const ModuleModel& module,
                                             int bytes);

// The longest frame packets of `packet_bytes` put on the air, rounded up to the
// millisecond: the silence between two deliveries can last that long, so a run
// must listen at least that long before it calls the link quiet. Nothing when
// the air settings are unknown.
std::optional<std::chrono::milliseconds>
longest_frame_airtime(const AirSettings& air, const ModuleModel& module, int packet_bytes);
