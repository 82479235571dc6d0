// How fast the packet test accounts for packets, and that its memory stays flat:
// one update is a packet sent or a packet parsed. A run at interval 0 over a fast
// link carries tens of thousands of packets a second, so millions of updates a
// second leave the accounting far from the critical path.

#include "packet_ledger.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QRandomGenerator>

namespace {

using namespace std::chrono_literals;

// Resident memory of this process in KiB (Linux), 0 where unknown.
double resident_kib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble();
    return 0.0;
}

// Sends `packets`, each arriving 40 ms later unless `loss_per_mille` drops it.
void play_run(PacketLedger& ledger, std::int64_t packets, int loss_per_mille) {
    QRandomGenerator rng(7);
    const auto start = PacketLedger::Clock::now();
    constexpr std::int64_t IN_FLIGHT = 20;
    for (std::int64_t i = 0; i < packets + IN_FLIGHT; ++i) {
        if (i < packets)
            ledger.on_sent(start + i * 2ms);
        const std::int64_t arriving = i - IN_FLIGHT;
        if (arriving >= 0 && int(rng.bounded(1000)) >= loss_per_mille)
            ledger.on_arrival(std::uint8_t(arriving), true, start + arriving * 2ms + 40ms);
    }
    ledger.finish();
}

void BM_ledger_updates(benchmark::State& state) {
    const std::int64_t packets = state.range(0);
    const int loss_per_mille = int(state.range(1));
    for (auto _ : state) {
        PacketLedger ledger;
        play_run(ledger, packets, loss_per_mille);
        benchmark::DoNotOptimize(ledger.counts());
    }
    // Every packet is sent once and most arrive once.
    state.counters["updates_per_s"] = benchmark::Counter(
        double(state.iterations()) * double(packets) * (2.0 - loss_per_mille / 1000.0),
        benchmark::Counter::kIsRate);
}

// Resident memory before and after a run of a million packets with losses: the
// ledger's window and the fixed histogram and timeline keep it flat.
void BM_ledger_memory_over_a_million_packets(benchmark::State& state) {
    const double before_kib = resident_kib();
    double after_kib = before_kib;
    for (auto _ : state) {
        auto ledger = std::make_unique<PacketLedger>();
        play_run(*ledger, 1'000'000, 100);
        after_kib = resident_kib();
        benchmark::DoNotOptimize(ledger->counts());
    }
    state.counters["rss_before_MiB"] = before_kib / 1024.0;
    state.counters["rss_after_MiB"] = after_kib / 1024.0;
}

} // namespace

BENCHMARK(BM_ledger_updates)
    ->Args({100'000, 0})
    ->Args({100'000, 100})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ledger_memory_over_a_million_packets)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
