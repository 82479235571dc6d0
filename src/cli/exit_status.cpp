#include "exit_status.h"

bool meets_min_success(const RunSummary& summary, double min_percent) {
    if (summary.sent <= 0)
        return false;
    // A percentage typed in decimal is rarely exact in binary: allow for that, no more.
    constexpr double BINARY_FRACTION_SLACK = 1e-9;
    return double(summary.received_ok) * 100.0 >=
           min_percent * double(summary.sent) * (1.0 - BINARY_FRACTION_SLACK);
}
