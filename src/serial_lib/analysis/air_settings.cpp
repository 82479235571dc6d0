/*
 * Turns radio settings into text and airtimes, and judges whether they can be used. A preset name
 * becomes LoRa parameters; these and the module's sub-packet size give the time on air of a frame
 * or a whole message. The same frame time limits the preamble: longest_preamble searches for the
 * largest that stays within MAX_FRAME_AIRTIME, and air_settings_problem builds its last check and
 * its wording on that result. No state is kept between calls.
 */
#include "air_settings.h"

#include "air_presets.h"

#include <algorithm>
#include <cmath>
#include <iterator>

std::optional<AirSettings> AirSettings::from_preset(QStringView name) {
    const std::optional<AirRatePreset> preset = find_air_rate_preset(name);
    if (!preset)
        return std::nullopt;
    // Keeps the table's spelling of the name, so "2.4k" is stored as "2.4" and describe() reads
    // the same either way.
    return AirSettings{lora_params_for(*preset), preset->name};
}

QString AirSettings::describe() const {
    if (!lora)
        return QStringLiteral("unknown");
    // coding_rate holds only the part above 4, so 1 prints as 4/5; 31250 Hz prints as 31.25 kHz.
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
    return std::chrono::nanoseconds(
        std::llround(double(bytes) * UART_BITS_PER_BYTE * 1e9 / double(baud)));
}

std::optional<std::chrono::milliseconds>
longest_frame_airtime(const AirSettings& air, const ModuleModel& module, int packet_bytes) {
    if (!air.known())
        return std::nullopt;
    // A 200-byte packet with 58-byte sub-packets is timed as 58 bytes, a 20-byte one as 20; a
    // sub-packet size below 1 counts as 1.
    const int frame = std::min(packet_bytes, std::max(module.sub_packet_bytes, 1));
    return std::chrono::ceil<std::chrono::milliseconds>(lora_time_on_air(*air.lora, frame));
}

std::chrono::nanoseconds message_time_on_air(const LoraParams& lora, const ModuleModel& module,
                                             int bytes) {
    // At least 1, or the loop below would not count down to its end.
    const int frame = std::max(module.sub_packet_bytes, 1);
    std::chrono::nanoseconds total{0};
    for (int left = bytes; left > 0; left -= frame)
        total += lora_time_on_air(lora, std::min(left, frame));
    return total;
}

// Gives MIN_PREAMBLE - 1 when not even the shortest preamble fits, which the caller detects by
// comparing with MIN_PREAMBLE.
int longest_preamble(const LoraParams& params, const ModuleModel& module) {
    const int frame = std::max(module.sub_packet_bytes, 1);
    LoraParams probe = params;
    const auto fits = [&](int preamble) {
        probe.preamble_symbols = preamble;
        return lora_time_on_air(probe, frame) <= MAX_FRAME_AIRTIME;
    };
    if (!fits(MIN_PREAMBLE))
        return MIN_PREAMBLE - 1;
    // Time on air grows with the preamble: the largest that fits, by halving.
    int fitting = MIN_PREAMBLE;
    int too_long = MAX_PREAMBLE + 1;
    // fitting is known to fit, and too_long is over the limit or past MAX_PREAMBLE. From 8 and 16
    // the middle is 12: if it fits, the search goes on between 12 and 16, and it ends when the two
    // are neighbours.
    while (too_long - fitting > 1) {
        const int middle = fitting + (too_long - fitting) / 2;
        (fits(middle) ? fitting : too_long) = middle;
    }
    return fitting;
}

// An empty result means no problem was found. The first failing check decides the text, and
// spreading factor, bandwidth and coding rate come before the preamble, since its limit is
// computed from them.
QString air_settings_problem(const LoraParams& params, const ModuleModel& module) {
    if (params.spreading_factor < MIN_SPREADING_FACTOR ||
        params.spreading_factor > MAX_SPREADING_FACTOR)
        return QStringLiteral("the spreading factor must be %1..%2, not %3")
            .arg(MIN_SPREADING_FACTOR)
            .arg(MAX_SPREADING_FACTOR)
            .arg(params.spreading_factor);
    // Compared within 1 Hz, as the bandwidth is a floating-point number.
    const bool standard_bandwidth =
        std::any_of(std::begin(LORA_BANDWIDTHS_KHZ), std::end(LORA_BANDWIDTHS_KHZ),
                    [&](double khz) { return std::abs(khz * 1000.0 - params.bandwidth_hz) < 1.0; });
    if (!standard_bandwidth)
        return QStringLiteral("the bandwidth must be one of 7.8 10.4 15.6 20.8 31.25 41.7 62.5 "
                              "125 250 500 kHz, not %1 kHz")
            .arg(params.bandwidth_hz / 1000.0, 0, 'g', 6);
    if (params.coding_rate < MIN_CODING_RATE || params.coding_rate > MAX_CODING_RATE)
        return QStringLiteral("the coding rate must be 4/5..4/8, not 4/%1")
            .arg(params.coding_rate + 4);
    const int longest = longest_preamble(params, module);
    if (params.preamble_symbols < MIN_PREAMBLE || params.preamble_symbols > longest) {
        if (longest < MIN_PREAMBLE)
            return QStringLiteral("a %1-byte frame takes over %2 s on the air at SF%3 and %4 kHz "
                                  "with any preamble: choose a lower spreading factor or a "
                                  "higher bandwidth")
                .arg(module.sub_packet_bytes)
                .arg(MAX_FRAME_AIRTIME.count())
                .arg(params.spreading_factor)
                .arg(params.bandwidth_hz / 1000.0, 0, 'g', 6);
        QString problem = QStringLiteral("the preamble must be %1..%2 symbols at SF%3, %4 kHz "
                                         "and CR 4/%5, not %6")
                              .arg(MIN_PREAMBLE)
                              .arg(longest)
                              .arg(params.spreading_factor)
                              .arg(params.bandwidth_hz / 1000.0, 0, 'g', 6)
                              .arg(params.coding_rate + 4)
                              .arg(params.preamble_symbols);
        // The reason is added only when airtime, not MAX_PREAMBLE, set the upper limit.
        if (longest < MAX_PREAMBLE)
            problem += QStringLiteral(" (a longer one makes a %1-byte frame take over %2 s on "
                                      "the air)")
                           .arg(module.sub_packet_bytes)
                           .arg(MAX_FRAME_AIRTIME.count());
        return problem;
    }
    return {};
}
