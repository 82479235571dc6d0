/*
 * Computes how long a LoRa frame occupies the air. Everything scales from the symbol duration,
 * 2^SF / bandwidth: it decides low-data-rate optimisation, which changes the payload symbol count,
 * and it turns symbols into time.
 */
#include "airtime.h"

#include <algorithm>
#include <cmath>

namespace lora_sim {

namespace {

constexpr double LOW_DATA_RATE_SYMBOL_LIMIT_S = 0.016;
constexpr double PREAMBLE_EXTRA_SYMBOLS = 4.25; // sync word and start-of-frame delimiter
constexpr int PAYLOAD_BASE_SYMBOLS = 8;

double symbol_seconds(const LoraParams& params) {
    return std::ldexp(1.0, params.spreading_factor) / params.bandwidth_hz;
}

int payload_symbols(const LoraParams& params, int payload_bytes) {
    const int de = low_data_rate_optimised(params) ? 1 : 0;
    const int ih = params.explicit_header ? 0 : 1;
    const int crc = params.crc_on ? 1 : 0;
    const int sf = params.spreading_factor;
    // SF9 at 125 kHz, 4/5, explicit header, CRC, 58 bytes: 472 / 36 rounds up to 14 blocks, so 8 +
    // 14 * 5 = 78 symbols.
    const int numerator = 8 * payload_bytes - 4 * sf + 28 + 16 * crc - 20 * ih;
    const int denominator = 4 * (sf - 2 * de);
    // Divides as double because integer division would drop the partly filled last block before
    // ceil sees it.
    const int blocks = static_cast<int>(std::ceil(static_cast<double>(numerator) / denominator));
    // A tiny payload at a high SF can make the block count negative; the base symbols are still
    // sent.
    return PAYLOAD_BASE_SYMBOLS + std::max(blocks * (params.coding_rate + 4), 0);
}

} // namespace

SimDuration symbol_time(const LoraParams& params) {
    return from_seconds(symbol_seconds(params));
}

bool low_data_rate_optimised(const LoraParams& params) {
    return symbol_seconds(params) > LOW_DATA_RATE_SYMBOL_LIMIT_S;
}

SimDuration airtime(const LoraParams& params, int payload_bytes) {
    const double t_sym = symbol_seconds(params);
    const double preamble = (params.preamble_symbols + PREAMBLE_EXTRA_SYMBOLS) * t_sym;
    const double payload = payload_symbols(params, payload_bytes) * t_sym;
    return from_seconds(preamble + payload);
}

double nominal_bit_rate(const LoraParams& params) {
    return params.spreading_factor / symbol_seconds(params) * 4.0 / (4.0 + params.coding_rate);
}

} // namespace lora_sim
