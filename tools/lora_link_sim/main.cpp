// lora-link-sim: two virtual serial ports joined by an emulated pair of UART
// LoRa modules; see --help.

#include "link_emulator.h"
#include "options.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <initializer_list>

using namespace lora_sim;

namespace {

constexpr int EXIT_USAGE = 2;

LinkEmulator* running_emulator = nullptr;

void on_stop_signal(int) {
    if (running_emulator)
        running_emulator->request_stop();
}

// SIGUSR1 unplugs port A, or plugs it back in; SIGUSR2 does it for port B.
void on_vanish_signal(int signal_number) {
    if (running_emulator)
        running_emulator->toggle_port_present(signal_number == SIGUSR1 ? Side::a : Side::b);
}

void install_handler(void (*handler)(int), std::initializer_list<int> signal_numbers) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal_number : signal_numbers)
        sigaction(signal_number, &action, nullptr);
}

// The kernel sends SIGTERM when the parent dies; if it died before the
// request took effect, we were already adopted and leave at once.
void follow_parent(pid_t parent, LinkEmulator& emulator) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        emulator.request_stop();
}

void print_banner(const CommandLine& command_line, const LinkEmulator& emulator) {
    for (Side side : {Side::a, Side::b})
        std::printf("port %s: %s -> %s\n", side_name(side).data(),
                    emulator.port(side).link_path().c_str(),
                    emulator.port(side).slave_path().c_str());
    std::printf("%s", describe(command_line.settings.link).c_str());
    if (!command_line.seed_given)
        std::printf("repeat this run with --seed %llu\n",
                    static_cast<unsigned long long>(command_line.settings.link.channel.seed));
    if (command_line.settings.truth_path)
        std::printf("ground truth: %s\n", command_line.settings.truth_path->c_str());
    std::fflush(stdout);
}

int run(const CommandLine& command_line) {
    const pid_t parent = getppid();
    // Before the ports appear: a script may signal as soon as it sees them,
    // and SIGUSR1's default action would end the program.
    install_handler(on_vanish_signal, {SIGUSR1, SIGUSR2});
    LinkEmulator emulator(command_line.settings);
    running_emulator = &emulator;
    install_handler(on_stop_signal, {SIGINT, SIGTERM, SIGHUP});
    if (command_line.exit_with_parent)
        follow_parent(parent, emulator);
    print_banner(command_line, emulator);
    emulator.run();
    running_emulator = nullptr;
    std::fprintf(stderr, "lora-link-sim summary:\n%s", emulator.status().stats.summary().c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    CommandLine command_line;
    try {
        command_line = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        std::fprintf(stderr, "lora-link-sim: %s\n", error.what());
        return EXIT_USAGE;
    }
    if (command_line.show_help) {
        std::fputs(help_text().c_str(), stdout);
        return 0;
    }
    try {
        return run(command_line);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lora-link-sim: %s\n", error.what());
        return 1;
    }
}
