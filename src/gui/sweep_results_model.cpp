/*
 * Turns sweep snapshots into rows for a Qt table view. show() compares a whole snapshot with the
 * rows held and announces the difference as removed, changed and inserted rows, so the view is not
 * reset at every refresh. data() then answers the view from those rows: text through cell(),
 * colours through colour_of(), italics for the running row. The flag for a running last row is
 * read by both the styling and the change detection.
 */
#include "sweep_results_model.h"

#include "run_summary.h"
#include "statistics.h"

#include <QBrush>
#include <QFont>

#include <algorithm>
#include <iterator>

namespace {

const QString NO_LATENCY = QStringLiteral("—");

// Hues of QColor's HSV wheel: the colour runs from red at 0 % to yellow just
// below 100 %, and only a point that got every packet through is green, since
// only such a point is safe to send at.
constexpr int RED_HUE = 0;
constexpr int YELLOW_HUE = 55;
constexpr int GREEN_HUE = 120;
// Light enough for dark text on any of them.
constexpr int SATURATION = 110;
constexpr int VALUE = 250;

// The member pointer chooses the figure, so the median and the p95 share one format; without a
// latency summary the cell shows a dash.
QString latency_text(const std::optional<LatencySummary>& latency, double LatencySummary::*figure) {
    if (!latency)
        return NO_LATENCY;
    return format_ms((*latency).*figure) + QStringLiteral(" ms");
}

// Decides whether a row shown already needs a repaint. The success rate, its interval and the
// colour all follow from the two counts, so comparing those covers them.
bool same_figures(const SweepResult& a, const SweepResult& b) {
    const LedgerCounts& x = a.snapshot.counts;
    const LedgerCounts& y = b.snapshot.counts;
    // A missing latency becomes the pair -1, -1, so two rows without one compare equal.
    const auto latency = [](const SweepResult& r) {
        return r.snapshot.latency
                   ? std::pair(r.snapshot.latency->median_ms, r.snapshot.latency->p95_ms)
                   : std::pair(-1.0, -1.0);
    };
    return a.point.size == b.point.size && a.point.interval_ms == b.point.interval_ms &&
           x.sent == y.sent && x.received_ok == y.received_ok && latency(a) == latency(b);
}

} // namespace

SweepResultsModel::SweepResultsModel(QObject* parent) : QAbstractTableModel(parent) {}

void SweepResultsModel::clear() {
    beginResetModel();
    _rows.clear();
    _last_row_running = false;
    endResetModel();
}

void SweepResultsModel::show(const SweepSnapshot& snapshot) {
    std::vector<SweepResult> rows = snapshot.results;
    // The point under way goes last, after the finished ones: is_running_row() relies on that
    // place.
    if (snapshot.current)
        rows.push_back(*snapshot.current);
    const bool last_row_running = snapshot.current.has_value();
    const int old_count = int(_rows.size());
    const int new_count = int(rows.size());

    // Surplus rows go before the kept ones are compared. With three finished points and a running
    // one, a stop leaves three results: old count 4, new count 3, so row 3 is removed.
    if (new_count < old_count) {
        beginRemoveRows({}, new_count, old_count - 1);
        _rows.resize(std::size_t(new_count));
        endRemoveRows();
    }
    // Rows already shown change in place: the running one's figures, or its
    // turning into a finished (coloured) row.
    const int kept = std::min(old_count, new_count);
    // An empty range until a row differs. If rows 1 and 3 changed, it ends as 1 to 3 and row 2 is
    // repainted with them.
    int first_changed = kept;
    int last_changed = -1;
    for (int row = 0; row < kept; ++row) {
        // old_count is still the count before any removal, so when the running row itself was
        // removed, no kept row passes for it.
        const bool was_running = _last_row_running && row == old_count - 1;
        const bool is_running = last_row_running && row == new_count - 1;
        if (was_running != is_running ||
            !same_figures(_rows[std::size_t(row)], rows[std::size_t(row)])) {
            first_changed = std::min(first_changed, row);
            last_changed = row;
        }
        _rows[std::size_t(row)] = rows[std::size_t(row)];
    }
    // Set before the signal goes out: a view that answers it asks data(), which takes the row's
    // look from this flag.
    _last_row_running = last_row_running;
    if (last_changed >= 0)
        emit dataChanged(index(first_changed, 0), index(last_changed, COLUMN_COUNT - 1));
    // Appending comes last and copies only the rows past the old count; the earlier ones were
    // overwritten above.
    if (new_count > old_count) {
        beginInsertRows({}, old_count, new_count - 1);
        _rows.insert(_rows.end(), rows.begin() + old_count, rows.end());
        endInsertRows();
    }
}

bool SweepResultsModel::is_running_row(int row) const {
    return _last_row_running && row == int(_rows.size()) - 1;
}

std::optional<QColor> SweepResultsModel::colour_of(const PacketTestSnapshot& snapshot) {
    const LedgerCounts& counts = snapshot.counts;
    // Nothing sent means no share to colour, and the division below would have a zero divisor.
    if (counts.sent <= 0)
        return std::nullopt;
    if (counts.received_ok >= counts.sent)
        return QColor::fromHsv(GREEN_HUE, SATURATION, VALUE);
    // With 99 of 100 packets through, 0.99 * 55 rounds to hue 54. Rounding may reach 55, but never
    // the green of a full pass.
    const double share = double(counts.received_ok) / double(counts.sent);
    const int hue = RED_HUE + int(std::lround(share * (YELLOW_HUE - RED_HUE)));
    return QColor::fromHsv(hue, SATURATION, VALUE);
}

QString SweepResultsModel::cell(int row, int column) const {
    if (row < 0 || row >= int(_rows.size()))
        return {};
    const SweepResult& result = _rows[std::size_t(row)];
    const PacketTestSnapshot& snapshot = result.snapshot;
    switch (Column(column)) {
    case SIZE_COLUMN:
        return QStringLiteral("%1 B").arg(result.point.size);
    case INTERVAL_COLUMN:
        return QString::number(result.point.interval_ms);
    case SENT_COLUMN:
        return QString::number(snapshot.counts.sent);
    case RECEIVED_OK_COLUMN:
        return QString::number(snapshot.counts.received_ok);
    case SUCCESS_COLUMN:
        return QString::number(snapshot.summary().success_rate, 'f', 1);
    case LATENCY_MEDIAN_COLUMN:
        return latency_text(snapshot.latency, &LatencySummary::median_ms);
    case LATENCY_P95_COLUMN:
        return latency_text(snapshot.latency, &LatencySummary::p95_ms);
    case CONFIDENCE_COLUMN:
        return confidence_text(snapshot.counts.received_ok, snapshot.counts.sent);
    case QUEUE_COLUMN:
        // A result without a trend leaves the cell blank, which is different from "flat".
        if (!result.trend)
            return {};
        return result.trend->climbing ? tr("grew: %1 → %2 ms")
                                            .arg(format_ms(result.trend->first_third_ms),
                                                 format_ms(result.trend->last_third_ms))
                                      : tr("flat");
    case COLUMN_COUNT:
        break;
    }
    // A column outside the enum's named ones ends here with an empty text.
    return {};
}

// A table has no child rows, so a valid parent gets 0, as Qt asks of table models.
int SweepResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_rows.size());
}

int SweepResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant SweepResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(_rows.size()))
        return {};
    const bool running = is_running_row(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return cell(index.row(), index.column());
    case Qt::TextAlignmentRole:
        return int(Qt::AlignRight | Qt::AlignVCenter);
    // The running row gets no colour, since its share still moves; the text colour below follows
    // the same condition.
    case Qt::BackgroundRole:
        if (!running)
            if (const auto colour = colour_of(_rows[std::size_t(index.row())].snapshot))
                return QBrush(*colour);
        return {};
    case Qt::ForegroundRole:
        // The backgrounds are light whatever the theme, so the text on them is dark.
        if (!running && colour_of(_rows[std::size_t(index.row())].snapshot))
            return QBrush(Qt::black);
        return {};
    case Qt::FontRole:
        if (running) {
            QFont font;
            font.setItalic(true);
            return font;
        }
        return {};
    case Qt::ToolTipRole:
        if (running)
            return tr("Under way: the figures still change");
        if (index.column() == QUEUE_COLUMN)
            return tr(
                "Median latency of the first third of the packets against the last third: when "
                "it grew, the module's buffer absorbed what the air could not carry, and a "
                "longer run at this interval overflows it.");
        return {};
    default:
        return {};
    }
}

QVariant SweepResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // One entry per Column value in the enum's order, because the section number is the index: a
    // new column needs its header at the same place. The entries are only marked for translation;
    // tr() looks them up at each call.
    static const char* const HEADERS[] = {
        QT_TR_NOOP("Size"),        QT_TR_NOOP("Interval (ms)"), QT_TR_NOOP("Sent"),
        QT_TR_NOOP("Received OK"), QT_TR_NOOP("Success %"),     QT_TR_NOOP("Latency median"),
        QT_TR_NOOP("Latency p95"), QT_TR_NOOP("95 % interval"), QT_TR_NOOP("Queue")};
    return section >= 0 && section < int(std::size(HEADERS)) ? QVariant(tr(HEADERS[section]))
                                                             : QVariant();
}
