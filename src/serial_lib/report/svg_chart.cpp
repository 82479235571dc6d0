/*
 * Turns run figures into strings of inline SVG. The charts along a run share one path:
 * merged_columns thins the bins to a drawable number of columns, RunAxis works out which packets a
 * column stands for, and Plot maps values to chart units before the axes and columns are appended
 * as text. The histogram and the heat chart skip the merging and lay out their bars and cells
 * directly. Nothing is kept between calls beyond constants, so a chart depends on its arguments
 * alone. Text is escaped at the point where it enters the markup, so callers pass it plain;
 * escaping it beforehand would show entities to the reader.
 */
#include "svg_chart.h"

#include <algorithm>
#include <cmath>

namespace {

// In SVG user units. With the margins below, 720 - 56 - 12 leaves a plot 652 wide, and 230 - 24 -
// 44 leaves it 162 high with its bottom edge at y = 186.
constexpr double WIDTH = 720.0;
constexpr double CHART_HEIGHT = 230.0;
// Room for the tick labels left and below, the unit above.
constexpr double LEFT = 56.0;
constexpr double RIGHT = 12.0;
constexpr double TOP = 24.0;
constexpr double BOTTOM = 44.0;
// Upper aims rather than exact counts: nice_step rounds the step up, so an axis may get fewer
// steps than this.
constexpr int X_TICKS = 6;
constexpr int Y_TICKS = 4;
// A band of one latency still shows as a line.
constexpr double MIN_BAND_HEIGHT = 1.5;

const QString OK_COLOUR = QStringLiteral("#2e9e4f");
const QString DAMAGED_COLOUR = QStringLiteral("#e8912d");
const QString LOST_COLOUR = QStringLiteral("#d64541");
// Also the stroke of the sensitivity line is LOST_COLOUR, while this band and the mean below serve
// both the latency and the RSSI chart.
const QString BAND_COLOUR = QStringLiteral("#a9cbe8");
const QString MEAN_COLOUR = QStringLiteral("#1f5f99");
const QString BAR_COLOUR = QStringLiteral("#4a8ec4");
const QString GRID_COLOUR = QStringLiteral("#d8d8d8");
const QString AXIS_COLOUR = QStringLiteral("#555555");

// ---- Numbers and text ----

QString num(double value) {
    // QString::number formats in the C locale, so the decimal separator is a dot on any system, as
    // SVG attributes require. One decimal is a tenth of a unit, which is fine enough for drawing
    // and keeps the document small.
    return QString::number(value, 'f', 1);
}

// Labels as people write them: no trailing zeros, at most three decimals.
QString label_number(double value) {
    QString text = QString::number(value, 'f', 3);
    // The text has three decimals at this point, so the decimal point stops the loop before it can
    // eat zeros of the whole part: "100.000" becomes "100." and then "100", and "2.500" becomes
    // "2.5".
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    // A tiny negative value such as -0.0001 is rounded to "-0.000" and trimmed to "-0", which
    // would look odd on an axis.
    return text == QStringLiteral("-0") ? QStringLiteral("0") : text;
}

QString escaped(const QString& text) {
    return html_escaped(text);
}

// `content` is plain text and is escaped here, while `extra` goes into the tag as it stands and so
// must be ready markup starting with a space, such as ` font-weight="bold"`.
QString svg_text(double x, double y, const QString& anchor, const QString& content,
                 const QString& extra = {}) {
    // One arg() call with all the strings replaces the markers in a single pass. Chained calls
    // would search the text already inserted, and a label containing "%1" would be taken for a
    // marker.
    return QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"%3\"%4>%5</text>")
        .arg(num(x), num(y), anchor, extra, escaped(content));
}

QString svg_rect(double x, double y, double width, double height, const QString& fill,
                 const QString& css_class = {}) {
    const QString class_attribute =
        css_class.isEmpty() ? QString() : QStringLiteral(" class=\"%1\"").arg(css_class);
    // SVG does not allow negative widths or heights, so a size that a gap or rounding pushed below
    // zero is drawn as nothing.
    return QStringLiteral("<rect%1 x=\"%2\" y=\"%3\" width=\"%4\" height=\"%5\" fill=\"%6\"/>")
        .arg(class_attribute, num(x), num(y), num(std::max(width, 0.0)), num(std::max(height, 0.0)),
             fill);
}

QString svg_line(double x1, double y1, double x2, double y2, const QString& stroke,
                 double stroke_width, const QString& css_class = {}) {
    const QString class_attribute =
        css_class.isEmpty() ? QString() : QStringLiteral(" class=\"%1\"").arg(css_class);
    return QStringLiteral("<line%1 x1=\"%2\" y1=\"%3\" x2=\"%4\" y2=\"%5\" stroke=\"%6\" "
                          "stroke-width=\"%7\"/>")
        .arg(class_attribute, num(x1), num(y1), num(x2), num(y2), stroke, num(stroke_width));
}

QString svg_open(double height, const QString& label) {
    // The viewBox has the same size as width and height, so one user unit is one CSS pixel until a
    // style sheet scales the chart. The label lands inside a quoted attribute, which is why quotes
    // have to be escaped too.
    return QStringLiteral("<svg class=\"chart\" viewBox=\"0 0 %1 %2\" width=\"%1\" height=\"%2\" "
                          "role=\"img\" aria-label=\"%3\">\n")
        .arg(num(WIDTH), num(height), escaped(label));
}

QString svg_close() {
    return QStringLiteral("</svg>\n");
}

// ---- Scales ----

// 1, 2 or 5 times a power of ten, so that about `ticks` steps cover `span`.
double nice_step(double span, int ticks) {
    // Written as a negation so that NaN is caught together with zero and negative spans; log10
    // below needs a positive number.
    if (!(span > 0.0))
        return 1.0;
    const double rough = span / ticks;
    // For a span of 730 and 6 ticks, rough is 121.7 and power 100; 1 × 100 is too small, 2 × 100
    // is enough, so the step is 200. A rough step of 7 passes 1, 2 and 5 and ends at 10.
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double factor : {1.0, 2.0, 5.0})
        if (rough <= factor * power)
            return factor * power;
    return 10.0 * power;
}

// Gives the multiples of a nice step that lie within low..high, so the first tick need not sit on
// the edge. From 37 to 52 with a count of 6 the step is 5, the first index is ceil(7.4) = 8, and
// the ticks are 40, 45 and 50. The small tolerance in the loop keeps a tick that belongs exactly
// on the upper edge but came out a rounding error above it.
std::vector<double> ticks_between(double low, double high, int count) {
    const double step = nice_step(high - low, count);
    const double first = std::ceil(low / step);
    std::vector<double> ticks;
    // Counted in steps, so that rounding errors don't pile up along the axis.
    for (double index = first; index * step <= high + step * 1e-9; ++index)
        ticks.push_back(index * step);
    return ticks;
}

// The plotting area of a chart and the mapping of values onto it.
struct Plot {
    double left = LEFT;
    double top = TOP;
    double width = WIDTH - LEFT - RIGHT;
    double height = CHART_HEIGHT - TOP - BOTTOM;
    // The ranges must not be empty, since x() and y() divide by them. The defaults of 0 to 1 let a
    // chart without data still draw its axes, and the chart functions keep their own ranges above
    // zero.
    double x_low = 0.0, x_high = 1.0;
    double y_low = 0.0, y_high = 1.0;

    double bottom() const { return top + height; }
    double x(double value) const { return left + (value - x_low) / (x_high - x_low) * width; }
    // SVG's y grows downwards, so larger values get smaller coordinates. With a range of 0 to 100,
    // the value 50 lands at 186 - 81 = 105. A rectangle therefore starts at the y of its larger
    // value.
    double y(double value) const { return bottom() - (value - y_low) / (y_high - y_low) * height; }
};

QString y_axis(const Plot& plot, const std::vector<double>& ticks, const QString& unit) {
    QString svg = QStringLiteral("<g class=\"axis\">\n");
    for (double tick : ticks) {
        const double y = plot.y(tick);
        svg += svg_line(plot.left, y, plot.left + plot.width, y, GRID_COLOUR, 1.0);
        // The text's y is its baseline; 4 units lower puts the digits roughly level with the grid
        // line.
        svg += svg_text(plot.left - 6, y + 4, QStringLiteral("end"), label_number(tick));
    }
    svg += svg_text(plot.left, plot.top - 10, QStringLiteral("start"), unit);
    return svg + QStringLiteral("</g>\n");
}

// The first member of a tick is a position already mapped with plot.x(), not a data value. The
// caption is placed from CHART_HEIGHT, so this suits charts of that height only.
QString x_axis(const Plot& plot, const std::vector<std::pair<double, QString>>& ticks,
               const QString& caption) {
    QString svg = QStringLiteral("<g class=\"axis\">\n");
    svg +=
        svg_line(plot.left, plot.bottom(), plot.left + plot.width, plot.bottom(), AXIS_COLOUR, 1.0);
    for (const auto& [x, label] : ticks) {
        svg += svg_line(x, plot.bottom(), x, plot.bottom() + 4, AXIS_COLOUR, 1.0);
        svg += svg_text(x, plot.bottom() + 16, QStringLiteral("middle"), label);
    }
    svg +=
        svg_text(plot.left + plot.width / 2, CHART_HEIGHT - 6, QStringLiteral("middle"), caption);
    return svg + QStringLiteral("</g>\n");
}

// ---- Columns along a run ----

void merge_into(FateBin& into, const FateBin& bin) {
    into.ok += bin.ok;
    into.damaged += bin.damaged;
    into.lost += bin.lost;
}

// Adds up neighbouring bins until no more than MAX_CHART_COLUMNS columns remain. The last column
// may hold fewer bins than the others. A bin type needs a default state that is neutral for
// summing and an overload of merge_into.
template <typename Bin> std::vector<Bin> merged_columns(const std::vector<Bin>& bins) {
    const std::int64_t per_column = bins_per_column(bins.size());
    std::vector<Bin> columns;
    for (std::size_t index = 0; index < bins.size(); ++index) {
        // True for index 0 whatever the divisor, so columns.back() has an element before the first
        // merge.
        if (std::int64_t(index) % per_column == 0)
            columns.emplace_back();
        merge_into(columns.back(), bins[index]);
    }
    return columns;
}

std::int64_t packets_in(const FateBin& bin) {
    return bin.ok + bin.damaged + bin.lost;
}

std::int64_t packets_in(const TimelineBin& bin) {
    return bin.ok + bin.damaged + bin.lost;
}

// The packets along the x axis: each column `packets_per_column` wide, tick
// labels at packet indices.
struct RunAxis {
    std::int64_t packets_per_column = 1;
    std::int64_t packets = 0; // in all columns
    std::size_t columns = 0;

    template <typename Bin>
    static RunAxis of(const std::vector<Bin>& columns, std::int64_t packets_per_column) {
        // At least one packet per column, so that the axis range in plot() cannot shrink to zero.
        RunAxis axis{std::max<std::int64_t>(packets_per_column, 1), 0, columns.size()};
        for (const Bin& column : columns)
            axis.packets += packets_in(column);
        return axis;
    }

    Plot plot() const {
        Plot plot;
        // The range covers whole columns, even if the last one is only partly filled. That keeps
        // plot.x() in step with the equal column widths the charts compute: 25 columns of 10
        // packets span 0 to 250, each 26.08 units wide.
        plot.x_high = double(std::max<std::size_t>(columns, 1)) * double(packets_per_column);
        return plot;
    }

    std::int64_t first(std::size_t column) const {
        return std::int64_t(column) * packets_per_column;
    }

    // "Packets 40–49", or "Packet 7" for a column of one.
    QString span(std::size_t column, std::int64_t packets_in_column) const {
        // The count in the column sets the end, so a last column with 3 packets starting at 40
        // reads 40–42 and not 40–49. An empty column counts as one packet, or its end would fall
        // before its start.
        const std::int64_t last = first(column) + std::max<std::int64_t>(packets_in_column, 1) - 1;
        if (last == first(column))
            return QStringLiteral("Packet %1").arg(first(column));
        return QStringLiteral("Packets %1–%2").arg(first(column)).arg(last);
    }

    QString x_axis_of(const Plot& plot) const {
        std::vector<std::pair<double, QString>> ticks;
        const double last_index = double(std::max<std::int64_t>(packets - 1, 0));
        // Packet indices are whole, so steps below 1 are raised to 1. For 250 packets the last
        // index is 249, a sixth of it is 41.5, and the labels stand at 0, 50, 100, 150 and 200.
        const double step = std::max(1.0, nice_step(last_index, X_TICKS));
        for (double index = 0.0; index <= last_index + 1e-9; index += step)
            ticks.emplace_back(plot.x(index + 0.5), label_number(index));
        const QString caption =
            packets_per_column == 1
                ? QStringLiteral("packet index (one column per packet)")
                : QStringLiteral("packet index (%1 packets per column)").arg(packets_per_column);
        return x_axis(plot, ticks, caption);
    }
};

QString fate_tooltip(const QString& span, const FateBin& bin) {
    return QStringLiteral("%1: %2 OK, %3 damaged, %4 lost")
        .arg(span)
        .arg(bin.ok)
        .arg(bin.damaged)
        .arg(bin.lost);
}

// Stacks the shares from the bottom up in the order OK, damaged, lost, and expects a plot whose y
// range is 0 to 100. With 8, 1 and 1 packets the parts cover 0–80, 80–90 and 90–100 %. The part
// names double as CSS classes.
QString fate_column(const Plot& plot, double x, double width, const FateBin& bin,
                    const QString& tooltip) {
    struct Part {
        std::int64_t count;
        QString name;
        QString colour;
    };
    const Part parts[] = {{bin.ok, QStringLiteral("ok"), OK_COLOUR},
                          {bin.damaged, QStringLiteral("damaged"), DAMAGED_COLOUR},
                          {bin.lost, QStringLiteral("lost"), LOST_COLOUR}};
    // A title as the first child of a group is what browsers show as the tooltip for everything in
    // that group; no script is needed.
    QString svg = QStringLiteral("<g class=\"column\"><title>%1</title>").arg(escaped(tooltip));
    const double packets = double(packets_in(bin));
    double share_below = 0.0;
    for (const Part& part : parts) {
        // Besides leaving out empty rectangles, this keeps a column without packets from dividing
        // zero by zero, as all its counts are zero.
        if (part.count == 0)
            continue;
        const double share = 100.0 * double(part.count) / packets;
        const double top = plot.y(share_below + share);
        svg += svg_rect(x, top, width, plot.y(share_below) - top, part.colour, part.name);
        share_below += share;
    }
    return svg + QStringLiteral("</g>\n");
}

// Columns wider than a few units get a hairline between them; narrower ones
// overlap a little instead, so that no seam shows where two of them meet.
double column_gap(double column_width) {
    // Callers subtract the gap from the width, so the negative one widens the column: 5.0 becomes
    // 5.4. In a plot 652 wide, up to 108 columns get the hairline.
    return column_width >= 6.0 ? 1.0 : -0.4;
}

// Needs latency_count above zero, because the mean divides by it; latency_chart_svg skips columns
// without latencies before it gets here.
QString latency_tooltip(const QString& span, const TimelineBin& bin) {
    return QStringLiteral("%1: %2 intact, latency min / mean / max %3 / %4 / %5 ms")
        .arg(span)
        .arg(bin.latency_count)
        .arg(label_number(bin.latency_min_ms))
        .arg(label_number(bin.latency_sum_ms / double(bin.latency_count)))
        .arg(label_number(bin.latency_max_ms));
}

// ---- Colours ----

QString hex_from_hsl(double hue_degrees, double saturation, double lightness) {
    // The usual HSL conversion, with saturation and lightness from 0 to 1. Hue 125 at 0.65 and
    // 0.55 gives a chroma of 0.585, sector 2.08 and a second component of 0.049; the third row
    // applies, and with a lift of 0.2575 the result is #42d74e.
    const double chroma = (1.0 - std::abs(2.0 * lightness - 1.0)) * saturation;
    const double sector = std::fmod(std::max(hue_degrees, 0.0), 360.0) / 60.0;
    const double second = chroma * (1.0 - std::abs(std::fmod(sector, 2.0) - 1.0));
    // Red, green and blue before the lift, per sixth of the colour wheel.
    const double sectors[6][3] = {{chroma, second, 0}, {second, chroma, 0}, {0, chroma, second},
                                  {0, second, chroma}, {second, 0, chroma}, {chroma, 0, second}};
    // The clamp to 5 guards the table against a sector that rounds up to 6.
    const double* rgb = sectors[std::min(int(sector), 5)];
    const double lift = lightness - chroma / 2.0;
    QString hex = QStringLiteral("#");
    for (int channel = 0; channel < 3; ++channel)
        hex += QStringLiteral("%1").arg(
            std::clamp(int(std::lround((rgb[channel] + lift) * 255.0)), 0, 255), 2, 16,
            QLatin1Char('0'));
    return hex;
}

// Most runs worth a look lie between 90 and 100 %, so the scale spends its hues
// there (logarithmic in the share lost); every packet through stands apart.
double success_hue(double rate_percent) {
    constexpr double LOSSLESS_HUE = 125.0;
    constexpr double NEAR_LOSSLESS_HUE = 95.0;
    constexpr double RED_AT_LOST_PERCENT = 50.0;
    if (rate_percent >= 100.0)
        return LOSSLESS_HUE;
    // A loss below 1 % counts as 1 %, so 99.9 % gets the same hue as 99 %, which is 95, and the
    // logarithm stays at zero or above. A loss of 5 % gives 1 - 0.699 / 1.699 = 0.589 and hue 56,
    // 10 % gives hue 39, and from 50 % on the hue is 0, plain red.
    const double lost_percent = std::max(100.0 - rate_percent, 1.0);
    const double closeness = 1.0 - std::log10(lost_percent) / std::log10(RED_AT_LOST_PERCENT);
    return NEAR_LOSSLESS_HUE * std::clamp(closeness, 0.0, 1.0);
}

} // namespace

// Works for element content and for quoted attributes, in HTML and XML alike. Each character is
// looked at once, so the ampersands it adds are not escaped again; a second call on the result
// would do that, turning "&amp;" into "&amp;amp;".
QString html_escaped(const QString& text) {
    QString escaped;
    escaped.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            escaped += QStringLiteral("&amp;");
            break;
        case u'<':
            escaped += QStringLiteral("&lt;");
            break;
        case u'>':
            escaped += QStringLiteral("&gt;");
            break;
        case u'"':
            escaped += QStringLiteral("&quot;");
            break;
        case u'\'':
            escaped += QStringLiteral("&#39;");
            break;
        case u'\t':
        case u'\n':
        case u'\r':
            escaped += c;
            break;
        default:
            // XML 1.0 has no way to write these characters, not even as numeric references, and a
            // single one would make the whole document ill-formed. Tab, line feed and carriage
            // return are the allowed control characters and are passed on above.
            const bool forbidden =
                c.unicode() < 0x20 || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF;
            escaped += forbidden ? QChar(QChar::ReplacementCharacter) : c;
        }
    }
    return escaped;
}

std::int64_t bins_per_column(std::size_t bins) {
    const auto count = std::int64_t(bins);
    // Division rounded up: exactly MAX_CHART_COLUMNS bins give 1 per column, one bin more gives 2.
    // Without bins the result is still 1, since merged_columns uses it as a divisor.
    return std::max<std::int64_t>(1, (count + MAX_CHART_COLUMNS - 1) / MAX_CHART_COLUMNS);
}

QString fate_chart_svg(const std::vector<FateBin>& bins, std::int64_t packets_per_bin) {
    const std::vector<FateBin> columns = merged_columns(bins);
    // The factor must come from the number of original bins, as in merged_columns. Taken from the
    // merged columns it would be 1, and the packet indices on the axis and in the tooltips would
    // be too low for a long run.
    const RunAxis axis = RunAxis::of(columns, packets_per_bin * bins_per_column(bins.size()));
    Plot plot = axis.plot();
    // fate_column works in percent and relies on this range.
    plot.y_high = 100.0;
    QString svg =
        svg_open(CHART_HEIGHT, QStringLiteral("What became of the packets along the run"));
    svg += y_axis(plot, {0.0, 50.0, 100.0}, QStringLiteral("% of packets"));
    // Without any column the divisor is 1; the chart then shows its axes and an empty group.
    const double column_width = plot.width / double(std::max<std::size_t>(columns.size(), 1));
    const double gap = column_gap(column_width);
    svg += QStringLiteral("<g class=\"fates\">\n");
    for (std::size_t index = 0; index < columns.size(); ++index)
        svg += fate_column(
            plot, plot.left + double(index) * column_width, column_width - gap, columns[index],
            fate_tooltip(axis.span(index, packets_in(columns[index])), columns[index]));
    svg += QStringLiteral("</g>\n");
    return svg + axis.x_axis_of(plot) + svg_close();
}

QString latency_chart_svg(const std::vector<TimelineBin>& bins, std::int64_t packets_per_bin) {
    const std::vector<TimelineBin> columns = merged_columns(bins);
    const RunAxis axis = RunAxis::of(columns, packets_per_bin * bins_per_column(bins.size()));
    Plot plot = axis.plot();
    // Columns without a latency are left out here, as their maximum carries no measurement.
    double slowest = 0.0;
    for (const TimelineBin& column : columns)
        if (column.latency_count > 0)
            slowest = std::max(slowest, column.latency_max_ms);
    const double step = nice_step(slowest, Y_TICKS);
    // Rounds the top up to a whole step: 37 ms gives a step of 10 and a top of 40. If nothing was
    // measured, slowest is 0, the step is 1 and so is the top, which keeps the range above zero.
    plot.y_high = std::max(step, std::ceil(slowest / step) * step);
    QString svg = svg_open(CHART_HEIGHT, QStringLiteral("Latency along the run"));
    svg += y_axis(plot, ticks_between(0.0, plot.y_high, Y_TICKS), QStringLiteral("ms"));
    const double column_width = plot.width / double(std::max<std::size_t>(columns.size(), 1));
    const double gap = column_gap(column_width);
    svg += QStringLiteral("<g class=\"latency\">\n");
    for (std::size_t index = 0; index < columns.size(); ++index) {
        const TimelineBin& column = columns[index];
        // The place of a column follows from its index, so a skipped one leaves a visible gap
        // where no packet came through intact, and its neighbours stay where they are.
        if (column.latency_count == 0)
            continue;
        const double x = plot.left + double(index) * column_width;
        const double top = plot.y(column.latency_max_ms);
        const double band = std::max(plot.y(column.latency_min_ms) - top, MIN_BAND_HEIGHT);
        const double mean_y = plot.y(column.latency_sum_ms / double(column.latency_count));
        svg += QStringLiteral("<g class=\"column\"><title>%1</title>")
                   .arg(escaped(latency_tooltip(axis.span(index, packets_in(column)), column)));
        svg += svg_rect(x, top, column_width - gap, band, BAND_COLOUR, QStringLiteral("band"));
        svg += svg_line(x, mean_y, x + column_width - gap, mean_y, MEAN_COLOUR, 2.0,
                        QStringLiteral("mean"));
        svg += QStringLiteral("</g>\n");
    }
    svg += QStringLiteral("</g>\n");
    return svg + axis.x_axis_of(plot) + svg_close();
}

QString rssi_chart_svg(const std::vector<TimelineBin>& bins, std::int64_t packets_per_bin,
                       std::optional<double> sensitivity_dbm) {
    const std::vector<TimelineBin> columns = merged_columns(bins);
    const RunAxis axis = RunAxis::of(columns, packets_per_bin * bins_per_column(bins.size()));
    Plot plot = axis.plot();
    // Optional rather than starting from 0, because RSSI values are usually negative and a
    // starting value of 0 would hold the top of the scale at 0 dBm.
    std::optional<double> weakest;
    std::optional<double> strongest;
    for (const TimelineBin& column : columns) {
        if (column.rssi_count == 0)
            continue;
        weakest = std::min(weakest.value_or(column.rssi_min_dbm), column.rssi_min_dbm);
        strongest = std::max(strongest.value_or(column.rssi_max_dbm), column.rssi_max_dbm);
    }
    // The sensitivity joins the range, so its line lies within the plot even when all readings are
    // far above it.
    if (sensitivity_dbm) {
        weakest = std::min(weakest.value_or(*sensitivity_dbm), *sensitivity_dbm);
        strongest = std::max(strongest.value_or(*sensitivity_dbm), *sensitivity_dbm);
    }
    // With neither readings nor a sensitivity, a placeholder range keeps the axis drawable.
    const double low = weakest.value_or(-120.0);
    const double high = strongest.value_or(-60.0);
    // Identical readings would give a span of 0, so at least 1 dB is assumed.
    const double step = nice_step(std::max(high - low, 1.0), Y_TICKS);
    // A step below the weakest leaves room for the marks of lost packets.
    plot.y_low = (std::floor(low / step) - 1.0) * step;
    // Readings from -97 to -72 give a step of 10, a bottom of (-10 - 1) × 10 = -110 and a top of
    // -70. The lowest step, -110 to -100, stays free of readings.
    plot.y_high = std::max(plot.y_low + step, std::ceil(high / step) * step);
    QString svg = svg_open(CHART_HEIGHT, QStringLiteral("RSSI along the run"));
    svg += y_axis(plot, ticks_between(plot.y_low, plot.y_high, Y_TICKS), QStringLiteral("dBm"));
    if (sensitivity_dbm) {
        const double y = plot.y(*sensitivity_dbm);
        // Written out here because svg_line closes its element at once and has no place for a
        // title. It comes before the columns, so their bands are painted over it.
        svg += QStringLiteral("<line class=\"sensitivity\" x1=\"%1\" y1=\"%2\" x2=\"%3\" "
                              "y2=\"%2\" stroke=\"%4\" stroke-width=\"1.5\" "
                              "stroke-dasharray=\"6 4\"><title>%5</title></line>\n")
                   .arg(num(plot.left), num(y), num(plot.left + plot.width), LOST_COLOUR,
                        escaped(QStringLiteral("receiver sensitivity %1 dBm")
                                    .arg(label_number(*sensitivity_dbm))));
    }
    const double column_width = plot.width / double(std::max<std::size_t>(columns.size(), 1));
    const double gap = column_gap(column_width);
    // The height of that free lowest step in chart units. In a range of four steps it is 162 / 4 =
    // 40.5.
    const double mark_room = plot.bottom() - plot.y(plot.y_low + step);
    svg += QStringLiteral("<g class=\"rssi\">\n");
    for (std::size_t index = 0; index < columns.size(); ++index) {
        const TimelineBin& column = columns[index];
        const std::int64_t packets = packets_in(column);
        // Nothing to draw without a reading or a loss. A column with losses alone is still shown,
        // with its mark but no band.
        if (column.rssi_count == 0 && column.lost == 0)
            continue;
        const double x = plot.left + double(index) * column_width;
        QString tooltip = axis.span(index, packets);
        if (column.rssi_count > 0)
            tooltip += QStringLiteral(": RSSI min / mean / max %1 / %2 / %3 dBm over %4 packet(s)")
                           .arg(label_number(column.rssi_min_dbm))
                           .arg(label_number(column.rssi_sum_dbm / double(column.rssi_count)))
                           .arg(label_number(column.rssi_max_dbm))
                           .arg(column.rssi_count);
        if (column.lost > 0)
            tooltip += QStringLiteral("; %1 lost").arg(column.lost);
        svg += QStringLiteral("<g class=\"column\"><title>%1</title>").arg(escaped(tooltip));
        if (column.rssi_count > 0) {
            const double top = plot.y(column.rssi_max_dbm);
            const double band = std::max(plot.y(column.rssi_min_dbm) - top, MIN_BAND_HEIGHT);
            const double mean_y = plot.y(column.rssi_sum_dbm / double(column.rssi_count));
            svg += svg_rect(x, top, column_width - gap, band, BAND_COLOUR, QStringLiteral("band"));
            svg += svg_line(x, mean_y, x + column_width - gap, mean_y, MEAN_COLOUR, 2.0,
                            QStringLiteral("mean"));
        }
        if (column.lost > 0) {
            // The mark grows with the share of packets lost in the column: 2 of 10 with 40.5 units
            // of room give 8.1. A full loss fills the room and ends below the weakest reading, and
            // a tiny share is still drawn at the minimum height.
            const double share = double(column.lost) / double(std::max<std::int64_t>(packets, 1));
            const double height = std::max(mark_room * share, MIN_BAND_HEIGHT);
            svg += svg_rect(x, plot.bottom() - height, column_width - gap, height, LOST_COLOUR,
                            QStringLiteral("lost"));
        }
        svg += QStringLiteral("</g>\n");
    }
    svg += QStringLiteral("</g>\n");
    return svg + axis.x_axis_of(plot) + svg_close();
}

QString latency_histogram_svg(const std::vector<LatencyBar>& bars) {
    Plot plot;
    std::int64_t most = 0;
    for (const LatencyBar& bar : bars)
        most = std::max(most, bar.count);
    // The scale runs from the first bar's start to the last bar's end, so the bars must be in
    // ascending order. The added 0.001 ms keeps the range above zero when both ends coincide.
    if (!bars.empty()) {
        plot.x_low = bars.front().from_ms;
        plot.x_high = std::max(bars.back().to_ms, plot.x_low + 1e-3);
    }
    const double step = std::max(1.0, nice_step(double(most), Y_TICKS));
    // Without packets the top is one step, never zero, as plot.y() divides by it.
    plot.y_high = std::max(step, std::ceil(double(most) / step) * step);
    QString svg = svg_open(CHART_HEIGHT, QStringLiteral("Latency histogram"));
    svg += y_axis(plot, ticks_between(0.0, plot.y_high, Y_TICKS), QStringLiteral("packets"));
    svg += QStringLiteral("<g class=\"histogram\">\n");
    for (const LatencyBar& bar : bars) {
        const double left = plot.x(bar.from_ms);
        const double width = plot.x(bar.to_ms) - left;
        const double top = plot.y(double(bar.count));
        svg += QStringLiteral("<g class=\"bar\"><title>%1</title>")
                   .arg(escaped(QStringLiteral("%1–%2 ms: %3 packet(s)")
                                    .arg(label_number(bar.from_ms), label_number(bar.to_ms))
                                    .arg(bar.count)));
        // The gap is judged by each bar's own width, since the bars bring their own limits.
        svg += svg_rect(left, top, width - column_gap(width), plot.bottom() - top, BAR_COLOUR);
        svg += QStringLiteral("</g>\n");
    }
    svg += QStringLiteral("</g>\n");
    std::vector<std::pair<double, QString>> ticks;
    for (double tick : ticks_between(plot.x_low, plot.x_high, X_TICKS))
        ticks.emplace_back(plot.x(tick), label_number(tick));
    return svg + x_axis(plot, ticks, QStringLiteral("latency (ms)")) + svg_close();
}

QString heat_chart_svg(const std::vector<HeatRow>& rows) {
    constexpr double LABEL_WIDTH = 64.0;
    constexpr double ROW_HEIGHT = 40.0;
    constexpr double ROW_GAP = 4.0;
    constexpr double CELL_GAP = 3.0;
    // Starts at 1 so that rows without cells, or no rows at all, do not divide by zero below.
    std::size_t most_cells = 1;
    for (const HeatRow& row : rows)
        most_cells = std::max(most_cells, row.cells.size());
    // The longest row sets the width for all of them, and shorter rows end earlier on the right.
    // Eight cells give 644 / 8 - 3 = 77.5 units and the largest font, 11; twenty give 29.2 and the
    // smallest, 6.
    const double cell_width = (WIDTH - LABEL_WIDTH - RIGHT) / double(most_cells) - CELL_GAP;
    // Two short lines must fit the narrowest cell.
    const double font = std::clamp(cell_width / 5.5, 6.0, 11.0);
    // Every row brings one gap and one more closes the chart, so three rows need 3 × 44 + 4 = 136
    // units.
    const double height = double(rows.size()) * (ROW_HEIGHT + ROW_GAP) + ROW_GAP;
    QString svg = svg_open(height, QStringLiteral("Success rate per size and interval"));
    svg += QStringLiteral("<g class=\"heat\">\n");
    for (std::size_t row_index = 0; row_index < rows.size(); ++row_index) {
        const HeatRow& row = rows[row_index];
        const double top = ROW_GAP + double(row_index) * (ROW_HEIGHT + ROW_GAP);
        svg += svg_text(LABEL_WIDTH - 8, top + ROW_HEIGHT / 2 + 4, QStringLiteral("end"), row.label,
                        QStringLiteral(" font-weight=\"bold\""));
        for (std::size_t index = 0; index < row.cells.size(); ++index) {
            const HeatCell& cell = row.cells[index];
            const double left = LABEL_WIDTH + double(index) * (cell_width + CELL_GAP);
            // A stroke is centred on the edge of its rectangle, so 1.25 units of it reach
            // outwards. That is less than CELL_GAP, so the next cell does not paint over the
            // outline.
            const QString outline = cell.marked ? QStringLiteral(" stroke=\"#111111\" "
                                                                 "stroke-width=\"2.5\"")
                                                : QString();
            svg += QStringLiteral("<g class=\"cell%1\"><title>%2</title>")
                       .arg(cell.marked ? QStringLiteral(" marked") : QString(),
                            escaped(cell.tooltip));
            svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"3\" "
                                  "fill=\"%5\"%6/>")
                       .arg(num(left), num(top), num(cell_width), num(ROW_HEIGHT),
                            success_colour(cell.success_rate), outline);
            const QString font_attribute = QStringLiteral(" font-size=\"%1\"").arg(num(font));
            svg += svg_text(left + cell_width / 2, top + ROW_HEIGHT / 2 - 3,
                            QStringLiteral("middle"), cell.top, font_attribute);
            svg += svg_text(left + cell_width / 2, top + ROW_HEIGHT / 2 + font,
                            QStringLiteral("middle"), cell.bottom,
                            font_attribute + QStringLiteral(" font-weight=\"bold\""));
            svg += QStringLiteral("</g>\n");
        }
    }
    svg += QStringLiteral("</g>\n");
    return svg + svg_close();
}

QString success_colour(double rate_percent) {
    return hex_from_hsl(success_hue(rate_percent), 0.65, 0.55);
}

// The same hue as success_colour but much lighter, so the two agree on what a rate means: 100 % is
// #42d74e there and #c0f2c4 here.
QString success_tint(double rate_percent) {
    return hex_from_hsl(success_hue(rate_percent), 0.65, 0.85);
}

QString success_legend_svg() {
    // The colours are computed by success_colour below, so the legend follows any change to the
    // scale; the rates and their labels are separate values and must be changed together.
    const std::pair<double, QString> stops[] = {
        {100.0, QStringLiteral("100 %")}, {99.0, QStringLiteral("99 %")},
        {95.0, QStringLiteral("95 %")},   {90.0, QStringLiteral("90 %")},
        {75.0, QStringLiteral("75 %")},   {50.0, QStringLiteral("50 % or less")},
    };
    constexpr double HEIGHT = 24.0;
    // Six stops starting at 56 put the last swatch at 536, which leaves its longer label the rest
    // of the width.
    constexpr double STOP_WIDTH = 96.0;
    QString svg = QStringLiteral("<svg class=\"legend\" viewBox=\"0 0 %1 %2\" width=\"%1\" "
                                 "height=\"%2\" role=\"img\" aria-label=\"Colour scale of the "
                                 "success rate\">\n")
                      .arg(num(WIDTH), num(HEIGHT));
    double x = LEFT;
    for (const auto& [rate, label] : stops) {
        svg += svg_rect(x, 6, 16, 12, success_colour(rate));
        svg += svg_text(x + 22, 16, QStringLiteral("start"), label);
        x += STOP_WIDTH;
    }
    return svg + svg_close();
}
