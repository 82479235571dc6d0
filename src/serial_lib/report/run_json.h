#pragma once

// The bench's runs as JSON records, built from the engines' snapshots: the
// command line writes them as JSON lines while a run goes, and a report
// writer can take the same objects, so that every front names and rounds a
// figure the same way. Names are lower_case_with_underscores; durations are
// milliseconds (keys ending in _ms) or seconds (_s); a figure that isn't known
// is null rather than 0.

#include "air_settings.h"
#include "file_transfer_run.h"
#include "link_advice.h"
#include "packet_test_run.h"
#include "port_lookup.h"
#include "run_findings.h"
#include "statistics.h"
#include "sweep.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

// One record as one line: {"type": `type`, then the fields in the order of
// their names}, compact, and a line feed.
QByteArray json_line(const QString& type, const QJsonObject& fields);

// `base` with the fields of `more` added (those of `more` win).
QJsonObject merged(QJsonObject base, const QJsonObject& more);

// ---- Names of the engines' states, as the records spell them ----

QString phase_name(PacketTestPhase phase);        // "draining", "sending", "settling", "finished"
QString end_reason_name(PacketTestEnd end);       // "completed", "settled", "time_limit", ...
QString loss_cause_name(LossCause cause);         // "none", "sending_too_fast", ...
QString transfer_ending_name(TransferEnding end); // "end_arrived", "timed_out", "stopped"

// ---- Records ----

// {"frames", "min_dbm", "median_dbm", "max_dbm"} of the frames so far (null
// before the first), or null when the run doesn't read the RSSI byte.
QJsonValue rssi_figures_json(const std::optional<RssiRecord>& rssi);

// {"frames", "min_dbm", "median_dbm", "max_dbm", "histogram": [{"from_dbm",
// "frames"}...], "sensitivity_dbm", "margin_db", "air"} or null without RSSI.
QJsonValue signal_json(const std::optional<SignalSummary>& signal);

// {"known": false} or {"known": true, "preset", "spreading_factor", "bandwidth_khz",
// "coding_rate" ("4/5"), "preamble_symbols", "description"}.
QJsonObject air_settings_json(const AirSettings& air);
// A finished run's loss periods (RFC 3357) and delay variation (RFC 5481 PDV,
// RFC 3393 IPDV), for its end line.
QJsonObject link_figures_json(const PacketTestSnapshot& snapshot);
// A run's or a sweep's airtime before it runs: on air, over how long, the duty
// cycle and the share of the region's hourly budget (null without one).
QJsonObject airtime_use_json(const AirtimeUse& use);

// "time_on_air_ms", "uart_time_ms", "sustained_interval_ms", "run_interval_ms",
// "first_overflow" (a packet index or null), "air_bytes_per_second", "warning".
QJsonObject pacing_advice_json(const PacingAdvice& advice, const PacingQuestion& run);

// {"count", "min", "median", "p95", "max", "mean"} in milliseconds, or null when
// no packet arrived intact.
QJsonValue latency_json(const std::optional<LatencySummary>& latency);

// "size", "count", "interval_ms", "frame_airtime_ms" and the listening times the
// run takes from them: "drain_quiet_ms", "settle_quiet_ms", "settle_limit_ms".
QJsonObject packet_settings_json(const PacketTestSettings& settings);

// The 95 % Wilson interval of the success rate: {"confidence", "low", "high"
// (percent), "text"} and, when nothing failed, "loss_below" (percent); null
// before anything was sent.
QJsonValue success_interval_json(const LedgerCounts& counts);

// {"asked_interval_ms", "achieved_interval_ms" (mean, null before two sends),
// "late_sends", "fell_short"}.
QJsonObject pacing_json(const PacingRecord& pacing);

// The figures of a packet test so far: "phase", "sent", "received_ok",
// "crc_errors" (received with a CRC or content error), "lost", "in_flight",
// "duplicates", "out_of_order", "ambiguous", "stale", "noise_bytes", "drained_bytes",
// "success_rate" (percent), "success_interval", "pacing", "latency_ms"; once
// finished also "end_reason" and "end_message".
QJsonObject packet_figures_json(const PacketTestSnapshot& snapshot);

// {"cause", "explanation"}.
QJsonObject diagnosis_json(const LossDiagnosis& diagnosis);

// {"achieved_bytes_per_second", "possible_bytes_per_second" (or null), "text"}.
QJsonObject goodput_json(const Goodput& goodput);

// One point of a sweep: "size", "interval_ms", "lossless" (null while it runs),
// "latency_trend" ({"first_third_median_ms", "last_third_median_ms", "climbing"}
// or null) and its figures.
QJsonObject sweep_point_json(const SweepResult& result);

// Per size, in the order given: "size", "smallest_lossless_interval_ms" (from
// there on every longer interval tried got every packet through too, or null),
// "sustained_interval_ms" (from there on the queue did not grow either, or
// null), "shortest_lossless_interval_ms" (whether or not longer ones passed),
// "monotone", "failed_above_a_pass_ms", "recommendation" (in words),
// "best_success_rate" (or null when no point of that size ran), "points".
QJsonArray sweep_sizes_json(const std::vector<SweepResult>& results, const std::vector<int>& sizes,
                            std::int64_t count, const AirSettings& air);

// A file transfer so far: "bytes_sent", "bytes_total", "packets_sent" and what
// has arrived: "bytes_received", "packets_expected", "packets_received",
// "damaged", "lost", and "rssi" as rssi_figures_json.
QJsonObject file_progress_json(const FileTransferSnapshot& snapshot);

// The verdict: "ok", "ending", "file_name", "saved_path", "bytes", "expected_bytes",
// "packets_expected", "packets_received", "damaged", "lost", "gaps" (packets
// missing between DATA packets received), "chunks_received", "expected_md5",
// "actual_md5", "save_error", "reasons", "diagnosis".
QJsonObject file_verdict_json(const TransferVerdict& verdict);

// A port: "port", "device", "description", "manufacturer", "vendor_id" and
// "product_id" ("0403", or null), "serial_number", "usb_name" ("usb:SERIAL", or
// null without a serial number), "stable_names", "listed".
QJsonObject port_json(const PortListing& listing);

// A port a run uses: {"given", "port", "device", "baud"}.
QJsonObject run_port_json(const ResolvedPort& port, int baud);
