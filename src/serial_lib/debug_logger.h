#pragma once

// The one time line of every TX and RX event of both devices, bounded in size,
// with summary statistics and CSV export. Every operation takes one lock.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

struct LogEvent {
    LogEvent(QString direction, std::optional<std::int64_t> seq, std::int64_t size, bool ok,
             QString note = {}, QByteArray raw = {});

    double ts;                          // wall-clock seconds since the Unix epoch
    QString direction;                  // "TX" or "RX"
    std::optional<std::int64_t> seq;
    std::int64_t size;
    bool ok;
    QString note;
    QByteArray raw;

    // ts with three decimals, direction, seq ("" when absent), size,
    // "OK"/"FAIL", note, raw as lowercase hex.
    QStringList as_row() const;
};

struct LogStats {
    std::int64_t sent = 0;
    std::int64_t received_ok = 0;
    std::int64_t crc_fail = 0;
    std::int64_t lost = 0;
    double success_rate = 0.0;
};

// Events past a reader's last look, for incremental views. Events are numbered
// by the order in which they were logged, from 0, over the logger's whole life.
struct LogSnapshot {
    std::uint64_t first_held = 0;   // number of the oldest event still held
    std::uint64_t end = 0;          // number the next event will get
    std::vector<LogEvent> events;   // held events numbered >= the reader's mark, oldest first
    LogStats stats;
};

class DebugLogger {
public:
    static constexpr int DEFAULT_MAX_EVENTS = 5000;

    explicit DebugLogger(int max_events = DEFAULT_MAX_EVENTS);

    LogEvent log(const QString& direction, std::optional<std::int64_t> seq, std::int64_t size,
                 bool ok, const QString& note = {}, const QByteArray& raw = {});
    void clear();

    std::vector<LogEvent> events() const;
    LogStats stats() const;
    // Everything numbered from `mark` on, plus the numbering and stats, in one consistent look.
    LogSnapshot snapshot_since(std::uint64_t mark) const;
    // How many events have ever been logged (never reset, not even by clear).
    std::uint64_t total_logged() const;
    int max_events() const { return _max_events; }

    // UTF-8 with BOM, RFC 4180 quoting where needed, CRLF row ends.
    // Throws std::runtime_error when the file can't be written.
    void export_csv(const QString& filepath) const;

private:
    const int _max_events;
    mutable std::mutex _mutex;
    std::deque<LogEvent> _events;
    std::uint64_t _total_logged = 0;
};
