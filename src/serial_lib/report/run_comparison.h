#pragma once

// Two runs side by side, from the JSON lines the command line wrote: what
// changed beyond run-to-run noise, and whether the new run is worse, for a
// regression gate in CI.
//
// Noise is judged from the runs' own counts, never from a fixed tolerance:
// - a success rate changed when the 95 % interval of the difference of the two
//   rates (Newcombe's hybrid score interval, built from each rate's Wilson
//   interval) leaves out no change; it is worse when that interval lies wholly
//   above the drop allowed (--max-drop, in percentage points);
// - a latency percentile changed when it lies beyond the other run's spread: a
//   median beyond the other run's 95th percentile, a 95th percentile beyond the
//   other run's slowest packet;
// - a file transfer is worse when the base arrived complete and correct and
//   the new one didn't.
// Sweeps are compared point by point (same size and interval).

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// A run as its JSON lines tell it.
struct RunRecord {
    QString name; // the file it came from, as the user named it
    QString command;
    QJsonObject start;
    QJsonObject end;
    std::vector<QJsonObject> intervals; // "interval" lines, in order
    std::vector<QJsonObject> points;    // a sweep's "point" lines, in order
};

// Reads a run's JSON lines. Throws std::runtime_error, naming `name`, when they
// aren't the lines of one finished packet test, sweep or file transfer.
RunRecord read_run_lines(const QByteArray& lines, const QString& name);

// The 95 % interval of p1 - p2 for two independent proportions (Newcombe's
// method 10), from their Wilson intervals; fractions.
struct DifferenceInterval {
    double difference = 0.0;
    double low = 0.0;
    double high = 0.0;
};
DifferenceInterval rate_difference_interval(std::int64_t successes1, std::int64_t trials1,
                                            std::int64_t successes2, std::int64_t trials2);

enum class Change { same, better, worse };

QString change_word(Change change); // "no change", "better", "worse"

// One figure of both runs.
struct FigureComparison {
    QString subject; // "" for a whole run, "16-byte packets every 40 ms" for a sweep point
    QString figure;  // "success rate", "latency median", "latency p95", "complete and correct", ...
    QString base_text;
    QString new_text;
    std::optional<double> base_value; // for charts and scripts; in the figure's unit
    std::optional<double> new_value;
    Change change = Change::same;
    bool judged = true; // false: shown side by side only (no measure of its noise)
    QString why;        // how the change was judged, in words
};

struct RunComparison {
    QString command;
    double max_drop_percent = 0.0;
    std::vector<FigureComparison> figures;
    QStringList only_in_base; // sweep points the other run lacks
    QStringList only_in_new;

    bool worse() const;
    // The figures that got worse, named: "success rate of 16-byte packets every 40 ms".
    QStringList worse_figures() const;
    // "No change beyond run-to-run noise.", "Better: ...", or "Worse: ...".
    QString verdict_text() const;
};

// Throws std::runtime_error when the runs can't be compared (different commands).
RunComparison compare_runs(const RunRecord& base, const RunRecord& candidate,
                           double max_drop_percent = 0.0);

// The figures as a plain-text table, and the verdict line.
QString comparison_text(const RunComparison& comparison);

// One self-contained HTML page: both runs' settings and figures side by side and
// their charts overlaid (success rate and latency along the run; per point for sweeps).
QString comparison_report_html(const RunRecord& base, const RunRecord& candidate,
                               const RunComparison& comparison);
