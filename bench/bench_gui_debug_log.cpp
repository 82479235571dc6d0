// What the Debug Log tab's refresh costs on the UI thread: taking in a burst of
// 5000 new events, the same at the logger's cap (every row replaced), and the
// refresh every 500 ms when nothing happened.

#include "debug_log_model.h"
#include "debug_log_tab.h"
#include "main_window.h"

#include <QApplication>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

void log_packets(DebugLogger& logger, int count) {
    const QByteArray raw = QByteArray::fromHex("a50506070809101112131415161718191a1b1c1d1e1f2021");
    for (int i = 0; i < count; ++i)
        logger.log(i % 2 ? QStringLiteral("RX") : QStringLiteral("TX"), i, raw.size(), i % 50 != 0,
                   i % 50 ? QString() : QStringLiteral("CRC or content mismatch"), raw);
}

// The window on screen with the Debug Log tab in front, as the user sees it.
struct ShownWindow {
    ShownWindow() {
        window.show();
        window.notebook()->setCurrentWidget(window.debug_log_tab());
        window.debug_log_tab()->refresh_timer()->stop(); // only our refreshes
        QApplication::processEvents();
    }
    DebugLogTab& tab() { return *window.debug_log_tab(); }
    MainWindow window;
};

// Untimed: an empty table and a log holding 5000 events it hasn't shown yet.
void start_from_a_full_fresh_log(benchmark::State& state, ShownWindow& shown) {
    state.PauseTiming();
    shown.tab().clear_log();
    log_packets(shown.window.debug_logger(), DebugLogger::DEFAULT_MAX_EVENTS);
    QApplication::processEvents();
    state.ResumeTiming();
}

void refresh_appending_5000_rows(benchmark::State& state) {
    ShownWindow shown;
    for (auto _ : state) {
        start_from_a_full_fresh_log(state, shown);
        shown.tab().refresh();
    }
    if (shown.tab().model()->rowCount() != DebugLogger::DEFAULT_MAX_EVENTS)
        state.SkipWithError("the table doesn't hold 5000 rows");
}
BENCHMARK(refresh_appending_5000_rows)->Unit(benchmark::kMillisecond);

// The same burst until it is on screen: the refresh plus the repaint that follows.
void refresh_appending_5000_rows_and_repaint(benchmark::State& state) {
    ShownWindow shown;
    for (auto _ : state) {
        start_from_a_full_fresh_log(state, shown);
        shown.tab().refresh();
        shown.tab().table()->viewport()->repaint();
        QApplication::processEvents();
    }
}
BENCHMARK(refresh_appending_5000_rows_and_repaint)->Unit(benchmark::kMillisecond);

void refresh_replacing_5000_rows_at_the_cap(benchmark::State& state) {
    ShownWindow shown;
    log_packets(shown.window.debug_logger(), DebugLogger::DEFAULT_MAX_EVENTS);
    shown.tab().refresh();
    for (auto _ : state) {
        state.PauseTiming();
        log_packets(shown.window.debug_logger(), DebugLogger::DEFAULT_MAX_EVENTS);
        QApplication::processEvents();
        state.ResumeTiming();
        shown.tab().refresh();
    }
    if (shown.tab().model()->rowCount() != DebugLogger::DEFAULT_MAX_EVENTS)
        state.SkipWithError("the table doesn't hold 5000 rows");
}
BENCHMARK(refresh_replacing_5000_rows_at_the_cap)->Unit(benchmark::kMillisecond);

void refresh_with_nothing_new(benchmark::State& state) {
    ShownWindow shown;
    log_packets(shown.window.debug_logger(), DebugLogger::DEFAULT_MAX_EVENTS);
    shown.tab().refresh();
    QApplication::processEvents();
    for (auto _ : state)
        shown.tab().refresh();
}
BENCHMARK(refresh_with_nothing_new)->Unit(benchmark::kMicrosecond);

} // namespace
