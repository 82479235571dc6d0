#pragma once

// The command line's commands. Each reads nothing but its options, drives one
// engine of the link library, and prints; its exit status says pass or fail.
// They throw UsageError and CommandFailure for what ends them before a verdict.

#include "cli_options.h"
#include "exit_status.h"
#include "packet_test_run.h"
#include "run_loop.h"

#include <QJsonObject>

#include <functional>

class DebugLogger;
class Session;
struct AirSettings;
struct Link;
struct RunContext;

ExitStatus run_packet_command(const PacketOptions& options, Session& session);
ExitStatus run_sweep_command(const SweepOptions& options, Session& session);
ExitStatus run_file_command(const FileOptions& options, Session& session);
ExitStatus run_ports_command(const PortsOptions& options, Session& session);
ExitStatus run_compare_command(const CompareOptions& options, Session& session);

// ---- Shared by the commands ----

// What every start line holds: the command, the bench's version, the wall-clock
// time, both devices and the air settings.
QJsonObject start_fields(const Session& session, const Link& link, const AirSettings& air);

// What every end line holds: the command, the exit status, whether it passed
// and whether Ctrl+C ended the run.
QJsonObject end_fields(Session& session, ExitStatus status);

// Opens the JSON lines and checks the CSV target, before any device is opened.
void prepare_output(Session& session, const OutputOptions& output);

// Exports the debug log when asked to; the end line's "csv" and "csv_error".
QJsonObject export_log(Session& session, const DebugLogger* log, const OutputOptions& output);

// Where and when a run starting now runs, for its report.
RunContext run_context_of(const Link& link, const AirSettings& air);

// Writes the report `html` makes when asked to; the end line's "report" and "report_error".
QJsonObject save_report_if_asked(Session& session, const OutputOptions& output,
                                 const std::function<QString()>& html);

// The progress of one packet test, for the bar and the progress lines.
ProgressState packet_progress(const PacketTestSnapshot& snapshot, std::int64_t count);

// Whether a packet test ended because a device failed: lost, closed, or a write
// that couldn't be made.
bool ended_by_a_device(const PacketTestSnapshot& snapshot);
