#pragma once

// Where the command line writes. Its report for people goes to standard
// output, or to standard error when standard output carries the JSON lines;
// errors and progress go to standard error. Progress is a bar redrawn in place
// on a terminal, and a plain line per interval otherwise, so that a CI log
// stays readable.

#include <QString>

class Console {
public:
    Console();

    void set_report_on_standard_error(bool on_standard_error) {
        _report_on_standard_error = on_standard_error;
    }

    // One line each; a bar on show is cleared first.
    void report(const QString& line);
    void error(const QString& line);

    bool progress_on_terminal() const { return _terminal; }
    // Redraws the bar (terminal only); `fraction` from 0 to 1, or below 0 when unknown.
    void show_bar(double fraction, const QString& text);
    // One plain progress line (not on a terminal).
    void progress_line(const QString& line);
    // Clears the bar, if one is on show.
    void clear_bar();

private:
    bool _report_on_standard_error = false;
    bool _terminal = false;
    int _bar_length = 0; // characters of the bar line on show, 0 when none
};
