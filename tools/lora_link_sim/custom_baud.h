#pragma once

// Linux termios2 access, kept apart: <asm/termbits.h> clashes with <termios.h>.

#include <optional>

namespace lora_sim {

std::optional<int> read_custom_baud(int fd);

} // namespace lora_sim
