/*
 * Asks the kernel for the speed as a plain number, which needs no B constant.
 */
#include "custom_baud.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace lora_sim {

std::optional<int> read_custom_baud(int fd) {
    termios2 settings{};
    if (ioctl(fd, TCGETS2, &settings) != 0 || settings.c_ospeed == 0)
        return std::nullopt;
    return static_cast<int>(settings.c_ospeed);
}

} // namespace lora_sim
