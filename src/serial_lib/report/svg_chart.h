#pragma once

// The reports' charts, drawn as inline SVG from the core's records. Each chart
// is a fixed 720 x N user-unit drawing that the page scales to its width, with
// colours set on the shapes themselves so it prints as it shows; every column,
// bar and cell carries a <title> with its exact figures (a tooltip in any
// browser, no script needed). Shapes carry a class naming what they are
// ("column", "bar", "cell", "ok", "damaged", "lost", "band", "mean").

#include "latency_histogram.h"
#include "loss_pattern.h"
#include "packet_timeline.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// `text` made safe as HTML and XML text or a double-quoted attribute value:
// markup characters escaped, and the control characters XML forbids replaced
// by U+FFFD. The charts and the reports put every text through it.
QString html_escaped(const QString& text);

// A chart draws at most this many columns along a run; more bins are merged,
// a whole number of them into each column, so every column covers as many
// packets as the next (the last may cover fewer).
inline constexpr int MAX_CHART_COLUMNS = 200;

// How many of `bins` go into one chart column.
std::int64_t bins_per_column(std::size_t bins);

// What became of the packets along the run: per column, the shares received
// intact (green), damaged (orange) and lost (red), stacked; the axis counts
// packets from 0. `packets_per_bin` is the width of each of `bins`.
QString fate_chart_svg(const std::vector<FateBin>& bins, std::int64_t packets_per_bin);

// Latency along the run: per column, a band from the fastest to the slowest
// packet and a tick at the mean. Columns where nothing arrived intact stay empty.
QString latency_chart_svg(const std::vector<TimelineBin>& bins, std::int64_t packets_per_bin);

// RSSI along the run: per column, a band from the weakest to the strongest
// frame a packet came in and a tick at the mean; columns with lost packets get
// a red mark under the band's floor, as tall as the share lost; a dashed line
// at the receiver's sensitivity when known. Columns without RSSI stay empty.
QString rssi_chart_svg(const std::vector<TimelineBin>& bins, std::int64_t packets_per_bin,
                       std::optional<double> sensitivity_dbm);

// One bar per entry of `bars` (LatencyHistogram::bars), empty ones included.
QString latency_histogram_svg(const std::vector<LatencyBar>& bars);

// A heat table: one row per label, its cells side by side, each filled with the
// colour of its success rate.
struct HeatCell {
    QString top;    // e.g. "60 ms"
    QString bottom; // e.g. "98.5 %"
    double success_rate = 0.0;
    bool marked = false; // outlined, e.g. the smallest lossless interval
    QString tooltip;
};
struct HeatRow {
    QString label;
    std::vector<HeatCell> cells;
};
QString heat_chart_svg(const std::vector<HeatRow>& rows);

// The scale of the heat table and its legend: green for every packet through,
// yellow-green just short of it, then yellow, orange and, at half or less, red.
// "#rrggbb".
QString success_colour(double rate_percent);
// The same hue, light enough to sit behind text.
QString success_tint(double rate_percent);
// A strip of swatches that explains the scale.
QString success_legend_svg();
