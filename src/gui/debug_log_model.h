#pragma once

// The rows of the Debug Log table: the logger's events as the table shows
// them, kept in step with the logger by appending new events at the bottom and
// dropping the ones the logger has dropped from the top, so a refresh costs
// only what changed.

#include "debug_logger.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <array>
#include <cstdint>
#include <deque>

class DebugLogModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Time, Dir, Seq, Size, Status, Latency, Rssi, Note, Hex, COLUMN_COUNT };

    struct ColumnSpec {
        const char* heading;
        int width; // initial width in pixels
    };
    static constexpr std::array<ColumnSpec, COLUMN_COUNT> COLUMNS{
        {{QT_TRANSLATE_NOOP("DebugLogModel", "Time"), 90},
         {QT_TRANSLATE_NOOP("DebugLogModel", "Dir"), 45},
         {QT_TRANSLATE_NOOP("DebugLogModel", "SEQ"), 50},
         {QT_TRANSLATE_NOOP("DebugLogModel", "Size"), 45},
         {QT_TRANSLATE_NOOP("DebugLogModel", "Status"), 55},
         {QT_TRANSLATE_NOOP("DebugLogModel", "Latency (ms)"), 85},
         // Empty unless the module appends the RSSI byte and the bench reads it.
         {QT_TRANSLATE_NOOP("DebugLogModel", "RSSI (dBm)"), 75},
         {QT_TRANSLATE_NOOP("DebugLogModel", "Note"), 160},
         {QT_TRANSLATE_NOOP("DebugLogModel", "Hex Dump"), 260}}};
    static constexpr const char* FAIL_BACKGROUND = "#fdecea";

    explicit DebugLogModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The number (in the logger's life-long numbering) of the first event not
    // shown yet: the mark to ask the logger for what is new.
    std::uint64_t next_event_number() const;
    // Brings the rows in line with a snapshot taken from next_event_number():
    // rows of events the logger has dropped leave the top, new events join the bottom.
    void follow(const LogSnapshot& snapshot);
    // Replaces every row with the snapshot's events (taken from mark 0).
    void rebuild(const LogSnapshot& snapshot);

    // The seven cells of a row, as LogEvent::as_row gives them.
    QStringList row_cells(int row) const { return _event(row).as_row(); }
    // What a column shows: the time of day with milliseconds in the Time column,
    // the latency and the RSSI in their own, the event's cells elsewhere.
    QString display_text(int row, int column) const;
    bool row_ok(int row) const { return _event(row).ok; }

private:
    const LogEvent& _event(int row) const { return _rows.at(static_cast<std::size_t>(row)); }
    void _drop_oldest(std::size_t count);
    void _append(const std::vector<LogEvent>& events);

    // The events themselves: a row's text is made only when the view shows it, so
    // taking in a batch of thousands costs a copy of each event and no formatting.
    std::deque<LogEvent> _rows;
    std::uint64_t _first_event_number = 0; // number of the event in the top row
};
