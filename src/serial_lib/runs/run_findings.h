#pragma once

// What a run's figures mean, worked out once here for every front: the pacing
// question a run asks and the advice for it, the goodput it achieved against
// the ceiling the air sets, the likely cause of its losses, how long it took
// and how many packets it still waits for. The window, the command line, the
// JSON records and the report only show these values, so they never disagree.

#include "air_settings.h"
#include "file_transfer.h"
#include "link_advice.h"
#include "packet_ledger.h"
#include "packet_test_run.h"
#include "sweep.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

// One packet of a packet test in the advice's words: "4-byte packet".
QString packet_words(int size);
// One DATA packet of a file transfer: "32-byte chunk (40 bytes framed)".
QString chunk_words(int chunk_size);

// Packets a transfer of `file_bytes` in chunks of `chunk_size` sends: META, one
// DATA packet per chunk, END.
std::int64_t file_packets_for(std::int64_t file_bytes, int chunk_size);

// Packets sent whose fate the run still waits for: those in flight and those
// counted lost so far (a late one may yet arrive).
std::int64_t packets_awaited(const LedgerCounts& counts);

// The question the advice answers for a packet test / a file transfer.
PacingQuestion packet_pacing_question(const PacketTestSettings& settings, int tx_baud);
PacingQuestion file_pacing_question(std::int64_t file_bytes, int chunk_size,
                                    std::chrono::milliseconds interval, int tx_baud);

// The advice for one question, with the words the fronts show for it.
struct PacingFindings {
    AirSettings air;
    PacingQuestion question;
    std::optional<PacingAdvice> advice; // when the air settings are known
    QString what;                       // one packet in words (packet_words, chunk_words)

    // The advice in plain words (pacing_advice_text), or how to get it.
    QString text() const;
    // The warning alone, empty when the interval is safe or nothing is known.
    QString warning() const;
};
PacingFindings pacing_findings(const AirSettings& air, const PacingQuestion& question,
                               const QString& what);
PacingFindings packet_pacing_findings(const AirSettings& air, const PacketTestSettings& settings,
                                      int tx_baud);
PacingFindings file_pacing_findings(const AirSettings& air, std::int64_t file_bytes, int chunk_size,
                                    std::chrono::milliseconds interval, int tx_baud);

// A finished packet test: what its figures point at.
struct PacketFindings {
    PacingFindings pacing;
    LossDiagnosis diagnosis;
    Goodput goodput;
    std::chrono::nanoseconds duration{0}; // the active time goodput is measured over
    std::int64_t awaited = 0;             // packets_awaited of its last counts
    // The RSSI figures and the link margin, when the run read the RSSI byte.
    std::optional<SignalSummary> signal;
};
// The loss model may follow the module's buffer for the whole run: off the UI thread.
PacketFindings packet_findings(const PacketTestSettings& settings,
                               const PacketTestSnapshot& snapshot, const PacketTimeline& timeline,
                               const FateRecord& fates, const AirSettings& air, int tx_baud);
PacketFindings packet_findings(const PacketTestRun& run, const AirSettings& air, int tx_baud);

// A judged file transfer: goodput over `duration` (first packet sent to the
// verdict) against the file bytes the air carries in packets of its chunk size.
struct FileFindings {
    PacingFindings pacing;
    Goodput goodput;
    std::chrono::nanoseconds duration{0};
    LossDiagnosis diagnosis; // the verdict's
};
FileFindings file_findings(const TransferVerdict& verdict, std::chrono::nanoseconds duration,
                           std::int64_t file_bytes, int chunk_size,
                           std::chrono::milliseconds interval, const AirSettings& air, int tx_baud);

// What a sweep found for one size, with the time on air of its packets when
// the air settings are known: the recommendation, and the best success rate of
// its finished points (none before the first).
struct SweepSizeFindings {
    SizeRecommendation recommendation;
    std::optional<double> best_success_rate;
};
SweepSizeFindings sweep_size_findings(const std::vector<SweepResult>& results, int size,
                                      const AirSettings& air);
