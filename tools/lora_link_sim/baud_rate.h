#pragma once

// The baud rate a program set on a terminal device, as an integer.

#include <optional>

namespace lora_sim {

// Reads the output speed of the terminal behind `fd`. On a pty master this
// is what the program on the slave side set. Absent when the fd isn't a
// terminal or the speed is B0 (hang up).
std::optional<int> read_baud_rate(int fd);

} // namespace lora_sim
