// Measures the baud rate a UART emulator really delivers: writes a
// continuous stream to one port, reads the other, and times the bytes that
// arrive over a window. Optionally samples the CPU time of a process (the
// emulator) over the same window. Used by bench/emulator_pacing.sh.
//
// Usage: emulator_pacing_probe PORT_IN PORT_OUT BAUD SECONDS [PID]
// Prints: achieved_baud error_percent cpu_percent (cpu -1 without PID)

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto WARM_UP = std::chrono::seconds(1);
constexpr int BITS_PER_BYTE = 10; // 8N1

std::optional<speed_t> speed_constant(long baud) {
    switch (baud) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    default:
        return std::nullopt;
    }
}

int open_raw(const char* path, speed_t speed) {
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios settings{};
    if (fd < 0 || tcgetattr(fd, &settings) != 0) {
        std::perror(path);
        std::exit(1);
    }
    cfmakeraw(&settings);
    cfsetspeed(&settings, speed);
    tcsetattr(fd, TCSANOW, &settings);
    return fd;
}

// CPU time (user + system) of a process in seconds, from /proc.
double cpu_seconds(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    for (int i = 1; i <= 13 && stat >> field; ++i) {
    }
    long user = 0;
    long system = 0;
    stat >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void write_forever(int fd, const std::atomic<bool>& stop) {
    std::array<char, 4096> block{};
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 37);
    while (!stop.load()) {
        pollfd entry{fd, POLLOUT, 0};
        if (poll(&entry, 1, 100) > 0 && write(fd, block.data(), block.size()) < 0 &&
            errno != EAGAIN)
            return;
    }
}

struct Window {
    Clock::time_point first;
    Clock::time_point last;
    long long bytes = 0; // arrived after `first`, up to and including `last`
    double cpu_first = 0.0;
    double cpu_last = 0.0;
};

// Times the chunks that arrive on `fd` once the stream has settled, and
// the CPU time of `pid` (if not 0) over the same window.
Window time_arrivals(int fd, std::chrono::duration<double> length, long pid) {
    const auto cpu = [pid] { return pid ? cpu_seconds(pid) : 0.0; };
    const auto settled = Clock::now() + WARM_UP;
    std::optional<Window> window;
    std::array<char, 65536> buffer{};
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 5000) <= 0)
            break;
        const ssize_t count = read(fd, buffer.data(), buffer.size());
        const auto now = Clock::now();
        if (count <= 0)
            break;
        if (now < settled)
            continue;
        if (!window) {
            window = Window{now, now, 0, cpu(), 0.0};
            continue;
        }
        window->last = now;
        window->bytes += count;
        if (now - window->first >= length) {
            window->cpu_last = cpu();
            break;
        }
    }
    if (!window || window->bytes == 0) {
        std::fputs("no data arrived\n", stderr);
        std::exit(1);
    }
    return *window;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fputs("usage: emulator_pacing_probe PORT_IN PORT_OUT BAUD SECONDS [PID]\n", stderr);
        return 2;
    }
    const long baud = std::strtol(argv[3], nullptr, 10);
    const auto speed = speed_constant(baud);
    if (!speed) {
        std::fputs("unsupported baud rate\n", stderr);
        return 2;
    }
    const double seconds = std::strtod(argv[4], nullptr);
    const long pid = argc > 5 ? std::strtol(argv[5], nullptr, 10) : 0;

    const int in = open_raw(argv[1], *speed);
    const int out = open_raw(argv[2], *speed);
    std::atomic<bool> stop{false};
    std::thread writer(write_forever, in, std::cref(stop));

    const Window window = time_arrivals(out, std::chrono::duration<double>(seconds), pid);
    stop.store(true);
    writer.join();
    close(in);
    close(out);

    const std::chrono::duration<double> span = window.last - window.first;
    const double achieved = static_cast<double>(window.bytes) * BITS_PER_BYTE / span.count();
    const double cpu_percent = (window.cpu_last - window.cpu_first) / span.count() * 100.0;
    std::printf("%.1f %+.3f %.2f\n", achieved, (achieved - baud) / baud * 100.0,
                pid ? cpu_percent : -1.0);
    return 0;
}
