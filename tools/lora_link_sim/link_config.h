#pragma once

// Everything that shapes the emulated link; the same for both modules.

#include "channel.h"
#include "lora_airtime.h"
#include "signal_margin.h"
#include "signal_model.h"

#include <optional>

namespace lora_sim {

inline constexpr int DEFAULT_BUFFER_BYTES = 512;
inline constexpr int DEFAULT_SUB_PACKET_BYTES = 58;
inline constexpr double DEFAULT_IDLE_CHARS = 3.0;
inline constexpr int DEFAULT_BAUD = 9600;
inline constexpr int UART_BITS_PER_CHAR = 10; // 8N1: start, 8 data, stop

struct LinkConfig {
    std::optional<LoraParams> lora; // absent: frames cross the air instantly
    int buffer_bytes = DEFAULT_BUFFER_BYTES;
    int sub_packet_bytes = DEFAULT_SUB_PACKET_BYTES;
    double idle_chars = DEFAULT_IDLE_CHARS; // UART silence that ends a frame
    bool uart_pacing = true;                // bytes cross the UARTs at the ports' baud rates
    ChannelConfig channel;
    // Absent: frames carry no signal figures and the channel alone decides fates.
    std::optional<SignalConfig> signal;
    // Present: one byte in this encoding follows every frame put out on a UART.
    std::optional<RssiByteEncoding> rssi_byte;
};

struct PortState {
    bool open = false;
    int baud = DEFAULT_BAUD;
};

} // namespace lora_sim
