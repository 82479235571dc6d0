/*
 * Presents a sliding window of numbered log events as a flat table, where row r holds event
 * _first_event_number + r. The caller takes a snapshot from next_event_number() and passes it to
 * follow(), which trims the top before it appends, while rebuild() starts over from a full
 * snapshot. Each change to the rows sits between Qt's begin and end calls, which keep attached
 * views in step.
 */
#include "debug_log_model.h"
#include "translation.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace {

// Rounds to the nearest millisecond: 1.9996 seconds become 2000 ms, not 1999.
QDateTime local_time(double seconds_since_epoch) {
    return QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(std::llround(seconds_since_epoch * 1000.0)));
}

} // namespace

DebugLogModel::DebugLogModel(QObject* parent) : QAbstractTableModel(parent) {}

// Rows have no children, so a valid parent gets zero.
int DebugLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

int DebugLogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant DebugLogModel::data(const QModelIndex& index, int role) const {
    // Stale or foreign indexes stop here; a row out of range would make _event throw.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const LogEvent& event = _event(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return display_text(index.row(), index.column());
    case Qt::ToolTipRole: // the hex dump is often wider than its column; the time gets its date
        if (index.column() == Time)
            return local_time(event.ts).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        return display_text(index.row(), index.column());
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    case Qt::BackgroundRole:
        return event.ok ? QVariant() : QVariant(QBrush(QColor(QLatin1StringView(FAIL_BACKGROUND))));
    default:
        return {};
    }
}

QVariant DebugLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= COLUMN_COUNT)
        return {};
    if (role == Qt::DisplayRole)
        return tr(COLUMNS[static_cast<std::size_t>(section)].heading);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    return {};
}

// With 20 rows starting at event 500, the answer is 520.
std::uint64_t DebugLogModel::next_event_number() const {
    return _first_event_number + _rows.size();
}

void DebugLogModel::follow(const LogSnapshot& snapshot) {
    // A clear of the logger leaves first_held == end, so every row goes here.
    if (snapshot.first_held > _first_event_number)
        _drop_oldest(static_cast<std::size_t>(
            std::min<std::uint64_t>(snapshot.first_held - _first_event_number, _rows.size())));
    if (_rows.empty()) {
        // The snapshot's events start at the later of our mark and the oldest held one.
        _first_event_number = snapshot.end - snapshot.events.size();
    }
    // Nothing here filters duplicates: while rows remain, the snapshot must start at
    // next_event_number(), or events would appear twice.
    _append(snapshot.events);
}

void DebugLogModel::rebuild(const LogSnapshot& snapshot) {
    // A reset costs views their selection, unlike the row-wise changes in follow().
    beginResetModel();
    _rows.clear();
    _rows.assign(snapshot.events.begin(), snapshot.events.end());
    _first_event_number = snapshot.end - snapshot.events.size();
    endResetModel();
}

QString DebugLogModel::display_text(int row, int column) const {
    const LogEvent& event = _event(row);
    switch (column) {
    case Time:
        return local_time(event.ts).toString(QStringLiteral("HH:mm:ss.zzz"));
    case Latency:
        return event.latency_text();
    case Rssi:
        return event.rssi_text();
    case Dir:
        return event.direction;
    case Seq:
        // A missing number leaves the cell empty, while a number of zero shows as 0.
        return event.seq ? QString::number(*event.seq) : QString();
    case Size:
        return QString::number(event.size);
    case Status:
        // The table's words; as_row keeps "OK" and "FAIL" for the CSV.
        return event.ok ? tr("OK") : tr("FAIL");
    case Note:
        return shown_text(event.note);
    case Hex:
        return QString::fromLatin1(event.raw.toHex());
    default:
        return {};
    }
}

void DebugLogModel::_drop_oldest(std::size_t count) {
    if (count == 0)
        return;
    // The range includes its last row: 20 dropped rows are 0 to 19. A count of zero would give -1,
    // hence the early return.
    beginRemoveRows({}, 0, static_cast<int>(count) - 1);
    _rows.erase(_rows.begin(), _rows.begin() + static_cast<std::ptrdiff_t>(count));
    // Moves with the erase, before views are told, so row numbers and event numbers agree when
    // they react.
    _first_event_number += count;
    endRemoveRows();
}

void DebugLogModel::_append(const std::vector<LogEvent>& events) {
    if (events.empty())
        return;
    const int first = static_cast<int>(_rows.size());
    // Five events after 80 rows are announced as rows 80 to 84, before the insertion changes the
    // count.
    beginInsertRows({}, first, first + static_cast<int>(events.size()) - 1);
    _rows.insert(_rows.end(), events.begin(), events.end());
    endInsertRows();
}
