#pragma once

// The headline figures of one run, packet test or file transfer, as every view
// shows them: the tab that ran it, the Debug Log's summary line and the reports
// all read the same record, so they can never disagree.

#include <QString>

#include <cstdint>

struct RunSummary {
    std::int64_t sent = 0;        // packets that left the TX device
    std::int64_t received_ok = 0; // packets received intact
    std::int64_t damaged = 0;     // packets received with a CRC or content error
    std::int64_t lost = 0;        // packets sent and never received (so far)
    double success_rate = 0.0;    // received_ok / sent * 100, 0 when nothing was sent
};

// "Sent {sent}  |  Received OK {ok}  |  CRC/Content Errors {damaged}  |  Est. Lost {lost}  |
// Success Rate {rate}%", the rate with one decimal.
QString summary_line(const RunSummary& summary);

// A duration in milliseconds with as many decimals as its size deserves:
// "0.42", "12.5", "1840".
QString format_ms(double milliseconds);
