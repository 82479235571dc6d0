/*
 * Computes LoRa frame durations and the nominal bit rate from the radio parameters. Everything
 * rests on the symbol length in seconds, kept as a double and rounded to nanoseconds only in the
 * returned durations, so rounding doesn't build up over a frame's symbols.
 */
#include "lora_airtime.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double LOW_DATA_RATE_SYMBOL_LIMIT_S = 0.016;
constexpr double PREAMBLE_EXTRA_SYMBOLS = 4.25; // sync word and start-of-frame delimiter
constexpr int PAYLOAD_BASE_SYMBOLS = 8;

double symbol_seconds(const LoraParams& params) {
    return std::ldexp(1.0, params.spreading_factor) / params.bandwidth_hz;
}

// With the default parameters, 20 bytes give 168 / 36, rounded up to 5 blocks of 5 symbols, so 33
// with the base 8.
int payload_symbols(const LoraParams& params, int payload_bytes) {
    const int de = lora_low_data_rate_optimized(params) ? 1 : 0;
    const int ih = params.explicit_header ? 0 : 1;
    const int crc = params.crc_on ? 1 : 0;
    const int sf = params.spreading_factor;
    const int numerator = 8 * payload_bytes - 4 * sf + 28 + 16 * crc - 20 * ih;
    const int denominator = 4 * (sf - 2 * de);
    const int blocks = static_cast<int>(std::ceil(static_cast<double>(numerator) / denominator));
    // Short payloads at high spreading factors can make the numerator negative; the floor of 0
    // leaves the base symbols.
    return PAYLOAD_BASE_SYMBOLS + std::max(blocks * (params.coding_rate + 4), 0);
}

std::chrono::nanoseconds to_nanoseconds(double seconds) {
    return std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

} // namespace

std::chrono::nanoseconds lora_symbol_time(const LoraParams& params) {
    return to_nanoseconds(symbol_seconds(params));
}

bool lora_low_data_rate_optimized(const LoraParams& params) {
    return params.low_data_rate_optimize.value_or(symbol_seconds(params) >
                                                  LOW_DATA_RATE_SYMBOL_LIMIT_S);
}

std::chrono::nanoseconds lora_time_on_air(const LoraParams& params, int payload_bytes) {
    const double symbols =
        params.preamble_symbols + PREAMBLE_EXTRA_SYMBOLS + payload_symbols(params, payload_bytes);
    return to_nanoseconds(symbols * symbol_seconds(params));
}

double lora_nominal_bit_rate(const LoraParams& params) {
    return params.spreading_factor / symbol_seconds(params) * 4.0 / (4.0 + params.coding_rate);
}
