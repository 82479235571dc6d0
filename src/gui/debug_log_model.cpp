#include "debug_log_model.h"

#include <QBrush>
#include <QColor>

#include <algorithm>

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
    case Qt::ToolTipRole: // the hex dump is often wider than its column
        return row.cells.value(index.column());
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

DebugLogModel::Row DebugLogModel::make_row(const LogEvent& event) {
    return Row{event.as_row(), event.ok};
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
