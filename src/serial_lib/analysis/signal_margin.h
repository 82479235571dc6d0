#pragma once

// How strong a LoRa signal must be to be received, and how far a link is
// above that: the receiver's sensitivity from its air settings, the link
// margin from the RSSI of the packets it received, and the RSSI byte many
// UART modules append to each message they deliver.

#include <cstdint>
#include <optional>
#include <span>

// A typical receiver front end (SX127x/SX126x modules); datasheet
// sensitivities match −174 + 10·log10(BW) + 6 dB + the SNR floor.
inline constexpr double DEFAULT_NOISE_FIGURE_DB = 6.0;

// The lowest SNR at which the demodulator still decodes a frame: −7.5 dB at
// SF7, 2.5 dB lower per spreading factor step, −20 dB at SF12 (−5 dB at SF6).
double lora_snr_floor_db(int spreading_factor);

// Thermal noise in the receiver's bandwidth plus its noise figure:
// −174 dBm/Hz + 10·log10(BW) + NF.
double lora_noise_floor_dbm(double bandwidth_hz, double noise_figure_db = DEFAULT_NOISE_FIGURE_DB);

// The weakest signal the receiver decodes: noise floor + SNR floor.
double lora_sensitivity_dbm(int spreading_factor, double bandwidth_hz,
                            double noise_figure_db = DEFAULT_NOISE_FIGURE_DB);

// The middle value (the mean of the two middle ones for an even count);
// absent for no values.
std::optional<double> median_of(std::span<const double> values);

// Median RSSI − sensitivity: how many dB the signal may still weaken before
// the link fails. Absent when no RSSI was received.
std::optional<double> link_margin_db(std::span<const double> rssi_dbm, double sensitivity_dbm);

// How a module's RSSI byte maps to dBm: dBm = offset + scale · byte. The
// common one is −(256 − byte) (offset −256, scale 1); SX126x-style reports
// are −byte / 2 (offset 0, scale −0.5).
struct RssiByteEncoding {
    double offset_db = -256.0;
    double scale_db = 1.0; // dB per step; not 0
};

double rssi_byte_to_dbm(std::uint8_t byte, const RssiByteEncoding& encoding = {});

// The byte a module would send for `dbm`: the nearest step, held to 0..255.
std::uint8_t rssi_dbm_to_byte(double dbm, const RssiByteEncoding& encoding = {});
