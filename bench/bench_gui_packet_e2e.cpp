// A whole packet test through the real window over a pty link, with no pause
// between packets: 10,000 packets of 32 bytes leave Device A and must all be
// counted as received correctly on Device B. Measures how many packets per
// second the program sends and takes in, and tells where any loss happened.

#include "packet_test_tab.h"
#include "window_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int PACKETS = 10000;
constexpr int SIZE = 32;
constexpr int RUN_LIMIT_MS = 300000;

void packet_test_10000_packets_interval_0(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto linked = std::make_unique<LinkedWindow>();
        PacketTestTab* tab = linked->window.packet_test_tab();
        tab->size_field()->setCurrentText(QString::number(SIZE));
        tab->count_field()->setText(QString::number(PACKETS));
        tab->interval_field()->setText(QStringLiteral("0"));
        state.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        tab->start_test();
        run_until([&] { return tab->sent_count() == PACKETS || !tab->is_testing(); }, RUN_LIMIT_MS);
        const double sent_s = clock.nsecsElapsed() / 1e9;
        run_until(
            [&] {
                return tab->ok_count() + tab->crc_fail_count() == PACKETS || !tab->is_testing();
            },
            RUN_LIMIT_MS);
        const double received_s = clock.nsecsElapsed() / 1e9;
        run_until([&] { return tab->start_button()->isEnabled(); }, RUN_LIMIT_MS);
        const double idle_s = clock.nsecsElapsed() / 1e9;

        state.PauseTiming();
        const std::uint64_t forwarded = linked->link.forwarded(PtyBridge::Direction::AtoB);
        const std::uint64_t read_on_b = linked->window.panel_b()->serial_pair()->bytes_received();
        state.counters["sent"] = double(tab->sent_count());
        state.counters["received_ok"] = double(tab->ok_count());
        state.counters["crc_errors"] = double(tab->crc_fail_count());
        state.counters["est_lost"] = double(tab->lost_count());
        state.counters["bytes_bridged"] = double(forwarded);
        state.counters["bytes_read_on_B"] = double(read_on_b);
        state.counters["send_pkt_per_s"] = PACKETS / sent_s;
        state.counters["recv_pkt_per_s"] = PACKETS / received_s;
        state.counters["run_s"] = idle_s;
        if (tab->ok_count() != PACKETS) {
            state.SkipWithError(
                forwarded < std::uint64_t(PACKETS) * SIZE
                    ? "bytes missing before the bridge passed them on (sender or pty)"
                : read_on_b < forwarded
                    ? "bytes bridged but not read on B (pty or reader)"
                    : "bytes read on B but not counted (queue, parser or the end-of-run wait)");
        }
        linked->window.close();
        linked.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(packet_test_10000_packets_interval_0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace
