#include "command_line.h"
#include "main_window.h"

// No arguments: the window. A command: the same bench without its window.
// Without a display there is no window: the command line's usage instead.
int main(int argc, char* argv[]) {
    if (wants_command_line(argc, argv))
        return run_command_line(argc, argv);
    if (!display_expected(argc, argv))
        return report_no_display();
    end_quietly_without_display();
    return run(argc, argv);
}
