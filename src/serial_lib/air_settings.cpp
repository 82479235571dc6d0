/*
 * Turns radio settings into a description and into transmission times: a preset name is looked up
 * and becomes LoRa parameters, and from these and the module's sub-packet size come frame and
 * message times on air. Unknown settings travel as an empty optional and yield no frame airtime.
 * Nothing here keeps state between calls.
 */
#include "air_settings.h"

#include "air_presets.h"

#include <cmath>

std::optional<AirSettings> AirSettings::from_preset(QStringView name) {
    const std::optional<AirRatePreset> preset = find_air_rate_preset(name);
    if (!preset)
        return std::nullopt;
    return AirSettings{lora_params_for(*preset), preset->name};
}

QString AirSettings::describe() const {
    if (!lora)
        return QStringLiteral("unknown");
    const QString parameters = QStringLiteral("SF%1, BW %2 kHz, CR 4/%3, preamble %4")
                                   .arg(lora->spreading_factor)
                                   .arg(lora->bandwidth_hz / 1000.0, 0, 'g', 6)
                                   .arg(lora->coding_rate + 4)
                                   .arg(lora->preamble_symbols);
    if (preset.isEmpty())
        return parameters;
    return QStringLiteral("%1 kbit/s (%2)").arg(preset, parameters);
}

std::chrono::nanoseconds uart_time(int bytes, int baud) {
    if (baud <= 0)
        return {};
    // 58 bytes at 9600 baud are 580 bits, 60416667 ns after rounding; doubles keep the product
    // from overflowing an int.
    return std::chrono::nanoseconds(
        std::llround(double(bytes) * UART_BITS_PER_BYTE * 1e9 / double(baud)));
}

std::optional<std::chrono::milliseconds>
longest_frame_airtime(const AirSettings& air, const ModuleModel& module, int packet_bytes) {
    if (!air.known())
        return std::nullopt;
    const int frame = std::min(packet_bytes, std::max(module.sub_packet_bytes, 1));
    return std::chrono::ceil<std::chrono::milliseconds>(lora_time_on_air(*air.lora, frame));
}

std::chrono::nanoseconds message_time_on_air(const LoraParams& lora, const ModuleModel& module,
                                             int bytes) {
    const int frame = std::max(module.sub_packet_bytes, 1);
    std::chrono::nanoseconds total{0};
    // 130 bytes in 58-byte sub-packets sum frames of 58, 58 and 14; zero bytes give zero time.
    for (int left = bytes; left > 0; left -= frame)
        total += lora_time_on_air(lora, std::min(left, frame));
    return total;
}
