// A million packets at interval 0 over the emulator's lossless, in-order link:
// thousands are in flight at once, and the accounting must still take every
// arrival for the next packet. Reports what the run counted besides the time.

#include "emulator_fixture.h"
#include "packet_test_run.h"
#include "serial_pair.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

namespace {

void BM_packet_test_over_the_ideal_link(benchmark::State& state) {
    const std::int64_t packets = state.range(0);
    PacketTestSnapshot last;
    for (auto _ : state) {
        EmulatorThread emulator(ideal_config());
        auto tx = std::make_shared<SerialPair>(emulator.port_path(Side::a), 115200);
        auto rx =
            std::make_shared<SerialPair>(emulator.port_path(Side::b), 115200, QStringLiteral("RX"));
        tx->open();
        rx->open();
        PacketTestSettings settings;
        settings.size = 32;
        settings.count = packets;
        settings.interval_ms = 0;
        PacketTestRun run({tx, rx}, settings, nullptr, {});
        run.start();
        run.wait_finished(std::chrono::hours(1));
        last = run.snapshot();
        tx->close();
        rx->close();
    }
    const LedgerCounts& counts = last.counts;
    state.counters["received_ok"] = double(counts.received_ok);
    state.counters["lost"] = double(counts.lost);
    state.counters["out_of_order"] = double(counts.out_of_order);
    state.counters["ambiguous"] = double(counts.ambiguous);
    state.counters["duplicates"] = double(counts.duplicates);
    if (last.latency) {
        state.counters["latency_median_ms"] = last.latency->median_ms;
        state.counters["latency_max_ms"] = last.latency->max_ms;
    }
}

} // namespace

BENCHMARK(BM_packet_test_over_the_ideal_link)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
