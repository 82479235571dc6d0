// A packet test at interval 0 over a pty link (two pseudo-terminals joined by a
// bridge thread), measured the same way twice in one run: the engine alone, and
// the real window driving the same engine. The window only shows the run, so it
// should carry nearly as many packets a second as the engine does.
//
// A second benchmark runs a long test through the window and measures the event
// loop meanwhile: a 10 ms timer notes every gap between its ticks, so a stall of
// the UI thread (a slow redraw, a rebuilt table) shows as a long gap.

#include "debug_log_tab.h"
#include "packet_test_run.h"
#include "packet_test_tab.h"
#include "window_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int SIZE = 32;
constexpr int RUN_LIMIT_MS = 600000;

PacketTestSettings interval_zero(std::int64_t packets) {
    PacketTestSettings settings;
    settings.size = SIZE;
    settings.count = packets;
    settings.interval_ms = 0;
    return settings;
}

// Sending rate from the first packet to the last one counted, and the end of the run.
struct RunFigures {
    double packets_per_second = 0.0;
    std::int64_t received_ok = 0;
    double longest_stall_ms = 0.0;
    int stalls_over_50_ms = 0;
};

// Notes the longest gap between ticks of a fast timer on the UI thread.
class StallWatch : public QObject {
public:
    StallWatch() {
        _clock.start();
        _timer.setInterval(TICK_MS);
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] { _tick(); });
        _timer.start();
    }
    double longest_ms() const { return _longest_ms; }
    int stalls_over(double ms) const {
        return int(
            std::count_if(_gaps.begin(), _gaps.end(), [ms](double gap) { return gap > ms; }));
    }

private:
    static constexpr int TICK_MS = 10;
    void _tick() {
        const double now = _clock.nsecsElapsed() / 1e6;
        const double gap = now - _last_ms - TICK_MS;
        if (gap > 0)
            _gaps.push_back(gap);
        _longest_ms = std::max(_longest_ms, gap);
        _last_ms = now;
    }
    QTimer _timer;
    QElapsedTimer _clock;
    double _last_ms = 0.0;
    double _longest_ms = 0.0;
    std::vector<double> _gaps;
};

RunFigures run_engine_alone(std::int64_t packets) {
    PtyBridge link;
    auto tx = std::make_shared<SerialPair>(link.port_a(), 115200);
    auto rx = std::make_shared<SerialPair>(link.port_b(), 115200, QStringLiteral("RX"));
    tx->open();
    rx->open();
    DebugLogger log; // the window's engine logs every event too
    PacketTestRun run({tx, rx}, interval_zero(packets), &log, {});
    run.start();
    QElapsedTimer clock;
    run_until([&] { return run.snapshot().phase != PacketTestPhase::draining; }, RUN_LIMIT_MS);
    clock.start();
    run_until(
        [&] {
            return run.snapshot().counts.received_ok + run.snapshot().counts.damaged >= packets ||
                   run.snapshot().phase == PacketTestPhase::finished;
        },
        RUN_LIMIT_MS);
    const double seconds = clock.nsecsElapsed() / 1e9;
    run.wait_finished(std::chrono::milliseconds(RUN_LIMIT_MS));
    return {double(packets) / seconds, run.snapshot().counts.received_ok, 0.0, 0};
}

RunFigures run_through_the_window(std::int64_t packets) {
    LinkedWindow linked;
    linked.window.show();
    PacketTestTab* tab = linked.window.packet_test_tab();
    tab->size_field()->setCurrentText(QString::number(SIZE));
    tab->count_field()->setText(QString::number(packets));
    tab->interval_field()->setText(QStringLiteral("0"));
    StallWatch watch;
    tab->start_test();
    const auto counts = [tab] { return tab->snapshot()->counts; };
    run_until([&] { return tab->snapshot()->phase != PacketTestPhase::draining; }, RUN_LIMIT_MS);
    QElapsedTimer clock;
    clock.start();
    run_until(
        [&] { return counts().received_ok + counts().damaged >= packets || !tab->is_running(); },
        RUN_LIMIT_MS);
    const double seconds = clock.nsecsElapsed() / 1e9;
    run_until([&] { return !tab->is_running(); }, RUN_LIMIT_MS);
    RunFigures figures{double(packets) / seconds, counts().received_ok, watch.longest_ms(),
                       watch.stalls_over(50.0)};
    linked.window.close();
    return figures;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A shared 2-core machine makes one short run's rate swing by a third. Each
// iteration therefore runs several pairs, taking turns at going first so a drift
// of the machine's load weighs on both alike, and reports the median of the
// pairs' ratios.
void window_against_engine_alone(benchmark::State& state) {
    const std::int64_t packets = state.range(0);
    const int pairs = int(state.range(1));
    for (auto _ : state) {
        std::vector<double> engine_rates, window_rates, ratios, stalls;
        for (int pair = 0; pair < pairs; ++pair) {
            RunFigures engine, window;
            if (pair % 2 == 0) {
                engine = run_engine_alone(packets);
                window = run_through_the_window(packets);
            } else {
                window = run_through_the_window(packets);
                engine = run_engine_alone(packets);
            }
            if (engine.received_ok != packets || window.received_ok != packets) {
                state.SkipWithError("a run lost packets on a lossless link");
                return;
            }
            engine_rates.push_back(engine.packets_per_second);
            window_rates.push_back(window.packets_per_second);
            ratios.push_back(window.packets_per_second / engine.packets_per_second);
            stalls.push_back(window.longest_stall_ms);
        }
        state.counters["engine_pkt_per_s"] = median(engine_rates);
        state.counters["window_pkt_per_s"] = median(window_rates);
        state.counters["window_to_engine"] = median(ratios);
        state.counters["lowest_ratio"] = *std::min_element(ratios.begin(), ratios.end());
        state.counters["highest_ratio"] = *std::max_element(ratios.begin(), ratios.end());
        state.counters["longest_stall_ms"] = *std::max_element(stalls.begin(), stalls.end());
    }
}

void long_run_event_loop_stalls(benchmark::State& state) {
    const std::int64_t packets = state.range(0);
    for (auto _ : state) {
        const RunFigures window = run_through_the_window(packets);
        state.counters["window_pkt_per_s"] = window.packets_per_second;
        state.counters["longest_stall_ms"] = window.longest_stall_ms;
        state.counters["stalls_over_50_ms"] = window.stalls_over_50_ms;
        if (window.received_ok != packets) {
            state.SkipWithError("the run lost packets on a lossless link");
            break;
        }
    }
}

} // namespace

BENCHMARK(window_against_engine_alone)
    ->Args({50'000, 9})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(long_run_event_loop_stalls)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
