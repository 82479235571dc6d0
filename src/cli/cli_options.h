#pragma once

// The command line's commands and their options, read and checked before
// anything is opened: a mistake is told in plain words with the command's
// usage, and nothing runs.

#include "air_settings.h"
#include "baud_rate.h"
#include "packet_test_run.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

inline const QString PROGRAM_NAME = QStringLiteral("lora-uart-test");
inline constexpr double DEFAULT_MIN_SUCCESS = 100.0;
inline constexpr int DEFAULT_CHUNK_SIZE = 32;                // as the File Transfer tab starts
inline constexpr std::int64_t DEFAULT_FILE_INTERVAL_MS = 80; // as the File Transfer tab starts
inline const QString JSON_TO_STANDARD_OUTPUT = QStringLiteral("-");

enum class Command { packet, sweep, file, ports, compare };

// The commands' names, in the order the general help lists them.
QStringList command_names();
std::optional<Command> command_named(const QString& name);

// A command line that can't be run as given.
class UsageError : public std::runtime_error {
public:
    UsageError(const QString& message, std::optional<Command> command);
    QString message() const { return QString::fromUtf8(what()); }
    // The command whose usage to show; none for the program's general usage.
    std::optional<Command> command() const { return _command; }

private:
    std::optional<Command> _command;
};

// Where the results go: JSON lines to a file or "-", the debug log to a CSV file,
// the run as an HTML report, and for CI as JUnit XML and OpenMetrics text.
struct OutputOptions {
    QString json_path;    // empty: no JSON lines
    QString csv_path;     // empty: no CSV
    QString report_path;  // empty: no report
    QString junit_path;   // empty: no JUnit XML
    QString metrics_path; // empty: no OpenMetrics text
    bool json_to_standard_output() const { return json_path == JSON_TO_STANDARD_OUTPUT; }
};

// The two devices of a run and, when given, the modules' air settings.
struct LinkOptions {
    QString tx;
    QString rx;
    qint32 tx_baud = DEFAULT_BAUD;
    qint32 rx_baud = DEFAULT_BAUD;
    AirSettings air;
    // The RX module appends an RSSI byte to every message, read in this encoding.
    std::optional<RssiByteEncoding> rssi_byte;
};

// How the run reads the RSSI byte on the RX device, or nothing when it is off.
std::optional<RssiByteSettings> rssi_byte_settings(const LinkOptions& link);

struct PacketOptions {
    LinkOptions link;
    OutputOptions output;
    PacketTestSettings settings; // frame_airtime left for the run to fill from `link.air`
    double min_success = DEFAULT_MIN_SUCCESS;
    // Judge min_success on the rate's interval at this confidence (a fraction).
    std::optional<double> confidence;
    // Stop once the sequential test decides; settings.count is the cap.
    bool until_decided = false;
    // Start even when the RX device is still receiving after the drain's bound.
    bool start_anyway = false;
};

struct SweepOptions {
    LinkOptions link;
    OutputOptions output;
    std::vector<int> sizes;
    std::vector<std::int64_t> intervals; // empty: the plan's own around the air's limit
    std::int64_t count = 0;
    double min_success = DEFAULT_MIN_SUCCESS;
};

struct FileOptions {
    LinkOptions link;
    OutputOptions output;
    QString file;
    int chunk_size = DEFAULT_CHUNK_SIZE;
    std::chrono::milliseconds interval{DEFAULT_FILE_INTERVAL_MS};
    QString save_dir;
};

struct PortsOptions {
    QString json_path;
    QStringList ports; // to describe; empty: every port the system lists
};

struct CompareOptions {
    QString base_path;
    QString new_path;
    double max_drop = 0.0; // percentage points of success rate the new run may lose
    QString report_path;   // empty: no report
};

// `arguments` start with the command's name. A request for help (-h, --help)
// returns nothing; anything wrong throws UsageError.
std::optional<PacketOptions> read_packet_options(const QStringList& arguments);
std::optional<SweepOptions> read_sweep_options(const QStringList& arguments);
std::optional<FileOptions> read_file_options(const QStringList& arguments);
std::optional<PortsOptions> read_ports_options(const QStringList& arguments);
std::optional<CompareOptions> read_compare_options(const QStringList& arguments);

// The full help of a command, and the program's general usage.
QString command_help(Command command);
QString general_help();
