#pragma once

// The air data rates UART LoRa modules offer by name; each maps to one
// spreading factor and bandwidth (coding rate 4/5, 8-symbol preamble).

#include "lora_airtime.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

struct AirRatePreset {
    QString name; // "2.4" means 2.4 kbit/s
    int spreading_factor;
    double bandwidth_khz;
};

inline const QString DEFAULT_AIR_RATE = QStringLiteral("2.4");

// From the slowest to the fastest: 0.3 1.2 2.4 4.8 9.6 19.2 kbit/s.
const std::vector<AirRatePreset>& air_rate_presets();

// Takes "2.4" and "2.4k".
std::optional<AirRatePreset> find_air_rate_preset(QStringView name);

LoraParams lora_params_for(const AirRatePreset& preset);
