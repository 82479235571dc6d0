/*
 * Turns a run's bins into pixels. set_timeline stores the bins and schedules a repaint; paintEvent
 * then draws the background, title, legend and axes, and hands the clipped plot to the subclass's
 * draw_data. A subclass can pass that work to draw_bands, which takes its stretches from segments
 * and asks the callbacks for each stretch's values and heights. Nothing is cached between paints,
 * so each one folds the stored bins again for the current size.
 */
#include "timeline_chart.h"

#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace {

const QColor AXIS_COLOUR(0x88, 0x88, 0x88);
const QColor GRID_COLOUR(0xe4, 0xe4, 0xe4);
const QColor TEXT_COLOUR(0x44, 0x44, 0x44);
constexpr double LEFT_MARGIN = 44.0; // room for the vertical axis' labels
constexpr double TOP_MARGIN = 22.0;  // title and legend
constexpr double BOTTOM_MARGIN = 18.0;
constexpr double RIGHT_MARGIN = 10.0;

// One point below the widget's font but at least 7. A font sized in pixels reports -1 points, so
// it ends up at 7 too.
QFont small_font(const QWidget* widget, bool bold = false) {
    QFont font = widget->font();
    font.setPointSizeF(std::max(7.0, font.pointSizeF() - 1.0));
    font.setBold(bold);
    return font;
}

QString axis_name() {
    return TimelineChart::tr("packet");
}

QString no_data_text() {
    return TimelineChart::tr("No packets yet");
}

} // namespace

TimelineChart::TimelineChart(const QString& title, QWidget* parent)
    : QWidget(parent), _title(title) {
    // Qt does not erase the background for such a widget, so paintEvent has to fill the whole
    // rectangle or old pixels stay visible.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void TimelineChart::set_timeline(std::vector<TimelineBin> bins, std::int64_t packets_per_bin,
                                 std::int64_t run_packets) {
    _bins = std::move(bins);
    // A width of zero would pile all bins up at the left edge.
    _packets_per_bin = std::max<std::int64_t>(packets_per_bin, 1);
    _run_packets = std::max<std::int64_t>(run_packets, 0);
    update();
}

void TimelineChart::clear() {
    set_timeline({}, 1, 0);
}

// Five bins of 100 packets in a run of 450 give an axis of 500; in a run of 1000 they fill only
// the left half.
std::int64_t TimelineChart::axis_packets() const {
    return std::max(_run_packets, std::int64_t(_bins.size()) * _packets_per_bin);
}

QStringList TimelineChart::captions() const {
    QStringList result{_title};
    for (const LegendEntry& entry : legend())
        result << entry.caption;
    return result << axis_name() << no_data_text();
}

QRectF TimelineChart::_plot_rect() const {
    // In a widget smaller than its margins the plot still measures one pixel each way, so later
    // divisions by its size hold.
    return QRectF(LEFT_MARGIN, TOP_MARGIN, std::max(1.0, width() - LEFT_MARGIN - RIGHT_MARGIN),
                  std::max(1.0, height() - TOP_MARGIN - BOTTOM_MARGIN));
}

std::vector<TimelineChart::Segment> TimelineChart::segments(const QRectF& plot) const {
    const double packets = double(std::max<std::int64_t>(axis_packets(), 1));
    // Rounding up keeps a column at one pixel or less: a plot 305.5 wide gets 306 columns.
    const int columns = std::max(1, int(std::ceil(plot.width())));
    const double column_width = plot.width() / columns;
    // Each column holds what every bin overlapping it holds.
    std::vector<TimelineBin> folded(static_cast<std::size_t>(columns));
    std::vector<bool> used(std::size_t(columns), false);
    for (std::size_t i = 0; i < _bins.size(); ++i) {
        // With 1000 packets on 100 columns, bin 1 of 25-packet bins runs from 2.5 to 5.0 and fills
        // columns 2 to 4. Bin 0 ends at 2.5, so column 2 takes in both.
        const double from = double(std::int64_t(i) * _packets_per_bin) / packets * columns;
        const double to = double(std::int64_t(i + 1) * _packets_per_bin) / packets * columns;
        const int first = std::clamp(int(std::floor(from)), 0, columns - 1);
        // A bin ending exactly on a column's edge stays out of the next column, and the lower
        // bound gives even the narrowest bin one column.
        const int last = std::clamp(int(std::ceil(to)) - 1, first, columns - 1);
        for (int column = first; column <= last; ++column) {
            merge_into(folded[std::size_t(column)], _bins[i]);
            // Tells a column that no bin reached from one whose bins merged into an empty-looking
            // result.
            used[std::size_t(column)] = true;
        }
    }
    std::vector<Segment> result;
    for (int column = 0; column < columns; ++column) {
        if (!used[std::size_t(column)])
            continue;
        const double x0 = plot.left() + column * column_width;
        const TimelineBin& bin = folded[std::size_t(column)];
        // Compares contents, not origin: neighbouring bins with equal figures join as well. The
        // 0.01 absorbs rounding in the column edges, while an unused column in between keeps two
        // segments apart.
        if (!result.empty() && result.back().x1 >= x0 - 0.01 && result.back().bin == bin)
            result.back().x1 = x0 + column_width;
        else
            result.push_back({x0, x0 + column_width, bin});
    }
    return result;
}

void TimelineChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    const QRectF plot = _plot_rect();

    painter.setFont(small_font(this, true));
    painter.setPen(TEXT_COLOUR);
    const double baseline = TOP_MARGIN - 7.0;
    painter.drawText(QPointF(4.0, baseline), _title);
    // This font stays set for the legend and the axes, which both measure their text with the
    // painter's current font.
    painter.setFont(small_font(this));
    double right = width() - RIGHT_MARGIN;
    for (const LegendEntry& entry : legend())
        right = _legend_entry(painter, right, baseline, entry);

    _draw_axes(painter, plot);
    if (has_data()) {
        painter.save();
        // One extra pixel at the top, right and bottom keeps strokes along those edges from being
        // cut. The surrounding save and restore stop the clip from reaching the axis lines below.
        painter.setClipRect(plot.adjusted(0, -1, 1, 1));
        draw_data(painter, plot);
        painter.restore();
    } else {
        painter.setPen(AXIS_COLOUR);
        painter.drawText(plot, Qt::AlignCenter, no_data_text());
    }
    // Drawn after the data so that bands touching the edges do not cover the axes.
    painter.setPen(AXIS_COLOUR);
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());
    painter.drawLine(plot.bottomLeft(), plot.topLeft());
}

void TimelineChart::_draw_axes(QPainter& painter, const QRectF& plot) {
    const QFontMetricsF metrics(painter.font());
    const QStringList labels = y_labels();
    for (int i = 0; i < labels.size(); ++i) {
        // Labels are spread evenly: with five on a plot 120 high, the second sits 30 above the
        // bottom. A single label divides by 1 and lands on the bottom.
        const double y = plot.bottom() - plot.height() * i / std::max(1, int(labels.size()) - 1);
        if (i > 0) {
            painter.setPen(GRID_COLOUR);
            painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        }
        painter.setPen(TEXT_COLOUR);
        const QRectF box(0.0, y - metrics.height() / 2, plot.left() - 5.0, metrics.height());
        painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, labels[i]);
    }
    // Packet indices along the bottom: the first, the middle and the last.
    const std::int64_t packets = axis_packets();
    // An empty axis has no last index; the label below would read -1.
    if (packets <= 0)
        return;
    painter.setPen(TEXT_COLOUR);
    const double y = plot.bottom() + 2.0;
    const double h = metrics.height();
    painter.drawText(QRectF(plot.left(), y, 80.0, h), Qt::AlignLeft | Qt::AlignTop,
                     QStringLiteral("0"));
    painter.drawText(QRectF(plot.center().x() - 80.0, y, 160.0, h), Qt::AlignHCenter | Qt::AlignTop,
                     axis_name());
    painter.drawText(QRectF(plot.right() - 120.0, y, 120.0, h), Qt::AlignRight | Qt::AlignTop,
                     QString::number(packets - 1));
}

// Works leftwards: from 350, a caption 40 wide starts at 310, its square at 298, and the next
// entry ends at 288.
double TimelineChart::_legend_entry(QPainter& painter, double right, double baseline,
                                    const LegendEntry& entry) {
    const QString& text = entry.caption;
    const QFontMetricsF metrics(painter.font());
    const double text_width = metrics.horizontalAdvance(text);
    const double square = 8.0;
    const double text_left = right - text_width;
    painter.setPen(TEXT_COLOUR);
    painter.drawText(QPointF(text_left, baseline), text);
    const double square_left = text_left - square - 4.0;
    painter.fillRect(QRectF(square_left, baseline - square, square, square), entry.colour);
    return square_left - 10.0;
}

void TimelineChart::draw_bands(
    QPainter& painter, const QRectF& plot,
    const std::function<std::optional<Band>(const TimelineBin&)>& band_of,
    const std::function<double(double)>& y_of, const QColor& band_colour,
    const QColor& mean_colour) const {
    // Collected first and stroked after the loop, so that no later band paints over the line.
    std::vector<QPolygonF> mean_lines;
    double last_x1 = 0.0;
    bool line_open = false;
    for (const Segment& segment : segments(plot)) {
        const std::optional<Band> band = band_of(segment.bin);
        // A stretch without a band, or a gap before this one, breaks the line.
        if (!band || segment.x0 > last_x1 + 0.01)
            line_open = false;
        last_x1 = segment.x1;
        if (!band)
            continue;
        const double high = y_of(band->high);
        const double low = y_of(band->low);
        // Pixel heights grow downwards, so the high value gives the upper edge. A stretch whose
        // low equals its high still shows as one pixel.
        painter.fillRect(
            QRectF(segment.x0, high, segment.x1 - segment.x0, std::max(1.0, low - high)),
            band_colour);
        if (!line_open)
            mean_lines.emplace_back();
        line_open = true;
        // The mean holds across a wide stretch; a narrow one is a point of the line.
        const double y = y_of(band->mean);
        if (segment.x1 - segment.x0 < 2.0)
            mean_lines.back() << QPointF((segment.x0 + segment.x1) / 2.0, y);
        else
            mean_lines.back() << QPointF(segment.x0, y) << QPointF(segment.x1, y);
    }
    painter.setPen(QPen(mean_colour, 1.5));
    for (const QPolygonF& line : mean_lines) {
        // A polyline of one point draws nothing, so a lone narrow stretch needs a dot.
        if (line.size() == 1)
            painter.drawPoint(line.front());
        else
            painter.drawPolyline(line);
    }
}
