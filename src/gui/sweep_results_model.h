#pragma once

// The Sweep tab's table: one row per point of a sweep, the points done in the
// order they ran and then the one under way, each finished row coloured by how
// many of its packets got through.

#include "sweep.h"

#include <QAbstractTableModel>
#include <QColor>

#include <optional>
#include <vector>

class SweepResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        SIZE_COLUMN,
        INTERVAL_COLUMN,
        SENT_COLUMN,
        RECEIVED_OK_COLUMN,
        SUCCESS_COLUMN,
        LATENCY_MEDIAN_COLUMN,
        LATENCY_P95_COLUMN,
        CONFIDENCE_COLUMN, // the success rate's 95 % interval
        QUEUE_COLUMN,      // whether the latency climbed: the buffer absorbed the excess
        COLUMN_COUNT
    };

    explicit SweepResultsModel(QObject* parent = nullptr);

    // Shows the points of `snapshot`: rows that changed are redrawn, new ones
    // added, and the running row goes when its point is no longer under way.
    void show(const SweepSnapshot& snapshot);
    void clear();

    // The row's text in `column`, as the table shows it.
    QString cell(int row, int column) const;
    // Whether the row is the point under way (its figures still move).
    bool is_running_row(int row) const;
    // The background of a finished point: green when every packet got through,
    // otherwise from yellow just below 100 % to red at 0 %; nothing when no
    // packet was sent.
    static std::optional<QColor> colour_of(const PacketTestSnapshot& snapshot);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<SweepResult> _rows;
    bool _last_row_running = false;
};
