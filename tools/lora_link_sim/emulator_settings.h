#pragma once

// What the program needs besides the link model: where the ports appear,
// where the ground truth goes, how much it says on stderr.

#include "link_config.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace lora_sim {

enum class LogLevel { quiet, normal, verbose };

inline constexpr const char* DEFAULT_LINK_A = "/tmp/lora-a";
inline constexpr const char* DEFAULT_LINK_B = "/tmp/lora-b";

struct EmulatorSettings {
    LinkConfig link;
    std::array<std::string, 2> link_paths{DEFAULT_LINK_A, DEFAULT_LINK_B};
    std::optional<std::string> truth_path;
    LogLevel log_level = LogLevel::normal;
    // The command line it was started with, for the info file beside each link.
    std::vector<std::string> arguments;
};

} // namespace lora_sim
