/*
 * The latency bins are drawn as a min–max band with a mean line, on an axis that starts at zero
 * and ends at a rounded maximum. Labels and drawing both take that maximum from axis_max_ms(), so
 * they agree. Bins without a latency count are passed over throughout.
 */
#include "latency_chart.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// The smallest round number at least `value`, among steps close enough that
// the data fill most of the chart's height.
double round_up(double value) {
    // The logarithm needs a positive number. Returning 1 also keeps the axis from having zero
    // height, which draw_data divides by.
    if (value <= 0.0)
        return 1.0;
    // The power of ten at or below the value: 230 gives 100, and the first step that reaches it is
    // 2.5, so the axis ends at 250.
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (double step : {1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0})
        if (step * power >= value)
            return step * power;
    // Reached when the leading part is above 8: 870 becomes 1000.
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
    draw_bands(
        painter, plot,
        [](const TimelineBin& bin) -> std::optional<Band> {
            // Also keeps the mean below from dividing by zero.
            if (bin.latency_count == 0)
                return std::nullopt;
            return Band{bin.latency_min_ms, bin.latency_max_ms,
                        bin.latency_sum_ms / double(bin.latency_count)};
        },
        [&](double ms) { return plot.bottom() - plot.height() * ms / top; }, BAND_COLOUR,
        MEAN_COLOUR);
}

std::vector<TimelineChart::LegendEntry> LatencyChart::legend() const {
    return {{MEAN_COLOUR, tr("mean")}, {BAND_COLOUR, tr("min–max")}};
}
