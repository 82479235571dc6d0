#pragma once

// The received signal of each air frame: its RSSI (a mean and a spread, or
// a transmit power and a distance through a log-distance path-loss model),
// its SNR over the receiver's noise floor and, when the model drives the
// fates, the frame loss and bit errors that SNR brings near the spreading
// factor's demodulation floor. Its random draws come from a generator of its
// own, so the channel's draws for a seed are the same with or without it.

#include "lora_airtime.h"
#include "random_source.h"
#include "signal_margin.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace lora_sim {

// Reported when the RSSI byte is on without a signal model: a strong,
// steady signal that never costs a frame.
inline constexpr double DEFAULT_RSSI_DBM = -60.0;
inline constexpr double DEFAULT_TX_POWER_DBM = 22.0;
inline constexpr double DEFAULT_PATH_LOSS_EXPONENT = 2.7;
inline constexpr double DEFAULT_FREQUENCY_MHZ = 868.0;
// Loss chance = 1 / (1 + exp((SNR − floor) / width)): half the frames at the
// floor, 12 % two widths above it, 88 % two below.
inline constexpr double FRAME_LOSS_WIDTH_DB = 1.0;
// Of the frames that get through, this share at most carries bit errors,
// along a curve of the same shape centred this far above the floor.
inline constexpr double BIT_ERROR_SHARE = 0.1;
inline constexpr double BIT_ERROR_OFFSET_DB = 2.0;

struct PathLoss {
    double tx_power_dbm = DEFAULT_TX_POWER_DBM;
    double distance_m = 1.0;
    double exponent = DEFAULT_PATH_LOSS_EXPONENT;
    double frequency_mhz = DEFAULT_FREQUENCY_MHZ;
};

// Free-space loss over the first metre: 20·log10(4π · 1 m · f / c).
double reference_loss_db(double frequency_mhz);
// Reference loss + 10 · n · log10(d / 1 m).
double path_loss_db(const PathLoss& path);
double mean_rssi_dbm(const PathLoss& path);

struct SignalConfig {
    double mean_rssi_dbm = DEFAULT_RSSI_DBM;
    double spread_db = 0.0; // standard deviation of a Gaussian around the mean
    double noise_figure_db = DEFAULT_NOISE_FIGURE_DB;
    bool drives_fates = false; // frame loss and bit errors follow the SNR
};

double frame_loss_chance(double snr_db, double snr_floor_db);
double bit_error_chance(double snr_db, double snr_floor_db);

struct FrameSignal {
    double rssi_dbm = 0.0;         // as the module reports it: in its byte's steps and range
    std::optional<double> snr_db;  // absent without air settings (no bandwidth)
    bool lost = false;             // the signal alone would lose the frame
    std::vector<int> flipped_bits; // bit errors the signal alone would cause
};

class SignalModel {
public:
    // `lora` absent: no noise floor, so no SNR and no effect on fates.
    SignalModel(const SignalConfig& config, const std::optional<LoraParams>& lora,
                const RssiByteEncoding& steps, std::uint64_t seed);

    // Draws the RSSI and both chances for every frame, whatever its fate.
    FrameSignal next(int frame_bytes);

    std::optional<double> noise_floor_dbm() const { return _noise_floor_dbm; }

private:
    double _gaussian();

    SignalConfig _config;
    RssiByteEncoding _steps;
    std::optional<double> _noise_floor_dbm;
    std::optional<double> _snr_floor_db;
    RandomSource _random;
};

} // namespace lora_sim
