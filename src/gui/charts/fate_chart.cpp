/*
 * Each segment of the run is painted as a full-height column split by the shares of its packets'
 * fates. Losses are sized first, damage next, and intact packets get whatever height remains, so
 * rare faults stay visible at the expense of the green. The legend counts packets over all bins
 * and is not affected by that rounding up.
 */
#include "fate_chart.h"

#include <QPainter>

#include <algorithm>

namespace {

// The least height a fate that occurred gets, so that it can be seen.
constexpr double MIN_VISIBLE = 2.0;

} // namespace

FateChart::FateChart(QWidget* parent) : TimelineChart(tr("Packet fates along the run"), parent) {}

FateChart::Totals FateChart::totals() const {
    Totals totals;
    for (const TimelineBin& bin : bins()) {
        totals.ok += bin.ok;
        totals.damaged += bin.damaged;
        totals.lost += bin.lost;
    }
    return totals;
}

QStringList FateChart::y_labels() const {
    return {QStringLiteral("0%"), QStringLiteral("50%"), QStringLiteral("100%")};
}

void FateChart::draw_data(QPainter& painter, const QRectF& plot) {
    for (const Segment& segment : segments(plot)) {
        const TimelineBin& bin = segment.bin;
        const double total = double(bin.ok + bin.damaged + bin.lost);
        // A stretch without packets stays blank, and the divisions below never see a zero.
        if (total <= 0.0)
            continue;
        // On a plot 100 high, 1 lost of 1000 would be 0.1 high and is raised to 2.
        double lost = bin.lost > 0 ? std::max(MIN_VISIBLE, plot.height() * bin.lost / total) : 0.0;
        double damaged =
            bin.damaged > 0 ? std::max(MIN_VISIBLE, plot.height() * bin.damaged / total) : 0.0;
        // The minimum heights could overrun a very low plot, so loss is capped first and damage
        // gets at most the rest. `ok` therefore can't go negative.
        lost = std::min(lost, plot.height());
        damaged = std::min(damaged, plot.height() - lost);
        const double ok = plot.height() - lost - damaged;
        const double x = segment.x0;
        const double w = segment.x1 - segment.x0;
        // Intact from the bottom up, then damaged, lost on top.
        if (bin.ok > 0)
            painter.fillRect(QRectF(x, plot.bottom() - ok, w, ok), OK_COLOUR);
        if (damaged > 0.0)
            painter.fillRect(QRectF(x, plot.top() + lost, w, damaged), DAMAGED_COLOUR);
        if (lost > 0.0)
            painter.fillRect(QRectF(x, plot.top(), w, lost), LOST_COLOUR);
    }
}

std::vector<TimelineChart::LegendEntry> FateChart::legend() const {
    const Totals counted = totals();
    return {{LOST_COLOUR, tr("Lost %1").arg(counted.lost)},
            {DAMAGED_COLOUR, tr("Damaged %1").arg(counted.damaged)},
            {OK_COLOUR, tr("OK %1").arg(counted.ok)}};
}
