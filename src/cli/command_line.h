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

// Whether the window can expect a display, as far as can be told before Qt is
// asked: on Linux and the BSDs a platform named (QT_QPA_PLATFORM, -platform) or
// DISPLAY or WAYLAND_DISPLAY set; always on Windows and macOS.
bool display_expected(int argc, char* argv[]);

// Says that no display was found and shows the command line's usage on standard
// error; returns the usage status (2).
int report_no_display();

// From here on, Qt's failure to start its display platform (a fatal error that
// would abort the program) says what report_no_display says and ends the program
// with its status instead. Qt's own messages about it are left out.
void end_quietly_without_display();
