/*
 * Turns a command line into the settings of the link emulator in two passes, and renders the help
 * and the start-up banner. read_raw_options looks options up in tables of handlers, which check a
 * value on its own and store it in RawOptions. build_link_config then fills in defaults, rejects
 * options that contradict each other or would have no effect, and produces the LinkConfig. The
 * passes can't be merged, since a default such as the buffer size depends on a --profile that may
 * come last. Bad input surfaces as UsageError from either pass.
 */
#include "options.h"

#include "air_presets.h"
#include "sim_time.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>

namespace lora_sim {

namespace {

// 1048576 bytes, the 1 MiB that the help promises for the ideal profile. The figure is typed out
// in help_text(), so the two must change together.
constexpr int IDEAL_BUFFER_BYTES = 1 << 20;
// A LoRa header gives the payload length in one byte. The limit applies just to links with
// airtime; build_link_config lets an ideal link use larger sub-packets.
constexpr int MAX_LORA_PAYLOAD = 255;
// Upper bound for both --buffer and --sub-packet: 16777216 bytes, which fits easily in the int
// fields that hold them.
constexpr int MAX_BUFFER_BYTES = 16 << 20;
constexpr double DEFAULT_BURST_LEAVE = 0.25;
constexpr double DEFAULT_BURST_LOSS = 1.0;
// Exact values, while users type the usual rounded names such as 7.8 or 41.7. parse_bandwidth maps
// those names to these numbers, so airtime is worked out from the exact bandwidth.
constexpr double BANDWIDTHS_KHZ[] = {7.8125,  10.4167, 15.625, 20.8333, 31.25,
                                     41.6667, 62.5,    125.0,  250.0,   500.0};

// Everything as typed; defaults and the profile are applied afterwards, so
// options may come in any order.
struct RawOptions {
    // Needs no optional, as no later step asks whether the profile was typed. Its handler lets
    // through just "lora" and "ideal".
    std::string profile = "lora";
    // Kept as text because it is the key for the preset lookup, which is repeated in
    // build_lora_params.
    std::optional<std::string> air_rate;
    // An empty optional means "not given". The second pass needs that difference to choose a
    // default by profile and to complain about options that would have no effect.
    std::optional<int> sf, cr, preamble, buffer, sub_packet;
    std::optional<double> bw_khz, idle_chars, loss, corrupt;
    std::optional<double> burst_enter, burst_leave, burst_loss;
    std::optional<bool> uart_pacing;
    std::optional<double> rssi, rssi_spread, tx_power, distance, path_loss_exponent, frequency;
    std::optional<double> noise_figure, rssi_offset, rssi_scale;
    bool rssi_byte = false;
    std::optional<std::uint64_t> seed;
    // Index 0 is port A and index 1 is port B; the order is carried over unchanged into
    // link_paths.
    std::array<std::string, 2> links{DEFAULT_LINK_A, DEFAULT_LINK_B};
    std::optional<std::string> truth;
    LogLevel log_level = LogLevel::normal;
    bool help = false;
    bool exit_with_parent = false;
};

// Being noreturn lets parsers that return a value end with a call to this. A typical message:
// "invalid value '13' for --sf: expected an integer from 7 to 12".
[[noreturn]] void bad_value(const std::string& option, const std::string& value,
                            const std::string& expected) {
    throw UsageError("invalid value '" + value + "' for " + option + ": expected " + expected);
}

// Both bounds are inclusive. The number must fill the whole text: from_chars stops at the first
// character it can't use, so "12x" leaves `end` short of the text's end and is refused. Leading
// spaces and a leading plus sign are refused as well, and a number too large for the type comes
// back as an error rather than wrapping. The decimal point is a dot in every locale.
template <typename Number>
Number parse_number(const std::string& option, const std::string& text, Number min, Number max,
                    const std::string& expected) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < min ||
        value > max)
        bad_value(option, text, expected);
    return value;
}

// Builds the wording from the same bounds it checks, so the message can't drift away from the
// accepted range.
int parse_int(const std::string& option, const std::string& text, int min, int max) {
    return parse_number<int>(option, text, min, max,
                             "an integer from " + std::to_string(min) + " to " +
                                 std::to_string(max));
}

double parse_probability(const std::string& option, const std::string& text) {
    return parse_number<double>(option, text, 0.0, 1.0, "a probability from 0 to 1");
}

// Returns the exact bandwidth from the table, not the typed number.
double parse_bandwidth(const std::string& option, const std::string& text) {
    const double typed = parse_number<double>(option, text, 0.0, 1000.0, "a LoRa bandwidth in kHz");
    // One per cent of slack takes in the rounded names: 7.8 is 0.0125 away from 7.8125, within the
    // allowed 0.078. Neighbouring entries lie far more than that apart, so no input can match two
    // of them and the table's order doesn't matter.
    for (double bandwidth : BANDWIDTHS_KHZ)
        if (std::abs(typed - bandwidth) <= bandwidth * 0.01)
            return bandwidth;
    bad_value(option, text, "one of 7.8 10.4 15.6 20.8 31.25 41.7 62.5 125 250 500 (kHz)");
}

// Yields the number of the rate, 1 to 4, for both notations: "4/7" is read as 7 and becomes 3, the
// same as a plain "3". A bare "4" therefore means 4/8.
int parse_coding_rate(const std::string& option, const std::string& text) {
    const std::string expected = "1 to 4, or 4/5 to 4/8";
    if (!text.starts_with("4/"))
        return parse_number<int>(option, text, 1, 4, expected);
    // The inner parse sees just the part after the slash, so its error would quote "9" where the
    // user typed "4/9". Catching it and throwing again puts the full text in the message.
    try {
        return parse_number<int>(option, text.substr(2), 5, 8, expected) - 4;
    } catch (const UsageError&) {
        bad_value(option, text, expected);
    }
}

// The words are matched exactly, so "ON" or "true" is an error rather than a silent "off".
bool parse_switch(const std::string& option, const std::string& text) {
    if (text == "on" || text == "yes" || text == "1")
        return true;
    if (text == "off" || text == "no" || text == "0")
        return false;
    bad_value(option, text, "on or off");
}

using ValueHandler =
    std::function<void(RawOptions&, const std::string& option, const std::string&)>;
using FlagHandler = std::function<void(RawOptions&)>;

// Maps an option to the code that checks and stores its value. The map is built on the first call
// and shared afterwards. Handlers judge one value in isolation; rules that involve two options
// belong in the build functions, because the other option may not have been read yet. An option
// given twice keeps its last value, as each handler simply overwrites the field. A new option
// needs an entry here, a field in RawOptions and a place in the help.
const std::map<std::string, ValueHandler>& value_options() {
    static const std::map<std::string, ValueHandler> handlers = {
        {"--port-a", [](RawOptions& raw, auto&, auto& text) { raw.links[0] = text; }},
        {"--port-b", [](RawOptions& raw, auto&, auto& text) { raw.links[1] = text; }},
        {"--profile",
         [](RawOptions& raw, auto& option, auto& text) {
             // build_link_config compares with "ideal" alone and treats anything else as lora, so
             // a misspelt profile has to be stopped here.
             if (text != "lora" && text != "ideal")
                 bad_value(option, text, "lora or ideal");
             raw.profile = text;
         }},
        {"--air-rate",
         [](RawOptions& raw, auto& option, auto& text) {
             // The lookup serves as the check and its result is dropped. build_lora_params
             // dereferences a second lookup of the same text without testing it, and relies on
             // this line for that.
             if (!find_air_rate_preset(QString::fromStdString(text)))
                 bad_value(option, text, "one of 0.3 1.2 2.4 4.8 9.6 19.2 (kbit/s)");
             raw.air_rate = text;
         }},
        {"--sf", [](RawOptions& raw, auto& option,
                    auto& text) { raw.sf = parse_int(option, text, 7, 12); }},
        {"--bw", [](RawOptions& raw, auto& option,
                    auto& text) { raw.bw_khz = parse_bandwidth(option, text); }},
        {"--cr", [](RawOptions& raw, auto& option,
                    auto& text) { raw.cr = parse_coding_rate(option, text); }},
        {"--preamble", [](RawOptions& raw, auto& option,
                          auto& text) { raw.preamble = parse_int(option, text, 6, 65535); }},
        {"--buffer", [](RawOptions& raw, auto& option,
                        auto& text) { raw.buffer = parse_int(option, text, 1, MAX_BUFFER_BYTES); }},
        {"--sub-packet",
         [](RawOptions& raw, auto& option, auto& text) {
             // Just the general cap is checked here. Whether 255 bytes is the limit depends on the
             // profile, and the comparison with the buffer needs --buffer, so both wait for
             // build_link_config.
             raw.sub_packet = parse_int(option, text, 1, MAX_BUFFER_BYTES);
         }},
        {"--idle-chars",
         [](RawOptions& raw, auto& option, auto& text) {
             raw.idle_chars =
                 parse_number<double>(option, text, 0.5, 1000.0, "a number from 0.5 to 1000");
         }},
        {"--uart-pacing", [](RawOptions& raw, auto& option,
                             auto& text) { raw.uart_pacing = parse_switch(option, text); }},
        {"--loss", [](RawOptions& raw, auto& option,
                      auto& text) { raw.loss = parse_probability(option, text); }},
        {"--burst-enter", [](RawOptions& raw, auto& option,
                             auto& text) { raw.burst_enter = parse_probability(option, text); }},
        {"--burst-leave", [](RawOptions& raw, auto& option,
                             auto& text) { raw.burst_leave = parse_probability(option, text); }},
        {"--burst-loss", [](RawOptions& raw, auto& option,
                            auto& text) { raw.burst_loss = parse_probability(option, text); }},
        {"--corrupt", [](RawOptions& raw, auto& option,
                         auto& text) { raw.corrupt = parse_probability(option, text); }},
        {"--seed",
         [](RawOptions& raw, auto& option, auto& text) {
             // The bounds span the whole type, so they reject nothing themselves. A minus sign
             // fails because from_chars doesn't accept one for unsigned types, and a number above
             // UINT64_MAX fails as out of range.
             raw.seed =
                 parse_number<std::uint64_t>(option, text, 0, UINT64_MAX, "a non-negative integer");
         }},
        {"--truth", [](RawOptions& raw, auto&, auto& text) { raw.truth = text; }},
        {"--rssi",
         [](RawOptions& raw, auto& option, auto& text) {
             raw.rssi =
                 parse_number<double>(option, text, -200.0, 30.0, "an RSSI in dBm from -200 to 30");
         }},
        {"--rssi-spread",
         [](RawOptions& raw, auto& option, auto& text) {
             raw.rssi_spread =
                 parse_number<double>(option, text, 0.0, 50.0, "a number of dB from 0 to 50");
         }},
        {"--tx-power",
         [](RawOptions& raw, auto& option, auto& text) {
             raw.tx_power = parse_number<double>(option, text, -30.0, 40.0,
                                                 "a transmit power in dBm from -30 to 40");
         }},
        {"--distance",
         [](RawOptions& raw, auto& option, auto& text) {
             // The path loss takes the first metre as its reference, where the distance term
             // 10*N*log10(M) is 0. Below one metre the term would turn negative and count as a
             // gain.
             raw.distance = parse_number<double>(option, text, 1.0, 1e6,
                                                 "a distance in metres from 1 to 1000000");
         }},
        {"--path-loss-exponent",
         [](RawOptions& raw, auto& option, auto& text) {
             raw.path_loss_exponent =
                 parse_number<double>(option, text, 1.0, 8.0, "a number from 1 to 8");
         }},
        {"--frequency",
         [](RawOptions& raw, auto& option, auto& text) {
             raw.frequency = parse_number<double>(option, text, 100.0, 6000.0,
                                                  "a frequency in MHz from 100 to 6000");
         }},
        {"--noise-figure",
         [](RawOptions& raw, auto& option, auto& text) {
             raw.noise_figure =
                 parse_number<double>(option, text, 0.0, 30.0, "a number of dB from 0 to 30");
         }},
        {"--rssi-offset",
         [](RawOptions& raw, auto& option, auto& text) {
             raw.rssi_offset =
                 parse_number<double>(option, text, -1000.0, 1000.0, "a number of dB");
         }},
        {"--rssi-scale",
         [](RawOptions& raw, auto& option, auto& text) {
             raw.rssi_scale =
                 parse_number<double>(option, text, -10.0, 10.0, "a number of dB per step, not 0");
             // Zero lies inside the range but can't be used: with dBm = OFFSET + SCALE * byte, all
             // 256 byte values would stand for the same level.
             if (*raw.rssi_scale == 0.0)
                 bad_value(option, text, "a number of dB per step, not 0");
         }},
    };
    return handlers;
}

// Options that take no value. They live apart from value_options() so that the reader knows
// whether to consume the next argument. The verbose and quiet flags write the same field, so the
// later one on the command line wins.
const std::map<std::string, FlagHandler>& flag_options() {
    static const std::map<std::string, FlagHandler> handlers = {
        {"--help", [](RawOptions& raw) { raw.help = true; }},
        {"-h", [](RawOptions& raw) { raw.help = true; }},
        {"--verbose", [](RawOptions& raw) { raw.log_level = LogLevel::verbose; }},
        {"-v", [](RawOptions& raw) { raw.log_level = LogLevel::verbose; }},
        {"--quiet", [](RawOptions& raw) { raw.log_level = LogLevel::quiet; }},
        {"-q", [](RawOptions& raw) { raw.log_level = LogLevel::quiet; }},
        {"--exit-with-parent", [](RawOptions& raw) { raw.exit_with_parent = true; }},
        {"--rssi-byte", [](RawOptions& raw) { raw.rssi_byte = true; }},
    };
    return handlers;
}

// First pass: walks the arguments once, left to right, and throws at the first one it can't use.
// Both "--sf 9" and "--sf=9" are understood. There are no positional arguments, so a stray word is
// reported as an unknown option.
RawOptions read_raw_options(const std::vector<std::string>& arguments) {
    RawOptions raw;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> value;
        // Splits at the first equals sign, so "--truth=a=b" gives the value "a=b", and "--truth="
        // gives an empty value rather than a missing one. Short options aren't split: "-v=1" is
        // looked up whole and found to be unknown.
        if (const auto equals = name.find('=');
            name.starts_with("--") && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        // Flags are looked up after the split, so "--quiet=1" gets the message that it takes no
        // value instead of being called unknown.
        if (const auto flag = flag_options().find(name); flag != flag_options().end()) {
            if (value)
                throw UsageError(name + " takes no value");
            flag->second(raw);
            continue;
        }
        const auto handler = value_options().find(name);
        if (handler == value_options().end())
            throw UsageError("unknown option '" + name + "' (see --help)");
        // The next argument is taken as the value whatever it looks like. Refusing those with a
        // leading dash would break negative numbers such as "--rssi -90". The increment makes the
        // loop skip the consumed argument.
        if (!value) {
            if (i + 1 == arguments.size())
                throw UsageError(name + " needs a value");
            value = arguments[++i];
        }
        handler->second(raw, name, *value);
    }
    return raw;
}

// Stops the user from believing that a radio setting shapes an ideal link. Options that depend on
// another one, such as --tx-power or --rssi-spread, needn't be listed: build_signal refuses them
// once --rssi and --distance are ruled out. --rssi-byte stays allowed, as it works without a
// signal model.
void reject_lora_options_without_airtime(const RawOptions& raw) {
    const std::pair<const char*, bool> lora_options[] = {
        {"--air-rate", raw.air_rate.has_value()}, {"--sf", raw.sf.has_value()},
        {"--bw", raw.bw_khz.has_value()},         {"--cr", raw.cr.has_value()},
        {"--preamble", raw.preamble.has_value()}, {"--rssi", raw.rssi.has_value()},
        {"--distance", raw.distance.has_value()}, {"--noise-figure", raw.noise_figure.has_value()},
    };
    for (const auto& [name, given] : lora_options)
        if (given)
            throw UsageError(std::string(name) +
                             " has no effect with --profile ideal (no airtime)");
}

// Starts from the preset and then lets single options replace parts of it. By the help's table,
// "--air-rate 2.4 --sf 9" keeps the preset's 500 kHz and changes SF11 to SF9. Doing the overrides
// first would lose them.
LoraParams build_lora_params(const RawOptions& raw) {
    LoraParams params = lora_params_for(*find_air_rate_preset(
        raw.air_rate ? QString::fromStdString(*raw.air_rate) : DEFAULT_AIR_RATE));
    if (raw.sf)
        params.spreading_factor = *raw.sf;
    // Typed in kHz but stored in Hz: 62.5 becomes 62500.
    if (raw.bw_khz)
        params.bandwidth_hz = *raw.bw_khz * 1000.0;
    params.coding_rate = raw.cr.value_or(params.coding_rate);
    params.preamble_symbols = raw.preamble.value_or(params.preamble_symbols);
    return params;
}

// Loss, corruption and seed apply to both profiles, so an ideal link can still be made lossy on
// request.
ChannelConfig build_channel(const RawOptions& raw) {
    ChannelConfig channel;
    channel.loss = raw.loss.value_or(0.0);
    channel.corruption = raw.corrupt.value_or(0.0);
    // The argument of value_or is evaluated even when a seed was given; the drawn number is then
    // dropped. The chosen seed is kept in the config so that the banner can print it and a run can
    // be repeated.
    channel.seed = raw.seed.value_or(std::random_device{}());
    // Burst loss exists in the config just when the bad state can be entered. "--burst-enter 0.1"
    // alone gives enter 0.1, leave 0.25, loss 1. "--burst-enter 0" leaves it unset, and adding
    // --burst-leave to that is an error, because the value would never be used.
    if (raw.burst_enter.value_or(0.0) > 0.0)
        channel.burst = BurstLoss{*raw.burst_enter, raw.burst_leave.value_or(DEFAULT_BURST_LEAVE),
                                  raw.burst_loss.value_or(DEFAULT_BURST_LOSS)};
    else if (raw.burst_leave || raw.burst_loss)
        throw UsageError("--burst-leave and --burst-loss need --burst-enter above 0");
    return channel;
}

// Complains when an option was given without the one it depends on. An option that wasn't given
// passes whatever the condition is, so calls can be listed without guards.
void reject_unless(bool condition, const char* option, bool given, const char* needs) {
    if (given && !condition)
        throw UsageError(std::string(option) + " needs " + needs);
}

// The model is on with --rssi or --distance; --rssi-byte alone reports a
// steady default signal (no model, so no effect on fates).
std::optional<SignalConfig> build_signal(const RawOptions& raw) {
    // Both would set mean_rssi_dbm, and preferring one would silently ignore the other.
    if (raw.rssi && raw.distance)
        throw UsageError("--rssi and --distance are two ways to set the signal: give one");
    const char* path_options = "--distance";
    // These three describe the path from sender to receiver and feed the path loss alone. With
    // --rssi the level is already known, so they are refused there too.
    reject_unless(raw.distance.has_value(), "--tx-power", raw.tx_power.has_value(), path_options);
    reject_unless(raw.distance.has_value(), "--path-loss-exponent",
                  raw.path_loss_exponent.has_value(), path_options);
    reject_unless(raw.distance.has_value(), "--frequency", raw.frequency.has_value(), path_options);
    const bool model = raw.rssi || raw.distance;
    reject_unless(model, "--rssi-spread", raw.rssi_spread.has_value(), "--rssi or --distance");
    reject_unless(model, "--noise-figure", raw.noise_figure.has_value(), "--rssi or --distance");
    // Must come after the checks above; returning earlier would let a lone --rssi-spread pass
    // without a word.
    if (!model)
        return std::nullopt;
    SignalConfig signal;
    // Marks a signal the user asked for, as opposed to the default one reported with --rssi-byte
    // alone.
    signal.drives_fates = true;
    if (raw.rssi) {
        signal.mean_rssi_dbm = *raw.rssi;
    } else {
        PathLoss path;
        path.tx_power_dbm = raw.tx_power.value_or(DEFAULT_TX_POWER_DBM);
        path.distance_m = *raw.distance;
        path.exponent = raw.path_loss_exponent.value_or(DEFAULT_PATH_LOSS_EXPONENT);
        path.frequency_mhz = raw.frequency.value_or(DEFAULT_FREQUENCY_MHZ);
        // Reduces the path to one mean level, so the rest of the program needn't know which option
        // set it. By the formula in the help, 22 dBm over 1000 m with exponent 2.7 at 868 MHz
        // gives 22 - 31.2 - 81 = -90.2 dBm.
        signal.mean_rssi_dbm = mean_rssi_dbm(path);
    }
    signal.spread_db = raw.rssi_spread.value_or(0.0);
    signal.noise_figure_db = raw.noise_figure.value_or(DEFAULT_NOISE_FIGURE_DB);
    return signal;
}

// An empty result means no byte is sent after a frame. The dependency checks come first so that a
// lone --rssi-offset is reported rather than ignored.
std::optional<RssiByteEncoding> build_rssi_byte(const RawOptions& raw) {
    reject_unless(raw.rssi_byte, "--rssi-offset", raw.rssi_offset.has_value(), "--rssi-byte");
    reject_unless(raw.rssi_byte, "--rssi-scale", raw.rssi_scale.has_value(), "--rssi-byte");
    if (!raw.rssi_byte)
        return std::nullopt;
    RssiByteEncoding encoding;
    // The fallback is the value the struct already holds, so the default encoding is defined in
    // one place, with the type.
    encoding.offset_db = raw.rssi_offset.value_or(encoding.offset_db);
    encoding.scale_db = raw.rssi_scale.value_or(encoding.scale_db);
    return encoding;
}

// Second pass: all options are known here, so defaults can follow the profile and options can be
// checked against each other. Whether config.lora is set is what later code goes by to tell a link
// with airtime from an ideal one.
LinkConfig build_link_config(const RawOptions& raw) {
    const bool ideal = raw.profile == "ideal";
    LinkConfig config;
    if (ideal)
        reject_lora_options_without_airtime(raw);
    else
        config.lora = build_lora_params(raw);
    // A typed --buffer wins over either profile's default, in keeping with the help's promise that
    // options override the profile.
    config.buffer_bytes = raw.buffer.value_or(ideal ? IDEAL_BUFFER_BYTES : DEFAULT_BUFFER_BYTES);
    config.sub_packet_bytes = raw.sub_packet.value_or(DEFAULT_SUB_PACKET_BYTES);
    // This and the next check look at the values in force, defaults included. With the help's
    // default of 58, "--buffer 40" alone is refused, and the user has to lower --sub-packet as
    // well. A sub-packet above the buffer could never fill up.
    if (config.lora && config.sub_packet_bytes > MAX_LORA_PAYLOAD)
        throw UsageError("--sub-packet: a LoRa frame holds at most 255 bytes");
    if (config.sub_packet_bytes > config.buffer_bytes)
        throw UsageError("--sub-packet can't be larger than --buffer");
    config.idle_chars = raw.idle_chars.value_or(DEFAULT_IDLE_CHARS);
    // The default follows the profile: on for lora, off for ideal.
    config.uart_pacing = raw.uart_pacing.value_or(!ideal);
    config.channel = build_channel(raw);
    config.signal = build_signal(raw);
    config.rssi_byte = build_rssi_byte(raw);
    return config;
}

} // namespace

// Help is acted on after the whole line has been read, so an unknown option next to --help still
// throws. The checks across options are skipped in that case, and the settings in the result keep
// their defaults.
CommandLine parse_command_line(const std::vector<std::string>& arguments) {
    const RawOptions raw = read_raw_options(arguments);
    CommandLine command_line;
    command_line.show_help = raw.help;
    if (raw.help)
        return command_line;
    // The default paths take part in this check, so giving port A the default path of port B fails
    // too. An empty path can come from "--port-a=".
    if (raw.links[0].empty() || raw.links[1].empty() || raw.links[0] == raw.links[1])
        throw UsageError("--port-a and --port-b need two different paths");
    command_line.settings.link = build_link_config(raw);
    command_line.settings.link_paths = raw.links;
    command_line.settings.truth_path = raw.truth;
    command_line.settings.log_level = raw.log_level;
    // The arguments as typed are kept beside the settings derived from them.
    command_line.settings.arguments = arguments;
    command_line.exit_with_parent = raw.exit_with_parent;
    // build_channel fills in a seed either way, so the config alone can't tell a chosen seed from
    // a random one.
    command_line.seed_given = raw.seed.has_value();
    return command_line;
}

} // namespace lora_sim

namespace lora_sim {

// The defaults in square brackets are plain text and don't follow the constants: changing
// DEFAULT_BURST_LEAVE, for instance, means editing the 0.25 here. The raw string ends at the first
// closing parenthesis followed by a double quote, so the text can't contain that pair.
std::string help_text() {
    return R"(Usage: lora-link-sim [options]

Emulates a pair of UART LoRa modules in transparent mode between two virtual
serial ports, so the bench runs without hardware. Bytes written to one port
come out of the other after crossing the UARTs at the baud rates the bench
set, the modules' transmit buffers, and a shared half-duplex LoRa channel.
Runs until SIGINT or SIGTERM, then prints a summary and removes its symlinks
and their info files.

Ports:
  --port-a PATH        symlink to port A's pty                [/tmp/lora-a]
  --port-b PATH        symlink to port B's pty                [/tmp/lora-b]
                       Output is delivered from the moment a port is opened;
                       what falls due while it is closed is discarded, and
                       what a program left unread when it closed the port is
                       dropped, so the next one to open it starts clean.
                       PATH.json beside each link says, while it runs, which
                       program, version, seed, air settings and options make
                       the link (the bench's reports quote it).

Unplugging a port (as a USB serial adapter is unplugged):
  kill -USR1 PID       port A vanishes: its pty goes away (a program that has
                       it open sees a hang-up: reads end, writes fail with
                       EIO) and its symlink is removed; what falls due to it
                       meanwhile is discarded. The next SIGUSR1 plugs it back
                       in: a fresh pty behind the same symlink.
  kill -USR2 PID       the same for port B

Profiles:
  --profile NAME       lora   two UART LoRa modules (the options below)  [lora]
                       ideal  a plain lossless wire for byte-carrying tests:
                              no airtime, no loss, 1 MiB buffers, no UART
                              pacing (the pty's reader sets the pace)
                       Options given along with a profile override it.

LoRa radio (profile lora):
  --air-rate KBPS      air data rate preset; coding rate 4/5     [2.4]
                         0.3  = SF12 BW125    1.2  = SF11 BW250
                         2.4  = SF11 BW500    4.8  = SF10 BW500
                         9.6  = SF8  BW500    19.2 = SF7  BW500
  --sf N               spreading factor 7..12            [from --air-rate]
  --bw KHZ             bandwidth: 7.8 10.4 15.6 20.8 31.25 41.7 62.5 125
                       250 500                           [from --air-rate]
  --cr N               coding rate 1..4 = 4/5..4/8 (4/6 etc. also taken) [1]
  --preamble N         preamble symbols                             [8]
                       Frames use an explicit header and CRC; low data rate
                       optimisation is on when a symbol lasts over 16 ms.

Modules:
  --buffer BYTES       transmit buffer of each module; bytes that don't fit
                       are dropped and reported as overflow   [512; ideal 1 MiB]
  --sub-packet BYTES   largest frame: a full sub-packet goes on air at once
                       (at most 255 with airtime)                    [58]
  --idle-chars N       a frame also ends when no byte has come for N
                       character times                                [3]
  --uart-pacing on|off bytes cross each UART at 10 bits per byte at the
                       baud rate set on that port       [on; ideal: off]

Channel (both directions share it, one frame on the air at a time):
  --loss P             probability that a frame is lost                [0]
  --burst-enter P      turn on Gilbert-Elliott burst loss: chance per frame
                       to enter the bad state                  [0 = off]
  --burst-leave P      chance per frame to leave the bad state      [0.25]
  --burst-loss P       loss probability in the bad state; --loss then
                       applies in the good state                       [1]
  --corrupt P          probability that a frame arrives with bit errors
                       (real modules drop frames failing their CRC)    [0]
  --seed N             seed of the channel's random draws; a run with the
                       same seed and traffic has the same fates   [random,
                       printed at start]

Signal (profile lora; off unless --rssi or --distance is given):
  --rssi DBM           mean RSSI of every frame                       [off]
  --distance M         or: the RSSI from a log-distance path loss, TX power
                       minus 20*log10(4*pi*f/c) (free space over the first
                       metre: 31.2 dB at 868 MHz) minus 10*N*log10(M) [off]
  --tx-power DBM       transmit power, with --distance                 [22]
  --path-loss-exponent N  2 in free space, 2.7 to 3.5 in the open with
                       obstacles, 4 and more indoors or in a city     [2.7]
  --frequency MHZ      carrier frequency, with --distance             [868]
  --rssi-spread DB     standard deviation of a Gaussian around the mean
                       RSSI, drawn anew for each frame                  [0]
  --noise-figure DB    the receiver's noise figure; the noise floor is
                       -174 + 10*log10(BW) + NF dBm, SNR = RSSI - floor [6]
                       With the model on, a frame is lost with chance
                       1/(1 + exp(SNR - S)) where S is the SF's floor
                       (-7.5 dB at SF7, 2.5 dB lower per step, -20 at SF12),
                       and one that arrives carries bit errors with chance
                       0.1/(1 + exp(SNR - S - 2)). Its draws come from the
                       seed but leave the channel's own draws unchanged.

RSSI byte (what many modules can be set to do):
  --rssi-byte          put one byte out after every frame delivered to a
                       port (per frame as the module cuts the stream, not
                       per packet); its value is the frame's RSSI, -60 dBm
                       without a signal model                         [off]
  --rssi-offset DB     the byte's encoding: dBm = OFFSET + SCALE * byte
  --rssi-scale DB      [-256 and 1: -(256 - byte)]; offset 0, scale -0.5
                       give -byte/2.
                       The RSSI is reported in the encoding's steps,
                       held to what the byte can say.

Output:
  --truth FILE         ground truth, one JSON line per air frame:
                       {"time": s, "direction": "A->B", "offset": byte offset
                       in that direction's stream, "length", "airtime_ms",
                       "fate": delivered|lost|corrupted (+ "flipped_bits",
                       bit p = byte p/8, mask 1<<(p%8))}, and one line per
                       overflow (bytes dropped at the sender) and per
                       discard (delivered bytes nobody had the port open
                       for, or due to a port that had vanished)     [none]
                       With a signal model or the RSSI byte, air frames
                       also carry "rssi_dbm", "snr_db" (not without
                       airtime) and, when a byte followed, "rssi_byte".
  -v, --verbose        log every frame on stderr
  -q, --quiet          log nothing but errors and the summary
  --exit-with-parent   end (like SIGTERM) when the parent process dies
  -h, --help           show this help

Exit status: 0 after a signal, 2 on a bad command line, 1 on other errors.
)";
}

// Builds the text from the finished config, so it shows the values in force rather than the
// options typed. Each part is formatted into one reused buffer and appended at once, before the
// next snprintf overwrites it. A part longer than the buffer would be cut short, not overrun it.
std::string describe(const LinkConfig& config) {
    char line[256];
    std::string text;
    if (config.lora) {
        const LoraParams& lora = *config.lora;
        // The coding rate is stored as 1 to 4, so adding 4 prints 1 as "CR4/5". The airtime is
        // that of a full sub-packet, the longest frame this link sends.
        std::snprintf(
            line, sizeof line,
            "air: SF%d BW%g kHz CR4/%d preamble %d, %.0f bit/s, %.1f ms per %d-byte frame\n",
            lora.spreading_factor, lora.bandwidth_hz / 1000.0, lora.coding_rate + 4,
            lora.preamble_symbols, lora_nominal_bit_rate(lora),
            to_milliseconds(lora_time_on_air(lora, config.sub_packet_bytes)),
            config.sub_packet_bytes);
        text += line;
    } else {
        text += "air: instant\n";
    }
    std::snprintf(line, sizeof line,
                  "modules: buffer %d bytes, sub-packet %d bytes, idle cut after %g chars, "
                  "UART pacing %s\n",
                  config.buffer_bytes, config.sub_packet_bytes, config.idle_chars,
                  config.uart_pacing ? "on" : "off");
    text += line;
    const ChannelConfig& channel = config.channel;
    // The cast makes the seed match %llu on platforms where std::uint64_t is unsigned long. The
    // line is left open here, because the burst figures may follow before the newline.
    std::snprintf(line, sizeof line, "channel: loss %g, corrupt %g, seed %llu", channel.loss,
                  channel.corruption, static_cast<unsigned long long>(channel.seed));
    text += line;
    if (channel.burst) {
        std::snprintf(line, sizeof line, ", bursts: enter %g leave %g loss %g",
                      channel.burst->enter, channel.burst->leave, channel.burst->loss);
        text += line;
    }
    text += "\n";
    // With --rssi-byte alone there is no signal config, yet a level is still reported. The
    // defaults of SignalConfig stand in for it; the help gives that level as -60 dBm.
    if (config.signal || config.rssi_byte) {
        const SignalConfig signal = config.signal.value_or(SignalConfig{});
        std::snprintf(line, sizeof line, "signal: RSSI %.1f dBm, spread %g dB",
                      signal.mean_rssi_dbm, signal.spread_db);
        text += line;
        // The noise floor needs a bandwidth, which an ideal link with --rssi-byte doesn't have. By
        // the help's formula, 500 kHz and a noise figure of 6 dB give -174 + 57 + 6 = -111 dBm.
        if (config.lora) {
            std::snprintf(line, sizeof line, ", noise floor %.1f dBm, sensitivity %.1f dBm",
                          lora_noise_floor_dbm(config.lora->bandwidth_hz, signal.noise_figure_db),
                          lora_sensitivity_dbm(config.lora->spreading_factor,
                                               config.lora->bandwidth_hz, signal.noise_figure_db));
            text += line;
        }
        text += signal.drives_fates ? ", losses follow the SNR" : ", no losses from it";
        if (config.rssi_byte) {
            std::snprintf(line, sizeof line, "; RSSI byte after each frame: dBm = %g + %g * byte",
                          config.rssi_byte->offset_db, config.rssi_byte->scale_db);
            text += line;
        }
        text += "\n";
    }
    return text;
}

} // namespace lora_sim
