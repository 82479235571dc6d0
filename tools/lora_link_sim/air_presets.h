#pragma once

// Named air data rates as UART LoRa modules offer them; each maps to one
// spreading factor and bandwidth (coding rate 4/5, 8-symbol preamble).

#include "airtime.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lora_sim {

struct AirRatePreset {
    std::string name; // "2.4" means 2.4 kbit/s
    int spreading_factor;
    double bandwidth_khz;
};

inline constexpr std::string_view DEFAULT_AIR_RATE = "2.4";

const std::vector<AirRatePreset>& air_rate_presets();

// Accepts "2.4" and "2.4k".
std::optional<AirRatePreset> find_air_rate_preset(std::string_view name);

LoraParams lora_params_for(const AirRatePreset& preset);

} // namespace lora_sim
