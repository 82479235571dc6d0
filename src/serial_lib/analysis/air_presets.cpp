#include "air_presets.h"

// Each preset is the SF/BW pair whose nominal bit rate (CR 4/5) comes
// closest to the module's advertised rate, keeping SF falling as BW rises.
const std::vector<AirRatePreset>& air_rate_presets() {
    static const std::vector<AirRatePreset> presets = {
        {QStringLiteral("0.3"), 12, 125.0}, // 293 bit/s
        {QStringLiteral("1.2"), 11, 250.0}, // 1074 bit/s
        {QStringLiteral("2.4"), 11, 500.0}, // 2148 bit/s
        {QStringLiteral("4.8"), 10, 500.0}, // 3906 bit/s
        {QStringLiteral("9.6"), 8, 500.0},  // 12500 bit/s
        {QStringLiteral("19.2"), 7, 500.0}, // 21875 bit/s
    };
    return presets;
}

std::optional<AirRatePreset> find_air_rate_preset(QStringView name) {
    if (name.endsWith(u'k', Qt::CaseInsensitive))
        name.chop(1);
    for (const auto& preset : air_rate_presets())
        if (preset.name == name)
            return preset;
    return std::nullopt;
}

LoraParams lora_params_for(const AirRatePreset& preset) {
    LoraParams params;
    params.spreading_factor = preset.spreading_factor;
    params.bandwidth_hz = preset.bandwidth_khz * 1000.0;
    return params;
}
