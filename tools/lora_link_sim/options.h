#pragma once

// The command line of lora-link-sim.

#include "emulator_settings.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace lora_sim {

// A bad command line; the message says what is wrong in words for the user.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CommandLine {
    EmulatorSettings settings;
    bool show_help = false;
    bool exit_with_parent = false;
    bool seed_given = false;
};

// `arguments` excludes the program name. Throws UsageError.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

std::string help_text();

// One line per setting that shapes the link, for the start-up banner.
std::string describe(const LinkConfig& config);

} // namespace lora_sim
