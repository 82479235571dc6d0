#pragma once

// The bench without its window: `lora-uart-test COMMAND [OPTIONS]` runs a test
// on the link library's engines with no display, for scripts and CI.

// Whether the arguments ask for the command line rather than the window: a
// command, or one of the program's own options (--help, --version, or any
// other double-dash option, to be refused as unknown). Single-dash options
// (Qt's -platform, -style, ...) still go to the window.
bool wants_command_line(int argc, char* argv[]);

// Runs the command in a QCoreApplication (never a QApplication: no display is
// needed) and returns the exit status.
int run_command_line(int argc, char* argv[]);
