/*
 * Keeps a bounded, thread-shared log of packet events with running counters, and hands out copies,
 * statistics and a CSV export. Events enter through log(), which stamps, counts and stores each
 * one and evicts the oldest beyond the limit. One mutex guards the events and counters; the
 * listener has its own, and is called only after the first is released, so it can read the log.
 * After one announcement the logger stays quiet until snapshot_since() re-arms it, so a reader has
 * to take a snapshot to hear of further changes.
 */
#include "debug_logger.h"

#include "baud_rate.h"
#include "rssi_frames.h"
#include "whole_file.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace {

// The column order has to match csv_row(): seven fields from as_row(), then latency and RSSI.
const QString CSV_HEADER =
    QStringLiteral("timestamp,direction,seq,size,status,note,raw_hex,latency_ms,rssi_dbm");
// Lets spreadsheet programs recognise the export as UTF-8.
const QByteArray UTF8_BOM("\xEF\xBB\xBF", 3);

bool is_tx(const LogEvent& event) {
    return role_named(event.direction) == DeviceRole::tx;
}
bool is_rx(const LogEvent& event) {
    return role_named(event.direction) == DeviceRole::rx;
}

// RFC 4180: quote only fields that would otherwise break the row apart.
QString csv_field(const QString& field) {
    const bool needs_quotes =
        field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"')) ||
        field.contains(QLatin1Char('\r')) || field.contains(QLatin1Char('\n'));
    if (!needs_quotes)
        return field;
    // Inner quotes are doubled before the outer pair goes on, so a"b becomes "a""b".
    QString quoted = field;
    quoted.replace(QLatin1Char('"'), QLatin1StringView("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray csv_document(const std::vector<LogEvent>& events) {
    QString text = CSV_HEADER + QLatin1StringView("\r\n");
    for (const LogEvent& event : events) {
        const QStringList row = event.csv_row();
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0)
                text += QLatin1Char(',');
            text += csv_field(row[i]);
        }
        text += QLatin1StringView("\r\n");
    }
    return UTF8_BOM + text.toUtf8();
}

[[noreturn]] void throw_write_error(const QString& path, const QString& reason) {
    throw std::runtime_error(QStringLiteral("Cannot write %1: %2").arg(path, reason).toStdString());
}

} // namespace

double wall_clock_seconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since_epoch).count();
}

LogEvent::LogEvent(QString direction, std::optional<std::int64_t> seq, std::int64_t size, bool ok,
                   QString note, QByteArray raw, std::optional<double> latency_ms, LogKind kind)
    : LogEvent(wall_clock_seconds(), std::move(direction), seq, size, ok, std::move(note),
               std::move(raw), latency_ms, kind) {}

LogEvent::LogEvent(double ts, QString direction, std::optional<std::int64_t> seq, std::int64_t size,
                   bool ok, QString note, QByteArray raw, std::optional<double> latency_ms,
                   LogKind kind)
    : ts(ts), direction(std::move(direction)), seq(seq), size(size), ok(ok), note(std::move(note)),
      raw(std::move(raw)), latency_ms(latency_ms), kind(kind) {}

QStringList LogEvent::as_row() const {
    return {QString::number(ts, 'f', 3),
            direction,
            seq ? QString::number(*seq) : QString(),
            QString::number(size),
            ok ? QStringLiteral("OK") : QStringLiteral("FAIL"),
            note,
            QString::fromLatin1(raw.toHex())};
}

// An unmeasured latency gives an empty cell, which keeps it distinct from a measured 0.000.
QString LogEvent::latency_text() const {
    return latency_ms ? QString::number(*latency_ms, 'f', 3) : QString();
}

QString LogEvent::rssi_text() const {
    return rssi_dbm ? format_db(*rssi_dbm) : QString();
}

QStringList LogEvent::csv_row() const {
    return as_row() << latency_text() << rssi_text();
}

// A negative limit becomes 0; cast to size_t in log() it would otherwise turn into a huge one and
// nothing would be evicted.
DebugLogger::DebugLogger(int max_events, Clock clock)
    : _max_events(std::max(0, max_events)), _clock(std::move(clock)) {}

LogEvent DebugLogger::log(const QString& direction, std::optional<std::int64_t> seq,
                          std::int64_t size, bool ok, const QString& note, const QByteArray& raw,
                          std::optional<double> latency_ms, LogKind kind,
                          std::optional<double> rssi_dbm,
                          std::optional<std::chrono::steady_clock::time_point> read_at) {
    std::optional<LogEvent> logged;
    {
        std::lock_guard lock(_mutex);
        double ts = _clock ? _clock() : wall_clock_seconds();
        // The event is dated to when its data was read, not when it was logged: at 100.000 with a
        // read 0.250 s earlier, ts becomes 99.750. If the newest held event is at 99.900, ts is
        // raised to that, so backdating never puts an event before its predecessor.
        if (read_at) {
            const std::chrono::duration<double> waited =
                std::chrono::steady_clock::now() - *read_at;
            ts -= std::max(waited.count(), 0.0);
            if (!_events.empty())
                ts = std::max(ts, _events.back().ts);
        }
        _events.emplace_back(ts, direction, seq, size, ok, note, raw, latency_ms, kind);
        _events.back().rssi_dbm = rssi_dbm;
        ++_total_logged;
        _count(_events.back(), +1);
        // The evicted event is taken out of the counters before it is popped, so the packet counts
        // describe only the events still held.
        if (_events.size() > static_cast<std::size_t>(_max_events)) {
            _count(_events.front(), -1);
            _events.pop_front();
        }
        // With a limit of 0 the new event has just been evicted itself, so the return value is
        // built afresh.
        if (_events.empty()) {
            logged = LogEvent(ts, direction, seq, size, ok, note, raw, latency_ms, kind);
            logged->rssi_dbm = rssi_dbm;
        } else {
            logged = _events.back();
        }
    }
    _announce_change();
    return *logged;
}

// The running total stays, so marks held by readers remain valid: after 10 events and a clear, the
// next one is still number 11.
void DebugLogger::clear() {
    {
        std::lock_guard lock(_mutex);
        _events.clear();
        _sent = _received_ok = _damaged = _dropped_bytes = 0;
    }
    _announce_change();
}

void DebugLogger::note_dropped(std::int64_t bytes) {
    {
        std::lock_guard lock(_mutex);
        // Dropped bytes belong to no event, so eviction leaves them alone and only clear() resets
        // them.
        _dropped_bytes += bytes;
    }
    _announce_change();
}

void DebugLogger::set_change_listener(std::function<void()> listener) {
    std::lock_guard lock(_listener_mutex);
    _change_listener = std::move(listener);
    _change_announced = false;
}

void DebugLogger::_announce_change() {
    // Changes made while an announcement is pending return here without taking the listener lock,
    // so a burst of packets costs one call.
    if (_change_announced.exchange(true))
        return;
    std::lock_guard lock(_listener_mutex);
    if (_change_listener)
        _change_listener();
}

std::vector<LogEvent> DebugLogger::events() const {
    std::lock_guard lock(_mutex);
    return {_events.begin(), _events.end()};
}

LogStats DebugLogger::stats() const {
    std::lock_guard lock(_mutex);
    return _stats_locked();
}

LogSnapshot DebugLogger::snapshot_since(std::uint64_t mark) const {
    // Re-armed before the look, so a change made while it is taken is announced.
    _change_announced = false;
    std::lock_guard lock(_mutex);
    LogSnapshot snapshot;
    snapshot.end = _total_logged;
    snapshot.first_held = _total_logged - _events.size();
    // With 10 logged and 4 held, first_held is 6: mark 8 yields the last 2 events, mark 3 is
    // raised to 6 and yields all 4, and mark 50 is lowered to 10 and yields none.
    const std::uint64_t from = std::clamp(mark, snapshot.first_held, snapshot.end);
    snapshot.events.assign(
        _events.begin() + static_cast<std::ptrdiff_t>(from - snapshot.first_held), _events.end());
    snapshot.stats = _stats_locked();
    return snapshot;
}

std::uint64_t DebugLogger::total_logged() const {
    std::lock_guard lock(_mutex);
    return _total_logged;
}

void DebugLogger::export_csv(const QString& filepath) const {
    // Formatting and disk access happen outside the lock, on a consistent
    // copy, so sender threads are never held up by a slow disk.
    const QByteArray document = csv_document(events());

    try {
        write_whole_file(filepath, document);
    } catch (const std::runtime_error& error) {
        throw_write_error(filepath, QString::fromUtf8(error.what()));
    }
}

// Called with _mutex held, +1 on entry and -1 on eviction. Both calls must reach the same counter,
// so a held event's kind, direction and ok must not change.
void DebugLogger::_count(const LogEvent& event, std::int64_t step) {
    if (event.kind != LogKind::packet)
        return;
    if (is_tx(event))
        _sent += step;
    else if (is_rx(event))
        (event.ok ? _received_ok : _damaged) += step;
}

LogStats DebugLogger::_stats_locked() const {
    LogStats stats;
    stats.sent = _sent;
    stats.received_ok = _received_ok;
    stats.damaged = _damaged;
    stats.dropped_bytes = _dropped_bytes;
    // With 10 sent, 8 intact and 1 damaged, 1 is lost and the rate is 80. Eviction can remove a
    // sent event before its received one, so the difference is kept from going negative.
    if (_sent > 0) {
        stats.lost = std::max<std::int64_t>(0, _sent - _received_ok - _damaged);
        stats.success_rate = static_cast<double>(_received_ok) / static_cast<double>(_sent) * 100.0;
    }
    return stats;
}
