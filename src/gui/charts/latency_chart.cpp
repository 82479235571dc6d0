#include "latency_chart.h"

#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The smallest round number at least `value`, among steps close enough that
// the data fill most of the chart's height.
double round_up(double value) {
    if (value <= 0.0)
        return 1.0;
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (double step : {1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0})
        if (step * power >= value)
            return step * power;
    return 10.0 * power;
}

} // namespace

LatencyChart::LatencyChart(QWidget* parent)
    : TimelineChart(tr("Latency along the run (ms)"), parent) {}

bool LatencyChart::has_data() const {
    return std::any_of(bins().begin(), bins().end(),
                       [](const TimelineBin& bin) { return bin.latency_count > 0; });
}

double LatencyChart::axis_max_ms() const {
    double highest = 0.0;
    for (const TimelineBin& bin : bins())
        if (bin.latency_count > 0)
            highest = std::max(highest, bin.latency_max_ms);
    return round_up(highest);
}

QStringList LatencyChart::y_labels() const {
    if (!has_data())
        return {};
    const double top = axis_max_ms();
    // Round numbers by construction: no decimals they don't have.
    return {QStringLiteral("0"), QString::number(top / 2.0, 'g', 6), QString::number(top, 'g', 6)};
}

void LatencyChart::draw_data(QPainter& painter, const QRectF& plot) {
    const double top = axis_max_ms();
    auto y_of = [&](double ms) { return plot.bottom() - plot.height() * ms / top; };
    std::vector<QPolygonF> mean_lines;
    double last_x1 = 0.0;
    bool line_open = false;
    for (const Segment& segment : segments(plot)) {
        const TimelineBin& bin = segment.bin;
        // A stretch without intact packets breaks the band and the line.
        if (bin.latency_count == 0 || segment.x0 > last_x1 + 0.01)
            line_open = false;
        last_x1 = segment.x1;
        if (bin.latency_count == 0)
            continue;
        const double high = y_of(bin.latency_max_ms);
        const double low = y_of(bin.latency_min_ms);
        painter.fillRect(
            QRectF(segment.x0, high, segment.x1 - segment.x0, std::max(1.0, low - high)),
            BAND_COLOUR);
        if (!line_open)
            mean_lines.emplace_back();
        line_open = true;
        // The mean holds across a wide stretch; a narrow one is a point of the line.
        const double y = y_of(bin.latency_sum_ms / double(bin.latency_count));
        if (segment.x1 - segment.x0 < 2.0) {
            mean_lines.back() << QPointF((segment.x0 + segment.x1) / 2.0, y);
        } else {
            mean_lines.back() << QPointF(segment.x0, y) << QPointF(segment.x1, y);
        }
    }
    painter.setPen(QPen(MEAN_COLOUR, 1.5));
    for (const QPolygonF& line : mean_lines) {
        if (line.size() == 1)
            painter.drawPoint(line.front());
        else
            painter.drawPolyline(line);
    }
}

std::vector<TimelineChart::LegendEntry> LatencyChart::legend() const {
    return {{MEAN_COLOUR, tr("mean")}, {BAND_COLOUR, tr("min–max")}};
}
