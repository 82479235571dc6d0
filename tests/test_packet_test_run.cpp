// The packet-test engine end to end: over two pseudo-terminals joined like a
// pair of modules (whose bridge can drop or alter bytes), and over the LoRa
// link emulator, whose ground truth is the referee for every count.

#include "debug_logger.h"
#include "emulator_fixture.h"
#include "packet_test_run.h"
#include "pty_bridge.h"
#include "serial_pair.h"
#include "test_packet.h"

#include <QtTest>

#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int RUN_TIMEOUT_MS = 60000;
constexpr qint32 FAST_BAUD = 115200;

// Passes the A-to-B stream on, except the bytes of packets for which `drop` says so.
PtyBridge::Filter drop_packets(int size, std::function<bool(quint64 index)> drop) {
    return [size, drop](PtyBridge::Direction direction, const QByteArray& chunk, quint64 offset) {
        if (direction != PtyBridge::Direction::AtoB)
            return chunk;
        QByteArray kept;
        for (qsizetype i = 0; i < chunk.size(); ++i)
            if (!drop((offset + quint64(i)) / quint64(size)))
                kept += chunk[i];
        return kept;
    };
}

// Flips one bit of the byte at `stream_offset` of the A-to-B stream.
PtyBridge::Filter alter_byte(quint64 stream_offset) {
    return
        [stream_offset](PtyBridge::Direction direction, const QByteArray& chunk, quint64 offset) {
            QByteArray passed = chunk;
            if (direction == PtyBridge::Direction::AtoB && offset <= stream_offset &&
                stream_offset < offset + quint64(chunk.size()))
                passed[qsizetype(stream_offset - offset)] ^= char(0x40);
            return passed;
        };
}

// Two open endpoints on the two ends of some link.
struct Endpoints {
    Endpoints(const QString& tx_port, const QString& rx_port)
        : tx(std::make_shared<SerialPair>(tx_port, FAST_BAUD)),
          rx(std::make_shared<SerialPair>(rx_port, FAST_BAUD, QStringLiteral("RX"))) {
        tx->open();
        rx->open();
    }
    PacketTestRun::Endpoints for_run() const { return {tx, rx}; }

    std::shared_ptr<SerialPair> tx;
    std::shared_ptr<SerialPair> rx;
};

PacketTestSettings settings_of(int size, std::int64_t count, std::int64_t interval_ms) {
    PacketTestSettings settings;
    settings.size = size;
    settings.count = count;
    settings.interval_ms = interval_ms;
    return settings;
}

// Runs one test to its end and returns its last figures.
PacketTestSnapshot run_to_end(const Endpoints& endpoints, const PacketTestSettings& settings,
                              DebugLogger* log = nullptr) {
    PacketTestRun run(endpoints.for_run(), settings, log, {});
    run.start();
    if (!run.wait_finished(std::chrono::milliseconds(RUN_TIMEOUT_MS)))
        qWarning("the run didn't end in time");
    return run.snapshot();
}

void verify_fates_add_up(const PacketTestSnapshot& snapshot) {
    const LedgerCounts& counts = snapshot.counts;
    QCOMPARE(counts.received_ok + counts.damaged + counts.lost, counts.sent);
    QCOMPARE(counts.in_flight, 0);
    QVERIFY(counts.lost >= 0 && counts.lost <= counts.sent);
}

// How many of `count` packets of `size` bytes, written to port A from stream
// offset `first_offset` on, crossed the air intact.
std::int64_t intact_packets(const std::vector<TruthLine>& truth, std::uint64_t first_offset,
                            int size, std::int64_t count) {
    std::int64_t intact = 0;
    for (std::int64_t i = 0; i < count; ++i)
        intact += delivered_intact(truth, Side::a, first_offset + std::uint64_t(i * size), size);
    return intact;
}

} // namespace

class TestPacketTestRun : public QObject {
    Q_OBJECT

private slots:
    void pacing_is_judged_against_the_schedule_data();
    void pacing_is_judged_against_the_schedule();
    void timing_follows_settings_data();
    void timing_follows_settings();
    void fates_over_a_bridge_data();
    void fates_over_a_bridge();
    void a_busy_reader_loses_nothing();
    void earlier_traffic_is_drained_not_credited();
    void stop_ends_the_run_at_once();
    void closing_a_device_ends_the_run_naming_it_data();
    void closing_a_device_ends_the_run_naming_it();
    void a_device_that_is_not_open_ends_the_run();
    void a_device_that_goes_away_ends_the_run_naming_it_data();
    void a_device_that_goes_away_ends_the_run_naming_it();
    void the_log_holds_both_sides_with_latency();
    void counts_equal_the_ground_truth_data();
    void counts_equal_the_ground_truth();
};

void TestPacketTestRun::timing_follows_settings_data() {
    QTest::addColumn<qint64>("interval_ms");
    QTest::addColumn<int>("frame_airtime_ms"); // -1: air settings unknown
    QTest::addColumn<int>("longest_gap_ms");
    QTest::addColumn<QList<int>>("drain_quiet_limit_settle_quiet_limit_pause");

    QTest::newRow("defaults: at least 1 s of quiet")
        << qint64(100) << -1 << 0 << QList<int>{200, 3000, 1000, 60000, 100};
    QTest::newRow("three intervals when they are longer")
        << qint64(1000) << -1 << 0 << QList<int>{200, 3000, 3000, 60000, 1000};
    QTest::newRow("slow air: the quiet outlasts two frames")
        << qint64(100) << 2630 << 0 << QList<int>{3945, 39450, 5260, 60000, 100};
    QTest::newRow("a link seen delivering 2 s apart")
        << qint64(0) << -1 << 2000 << QList<int>{200, 3000, 3000, 60000, 0};
    QTest::newRow("a day-long interval is the longest pause")
        << qint64(86'400'000) << -1 << 0
        << QList<int>{200, 3000, 86'400'000, 86'400'000, 86'400'000};
    QTest::newRow("an interval beyond a day is held to a day")
        << std::numeric_limits<qint64>::max() << -1 << 0
        << QList<int>{200, 3000, 86'400'000, 86'400'000, 86'400'000};
}

void TestPacketTestRun::timing_follows_settings() {
    QFETCH(qint64, interval_ms);
    QFETCH(int, frame_airtime_ms);
    QFETCH(int, longest_gap_ms);
    QFETCH(QList<int>, drain_quiet_limit_settle_quiet_limit_pause);

    PacketTestSettings settings = settings_of(4, 10, interval_ms);
    if (frame_airtime_ms >= 0)
        settings.frame_airtime = std::chrono::milliseconds(frame_airtime_ms);
    const PacketTestTiming timing =
        PacketTestTiming::of(settings, std::chrono::milliseconds(longest_gap_ms));
    const QList<int> got{int(timing.drain_quiet.count()), int(timing.drain_limit.count()),
                         int(timing.settle_quiet.count()), int(timing.settle_limit.count()),
                         int(timing.pause.count())};
    QCOMPARE(got, drain_quiet_limit_settle_quiet_limit_pause);
}

void TestPacketTestRun::fates_over_a_bridge_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("interval_ms");
    QTest::addColumn<std::function<PtyBridge::Filter()>>("filter");
    QTest::addColumn<QList<int>>("ok_damaged_lost");
    QTest::addColumn<int>("end");

    const auto none = [] { return PtyBridge::Filter(); };
    const int completed = int(PacketTestEnd::completed);
    const int settled = int(PacketTestEnd::settled);
    QTest::newRow("all received") << 8 << 50 << 2 << std::function(none) << QList<int>{50, 0, 0}
                                  << completed;
    QTest::newRow("nothing received") << 8 << 30 << 2 << std::function([] {
        return drop_packets(8, [](quint64) { return true; });
    }) << QList<int>{0, 0, 30} << settled;
    QTest::newRow("every tenth dropped, the last one too") << 8 << 50 << 2 << std::function([] {
        return drop_packets(8, [](quint64 i) { return i % 10 == 9; });
    }) << QList<int>{45, 0, 5} << settled;
    QTest::newRow("one altered payload byte")
        << 8 << 50 << 2 << std::function([] { return alter_byte(20 * 8 + 4); })
        << QList<int>{49, 1, 0} << completed;
    QTest::newRow("an altered SEQ byte never moves the sequence")
        << 8 << 50 << 2 << std::function([] { return alter_byte(30 * 8 + 1); })
        << QList<int>{49, 1, 0} << completed;
    QTest::newRow("600 packets: SEQ wraps twice, a burst lost across a wrap")
        << 4 << 600 << 0 << std::function([] {
               return drop_packets(4, [](quint64 i) { return i >= 500 && i < 530; });
           })
        << QList<int>{570, 0, 30} << settled;
}

void TestPacketTestRun::fates_over_a_bridge() {
    QFETCH(int, size);
    QFETCH(int, count);
    QFETCH(int, interval_ms);
    QFETCH(std::function<PtyBridge::Filter()>, filter);
    QFETCH(QList<int>, ok_damaged_lost);
    QFETCH(int, end);

    PtyBridge link;
    if (const PtyBridge::Filter chosen = filter())
        link.set_filter(chosen);
    const Endpoints endpoints(link.port_a(), link.port_b());
    const PacketTestSnapshot snapshot =
        run_to_end(endpoints, settings_of(size, count, interval_ms));

    QCOMPARE(snapshot.phase, PacketTestPhase::finished);
    QCOMPARE(int(snapshot.end.value_or(PacketTestEnd::stopped)), end);
    QCOMPARE(snapshot.counts.sent, count);
    const LedgerCounts& counts = snapshot.counts;
    QCOMPARE((QList<int>{int(counts.received_ok), int(counts.damaged), int(counts.lost)}),
             ok_damaged_lost);
    QCOMPARE(counts.duplicates + counts.out_of_order + counts.stale, 0);
    verify_fates_add_up(snapshot);
}

// Received bytes are parsed on the reader thread: a consumer that doesn't look
// for a while (a busy UI thread) changes nothing, and the run still ends on its own.
void TestPacketTestRun::a_busy_reader_loses_nothing() {
    PtyBridge link;
    const Endpoints endpoints(link.port_a(), link.port_b());
    PacketTestRun run(endpoints.for_run(), settings_of(32, 10'000, 0), nullptr, {});
    run.start();
    while (run.snapshot().phase != PacketTestPhase::settling &&
           run.snapshot().phase != PacketTestPhase::finished)
        std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(400ms); // busy elsewhere
    QVERIFY(run.wait_finished(std::chrono::milliseconds(RUN_TIMEOUT_MS)));
    const PacketTestSnapshot snapshot = run.snapshot();
    QCOMPARE(snapshot.counts.received_ok, 10'000);
    QCOMPARE(snapshot.end, std::optional(PacketTestEnd::completed));
}

void TestPacketTestRun::earlier_traffic_is_drained_not_credited() {
    PtyBridge link;
    const Endpoints endpoints(link.port_a(), link.port_b());
    PacketTestRun run(endpoints.for_run(), settings_of(8, 5, 5), nullptr, {});
    run.start();
    // Late packets of an earlier run, still arriving as this one starts: the same
    // SEQs this run is about to send.
    QByteArray earlier;
    for (int seq = 0; seq < 5; ++seq)
        earlier += build_test_packet(seq, 8);
    endpoints.tx->send(earlier);
    QVERIFY(run.wait_finished(std::chrono::milliseconds(RUN_TIMEOUT_MS)));
    const PacketTestSnapshot snapshot = run.snapshot();
    QCOMPARE(snapshot.drained_bytes, std::uint64_t(earlier.size()));
    QCOMPARE(snapshot.counts.sent, 5);
    QCOMPARE(snapshot.counts.received_ok, 5);
    QCOMPARE(snapshot.counts.duplicates + snapshot.counts.stale, 0);
}

void TestPacketTestRun::stop_ends_the_run_at_once() {
    PtyBridge link;
    const Endpoints endpoints(link.port_a(), link.port_b());
    std::atomic<int> finished_calls{0};
    PacketTestRun run(endpoints.for_run(), settings_of(4, 100, 100'000), nullptr,
                      {{}, [&finished_calls] { ++finished_calls; }});
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(run.snapshot().counts.received_ok, 1, RUN_TIMEOUT_MS);
    QElapsedTimer clock;
    clock.start();
    run.stop();
    QVERIFY2(clock.elapsed() < 200, qPrintable(QString::number(clock.elapsed())));
    const PacketTestSnapshot snapshot = run.snapshot();
    QCOMPARE(snapshot.phase, PacketTestPhase::finished);
    QCOMPARE(snapshot.end, std::optional(PacketTestEnd::stopped));
    QCOMPARE(snapshot.counts.sent, 1);
    verify_fates_add_up(snapshot);
    QCOMPARE(finished_calls.load(), 1);
}

void TestPacketTestRun::closing_a_device_ends_the_run_naming_it_data() {
    QTest::addColumn<bool>("close_tx");
    QTest::newRow("TX") << true;
    QTest::newRow("RX") << false;
}

void TestPacketTestRun::closing_a_device_ends_the_run_naming_it() {
    QFETCH(bool, close_tx);
    PtyBridge link;
    const Endpoints endpoints(link.port_a(), link.port_b());
    PacketTestRun run(endpoints.for_run(), settings_of(4, 100, 100'000), nullptr, {});
    run.start();
    QTRY_COMPARE_WITH_TIMEOUT(run.snapshot().counts.sent, 1, RUN_TIMEOUT_MS);
    (close_tx ? endpoints.tx : endpoints.rx)->close();
    QVERIFY(run.wait_finished(200ms));
    const PacketTestSnapshot snapshot = run.snapshot();
    QCOMPARE(snapshot.end, std::optional(PacketTestEnd::device_closed));
    const QString device =
        close_tx ? device_label("TX", link.port_a()) : device_label("RX", link.port_b());
    QCOMPARE(snapshot.end_message, device + QStringLiteral(" was closed"));
    verify_fates_add_up(snapshot);
}

void TestPacketTestRun::a_device_that_is_not_open_ends_the_run() {
    PtyBridge link;
    const Endpoints endpoints(link.port_a(), link.port_b());
    endpoints.rx->close();
    const PacketTestSnapshot snapshot = run_to_end(endpoints, settings_of(4, 10, 0));
    QCOMPARE(snapshot.end, std::optional(PacketTestEnd::device_closed));
    QCOMPARE(snapshot.end_message,
             device_label("RX", link.port_b()) + QStringLiteral(" is not open"));
    QCOMPARE(snapshot.counts.sent, 0);
}

void TestPacketTestRun::a_device_that_goes_away_ends_the_run_naming_it_data() {
    QTest::addColumn<bool>("tx_goes");
    QTest::newRow("TX unplugged") << true;
    QTest::newRow("RX unplugged") << false;
}

// The emulated module's port vanishes as an unplugged USB adapter would: the run
// ends at once and says which device went, instead of counting radio loss.
void TestPacketTestRun::a_device_that_goes_away_ends_the_run_naming_it() {
    QFETCH(bool, tx_goes);
    EmulatorThread emulator(link_from_command_line({"--air-rate", "19.2"}));
    const Endpoints endpoints(emulator.port_path(Side::a), emulator.port_path(Side::b));
    PacketTestRun run(endpoints.for_run(), settings_of(8, 1000, 20), nullptr, {});
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.snapshot().counts.received_ok >= 3, RUN_TIMEOUT_MS);
    QVERIFY(emulator.vanish_port(tx_goes ? Side::a : Side::b));
    QVERIFY(run.wait_finished(std::chrono::milliseconds(RUN_TIMEOUT_MS)));

    const PacketTestSnapshot snapshot = run.snapshot();
    QCOMPARE(snapshot.end, std::optional(PacketTestEnd::device_lost));
    const QString device = tx_goes ? device_label("TX", emulator.port_path(Side::a))
                                   : device_label("RX", emulator.port_path(Side::b));
    QCOMPARE(snapshot.end_message, device + QStringLiteral(" was lost: device hung up"));
    QVERIFY(snapshot.counts.sent < 1000);
    verify_fates_add_up(snapshot);
}

void TestPacketTestRun::the_log_holds_both_sides_with_latency() {
    PtyBridge link;
    link.set_filter(drop_packets(4, [](quint64 i) { return i == 3; }));
    const Endpoints endpoints(link.port_a(), link.port_b());
    DebugLogger log;
    const PacketTestSnapshot snapshot = run_to_end(endpoints, settings_of(4, 6, 5), &log);
    QCOMPARE(snapshot.counts.received_ok, 5);
    int tx = 0;
    int rx = 0;
    for (const LogEvent& event : log.events()) {
        if (event.direction == QLatin1StringView("TX")) {
            QCOMPARE(event.seq, std::optional<std::int64_t>(tx));
            QCOMPARE(event.raw, build_test_packet(tx, 4));
            QVERIFY(!event.latency_ms);
            ++tx;
        } else {
            QVERIFY(event.ok);
            QVERIFY(event.latency_ms && *event.latency_ms > 0.0);
            ++rx;
        }
    }
    QCOMPARE(tx, 6);
    QCOMPARE(rx, 5);
    QVERIFY(snapshot.latency && snapshot.latency->count == 5);
    // Packets 0..5 left 5 ms apart and the last one arrived: goodput is measured over that.
    QVERIFY(snapshot.active_time >= 25ms);
    const double expected = 5.0 * 4 / std::chrono::duration<double>(snapshot.active_time).count();
    QCOMPARE(snapshot.goodput_bytes_per_second(), expected);
}

void TestPacketTestRun::counts_equal_the_ground_truth_data() {
    QTest::addColumn<QStringList>("link");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("interval_ms");

    // 19.2 kbit/s: a 16-byte frame is about 15 ms on the air, 32 bytes about 18 ms.
    QTest::newRow("random loss") << QStringList{"--loss", "0.15", "--seed", "11"} << 16 << 60 << 40;
    QTest::newRow("bit errors") << QStringList{"--corrupt", "0.2", "--seed", "12"} << 16 << 60
                                << 40;
    QTest::newRow("bursts") << QStringList{"--burst-enter", "0.1",    "--burst-leave",
                                           "0.3",           "--seed", "13"}
                            << 8 << 60 << 40;
    QTest::newRow("sending faster than the air") << QStringList{"--seed", "14"} << 32 << 150 << 4;
}

void TestPacketTestRun::counts_equal_the_ground_truth() {
    QFETCH(QStringList, link);
    QFETCH(int, size);
    QFETCH(int, count);
    QFETCH(int, interval_ms);

    EmulatorThread emulator(link_from_command_line(QStringList{"--air-rate", "19.2"} + link));
    const Endpoints endpoints(emulator.port_path(Side::a), emulator.port_path(Side::b));
    QVERIFY(emulator.wait_for_port_open(Side::a) && emulator.wait_for_port_open(Side::b));

    // The same run twice in a row: the second must not be credited with the first's packets.
    std::uint64_t offset = 0;
    for (int round = 0; round < 2; ++round) {
        const PacketTestSnapshot snapshot =
            run_to_end(endpoints, settings_of(size, count, interval_ms));
        QCOMPARE(snapshot.counts.sent, count);
        QVERIFY(emulator.wait_until_idle(Side::a, offset + std::uint64_t(count * size)));
        const std::int64_t intact = intact_packets(emulator.truth(Side::a), offset, size, count);
        QVERIFY2(intact > 0 && intact < count, "each of these links should lose some packets");
        QCOMPARE(snapshot.counts.received_ok, intact);
        QCOMPARE(snapshot.counts.damaged + snapshot.counts.lost, count - intact);
        QCOMPARE(snapshot.counts.duplicates, 0);
        verify_fates_add_up(snapshot);
        offset += std::uint64_t(count * size);
    }
}

void TestPacketTestRun::pacing_is_judged_against_the_schedule_data() {
    QTest::addColumn<qint64>("asked_us");
    QTest::addColumn<qint64>("achieved_us"); // -1: fewer than two sends
    QTest::addColumn<bool>("fell_short");
    QTest::addColumn<QString>("text");
    QTest::newRow("on time") << qint64(10'000) << qint64(10'040) << false
                             << "Pacing: one packet every 10.040 ms on average (asked 10.0 ms), "
                                "2 late send(s).";
    // 10.05 ms is 0.5 % over: still within; 10.06 is 0.6 % over.
    QTest::newRow("at the tolerance") << qint64(10'000) << qint64(10'050) << false
                                      << "Pacing: one packet every 10.050 ms on average (asked "
                                         "10.0 ms), 2 late send(s).";
    QTest::newRow("scheduled from each wake-up")
        << qint64(2'000) << qint64(2'490) << true
        << "Pacing: one packet every 2.490 ms on average (asked 2.00 ms), 2 late send(s) — pacing "
           "fell short: 24.5 % slower than asked.";
    QTest::newRow("one send") << qint64(10'000) << qint64(-1) << false << "";
}

void TestPacketTestRun::pacing_is_judged_against_the_schedule() {
    QFETCH(qint64, asked_us);
    QFETCH(qint64, achieved_us);
    QFETCH(bool, fell_short);
    QFETCH(QString, text);
    PacingRecord pacing;
    pacing.asked = std::chrono::microseconds(asked_us);
    if (achieved_us >= 0)
        pacing.achieved = std::chrono::microseconds(achieved_us);
    pacing.late_sends = 2;
    QCOMPARE(pacing.fell_short(), fell_short);
    QCOMPARE(pacing.text(), text);
    // Late means more than a quarter of the interval behind, never less than 1 ms.
    QCOMPARE(late_margin(std::chrono::milliseconds(2)), std::chrono::nanoseconds(1'000'000));
    QCOMPARE(late_margin(std::chrono::milliseconds(50)), std::chrono::nanoseconds(12'500'000));
}

QTEST_GUILESS_MAIN(TestPacketTestRun)
#include "test_packet_test_run.moc"
