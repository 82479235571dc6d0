#pragma once

// The one time line of every TX and RX event of both devices, bounded in size,
// with summary statistics and CSV export. Every operation takes one lock.

#include "run_summary.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// Wall-clock seconds since the Unix epoch, with sub-millisecond resolution.
double wall_clock_seconds();

// What a row stands for. Only packets count in the statistics: a packet given up
// as lost and received bytes that stand for no packet have rows of their own so
// that every fate shows, without being counted as receptions.
enum class LogKind : std::uint8_t { packet, lost, noise };

struct LogEvent {
    // Takes ts from the wall clock.
    LogEvent(QString direction, std::optional<std::int64_t> seq, std::int64_t size, bool ok,
             QString note = {}, QByteArray raw = {}, std::optional<double> latency_ms = {},
             LogKind kind = LogKind::packet);
    // Takes ts as given.
    LogEvent(double ts, QString direction, std::optional<std::int64_t> seq, std::int64_t size,
             bool ok, QString note = {}, QByteArray raw = {}, std::optional<double> latency_ms = {},
             LogKind kind = LogKind::packet);

    double ts;         // wall-clock seconds since the Unix epoch
    QString direction; // "TX" or "RX"
    std::optional<std::int64_t> seq;
    std::int64_t size;
    bool ok;
    QString note;
    QByteArray raw;
    // One-way latency of a received test packet: from the moment it was written on
    // the TX device to the moment it was parsed on the RX device.
    std::optional<double> latency_ms;
    LogKind kind = LogKind::packet;
    // The RSSI of the frame a received packet came in, when the module reports it.
    std::optional<double> rssi_dbm;

    // ts with three decimals, direction, seq ("" when absent), size,
    // "OK"/"FAIL", note, raw as lowercase hex.
    QStringList as_row() const;
    // The latency in milliseconds with three decimals, or "" when there is none.
    QString latency_text() const;
    // The RSSI in dBm ("-91", "-90.5"), or "" when there is none.
    QString rssi_text() const;
    // The CSV row: as_row, then the latency, then the RSSI as the last column.
    QStringList csv_row() const;
};

// The run's figures as the log counts them, and what the log itself missed.
struct LogStats : RunSummary {
    // Received bytes that never reached the log's readers because they fell behind.
    std::int64_t dropped_bytes = 0;
};

// Events past a reader's last look, for incremental views. Events are numbered
// by the order in which they were logged, from 0, over the logger's whole life.
struct LogSnapshot {
    std::uint64_t first_held = 0; // number of the oldest event still held
    std::uint64_t end = 0;        // number the next event will get
    std::vector<LogEvent> events; // held events numbered >= the reader's mark, oldest first
    LogStats stats;
};

class DebugLogger {
public:
    static constexpr int DEFAULT_MAX_EVENTS = 5000;
    // Source of every event's ts; read under the logger's lock, so the held
    // list stays in the order of its readings.
    using Clock = std::function<double()>;

    // A capacity below 0 counts as 0. Without a clock, events take wall-clock
    // time; a given one lets a test fix the timestamps.
    explicit DebugLogger(int max_events = DEFAULT_MAX_EVENTS, Clock clock = {});

    // `read_at`: when the event's bytes were read, for an event logged later
    // than that (its bytes waited for another thread). It takes the time they
    // were read, though never one before the event logged last, so that the
    // time line runs forward.
    LogEvent log(const QString& direction, std::optional<std::int64_t> seq, std::int64_t size,
                 bool ok, const QString& note = {}, const QByteArray& raw = {},
                 std::optional<double> latency_ms = {}, LogKind kind = LogKind::packet,
                 std::optional<double> rssi_dbm = {},
                 std::optional<std::chrono::steady_clock::time_point> read_at = {});
    void clear();
    // Counts received bytes that were dropped on their way to be logged (their
    // reader fell behind); stats() tells the total since the last clear.
    void note_dropped(std::int64_t bytes);

    // Told once after the log changes (an event logged, or a clear), on the thread
    // that changed it, and not again until a reader has taken a snapshot: a view
    // redraws when there is something new and is never woken otherwise. It must
    // be quick and must not call back into the logger.
    void set_change_listener(std::function<void()> listener);

    std::vector<LogEvent> events() const;
    LogStats stats() const;
    // Everything numbered from `mark` on, plus the numbering and stats, in one consistent look.
    LogSnapshot snapshot_since(std::uint64_t mark) const;
    // How many events have ever been logged (never reset, not even by clear).
    std::uint64_t total_logged() const;
    int max_events() const { return _max_events; }

    // UTF-8 with BOM, RFC 4180 quoting where needed, CRLF row ends. The columns are
    // those of as_row, then latency_ms, then rssi_dbm, last, so that scripts
    // written for the earlier columns keep working.
    // Throws std::runtime_error when the file can't be written.
    void export_csv(const QString& filepath) const;

private:
    void _count(const LogEvent& event, std::int64_t step);
    void _announce_change();
    LogStats _stats_locked() const;

    const int _max_events;
    const Clock _clock;
    mutable std::mutex _mutex;
    std::deque<LogEvent> _events;
    std::uint64_t _total_logged = 0;
    // Running tallies of the held events, kept by log and clear, so stats
    // never walks the list.
    std::int64_t _sent = 0;
    std::int64_t _received_ok = 0;
    std::int64_t _damaged = 0;
    std::int64_t _dropped_bytes = 0;

    std::mutex _listener_mutex;
    std::function<void()> _change_listener;
    mutable std::atomic<bool> _change_announced{false};
};
