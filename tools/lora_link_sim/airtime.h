#pragma once

// LoRa time on air (Semtech SX127x/SX126x formula) for explicit-header frames.

#include "sim_time.h"

namespace lora_sim {

struct LoraParams {
    int spreading_factor = 9; // 6..12
    double bandwidth_hz = 125'000.0;
    int coding_rate = 1; // 1..4 for 4/5..4/8
    int preamble_symbols = 8;
    bool explicit_header = true;
    bool crc_on = true;
};

SimDuration symbol_time(const LoraParams& params);

// Modules switch on low-data-rate optimisation when a symbol lasts over 16 ms.
bool low_data_rate_optimised(const LoraParams& params);

SimDuration airtime(const LoraParams& params, int payload_bytes);

// Nominal LoRa bit rate: SF * BW / 2^SF * 4 / (4 + CR), in bits per second.
double nominal_bit_rate(const LoraParams& params);

} // namespace lora_sim
