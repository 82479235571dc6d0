#include "debug_log_model.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>

#include <algorithm>
#include <cmath>

DebugLogModel::DebugLogModel(QObject* parent) : QAbstractTableModel(parent) {}

int DebugLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

int DebugLogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant DebugLogModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = _rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return display_text(index.row(), index.column());
    case Qt::ToolTipRole: // the hex dump is often wider than its column; the time gets its date
        if (index.column() == Time)
            return QDateTime::fromMSecsSinceEpoch(
                       static_cast<qint64>(std::llround(row.cells.value(0).toDouble() * 1000.0)))
                .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        return display_text(index.row(), index.column());
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    case Qt::BackgroundRole:
        return row.ok ? QVariant() : QVariant(QBrush(QColor(QLatin1StringView(FAIL_BACKGROUND))));
    default:
        return {};
    }
}

QVariant DebugLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= COLUMN_COUNT)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(COLUMNS[static_cast<std::size_t>(section)].heading);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    return {};
}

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
    _append(snapshot.events);
}

void DebugLogModel::rebuild(const LogSnapshot& snapshot) {
    beginResetModel();
    _rows.clear();
    for (const LogEvent& event : snapshot.events)
        _rows.push_back(make_row(event));
    _first_event_number = snapshot.end - snapshot.events.size();
    endResetModel();
}

QString DebugLogModel::display_text(int row_number, int column) const {
    const Row& row = _rows.at(static_cast<std::size_t>(row_number));
    switch (column) {
    case Time:
        return row.time_of_day;
    case Latency:
        return row.latency;
    case Note:
    case Hex:
        // The event's cells have no latency: the columns after it are one to the left.
        return row.cells.value(column - 1);
    default:
        return row.cells.value(column);
    }
}

DebugLogModel::Row DebugLogModel::make_row(const LogEvent& event) {
    const QDateTime time =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(event.ts * 1000.0)));
    return Row{event.as_row(), time.toString(QStringLiteral("HH:mm:ss.zzz")), event.latency_text(),
               event.ok};
}

void DebugLogModel::_drop_oldest(std::size_t count) {
    if (count == 0)
        return;
    beginRemoveRows({}, 0, static_cast<int>(count) - 1);
    _rows.erase(_rows.begin(), _rows.begin() + static_cast<std::ptrdiff_t>(count));
    _first_event_number += count;
    endRemoveRows();
}

void DebugLogModel::_append(const std::vector<LogEvent>& events) {
    if (events.empty())
        return;
    const int first = static_cast<int>(_rows.size());
    beginInsertRows({}, first, first + static_cast<int>(events.size()) - 1);
    for (const LogEvent& event : events)
        _rows.push_back(make_row(event));
    endInsertRows();
}
