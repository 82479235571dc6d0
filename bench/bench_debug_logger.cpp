#include "debug_logger.h"

#include <benchmark/benchmark.h>

namespace {

// One sender thread logging packets the way the file sender does, into a
// logger that is full, so every call also drops the oldest event.
void log_events(benchmark::State& state) {
    DebugLogger logger;
    const QString tx = QStringLiteral("TX");
    const QByteArray raw = QByteArray::fromHex("5a020001000361626337c1");
    for (int i = 0; i < DebugLogger::DEFAULT_MAX_EVENTS; ++i)
        logger.log(tx, i, raw.size(), true, {}, raw);

    std::int64_t seq = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(logger.log(tx, ++seq, raw.size(), true, {}, raw));
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(log_events);

void stats_of_full_logger(benchmark::State& state) {
    DebugLogger logger;
    for (int i = 0; i < DebugLogger::DEFAULT_MAX_EVENTS; ++i)
        logger.log(i % 2 ? QStringLiteral("RX") : QStringLiteral("TX"), i, 16, i % 7 != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(logger.stats());
}
BENCHMARK(stats_of_full_logger);

// What the Debug Log tab does every refresh: stats plus the rows added since.
void snapshot_of_new_rows(benchmark::State& state) {
    DebugLogger logger;
    for (int i = 0; i < DebugLogger::DEFAULT_MAX_EVENTS; ++i)
        logger.log(QStringLiteral("TX"), i, 16, true);
    for (auto _ : state) {
        const std::uint64_t mark = logger.total_logged();
        for (int i = 0; i < 100; ++i)
            logger.log(QStringLiteral("RX"), i, 16, true);
        benchmark::DoNotOptimize(logger.snapshot_since(mark));
    }
}
BENCHMARK(snapshot_of_new_rows);

} // namespace

BENCHMARK_MAIN();
