#include "command_line.h"
#include "main_window.h"

// No arguments: the window. A command: the same bench without its window.
int main(int argc, char* argv[]) {
    if (wants_command_line(argc, argv))
        return run_command_line(argc, argv);
    return run(argc, argv);
}
