// What one redraw of the Packet Test tab's charts costs on the UI thread, for
// 5,000 points along a run: the fate chart and the latency chart, each at the
// size the tab gives it at the window's default size and on a wide screen.
// The tab redraws them at most every 100 ms while a run goes on, and never
// while it is idle.

#include "charts/fate_chart.h"
#include "charts/latency_chart.h"

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int POINTS = 5000;

// One packet per point: mostly intact with a latency that climbs and wobbles,
// some damaged, some lost, in no pattern that lets neighbouring columns merge.
std::vector<TimelineBin> run_of(int points) {
    std::vector<TimelineBin> bins(static_cast<std::size_t>(points));
    std::uint32_t state = 12345;
    for (TimelineBin& bin : bins) {
        state = state * 1664525u + 1013904223u;
        const std::uint32_t draw = state >> 24;
        if (draw < 20) {
            bin.lost = 1;
        } else if (draw < 30) {
            bin.damaged = 1;
        } else {
            const double latency = 20.0 + double(&bin - bins.data()) * 0.08 + double(draw % 17);
            bin.ok = 1;
            bin.latency_count = 1;
            bin.latency_min_ms = latency;
            bin.latency_max_ms = latency;
            bin.latency_sum_ms = latency;
        }
    }
    return bins;
}

template <typename Chart> void redraw_5000_points(benchmark::State& state) {
    Chart chart;
    chart.resize(int(state.range(0)), int(state.range(1)));
    const std::vector<TimelineBin> bins = run_of(POINTS);
    QImage canvas(chart.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // As the tab does on each refresh: new data, then the paint it asks for.
        chart.set_timeline(bins, 1, POINTS);
        chart.render(&canvas);
        benchmark::DoNotOptimize(canvas.constBits());
    }
    state.counters["points"] = POINTS;
}

} // namespace

// 390 x 170: each chart at the window's default size; 1200 x 300: a wide window.
BENCHMARK_TEMPLATE(redraw_5000_points, FateChart)
    ->Args({390, 170})
    ->Args({1200, 300})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(redraw_5000_points, LatencyChart)
    ->Args({390, 170})
    ->Args({1200, 300})
    ->Unit(benchmark::kMillisecond);
