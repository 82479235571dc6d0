#include "command_line.h"
#include "main_window.h"

// The window of lora-uart-test, which starts it when no command is given and
// a display is there (see main.cpp).
int main(int argc, char* argv[]) {
    end_quietly_without_display();
    return run(argc, argv);
}
