#include "signal_model.h"

#include "channel.h"

#include <cmath>
#include <numbers>

namespace lora_sim {

namespace {

constexpr double SPEED_OF_LIGHT_M_PER_S = 299'792'458.0;
// Keeps the signal's draws apart from the channel's for the same seed.
constexpr std::uint64_t SIGNAL_SEED_SALT = 0x9E3779B97F4A7C15ull;

double logistic_below(double snr_db, double centre_db) {
    return 1.0 / (1.0 + std::exp((snr_db - centre_db) / FRAME_LOSS_WIDTH_DB));
}

} // namespace

double reference_loss_db(double frequency_mhz) {
    const double wavelength_m = SPEED_OF_LIGHT_M_PER_S / (frequency_mhz * 1e6);
    return 20.0 * std::log10(4.0 * std::numbers::pi / wavelength_m);
}

double path_loss_db(const PathLoss& path) {
    return reference_loss_db(path.frequency_mhz) +
           10.0 * path.exponent * std::log10(path.distance_m);
}

double mean_rssi_dbm(const PathLoss& path) {
    return path.tx_power_dbm - path_loss_db(path);
}

double frame_loss_chance(double snr_db, double snr_floor_db) {
    return logistic_below(snr_db, snr_floor_db);
}

double bit_error_chance(double snr_db, double snr_floor_db) {
    return BIT_ERROR_SHARE * logistic_below(snr_db, snr_floor_db + BIT_ERROR_OFFSET_DB);
}

SignalModel::SignalModel(const SignalConfig& config, const std::optional<LoraParams>& lora,
                         const RssiByteEncoding& steps, std::uint64_t seed)
    : _config(config), _steps(steps), _random(seed ^ SIGNAL_SEED_SALT) {
    if (lora) {
        _noise_floor_dbm = lora_noise_floor_dbm(lora->bandwidth_hz, config.noise_figure_db);
        _snr_floor_db = lora_snr_floor_db(lora->spreading_factor);
    }
}

// Box-Muller on the source's own uniform draws: <random>'s normal
// distribution differs between standard libraries, and seeds must not.
double SignalModel::_gaussian() {
    const double u1 = 1.0 - _random.uniform(); // (0, 1]
    const double u2 = _random.uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

FrameSignal SignalModel::next(int frame_bytes) {
    FrameSignal signal;
    const double drawn = _config.mean_rssi_dbm + _config.spread_db * _gaussian();
    // A module measures in whole steps of its byte and reports no more than
    // the byte can say; the SNR, and so the fate, follows the signal itself.
    const double measured =
        _steps.offset_db +
        _steps.scale_db * std::round((drawn - _steps.offset_db) / _steps.scale_db);
    signal.rssi_dbm = rssi_byte_to_dbm(rssi_dbm_to_byte(measured, _steps), _steps);
    const double loss_draw = _random.uniform();
    const double error_draw = _random.uniform();
    if (!_noise_floor_dbm)
        return signal;
    const double snr = measured - *_noise_floor_dbm;
    signal.snr_db = snr;
    if (!_config.drives_fates)
        return signal;
    signal.lost = loss_draw < frame_loss_chance(snr, *_snr_floor_db);
    if (!signal.lost && frame_bytes > 0 && error_draw < bit_error_chance(snr, *_snr_floor_db))
        signal.flipped_bits = draw_bit_errors(_random, frame_bytes);
    return signal;
}

} // namespace lora_sim
