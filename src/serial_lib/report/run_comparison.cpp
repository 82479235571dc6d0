/*
 * Tells whether a second run of the same command did better or worse than a base run, or moved
 * only as much as noise would explain. A run's JSON lines are parsed into a record, each record is
 * broken into samples (one per sweep point, one for a packet test or a file transfer), and samples
 * with the same subject are paired. Each pair yields rows that hold the texts, the values, the
 * verdict and the reason for it. The text table and the HTML page lay out those finished rows
 * without judging again, so they agree on the verdict; the page goes back to the records for its
 * headings and for a packet test's charts. No state is kept between calls, and input that can't be
 * used is thrown as std::runtime_error.
 */
#include "run_comparison.h"

#include "run_summary.h"
#include "statistics.h"
#include "svg_chart.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

namespace {

// Packets received intact that a latency figure is judged on, in each run: from
// 20 on, a run's 95th percentile stands apart from its slowest packet; from 100
// on, at least five packets lie beyond it, so that the slowest one isn't it.
constexpr std::int64_t MEDIAN_LEAST_PACKETS = 20;
constexpr std::int64_t P95_LEAST_PACKETS = 100;

// One run of packets as compared: a packet test, a sweep point or a file transfer.
struct Sample {
    // Both the label shown to the reader and the key that pairs samples of two runs. It stays
    // empty for a packet test and a file transfer, whose single samples then pair with each other.
    QString subject;
    // Packets sent and received intact, or for a file transfer the packets expected and received.
    // Zero trials means that there is no rate to compare.
    std::int64_t trials = 0;
    std::int64_t successes = 0;
    // The latency figures stay empty when the record has no number for them, which keeps "not
    // measured" apart from a latency of 0 ms.
    std::optional<double> latency_min_ms;
    std::optional<double> latency_median_ms;
    std::optional<double> latency_p95_ms;
    std::optional<double> latency_max_ms;
    std::int64_t latency_count = 0; // packets the latency figures are of
    std::optional<double> goodput;
    // Having a value at all marks the sample as a file transfer, so a failed transfer holds false
    // and is not empty.
    std::optional<bool> complete; // file transfers
};

// A missing key, a null and a string all come back empty, while a 0 in the record stays a real 0.
// Callers rely on this to show a dash and to leave gaps in the charts.
std::optional<double> number_at(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    return value.isDouble() ? std::optional<double>(value.toDouble()) : std::nullopt;
}

// Two sweep points pair only if this text is identical, so it must hold everything that sets a
// point apart: size 32 at interval 200 gives "32-byte packets every 200 ms" in both runs.
QString point_subject(const QJsonObject& point) {
    return QStringLiteral("%1-byte packets every %2 ms")
        .arg(point.value(QStringLiteral("size")).toInt())
        .arg(point.value(QStringLiteral("interval_ms")).toInteger());
}

// Works on a sweep's point line and a packet test's end line alike, since both hold the figures
// under the same keys. A missing count reads as 0 and a missing latency object as an empty one, so
// a thin record leads to rows that aren't judged and not to an exception.
Sample packet_sample(const QJsonObject& figures, const QString& subject) {
    Sample sample;
    sample.subject = subject;
    sample.trials = figures.value(QStringLiteral("sent")).toInteger();
    sample.successes = figures.value(QStringLiteral("received_ok")).toInteger();
    const QJsonObject latency = figures.value(QStringLiteral("latency_ms")).toObject();
    sample.latency_count = latency.value(QStringLiteral("count")).toInteger();
    sample.latency_min_ms = number_at(latency, QStringLiteral("min"));
    sample.latency_median_ms = number_at(latency, QStringLiteral("median"));
    sample.latency_p95_ms = number_at(latency, QStringLiteral("p95"));
    sample.latency_max_ms = number_at(latency, QStringLiteral("max"));
    sample.goodput = number_at(figures.value(QStringLiteral("goodput")).toObject(),
                               QStringLiteral("achieved_bytes_per_second"));
    return sample;
}

// For a sweep the samples come from the point lines and the end line isn't used; the other
// commands have all their figures in the end line.
std::vector<Sample> samples_of(const RunRecord& run) {
    std::vector<Sample> samples;
    if (run.command == QLatin1String("sweep")) {
        for (const QJsonObject& point : run.points)
            samples.push_back(packet_sample(point, point_subject(point)));
    } else if (run.command == QLatin1String("file")) {
        // No latency is filled in for a transfer, which is why compare_runs makes no latency rows
        // for one. A missing "ok" counts as not complete.
        Sample sample;
        sample.trials = run.end.value(QStringLiteral("packets_expected")).toInteger();
        sample.successes = run.end.value(QStringLiteral("packets_received")).toInteger();
        sample.goodput = number_at(run.end.value(QStringLiteral("goodput")).toObject(),
                                   QStringLiteral("achieved_bytes_per_second"));
        sample.complete = run.end.value(QStringLiteral("ok")).toBool();
        samples.push_back(sample);
    } else {
        // The last branch takes whatever is neither a sweep nor a file to be a packet test.
        // read_run_lines lets only these three commands through, so a new command needs a branch
        // here as well as a place in that check.
        samples.push_back(packet_sample(run.end, {}));
    }
    return samples;
}

// The counts stand beside the percentage because the same rate weighs differently by sample size:
// 97 of 100 gives "97.0 % (97 of 100)". The early return avoids dividing by zero.
QString rate_text(std::int64_t successes, std::int64_t trials) {
    if (trials <= 0)
        return QStringLiteral("– (nothing sent)");
    return QStringLiteral("%1 % (%2 of %3)")
        .arg(double(successes) * 100.0 / double(trials), 0, 'f', 1)
        .arg(successes)
        .arg(trials);
}

// Turns a fraction into percentage points: 0.042 becomes "4.2".
QString points_text(double fraction) {
    return QString::number(fraction * 100.0, 'f', 1);
}

// Judges by the interval around the drop and not by the drop itself, so a few lost packets in a
// short run don't count as a change. `max_drop` is in percentage points, and only a drop is given
// that allowance; a rise is judged against noise alone.
FigureComparison compare_rates(const Sample& base, const Sample& candidate, double max_drop) {
    FigureComparison row;
    row.subject = base.subject;
    row.figure = QStringLiteral("success rate");
    row.base_text = rate_text(base.successes, base.trials);
    row.new_text = rate_text(candidate.successes, candidate.trials);
    // Returning before the values are set leaves them empty, so the chart has a gap at this point
    // and not a false 0 %.
    if (base.trials <= 0 || candidate.trials <= 0) {
        row.judged = false;
        row.why = QStringLiteral("nothing sent in one of the runs");
        return row;
    }
    row.base_value = double(base.successes) * 100.0 / double(base.trials);
    row.new_value = double(candidate.successes) * 100.0 / double(candidate.trials);
    // The drop, base minus new: above 0 is worse.
    const DifferenceInterval drop = rate_difference_interval(base.successes, base.trials,
                                                             candidate.successes, candidate.trials);
    const QString range =
        QStringLiteral("drop %1 points, 95 % interval %2 to %3")
            .arg(points_text(drop.difference), points_text(drop.low), points_text(drop.high));
    // The interval is in fractions and the allowance in points, hence the division. The whole
    // interval has to lie above the allowance: with a drop of 10 points and an interval of 4.2 to
    // 17.4, an allowance of 0 gives worse, while one of 5 doesn't, since 4.2 is below it.
    if (drop.low > max_drop / 100.0) {
        row.change = Change::worse;
        row.why =
            range + (max_drop > 0.0 ? QStringLiteral(": above the %1 points allowed").arg(max_drop)
                                    : QStringLiteral(": beyond run-to-run noise"));
    } else if (drop.high < 0.0) {
        row.change = Change::better;
        row.why = range + QStringLiteral(": a rise beyond run-to-run noise");
    } else {
        // Both cases leave the change as it was initialised but differ in meaning: a low end above
        // 0 is a drop beyond noise that the allowance covers, and a low end of 0 or less could be
        // no drop at all.
        row.why =
            range + (drop.low > 0.0 ? QStringLiteral(": within the %1 points allowed").arg(max_drop)
                                    : QStringLiteral(": within run-to-run noise"));
    }
    return row;
}

// `figure` of each run against the other's spread: `spread` is the figure of a run
// that bounds `figure` of the same run from above (p95 for a median, max for a p95).
// It is judged only on `least` packets or more in each run: below that the spread
// is one or two packets, as noisy as the figure itself.
// A latency figure that moved by this much or less is never called a change: a
// USB serial adapter hands received bytes over on its latency timer, 16 ms by
// default on FTDI chips, so a packet's arrival moves by up to that much with
// nothing changed on the link; a loaded host moves it by several ms more than
// its quiet self too.
constexpr double LATENCY_TIMING_NOISE_MS = 16.0;

// Compares single figures without a statistical test: a change must exceed the timing noise and
// also pass the other run's spread. With a base median of 40 ms and p95 of 60 ms, a new median of
// 55 is within the noise (15 ms), 58 is past the noise but inside the spread, and 70 is worse. The
// member pointers let one function serve both the median and the p95.
FigureComparison compare_latency(const Sample& base, const Sample& candidate, const QString& figure,
                                 std::optional<double> Sample::*field,
                                 std::optional<double> Sample::*spread, const QString& spread_name,
                                 std::int64_t least) {
    FigureComparison row;
    row.subject = base.subject;
    row.figure = figure;
    const auto text = [](const std::optional<double>& ms) {
        return ms ? format_ms(*ms) + QStringLiteral(" ms") : QStringLiteral("–");
    };
    // Texts and values are set before the checks below, so a figure on too few packets to be
    // judged is still shown in the table and drawn in the chart.
    row.base_text = text(base.*field);
    row.new_text = text(candidate.*field);
    row.base_value = base.*field;
    row.new_value = candidate.*field;
    // All four figures are needed, because each run's figure is held against the other run's
    // spread. This check also makes the dereferences further down valid.
    if (!(base.*field) || !(candidate.*field) || !(base.*spread) || !(candidate.*spread)) {
        row.judged = false;
        row.why = QStringLiteral("no packet arrived intact in one of the runs");
        return row;
    }
    if (base.latency_count < least || candidate.latency_count < least) {
        row.judged = false;
        row.why = QStringLiteral("shown only: judged on %1 packets or more in each run").arg(least);
        return row;
    }
    // The host's own timing (scheduling, a USB adapter's latency timer) moves a
    // tight latency figure by a few ms from run to run on an unchanged link.
    const double rise = *(candidate.*field) - *(base.*field);
    // Comes before the spread checks, since a steady link can have a spread narrower than the
    // noise. With a base median of 40 ms and p95 of 41, a new median of 50 is above that p95 yet
    // moved by only 10 ms.
    if (std::abs(rise) <= LATENCY_TIMING_NOISE_MS) {
        row.why = QStringLiteral("within the host's timing noise (%1 ms)")
                      .arg(format_ms(LATENCY_TIMING_NOISE_MS));
    } else if (*(candidate.*field) > *(base.*spread)) {
        // The reason names the figure without its first word: mid(8) cuts "latency " from "latency
        // p95" and leaves "p95". A figure name passed in must therefore start with those eight
        // characters.
        row.change = Change::worse;
        row.why = QStringLiteral("the new %1 is above the base run's %2 (%3)")
                      .arg(figure.mid(8), spread_name, text(base.*spread));
    } else if (*(base.*field) > *(candidate.*spread)) {
        // The mirror image of the check above: even the new run's upper bound has to lie below the
        // old figure. A base median of 90 ms against a new p95 of 60 is better.
        row.change = Change::better;
        row.why = QStringLiteral("the new run's %1 (%2) is below the base %3")
                      .arg(spread_name, text(candidate.*spread), figure.mid(8));
    } else {
        row.why = QStringLiteral("within each other's spread");
    }
    return row;
}

// The row is there for information: its change is never set, so goodput can't turn the verdict
// either way.
FigureComparison compare_goodput(const Sample& base, const Sample& candidate) {
    FigureComparison row;
    row.subject = base.subject;
    row.figure = QStringLiteral("goodput");
    const auto text = [](const std::optional<double>& value) {
        return value ? QStringLiteral("%1 B/s").arg(*value, 0, 'f', 1) : QStringLiteral("–");
    };
    row.base_text = text(base.goodput);
    row.new_text = text(candidate.goodput);
    row.base_value = base.goodput;
    row.new_value = candidate.goodput;
    row.judged = false;
    row.why = QStringLiteral("shown only: a run has no measure of its noise");
    return row;
}

// A yes or no has no noise to allow for, so a single flip is enough for better or worse. Two
// failed transfers count as no change, just as two complete ones do.
FigureComparison compare_completeness(const Sample& base, const Sample& candidate) {
    FigureComparison row;
    row.figure = QStringLiteral("complete and correct");
    const auto text = [](bool complete) {
        return complete ? QStringLiteral("yes") : QStringLiteral("no");
    };
    row.base_text = text(base.complete.value_or(false));
    row.new_text = text(candidate.complete.value_or(false));
    row.base_value = base.complete.value_or(false) ? 1.0 : 0.0;
    row.new_value = candidate.complete.value_or(false) ? 1.0 : 0.0;
    if (base.complete.value_or(false) && !candidate.complete.value_or(false)) {
        row.change = Change::worse;
        row.why = QStringLiteral("the file no longer arrives whole");
    } else if (!base.complete.value_or(false) && candidate.complete.value_or(false)) {
        row.change = Change::better;
        row.why = QStringLiteral("the file now arrives whole");
    } else {
        row.why = QStringLiteral("as before");
    }
    return row;
}

// Joins figure and subject, as in "success rate of 32-byte packets every 200 ms"; without a
// subject the figure's name stands alone. The table, the page and the verdict all name a row
// through this.
QString named(const FigureComparison& row) {
    return row.subject.isEmpty() ? row.figure
                                 : QStringLiteral("%1 of %2").arg(row.figure, row.subject);
}

// ---- The report ----

QString esc(const QString& text) {
    return html_escaped(text);
}

// One line of a chart. Points are in the units of the data and are joined in the order given;
// line_chart_svg scales them to the drawing.
struct Series {
    QString name;
    QString colour;
    std::vector<std::pair<double, double>> points; // x, y
};

// Used for the chart lines and also for the squares beside the run names at the top of the page,
// which is how a reader tells the runs apart.
const QString BASE_COLOUR = QStringLiteral("#4477aa");
const QString NEW_COLOUR = QStringLiteral("#ee7733");

// A line chart of both series on one pair of axes, from 0 to the largest x and y.
QString line_chart_svg(const std::vector<Series>& series, const QString& x_label,
                       const QString& y_label, std::optional<double> y_max_fixed) {
    // The margins leave a plot area of 640 by 200 units (720 - 60 - 20 and 260 - 20 - 40); the
    // left one holds the y figures and label, the bottom one the x figures and label, and the top
    // one the legend.
    constexpr double WIDTH = 720, HEIGHT = 260, LEFT = 60, RIGHT = 20, TOP = 20, BOTTOM = 40;
    // A fixed maximum keeps percentage charts on one scale from report to report. Without it the
    // axis fits the largest value of all series together, so that they can be compared by eye.
    double x_max = 0.0, y_max = y_max_fixed.value_or(0.0);
    for (const Series& one : series)
        for (const auto& [x, y] : one.points) {
            x_max = std::max(x_max, x);
            if (!y_max_fixed)
                y_max = std::max(y_max, y);
        }
    // With no points, or only zeros, the maximum would be 0 and the scaling below would divide by
    // it.
    if (x_max <= 0.0)
        x_max = 1.0;
    if (y_max <= 0.0)
        y_max = 1.0;
    const double plot_w = WIDTH - LEFT - RIGHT, plot_h = HEIGHT - TOP - BOTTOM;
    // SVG counts y downwards, so py subtracts from the bottom edge of the plot. With maxima of
    // 100, x = 50 lands at 60 + 320 = 380 and y = 75 at 20 + 200 - 150 = 70.
    const auto px = [&](double x) { return LEFT + x / x_max * plot_w; };
    const auto py = [&](double y) { return TOP + plot_h - y / y_max * plot_h; };
    // Only a viewBox is given and no width or height, so the page's style sheet can scale the
    // chart to the width of the text.
    QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %1 %2\" "
                                 "class=\"chart\" role=\"img\">")
                      .arg(WIDTH)
                      .arg(HEIGHT);
    svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#888\"/>")
               .arg(LEFT)
               .arg(TOP + plot_h)
               .arg(LEFT + plot_w);
    svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\" stroke=\"#888\"/>")
               .arg(LEFT)
               .arg(TOP)
               .arg(TOP + plot_h);
    // Five labels per axis, at 0, a quarter, a half, three quarters and the maximum: 0, 25, 50, 75
    // and 100 for a percentage. The y labels sit 4 units lower so that the digits are about level
    // with the value they mark.
    for (int tick = 0; tick <= 4; ++tick) {
        const double y = y_max * tick / 4.0;
        svg +=
            QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"11\" text-anchor=\"end\">%3</text>")
                .arg(LEFT - 6)
                .arg(py(y) + 4)
                .arg(QString::number(y, 'g', 4));
        const double x = x_max * tick / 4.0;
        svg += QStringLiteral(
                   "<text x=\"%1\" y=\"%2\" font-size=\"11\" text-anchor=\"middle\">%3</text>")
                   .arg(px(x))
                   .arg(TOP + plot_h + 16)
                   .arg(QString::number(x, 'g', 4));
    }
    svg +=
        QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"12\" text-anchor=\"middle\">%3</text>")
            .arg(LEFT + plot_w / 2)
            .arg(HEIGHT - 4)
            .arg(esc(x_label));
    // The text is turned about its own anchor point, which is why %1 appears twice. The label is
    // filled in last because it may hold a percent sign, which later arg calls would search for
    // place markers.
    svg += QStringLiteral("<text x=\"14\" y=\"%1\" font-size=\"12\" text-anchor=\"middle\" "
                          "transform=\"rotate(-90 14 %1)\">%2</text>")
               .arg(TOP + plot_h / 2)
               .arg(esc(y_label));
    int legend = 0;
    for (const Series& one : series) {
        QStringList coordinates;
        for (const auto& [x, y] : one.points)
            coordinates << QStringLiteral("%1,%2").arg(px(x), 0, 'f', 1).arg(py(y), 0, 'f', 1);
        // Colour, coordinates and name go in with one arg call, so a run name that contains
        // something like "%1" is not taken for a place marker.
        svg += QStringLiteral("<polyline class=\"series\" fill=\"none\" stroke=\"%1\" "
                              "stroke-width=\"2\" points=\"%2\"><title>%3</title></polyline>")
                   .arg(one.colour, coordinates.join(QLatin1Char(' ')), esc(one.name));
        // The circles also show a series of a single point, for which a polyline draws nothing.
        // Their titles give the values to six significant digits, finer than the axis labels.
        for (const auto& [x, y] : one.points)
            svg += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"2.5\" fill=\"%3\"><title>%4: "
                                  "%5, %6</title></circle>")
                       .arg(px(x), 0, 'f', 1)
                       .arg(py(y), 0, 'f', 1)
                       .arg(one.colour, esc(one.name), QString::number(x, 'g', 6),
                            QString::number(y, 'g', 6));
        // Legend entries stand side by side, 240 units apart: the first begins at x = 70 and the
        // second at 310.
        svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"12\" height=\"4\" fill=\"%3\"/>"
                              "<text x=\"%4\" y=\"%5\" font-size=\"11\">%6</text>")
                   .arg(LEFT + 10 + legend * 240)
                   .arg(TOP - 10)
                   .arg(one.colour)
                   .arg(LEFT + 26 + legend * 240)
                   .arg(TOP - 5)
                   .arg(esc(one.name));
        ++legend;
    }
    return svg + QStringLiteral("</svg>");
}

// Along a run: the running figure at each interval line and at the end, by packets sent.
Series along_run(const RunRecord& run, const QString& name, const QString& colour,
                 const std::function<std::optional<double>(const QJsonObject&)>& figure) {
    Series series{name, colour, {}};
    std::vector<QJsonObject> lines = run.intervals;
    lines.push_back(run.end);
    for (const QJsonObject& line : lines) {
        const std::optional<double> sent = number_at(line, QStringLiteral("sent"));
        const std::optional<double> y = figure(line);
        // Before the first packet is sent there is no rate yet, and without an intact packet no
        // latency; such lines are left out and not drawn as 0.
        if (sent && y && *sent > 0)
            series.points.emplace_back(*sent, *y);
    }
    return series;
}

// Per sweep point, in the order of the base run's points.
std::vector<Series> per_point(const RunComparison& comparison, const QString& figure) {
    // The x value is the row's position, 1, 2, 3 and so on, as size and interval together don't
    // make one axis. Points that only one run has got no row and so don't appear.
    Series base{QStringLiteral("base"), BASE_COLOUR, {}};
    Series candidate{QStringLiteral("new"), NEW_COLOUR, {}};
    double index = 0;
    for (const FigureComparison& row : comparison.figures) {
        if (row.figure != figure)
            continue;
        // Counts every row of the figure, even one without values, so that both series stay
        // aligned and a gap doesn't shift the points after it.
        ++index;
        if (row.base_value)
            base.points.emplace_back(index, *row.base_value);
        if (row.new_value)
            candidate.points.emplace_back(index, *row.new_value);
    }
    return {base, candidate};
}

// Each part is added only if the start line has it, so a record without a start line gives just
// the command. A packet run may read "packet, 100 × 32 B every 200 ms", followed by the air
// settings, the start time and the version.
QString settings_text(const RunRecord& run) {
    const QJsonObject& start = run.start;
    QStringList parts;
    parts << run.command;
    if (start.contains(QStringLiteral("size")))
        parts << QStringLiteral("%1 × %2 B every %3 ms")
                     .arg(start.value(QStringLiteral("count")).toInteger())
                     .arg(start.value(QStringLiteral("size")).toInt())
                     .arg(start.value(QStringLiteral("interval_ms")).toInteger());
    const QJsonObject air = start.value(QStringLiteral("air")).toObject();
    if (air.value(QStringLiteral("known")).toBool())
        parts << air.value(QStringLiteral("description")).toString();
    if (start.contains(QStringLiteral("started_at")))
        parts << start.value(QStringLiteral("started_at")).toString();
    if (start.contains(QStringLiteral("version")))
        parts << QStringLiteral("bench ") + start.value(QStringLiteral("version")).toString();
    return parts.join(QStringLiteral(", "));
}

} // namespace

// Reads one JSON object per line and sorts it by its "type". Interval and point lines keep their
// order; of several start or end lines the last one counts, and lines of another type are ignored.
// `name` serves the error messages and the report, and no file is opened here.
RunRecord read_run_lines(const QByteArray& lines, const QString& name) {
    RunRecord run;
    run.name = name;
    int number = 0;
    for (const QByteArray& line : lines.split('\n')) {
        // Counted before blank lines are skipped, so that the number in an error message matches
        // the line in an editor.
        ++number;
        if (line.trimmed().isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            throw std::runtime_error(QStringLiteral("%1, line %2: not a JSON line of a run")
                                         .arg(name)
                                         .arg(number)
                                         .toStdString());
        const QJsonObject record = document.object();
        const QString type = record.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("start"))
            run.start = record;
        else if (type == QLatin1String("interval"))
            run.intervals.push_back(record);
        else if (type == QLatin1String("point"))
            run.points.push_back(record);
        else if (type == QLatin1String("end"))
            run.end = record;
    }
    // All comparisons draw on a finished run, so the end line is required while the start line
    // isn't.
    if (run.end.isEmpty())
        throw std::runtime_error(
            QStringLiteral("%1 has no end line: the run didn't finish, or these are not the "
                           "JSON lines (--json) of a run")
                .arg(name)
                .toStdString());
    run.command = run.end.value(QStringLiteral("command")).toString();
    // samples_of and the reports know only these three commands.
    if (run.command != QLatin1String("packet") && run.command != QLatin1String("sweep") &&
        run.command != QLatin1String("file"))
        throw std::runtime_error(QStringLiteral("%1 is not a packet test, sweep or file transfer")
                                     .arg(name)
                                     .toStdString());
    // Such a run has an end line but no figures; without this check its missing counts would read
    // as zeros.
    if (run.end.contains(QStringLiteral("error")))
        throw std::runtime_error(QStringLiteral("%1 ended before it ran: %2")
                                     .arg(name, run.end.value(QStringLiteral("error")).toString())
                                     .toStdString());
    return run;
}

// Newcombe's method: the interval of the difference is built from the Wilson interval of each
// rate. The low end combines how far rate 1 may be lower with how far rate 2 may be higher, and
// the high end the reverse. For 1.0 (0.963 to 1) and 0.9 (0.826 to 0.945) the low end is 0.1 -
// sqrt(0.037² + 0.045²), about 0.042, and the high end 0.1 + 0.074, about 0.174. Unlike the plain
// normal interval, it keeps some width when both runs lost nothing. Results are fractions; above 0
// means that rate 1 is higher.
DifferenceInterval rate_difference_interval(std::int64_t successes1, std::int64_t trials1,
                                            std::int64_t successes2, std::int64_t trials2) {
    const double p1 = trials1 > 0 ? double(successes1) / double(trials1) : 0.0;
    const double p2 = trials2 > 0 ? double(successes2) / double(trials2) : 0.0;
    const ProportionInterval w1 = wilson_interval(successes1, trials1);
    const ProportionInterval w2 = wilson_interval(successes2, trials2);
    const double difference = p1 - p2;
    return {difference,
            difference - std::sqrt((p1 - w1.low) * (p1 - w1.low) + (w2.high - p2) * (w2.high - p2)),
            difference +
                std::sqrt((w1.high - p1) * (w1.high - p1) + (p2 - w2.low) * (p2 - w2.low))};
}

QString change_word(Change change) {
    // There is no default label, so a compiler that checks enum switches can point out a new value
    // that has no word yet.
    switch (change) {
    case Change::same:
        break;
    case Change::better:
        return QStringLiteral("better");
    case Change::worse:
        return QStringLiteral("worse");
    }
    return QStringLiteral("no change");
}

// One worse row is enough, however many others are better. Rows that were only shown never set
// their change and so don't count.
bool RunComparison::worse() const {
    return std::any_of(figures.begin(), figures.end(),
                       [](const FigureComparison& row) { return row.change == Change::worse; });
}

QStringList RunComparison::worse_figures() const {
    QStringList names;
    for (const FigureComparison& row : figures)
        if (row.change == Change::worse)
            names << named(row);
    return names;
}

// Worse rows decide the verdict, and better ones are then left out of the sentence, so that an
// improvement elsewhere doesn't soften it. Each row brings its figures and its reason, which makes
// the sentence readable without the table.
QString RunComparison::verdict_text() const {
    QStringList worse_rows;
    QStringList better_rows;
    for (const FigureComparison& row : figures) {
        const QString text =
            QStringLiteral("%1 %2 → %3 (%4)").arg(named(row), row.base_text, row.new_text, row.why);
        if (row.change == Change::worse)
            worse_rows << text;
        else if (row.change == Change::better)
            better_rows << text;
    }
    if (!worse_rows.isEmpty())
        return QStringLiteral("Worse: ") + worse_rows.join(QStringLiteral("; ")) + QLatin1Char('.');
    if (!better_rows.isEmpty())
        return QStringLiteral("Better, nothing worse: ") + better_rows.join(QStringLiteral("; ")) +
               QLatin1Char('.');
    return QStringLiteral("No change beyond run-to-run noise.");
}

// The result depends on the order of the arguments: a drop from `base` to `candidate` is worse,
// and the same two runs swapped would be better. Rows follow the base run's samples, and per_point
// takes its x positions from that order.
RunComparison compare_runs(const RunRecord& base, const RunRecord& candidate,
                           double max_drop_percent) {
    if (base.command != candidate.command)
        throw std::runtime_error(
            QStringLiteral("%1 is a %2 run and %3 a %4 run: only runs of one "
                           "command compare")
                .arg(base.name, base.command, candidate.name, candidate.command)
                .toStdString());
    RunComparison comparison;
    comparison.command = base.command;
    comparison.max_drop_percent = max_drop_percent;
    const std::vector<Sample> base_samples = samples_of(base);
    const std::vector<Sample> new_samples = samples_of(candidate);
    for (const Sample& old_one : base_samples) {
        const auto match =
            std::find_if(new_samples.begin(), new_samples.end(),
                         [&](const Sample& s) { return s.subject == old_one.subject; });
        // A point without a partner gets no row and has no effect on the verdict; it is only
        // listed.
        if (match == new_samples.end()) {
            comparison.only_in_base << old_one.subject;
            continue;
        }
        // Tests whether the samples have the flag and not whether it is true, so a failed transfer
        // gets its row too.
        if (old_one.complete || match->complete)
            comparison.figures.push_back(compare_completeness(old_one, *match));
        comparison.figures.push_back(compare_rates(old_one, *match, max_drop_percent));
        if (base.command != QLatin1String("file")) {
            // Each figure is paired with the next one up as its spread: the median with the p95,
            // and the p95 with the slowest packet. The p95 needs 100 packets in each run against
            // 20 for the median, so in a run of 50 only the median is judged.
            comparison.figures.push_back(compare_latency(
                old_one, *match, QStringLiteral("latency median"), &Sample::latency_median_ms,
                &Sample::latency_p95_ms, QStringLiteral("95th percentile"), MEDIAN_LEAST_PACKETS));
            comparison.figures.push_back(compare_latency(
                old_one, *match, QStringLiteral("latency p95"), &Sample::latency_p95_ms,
                &Sample::latency_max_ms, QStringLiteral("slowest packet"), P95_LEAST_PACKETS));
        }
        if (base.command != QLatin1String("sweep"))
            comparison.figures.push_back(compare_goodput(old_one, *match));
    }
    // The loop above starts from the base run and so can't see points that only the new run has;
    // this pass finds them.
    for (const Sample& new_one : new_samples)
        if (std::none_of(base_samples.begin(), base_samples.end(),
                         [&](const Sample& s) { return s.subject == new_one.subject; }))
            comparison.only_in_new << new_one.subject;
    return comparison;
}

QString comparison_text(const RunComparison& comparison) {
    QStringList lines;
    // The starting widths are the lengths of the headings "Figure", "Base" and "New", so a column
    // is never narrower than its heading.
    int figure_width = 6;
    int base_width = 4;
    int new_width = 3;
    for (const FigureComparison& row : comparison.figures) {
        figure_width = std::max(figure_width, int(named(row).size()));
        base_width = std::max(base_width, int(row.base_text.size()));
        new_width = std::max(new_width, int(row.new_text.size()));
    }
    lines << QStringLiteral("%1  %2  %3  %4")
                 .arg(QStringLiteral("Figure").leftJustified(figure_width),
                      QStringLiteral("Base").leftJustified(base_width),
                      QStringLiteral("New").leftJustified(new_width), QStringLiteral("Change"));
    // A judged row starts with its change word, while a row that is only shown gives just the
    // reason. That way "no change" is never claimed for a figure that wasn't judged.
    for (const FigureComparison& row : comparison.figures)
        lines << QStringLiteral("%1  %2  %3  %4")
                     .arg(named(row).leftJustified(figure_width),
                          row.base_text.leftJustified(base_width),
                          row.new_text.leftJustified(new_width),
                          row.judged ? change_word(row.change) + QStringLiteral(": ") + row.why
                                     : row.why);
    if (!comparison.only_in_base.isEmpty())
        lines << QStringLiteral("Only in the base run: ") +
                     comparison.only_in_base.join(QStringLiteral(", "));
    if (!comparison.only_in_new.isEmpty())
        lines << QStringLiteral("Only in the new run: ") +
                     comparison.only_in_new.join(QStringLiteral(", "));
    lines << comparison.verdict_text();
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Returns one self-contained page: the style and the charts are inline, so it can be stored or
// sent as a single file. Names, settings and reasons come from the records and pass through esc
// before they enter the markup.
QString comparison_report_html(const RunRecord& base, const RunRecord& candidate,
                               const RunComparison& comparison) {
    QString rows;
    for (const FigureComparison& row : comparison.figures) {
        // Only changed rows get a class, and the style sheet colours them; rows without a change
        // and rows only shown stay plain.
        const QString css = row.change == Change::worse    ? QStringLiteral(" class=\"worse\"")
                            : row.change == Change::better ? QStringLiteral(" class=\"better\"")
                                                           : QString();
        rows += QStringLiteral("<tr%1><td>%2</td><td>%3</td><td>%4</td><td>%5</td></tr>\n")
                    .arg(css, esc(named(row)), esc(row.base_text), esc(row.new_text),
                         esc(row.judged ? change_word(row.change) + QStringLiteral(": ") + row.why
                                        : row.why));
    }
    QString charts;
    // A sweep is charted by point from the comparison's rows, and a packet test along its course
    // from the records' interval lines. A file transfer gets no chart.
    if (comparison.command == QLatin1String("sweep")) {
        charts += QStringLiteral("<h2>Success rate per point</h2>\n") +
                  line_chart_svg(per_point(comparison, QStringLiteral("success rate")),
                                 QStringLiteral("point (in the order of the table)"),
                                 QStringLiteral("success rate, %"), 100.0);
        charts += QStringLiteral("<h2>Latency p95 per point</h2>\n") +
                  line_chart_svg(per_point(comparison, QStringLiteral("latency p95")),
                                 QStringLiteral("point (in the order of the table)"),
                                 QStringLiteral("latency p95, ms"), std::nullopt);
    } else {
        // Both lambdas return empty when the line lacks the figure, and along_run then skips that
        // line.
        const auto rate = [](const QJsonObject& line) {
            return number_at(line, QStringLiteral("success_rate"));
        };
        const auto median = [](const QJsonObject& line) {
            return number_at(line.value(QStringLiteral("latency_ms")).toObject(),
                             QStringLiteral("median"));
        };
        if (comparison.command == QLatin1String("packet")) {
            charts += QStringLiteral("<h2>Success rate along the run</h2>\n") +
                      line_chart_svg(
                          {along_run(base, QStringLiteral("base: ") + base.name, BASE_COLOUR, rate),
                           along_run(candidate, QStringLiteral("new: ") + candidate.name,
                                     NEW_COLOUR, rate)},
                          QStringLiteral("packets sent"), QStringLiteral("success rate so far, %"),
                          100.0);
            charts += QStringLiteral("<h2>Latency median along the run</h2>\n") +
                      line_chart_svg({along_run(base, QStringLiteral("base: ") + base.name,
                                                BASE_COLOUR, median),
                                      along_run(candidate, QStringLiteral("new: ") + candidate.name,
                                                NEW_COLOUR, median)},
                                     QStringLiteral("packets sent"),
                                     QStringLiteral("latency median so far, ms"), std::nullopt);
        }
    }
    // Anything but worse gets the good colour, including a run with no change.
    const bool worse = comparison.worse();
    // The texts go in with one arg call, so percent signs in names and rates are left as they are.
    // The charts are appended after that and are not searched for markers.
    return QStringLiteral(
               "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"/>"
               "<title>Run comparison</title><style>"
               "body{font-family:sans-serif;max-width:60em;margin:2em auto;color:#222}"
               "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:.3em .6em;"
               "text-align:left}tr.worse td{background:#fde0dc}tr.better td{background:#e3f4e1}"
               ".verdict{padding:.6em;border-radius:.3em}.bad{background:#fde0dc}"
               ".good{background:#e3f4e1}svg{width:100%%;height:auto}"
               "</style></head><body>\n<h1>Run comparison</h1>\n"
               "<p><span style=\"color:%1\">■</span> Base: %2<br/>%3</p>\n"
               "<p><span style=\"color:%4\">■</span> New: %5<br/>%6</p>\n"
               "<p class=\"verdict %7\">%8</p>\n"
               "<table><tr><th>Figure</th><th>Base</th><th>New</th><th>Change</th></tr>\n%9"
               "</table>\n")
               .arg(BASE_COLOUR, esc(base.name), esc(settings_text(base)), NEW_COLOUR,
                    esc(candidate.name), esc(settings_text(candidate)),
                    worse ? QStringLiteral("bad") : QStringLiteral("good"),
                    esc(comparison.verdict_text()), rows)
               .replace(QStringLiteral("100%%"), QStringLiteral("100%")) +
           charts + QStringLiteral("\n</body></html>\n");
}
