#pragma once

// What the bench knows of the radio modules: their air settings (a named air
// data rate, or spreading factor, bandwidth, coding rate and preamble), or
// nothing at all, and the way a UART LoRa module buffers and frames what it is
// given. Time on air and everything the bench predicts from it start here;
// with unknown air settings the bench predicts nothing.

#include "lora_airtime.h"

#include <QString>
#include <QStringView>

#include <chrono>
#include <optional>

struct AirSettings {
    std::optional<LoraParams> lora; // absent: unknown
    QString preset;                 // the air data rate's name ("2.4") when chosen by name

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
