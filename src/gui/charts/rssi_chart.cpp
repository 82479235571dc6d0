/*
 * RSSI is drawn as a min–max band with a mean line, together with marks for lost packets and, if
 * set, a dashed line at the receiver's sensitivity. axis() derives the vertical range from both
 * the bins and the sensitivity, and the labels and the drawing share it.
 */
#include "rssi_chart.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// The ends of the axis fall on multiples of this.
constexpr double AXIS_STEP_DB = 10.0;
constexpr double MIN_AXIS_SPAN_DB = 20.0;

} // namespace

RssiChart::RssiChart(QWidget* parent) : TimelineChart(tr("RSSI along the run (dBm)"), parent) {}

void RssiChart::set_sensitivity(std::optional<double> dbm) {
    _sensitivity_dbm = dbm;
    update();
}

bool RssiChart::has_data() const {
    return std::any_of(bins().begin(), bins().end(),
                       [](const TimelineBin& bin) { return bin.rssi_count > 0; });
}

RssiChart::Axis RssiChart::axis() const {
    // Starting from the sensitivity keeps its line inside the plot even when every reading lies
    // far above it.
    std::optional<double> low = _sensitivity_dbm;
    std::optional<double> high = _sensitivity_dbm;
    for (const TimelineBin& bin : bins()) {
        if (bin.rssi_count == 0)
            continue;
        low = std::min(low.value_or(bin.rssi_min_dbm), bin.rssi_min_dbm);
        high = std::max(high.value_or(bin.rssi_max_dbm), bin.rssi_max_dbm);
    }
    // Both bounds are set together, so testing one is enough. The fixed range gives draw_data a
    // span to divide by.
    if (!low)
        return {-120.0, -100.0};
    // Rounded outwards: readings from -97 to -93 give -100 to -90. That span of 10 is below the
    // minimum, so the top moves up to -80.
    Axis axis{std::floor(*low / AXIS_STEP_DB) * AXIS_STEP_DB,
              std::ceil(*high / AXIS_STEP_DB) * AXIS_STEP_DB};
    // A steady signal still gets a band of its own, not a line on the frame.
    if (axis.top_dbm - axis.bottom_dbm < MIN_AXIS_SPAN_DB)
        axis.top_dbm = axis.bottom_dbm + MIN_AXIS_SPAN_DB;
    return axis;
}

QStringList RssiChart::y_labels() const {
    // A sensitivity alone yields an axis but no labels.
    if (!has_data())
        return {};
    const Axis range = axis();
    return {QString::number(range.bottom_dbm),
            QString::number((range.bottom_dbm + range.top_dbm) / 2.0, 'g', 6),
            QString::number(range.top_dbm)};
}

void RssiChart::draw_data(QPainter& painter, const QRectF& plot) {
    const Axis range = axis();
    auto y_of = [&](double dbm) {
        return plot.bottom() -
               plot.height() * (dbm - range.bottom_dbm) / (range.top_dbm - range.bottom_dbm);
    };
    // Drawn before the bands, which may cover it.
    if (_sensitivity_dbm) {
        painter.setPen(QPen(SENSITIVITY_COLOUR, 1.0, Qt::DashLine));
        const double y = y_of(*_sensitivity_dbm);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    // Marks along the top edge, at least one unit wide so that a narrow segment still shows its
    // loss. They don't depend on RSSI, which a stretch with every packet lost may not have.
    for (const Segment& segment : segments(plot))
        if (segment.bin.lost > 0)
            painter.fillRect(
                QRectF(segment.x0, plot.top(), std::max(1.0, segment.x1 - segment.x0), 4.0),
                LOST_COLOUR);
    draw_bands(
        painter, plot,
        [](const TimelineBin& bin) -> std::optional<Band> {
            if (bin.rssi_count == 0)
                return std::nullopt;
            return Band{bin.rssi_min_dbm, bin.rssi_max_dbm,
                        bin.rssi_sum_dbm / double(bin.rssi_count)};
        },
        y_of, BAND_COLOUR, MEAN_COLOUR);
}

std::vector<TimelineChart::LegendEntry> RssiChart::legend() const {
    std::vector<LegendEntry> entries{
        {LOST_COLOUR, tr("lost")}, {MEAN_COLOUR, tr("mean")}, {BAND_COLOUR, tr("min–max")}};
    // Listed only when draw_data draws the line.
    if (_sensitivity_dbm)
        entries.push_back({SENSITIVITY_COLOUR, tr("sensitivity")});
    return entries;
}
