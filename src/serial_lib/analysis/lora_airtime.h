#pragma once

// LoRa time on air: how long a radio module keeps the channel busy with one
// frame (Semtech's SX127x/SX126x formula, SF 6..12). The bench's pacing
// advice and the link emulator both use this one.

#include <chrono>
#include <optional>

struct LoraParams {
    int spreading_factor = 9; // 6..12
    double bandwidth_hz = 125'000.0;
    int coding_rate = 1; // 1..4 for 4/5..4/8
    int preamble_symbols = 8;
    bool explicit_header = true;
    bool crc_on = true;
    // Low-data-rate optimisation; absent: on when a symbol lasts over 16 ms, as modules do.
    std::optional<bool> low_data_rate_optimize;
};

std::chrono::nanoseconds lora_symbol_time(const LoraParams& params);

bool lora_low_data_rate_optimized(const LoraParams& params);

// Preamble, header and `payload_bytes` of payload, rounded to the nanosecond.
std::chrono::nanoseconds lora_time_on_air(const LoraParams& params, int payload_bytes);

// SF * BW / 2^SF * 4 / (4 + CR), in bit/s: what the radio carries while it
// sends, before preambles, headers and pauses.
double lora_nominal_bit_rate(const LoraParams& params);
