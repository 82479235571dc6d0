/*
 * Finds a terminal's output speed in two steps: the portable termios call with a table of standard
 * rates, then termios2 for speeds the table doesn't hold. Nothing is cached, so each call sees the
 * current setting.
 */
#include "baud_rate.h"

#include "custom_baud.h"

#include <termios.h>

#include <array>
#include <utility>

namespace lora_sim {

namespace {

std::optional<int> standard_baud(speed_t speed) {
    // On Linux the B constants are codes rather than rates, hence the lookup instead of a cast.
    static constexpr std::array<std::pair<speed_t, int>, 30> SPEEDS = {{
        {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
        {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
        {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
        {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
        {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
        {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
        {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
        {B3500000, 3500000}, {B4000000, 4000000},
    }};
    for (const auto& [constant, baud] : SPEEDS)
        if (constant == speed)
            return baud;
    // No match isn't a failure: it sends read_baud_rate on to termios2.
    return std::nullopt;
}

} // namespace

std::optional<int> read_baud_rate(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0)
        return std::nullopt;
    const speed_t speed = cfgetospeed(&settings);
    // B0 has no table entry, so it is caught here before it could pass for a custom rate.
    if (speed == B0)
        return std::nullopt;
    if (const auto baud = standard_baud(speed))
        return baud;
    // Rates without a B constant (set through BOTHER, as serial libraries do
    // for odd rates) are only visible through termios2.
    return read_custom_baud(fd);
}

} // namespace lora_sim
