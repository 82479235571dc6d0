/*
 * Builds a LoRa receiver's sensitivity by adding decibel terms, measures a link's median RSSI
 * against it, and converts between RSSI bytes and dBm by a linear scale.
 */
#include "signal_margin.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double THERMAL_NOISE_DBM_PER_HZ = -174.0;
constexpr double SF7_SNR_FLOOR_DB = -7.5;
constexpr double SNR_FLOOR_STEP_DB = 2.5;

} // namespace

double lora_snr_floor_db(int spreading_factor) {
    return SF7_SNR_FLOOR_DB - SNR_FLOOR_STEP_DB * (spreading_factor - 7);
}

double lora_noise_floor_dbm(double bandwidth_hz, double noise_figure_db) {
    return THERMAL_NOISE_DBM_PER_HZ + 10.0 * std::log10(bandwidth_hz) + noise_figure_db;
}

double lora_sensitivity_dbm(int spreading_factor, double bandwidth_hz, double noise_figure_db) {
    // SF9 at 125 kHz with a 6 dB noise figure: -174 + 51 + 6 = -117 dBm, and a floor of -12.5 dB
    // gives about -129.5 dBm.
    return lora_noise_floor_dbm(bandwidth_hz, noise_figure_db) +
           lora_snr_floor_db(spreading_factor);
}

std::optional<double> median_of(std::span<const double> values) {
    if (values.empty())
        return std::nullopt;
    // The span is read-only, so a copy is sorted.
    std::vector<double> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    const std::size_t middle = sorted.size() / 2;
    if (sorted.size() % 2 == 1)
        return sorted[middle];
    return (sorted[middle - 1] + sorted[middle]) / 2.0;
}

std::optional<double> link_margin_db(std::span<const double> rssi_dbm, double sensitivity_dbm) {
    const auto median = median_of(rssi_dbm);
    if (!median)
        return std::nullopt;
    return *median - sensitivity_dbm;
}

double rssi_byte_to_dbm(std::uint8_t byte, const RssiByteEncoding& encoding) {
    return encoding.offset_db + encoding.scale_db * byte;
}

std::uint8_t rssi_dbm_to_byte(double dbm, const RssiByteEncoding& encoding) {
    const double steps = std::round((dbm - encoding.offset_db) / encoding.scale_db);
    // Clamping must precede the cast, as converting an out-of-range double is undefined: 10 dBm in
    // the default encoding is step 266, held to 255.
    return static_cast<std::uint8_t>(std::clamp(steps, 0.0, 255.0));
}
