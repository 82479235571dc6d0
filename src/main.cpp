#include "command_line.h"

#if defined(LORA_UART_TEST_WINDOW_PROGRAM)
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#else
#include "main_window.h"
#endif

#if defined(LORA_UART_TEST_WINDOW_PROGRAM)
namespace {

// The window is a program of its own, so that the commands, which need no
// window, start without loading the widget libraries and everything they
// bring: it lies beside this one in a build tree, and at its install path
// relative to this one when installed. It takes over this process.
int run_window_program(char* argv[]) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path folder = error ? std::filesystem::path(".") : self.parent_path();
    const std::filesystem::path beside = folder / "lora-uart-test-window";
    const std::filesystem::path installed = folder / LORA_UART_TEST_WINDOW_PROGRAM;
    ::execv(beside.c_str(), argv);
    ::execv(installed.c_str(), argv);
    std::fprintf(stderr, "lora-uart-test: cannot start the window (%s): %s\n",
                 installed.lexically_normal().c_str(), std::strerror(errno));
    return 1;
}

} // namespace
#endif

// No arguments: the window. A command: the same bench without its window.
// Without a display there is no window: the command line's usage instead.
int main(int argc, char* argv[]) {
    if (wants_command_line(argc, argv))
        return run_command_line(argc, argv);
    if (!display_expected(argc, argv))
        return report_no_display();
#if defined(LORA_UART_TEST_WINDOW_PROGRAM)
    return run_window_program(argv);
#else
    end_quietly_without_display();
    return run(argc, argv);
#endif
}
