#pragma once

// A finished run as one self-contained HTML document, for "Save Report..." and
// `--report FILE`: inline CSS and inline SVG charts, no scripts and nothing
// fetched from anywhere, so it opens offline, mails as one file and prints as
// it shows. Every figure comes from the core's own records (snapshots, the
// timeline, the histogram, the verdict) and every sentence from the same
// functions the window and the command line use, so the three never disagree.
// Text from outside the bench (port and file names, the emulator's options,
// messages that quote them) is escaped; the document is well-formed XML.

#include "file_transfer.h"
#include "file_transfer_run.h"
#include "latency_histogram.h"
#include "packet_ledger.h"
#include "packet_test_run.h"
#include "packet_timeline.h"
#include "run_context.h"
#include "sweep.h"

#include <QString>

#include <chrono>

// Bars in a report's latency histogram.
inline constexpr int REPORT_HISTOGRAM_BARS = 30;

// What a report of one packet test shows.
struct PacketRunReport {
    RunContext context;
    PacketTestSettings settings;
    PacketTestSnapshot snapshot; // the finished run's figures
    PacketTimeline timeline;     // fates and latency along the run
    LatencyHistogram histogram;
    LossRuns loss_runs;
};

struct SweepRunReport {
    RunContext context;
    SweepPlan plan;
    SweepSnapshot result;
};

struct FileRunReport {
    RunContext context;
    FileTransferSettings settings;
    TransferVerdict verdict;
    std::chrono::nanoseconds duration{0}; // first packet sent to verdict
    // The RSSI of the transfer's frames, when it read the RSSI byte (settings.rssi_byte).
    std::optional<RssiRecord> rssi;
};

// Settings, air settings, counts, fates, latency histogram, charts, verdict,
// advice, the bench's version, and the emulator's seed when emulated.
QString packet_run_report_html(const PacketRunReport& report);
QString sweep_report_html(const SweepRunReport& report);
QString file_run_report_html(const FileRunReport& report);

// Writes `html` to `path` (UTF-8), replacing it; throws std::runtime_error with the
// path and the system's reason when that fails.
void save_report(const QString& path, const QString& html);
