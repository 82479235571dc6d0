// The packet test's accounting: every sent packet ends in exactly one fate,
// whatever order, gaps, copies, damage or 8-bit SEQ wrap the arrivals show.

#include "air_presets.h"
#include "latency_histogram.h"
#include "model_harness.h"
#include "packet_ledger.h"
#include "packet_timeline.h"
#include "test_packet.h"

#include <QRandomGenerator>
#include <QtTest>

#include <array>
#include <cstring>
#include <numeric>

using namespace std::chrono_literals;

namespace {

using Clock = PacketLedger::Clock;

// One arrival as a test writes it: "7" packet 7 intact, "d7" packet 7 damaged
// with a wrong SEQ byte, "x200" a stray packet with SEQ 200 from no packet of the run.
struct Arrival {
    enum Kind { intact, damaged, stray } kind;
    int index; // the packet it really is, or the SEQ byte of a stray one
};

std::vector<Arrival> arrivals_of(const QString& text) {
    std::vector<Arrival> arrivals;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (word.startsWith(QLatin1Char('d')))
            arrivals.push_back({Arrival::damaged, word.mid(1).toInt()});
        else if (word.startsWith(QLatin1Char('x')))
            arrivals.push_back({Arrival::stray, word.mid(1).toInt()});
        else
            arrivals.push_back({Arrival::intact, word.toInt()});
    }
    return arrivals;
}

// "0 1 2 ... n-1" without the listed indices.
QString all_but(int count, const std::function<bool(int)>& missing) {
    QStringList words;
    for (int index = 0; index < count; ++index)
        if (!missing(index))
            words << QString::number(index);
    return words.join(QLatin1Char(' '));
}

// Plays a run as a link would: packet i leaves at i * INTERVAL and, when it
// arrives, does so LATENCY later; every packet due to leave before an arrival
// has left by then.
class RunPlayer {
public:
    static constexpr auto INTERVAL = 10ms;
    static constexpr auto LATENCY = 55ms;

    // Each arrival's latency is LATENCY plus up to `jitter`, drawn from a fixed seed;
    // arrivals keep their order, as on a serial link.
    RunPlayer(PacketLedger& ledger, int count, std::chrono::microseconds interval = INTERVAL,
              std::chrono::microseconds jitter = {})
        : _ledger(ledger), _count(count), _interval(interval), _jitter(jitter) {}

    void play(const std::vector<Arrival>& arrivals) {
        for (const Arrival& arrival : arrivals) {
            const auto wobble = std::chrono::microseconds(
                _jitter.count() > 0 ? _random.bounded(int(_jitter.count())) : 0);
            const auto due = arrival.kind == Arrival::stray
                                 ? _last
                                 : _start + arrival.index * _interval + LATENCY + wobble;
            _last = std::max(due, _last + 1us);
            _send_until(_last);
            _ledger.on_arrival(_seq_byte(arrival), arrival.kind != Arrival::damaged, _last);
        }
        _send_until(_start + _count * _interval);
        _ledger.finish();
    }

private:
    std::uint8_t _seq_byte(const Arrival& arrival) const {
        if (arrival.kind == Arrival::damaged)
            return std::uint8_t(arrival.index + 77); // not to be trusted
        return std::uint8_t(arrival.index);
    }

    void _send_until(Clock::time_point time) {
        while (_sent < _count && _start + _sent * _interval <= time)
            _ledger.on_sent(_start + (_sent++) * _interval);
    }

    PacketLedger& _ledger;
    int _count;
    std::chrono::microseconds _interval;
    std::chrono::microseconds _jitter;
    QRandomGenerator _random{2024};
    int _sent = 0;
    Clock::time_point _start = Clock::now();
    Clock::time_point _last = _start;
};

} // namespace

class TestPacketLedger : public QObject {
    Q_OBJECT

private slots:
    void every_packet_ends_in_one_fate_data();
    void every_packet_ends_in_one_fate();
    void latency_is_send_to_arrival();
    void seq_wraps_to_the_next_packet_in_flight();
    void a_latency_rise_with_a_cycle_in_flight_skips_nothing();
    void an_arrival_two_cycles_fit_is_ambiguous();
    void unmatched_bytes_make_missing_packets_damaged();
    void timing_too_blurred_to_tell_leaves_the_order_to_decide();
    void long_runs_stay_exact_in_a_small_window();
    void packets_that_leave_the_window_unanswered_are_lost();
    void counts_while_running_add_up();
    void histogram_percentiles_data();
    void histogram_percentiles();
    void timeline_keeps_its_totals_as_it_widens();
    void overflow_cuts_read_as_the_truth_data();
    void overflow_cuts_read_as_the_truth();
};

void TestPacketLedger::every_packet_ends_in_one_fate_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("arrivals");
    QTest::addColumn<QList<int>>("ok_damaged_lost");
    QTest::addColumn<QList<int>>("dup_ooo_stale");
    QTest::addColumn<QList<int>>("runs_longest_first");

    QTest::newRow("all in order") << 4 << "0 1 2 3" << QList<int>{4, 0, 0} << QList<int>{0, 0, 0}
                                  << QList<int>{0, 0, -1};
    QTest::newRow("0,2,1,3: one out of order")
        << 4 << "0 2 1 3" << QList<int>{4, 0, 0} << QList<int>{0, 1, 0} << QList<int>{0, 0, -1};
    QTest::newRow("0,1,1,2: one duplicate")
        << 3 << "0 1 1 2" << QList<int>{3, 0, 0} << QList<int>{1, 0, 0} << QList<int>{0, 0, -1};
    QTest::newRow("0,1,3: one lost")
        << 4 << "0 1 3" << QList<int>{3, 0, 1} << QList<int>{0, 0, 0} << QList<int>{1, 1, 2};
    QTest::newRow("254,255,0,1 across the wrap")
        << 258 << "254 255 256 257" << QList<int>{4, 0, 254} << QList<int>{0, 0, 0}
        << QList<int>{1, 254, 0};
    QTest::newRow("300 with a burst lost across the wrap")
        << 300 << all_but(300, [](int i) { return i >= 250 && i < 270; }) << QList<int>{280, 0, 20}
        << QList<int>{0, 0, 0} << QList<int>{1, 20, 250};
    QTest::newRow("a burst longer than the SEQ range")
        << 700 << all_but(700, [](int i) { return i >= 100 && i < 430; }) << QList<int>{370, 0, 330}
        << QList<int>{0, 0, 0} << QList<int>{1, 330, 100};
    QTest::newRow("last 10 lost") << 50 << all_but(50, [](int i) { return i >= 40; })
                                  << QList<int>{40, 0, 10} << QList<int>{0, 0, 0}
                                  << QList<int>{1, 10, 40};
    QTest::newRow("nothing received")
        << 20 << "" << QList<int>{0, 0, 20} << QList<int>{0, 0, 0} << QList<int>{1, 20, 0};
    QTest::newRow("a damaged packet with a wrong SEQ byte")
        << 4 << "0 d1 2 3" << QList<int>{3, 1, 0} << QList<int>{0, 0, 0} << QList<int>{0, 0, -1};
    QTest::newRow("damaged packets at the tail")
        << 6 << "0 1 2 d3 d4" << QList<int>{3, 2, 1} << QList<int>{0, 0, 0} << QList<int>{1, 1, 5};
    QTest::newRow("more damaged arrivals than missing packets: noise")
        << 3 << "0 d1 1 2" << QList<int>{3, 0, 0} << QList<int>{0, 0, 0} << QList<int>{0, 0, -1};
    QTest::newRow("a packet of an earlier run") << 5 << "x200 0 1 2 3 4" << QList<int>{5, 0, 0}
                                                << QList<int>{0, 0, 1} << QList<int>{0, 0, -1};
    QTest::newRow("a second copy of a packet just received")
        << 600 << all_but(600, [](int) { return false; }).replace("300 ", "300 44 ")
        << QList<int>{600, 0, 0} << QList<int>{1, 0, 0} << QList<int>{0, 0, -1};
}

void TestPacketLedger::every_packet_ends_in_one_fate() {
    QFETCH(int, count);
    QFETCH(QString, arrivals);
    QFETCH(QList<int>, ok_damaged_lost);
    QFETCH(QList<int>, dup_ooo_stale);
    QFETCH(QList<int>, runs_longest_first);

    PacketLedger ledger;
    RunPlayer(ledger, count).play(arrivals_of(arrivals));
    const LedgerCounts counts = ledger.counts();

    QCOMPARE(counts.sent, count);
    QCOMPARE((QList<int>{int(counts.received_ok), int(counts.damaged), int(counts.lost)}),
             ok_damaged_lost);
    QCOMPARE((QList<int>{int(counts.duplicates), int(counts.out_of_order), int(counts.stale)}),
             dup_ooo_stale);
    QCOMPARE(counts.received_ok + counts.damaged + counts.lost, counts.sent);
    QCOMPARE(counts.in_flight, 0);
    const LossRuns& runs = ledger.loss_runs();
    QCOMPARE((QList<int>{int(runs.runs), int(runs.longest), int(runs.first_lost)}),
             runs_longest_first);

    std::int64_t timeline_total = 0;
    for (const TimelineBin& bin : ledger.timeline().bins())
        timeline_total += bin.ok + bin.damaged + bin.lost;
    QCOMPARE(timeline_total, counts.sent);
}

void TestPacketLedger::latency_is_send_to_arrival() {
    PacketLedger ledger;
    RunPlayer(ledger, 100).play(arrivals_of(all_but(100, [](int i) { return i % 7 == 3; })));
    const auto summary = ledger.latencies().summary();
    QVERIFY(summary);
    QCOMPARE(summary->count, ledger.counts().received_ok);
    const double expected_ms =
        std::chrono::duration<double, std::milli>(RunPlayer::LATENCY).count();
    QCOMPARE(summary->min_ms, expected_ms);
    QCOMPARE(summary->max_ms, expected_ms);
    QCOMPARE(summary->median_ms, expected_ms);
}

// Packets 250..260 at the wrap, 256 lost on the way: each arrival is the packet
// it really is, with its own latency.
void TestPacketLedger::seq_wraps_to_the_next_packet_in_flight() {
    PacketLedger ledger;
    ledger.record_decisions(true);
    const auto start = Clock::now();
    for (int i = 0; i < 300; ++i)
        ledger.on_sent(start + i * 10ms);
    QList<qint64> indices;
    for (int i = 250; i <= 260; ++i) {
        if (i == 256)
            continue;
        const auto arrival = ledger.on_arrival(std::uint8_t(i), true, start + i * 10ms + 55ms);
        indices << arrival.index;
        QCOMPARE(arrival.kind, PacketLedger::ArrivalKind::ok);
        QCOMPARE(arrival.latency, std::optional<std::chrono::nanoseconds>(55ms));
    }
    QCOMPARE(indices, (QList<qint64>{250, 251, 252, 253, 254, 255, 257, 258, 259, 260}));
    // Packets 0..249 and 256 were given up when the arrivals after them came.
    QList<qint64> lost;
    for (const auto& decision : ledger.decisions()) {
        QCOMPARE(decision.kind, PacketLedger::Decision::Kind::lost);
        lost << decision.first << decision.count;
    }
    QCOMPARE(lost, (QList<qint64>{0, 250, 256, 1}));
}

// 1000 packets 0.1 ms apart over a link 40 ms deep (a whole SEQ cycle leaves in
// 25.6 ms, so more than 256 are in flight), and the reader held up for 60 ms
// once: latency jumps, and still every arrival is the next packet.
void TestPacketLedger::a_latency_rise_with_a_cycle_in_flight_skips_nothing() {
    PacketLedger ledger;
    const auto start = Clock::now();
    const auto interval = 100us;
    int sent = 0;
    for (int i = 0; i < 1000; ++i) {
        auto at = start + i * interval + 40ms;
        if (i >= 300 && i < 900)
            at = std::max(at, start + 300 * interval + 100ms); // all read at once after the stall
        while (sent < 1000 && start + sent * interval <= at)
            ledger.on_sent(start + (sent++) * interval);
        const auto arrival = ledger.on_arrival(std::uint8_t(i), true, at);
        QCOMPARE(arrival.index, i);
        if (i == 300)
            QCOMPARE(arrival.latency, std::optional<std::chrono::nanoseconds>(100ms));
    }
    ledger.finish();
    const LedgerCounts counts = ledger.counts();
    QCOMPARE(counts.received_ok, 1000);
    QCOMPARE((QList<qint64>{counts.lost, counts.out_of_order, counts.ambiguous, counts.duplicates}),
             (QList<qint64>{0, 0, 0, 0}));
    QCOMPARE(ledger.latencies().summary()->max_ms, 100.0);
}

// Packets 2 ms apart (a SEQ cycle leaves in 512 ms) over a link 200 ms deep, so
// never a whole cycle in flight; 0..9 arrive, then nothing until SEQ 20 at
// 2600 ms. Packet 20 would need a latency of 2560 ms; at the 200 ms seen, the
// arrival left at 2400 ms, between packet 1044 (left at 2088 ms, 312 ms off) and
// packet 1300 (left at 2600 ms, 200 ms off). Each is within a quarter of its
// distance from packet 20 (512 and 640 ms): either could be it, so it is
// counted ambiguous and credited to neither.
void TestPacketLedger::an_arrival_two_cycles_fit_is_ambiguous() {
    PacketLedger ledger;
    const auto start = Clock::now();
    for (int i = 0; i < 2000; ++i)
        ledger.on_sent(start + i * 2ms);
    for (int i = 0; i < 10; ++i)
        QCOMPARE(ledger.on_arrival(std::uint8_t(i), true, start + i * 2ms + 200ms).kind,
                 PacketLedger::ArrivalKind::ok);
    const auto arrival = ledger.on_arrival(std::uint8_t(20), true, start + 2600ms);
    QCOMPARE(arrival.kind, PacketLedger::ArrivalKind::ambiguous);
    QCOMPARE(arrival.index, qint64(-1));
    QCOMPARE(ledger.counts().ambiguous, 1);
    QCOMPARE(ledger.counts().received_ok, 10);
}

// Packets of 8 bytes: pieces between two intact packets stand for the packets
// missing between them, the earliest first; pieces left over are noise.
void TestPacketLedger::unmatched_bytes_make_missing_packets_damaged() {
    PacketLedger ledger(PacketLedger::DEFAULT_WINDOW, 8);
    ledger.record_decisions(true);
    const auto start = Clock::now();
    for (int i = 0; i < 6; ++i)
        ledger.on_sent(start + i * 10ms);
    ledger.on_arrival(0, true, start + 50ms);
    ledger.on_unmatched_bytes(6, true);
    ledger.on_unmatched_bytes(2, false); // the same piece, in a later chunk
    ledger.on_unmatched_bytes(3, true);
    QCOMPARE(ledger.counts().damaged, 2); // standing for packets still ahead
    ledger.on_arrival(3, true, start + 80ms);
    ledger.on_unmatched_bytes(5, true);
    ledger.on_arrival(4, true, start + 90ms);
    ledger.finish();

    QList<qint64> seen;
    for (const auto& decision : ledger.decisions())
        seen << qint64(decision.kind) << decision.first << decision.count << decision.offset;
    const auto damaged = qint64(PacketLedger::Decision::Kind::damaged);
    const auto lost = qint64(PacketLedger::Decision::Kind::lost);
    const auto noise = qint64(PacketLedger::Decision::Kind::noise);
    QCOMPARE(seen,
             (QList<qint64>{damaged, 1, 8, 0, damaged, 2, 3, 8, noise, -1, 5, 0, lost, 5, 1, 0}));
    const LedgerCounts counts = ledger.counts();
    QCOMPARE((QList<qint64>{counts.received_ok, counts.damaged, counts.lost, counts.stale}),
             (QList<qint64>{3, 2, 1, 0}));
    QCOMPARE(ledger.noise_bytes(), 5);
}

// Back to back, packets 256 apart leave a few milliseconds apart, less than the
// latency wobbles: the send times can't tell them apart and must not be trusted.
void TestPacketLedger::timing_too_blurred_to_tell_leaves_the_order_to_decide() {
    PacketLedger ledger;
    RunPlayer(ledger, 600, 20us, 15ms).play(arrivals_of(all_but(600, [](int i) {
        return i >= 500 && i < 530;
    })));
    const LedgerCounts counts = ledger.counts();
    QCOMPARE(counts.received_ok, 570);
    QCOMPARE(counts.lost, 30);
    QCOMPARE(counts.duplicates + counts.out_of_order + counts.stale, 0);
    QCOMPARE(ledger.loss_runs().first_lost, 500);
}

// The per-packet state is only kept for a window of packets; a long run with
// losses everywhere must still come out exact.
void TestPacketLedger::long_runs_stay_exact_in_a_small_window() {
    constexpr int COUNT = 20'000;
    PacketLedger ledger(256);
    RunPlayer(ledger, COUNT).play(arrivals_of(all_but(COUNT, [](int i) { return i % 3 == 2; })));
    const LedgerCounts counts = ledger.counts();
    QCOMPARE(counts.lost, COUNT / 3);
    QCOMPARE(counts.received_ok, COUNT - COUNT / 3);
    QCOMPARE(counts.duplicates + counts.out_of_order + counts.stale, 0);
    QCOMPARE(ledger.loss_runs().runs, COUNT / 3);
    QCOMPARE(ledger.loss_runs().longest, 1);
}

void TestPacketLedger::packets_that_leave_the_window_unanswered_are_lost() {
    PacketLedger ledger(256);
    const auto start = Clock::now();
    for (int i = 0; i < 1000; ++i)
        ledger.on_sent(start + i * 1ms);
    QCOMPARE(ledger.counts().lost, 1000 - 256);
    QCOMPARE(ledger.counts().in_flight, 256);
    // A late packet of the newest stretch still counts; the window's oldest are gone.
    ledger.on_arrival(std::uint8_t(999), true, start + 1200ms);
    ledger.finish();
    QCOMPARE(ledger.counts().received_ok, 1);
    QCOMPARE(ledger.counts().lost, 999);
}

void TestPacketLedger::counts_while_running_add_up() {
    PacketLedger ledger;
    const auto start = Clock::now();
    for (int i = 0; i < 10; ++i)
        ledger.on_sent(start + i * 1ms);
    ledger.on_arrival(0, true, start + 20ms);
    ledger.on_arrival(3, true, start + 21ms);
    ledger.on_arrival(99, false, start + 22ms);
    const LedgerCounts counts = ledger.counts();
    QCOMPARE(counts.received_ok, 2);
    QCOMPARE(counts.lost, 2);      // 1 and 2, unless they still come
    QCOMPARE(counts.damaged, 1);   // stands for one of the packets still ahead
    QCOMPARE(counts.in_flight, 5); // 4..9, less the damaged one
    QCOMPARE(counts.received_ok + counts.damaged + counts.lost + counts.in_flight, counts.sent);
    QVERIFY(!ledger.all_accounted());
}

void TestPacketLedger::histogram_percentiles_data() {
    QTest::addColumn<int>("values");
    QTest::addColumn<double>("scale_ms");
    QTest::newRow("1..1000 ms") << 1000 << 1.0;
    QTest::newRow("microseconds") << 1000 << 0.001;
    QTest::newRow("minutes") << 200 << 600.0;
}

void TestPacketLedger::histogram_percentiles() {
    QFETCH(int, values);
    QFETCH(double, scale_ms);
    LatencyHistogram histogram;
    for (int i = values; i >= 1; --i)
        histogram.add(std::chrono::nanoseconds(std::llround(i * scale_ms * 1e6)));
    const auto summary = histogram.summary();
    QVERIFY(summary);
    QCOMPARE(summary->count, values);
    QCOMPARE(summary->min_ms, scale_ms);
    QCOMPARE(summary->max_ms, values * scale_ms);
    const auto near = [](double got, double want) {
        return std::abs(got - want) <= want * 0.02 + 0.001;
    };
    QVERIFY2(near(summary->median_ms, values * 0.5 * scale_ms),
             qPrintable(QString::number(summary->median_ms)));
    QVERIFY2(near(summary->p95_ms, values * 0.95 * scale_ms),
             qPrintable(QString::number(summary->p95_ms)));
    QVERIFY(near(summary->mean_ms, (values + 1) / 2.0 * scale_ms));
    std::int64_t in_bars = 0;
    for (const LatencyBar& bar : histogram.bars(20))
        in_bars += bar.count;
    QCOMPARE(in_bars, values);
}

void TestPacketLedger::timeline_keeps_its_totals_as_it_widens() {
    PacketTimeline timeline(16);
    for (int i = 0; i < 1000; ++i)
        timeline.add(i, i % 10 == 0 ? TimelineFate::lost : TimelineFate::ok);
    timeline.add_range(1000, 24, TimelineFate::damaged);
    timeline.change(5, TimelineFate::ok, TimelineFate::damaged);
    QCOMPARE(timeline.width(), 64);
    const auto bins = timeline.bins();
    QVERIFY(int(bins.size()) <= 16);
    const auto total = [&bins](auto field) {
        return std::accumulate(
            bins.begin(), bins.end(), std::int64_t{0},
            [field](std::int64_t sum, const TimelineBin& bin) { return sum + bin.*field; });
    };
    QCOMPARE(total(&TimelineBin::ok), 899);
    QCOMPARE(total(&TimelineBin::lost), 100);
    QCOMPARE(total(&TimelineBin::damaged), 25);
    QCOMPARE(bins.front().lost, 7); // 0, 10, ... 60 in the first 64
}

// Frames cut by a full transmit buffer, as the emulator's model of a module
// cuts them: bytes are dropped wherever the buffer is full, so a packet may
// lose its start, its end, or its middle, and the bytes of several packets run
// together between two intact ones. The pieces the bench reads from them must
// name as many damaged packets as the model's truth has.
void TestPacketLedger::overflow_cuts_read_as_the_truth_data() {
    QTest::addColumn<QString>("air_rate");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("interval_us");
    QTest::addColumn<int>("damaged_off_by");
    QTest::addColumn<quint32>("timing");
    // 32-byte packets every 15 ms into 19.2 kbit/s air: each packet reaches a
    // nearly full buffer, so heads, tails and packets with a hole in the middle
    // mix. Their pieces are long enough to tell apart: exact. (Over 30 timings,
    // one left a single piece that reads as well for one packet as for two; see
    // below.)
    for (quint32 seed = 1; seed <= 12; ++seed)
        QTest::addRow("32 B every 15 ms, timing %u", seed)
            << "19.2" << 115200 << 32 << 15000 << 0 << seed;
    // Shorter pieces: a stretch of payload with neither a packet's start nor its
    // CRC reads the same as the same bytes of a packet a few SEQs later, so such a
    // piece may be taken for the rest of the packet before it; a TEST_MAGIC alone
    // and the end of another packet read the same as a packet that lost its SEQ
    // byte. Up to two of the 40 to 60 damaged packets may go either way. (Rarest
    // of all, a packet that lost its CRC followed by a byte equal to that CRC is
    // an intact packet byte for byte: nothing can tell.)
    for (quint32 seed = 1; seed <= 6; ++seed) {
        QTest::addRow("16 B every 8 ms, timing %u", seed)
            << "19.2" << 115200 << 16 << 8000 << 2 << seed;
        QTest::addRow("32 B every 80 ms at 2.4 kbit/s, timing %u", seed)
            << "2.4" << 19200 << 32 << 80000 << 2 << seed;
    }
}

void TestPacketLedger::overflow_cuts_read_as_the_truth() {
    using namespace lora_sim_testing;
    QFETCH(QString, air_rate);
    QFETCH(int, baud);
    QFETCH(int, size);
    QFETCH(int, interval_us);
    QFETCH(int, damaged_off_by);
    QFETCH(quint32, timing);
    constexpr int COUNT = 200;

    LinkConfig config;
    config.lora = lora_params_for(*find_air_rate_preset(air_rate));
    Harness harness(config, baud, baud);
    // Each packet leaves up to 3 ms late, so every row cuts the packets elsewhere.
    QRandomGenerator random(timing);
    for (int index = 0; index < COUNT; ++index) {
        harness.advance_to(
            std::chrono::microseconds(std::int64_t(index) * interval_us + random.bounded(3000)));
        harness.write(Side::a, build_test_packet(index, size));
    }
    QVERIFY(harness.run_until_idle());
    QVERIFY(!harness.records_from(Side::a, Fate::overflow).empty());

    // The truth: a packet none of whose bytes arrived is lost, one that arrived
    // whole is intact, any other is damaged.
    std::array<std::int64_t, 3> truth{}; // intact, damaged, lost
    for (int index = 0; index < COUNT; ++index) {
        const std::uint64_t begin = std::uint64_t(index) * std::uint64_t(size);
        const std::uint64_t end = begin + std::uint64_t(size);
        std::uint64_t arrived = 0;
        for (const TruthRecord& record : harness.records_from(Side::a, Fate::delivered))
            arrived +=
                std::max(begin, std::min(end, record.offset + std::uint64_t(record.length))) -
                std::max(begin, std::min(end, record.offset));
        ++truth[arrived == 0 ? 2 : arrived == std::uint64_t(size) ? 0 : 1];
    }

    // The bench's reading, as a run reads what its RX device hands it.
    PacketLedger ledger(PacketLedger::DEFAULT_WINDOW, size);
    const auto start = Clock::now();
    for (int index = 0; index < COUNT; ++index)
        ledger.on_sent(start + std::chrono::microseconds(index));
    TestStreamParser parser(size);
    UnmatchedPieces pieces(size);
    const auto unmatched = [&ledger](std::int64_t bytes, bool starts_piece) {
        ledger.on_unmatched_bytes(bytes, starts_piece);
    };
    parser.set_noise_sink([&](QByteArrayView bytes) { pieces.add(bytes, unmatched); });
    const auto take = [&](const TestPacketView& packet) {
        if (!packet.ok) {
            pieces.add(packet.bytes, unmatched);
            return;
        }
        pieces.end_stretch(unmatched);
        ledger.on_arrival(packet.seq, true, start + 1s);
    };
    const QByteArray& received = harness.received_on(Side::b);
    for (qsizetype at = 0; at < received.size(); at += 7)
        parser.feed_each(
            QByteArrayView(received).sliced(at, std::min<qsizetype>(7, received.size() - at)),
            take);
    parser.flush_each(take);
    pieces.end_stretch(unmatched);
    ledger.finish();

    const LedgerCounts counts = ledger.counts();
    QCOMPARE(counts.received_ok, truth[0]);
    QCOMPARE(counts.damaged + counts.lost, truth[1] + truth[2]);
    QVERIFY2(std::abs(counts.damaged - truth[1]) <= damaged_off_by,
             qPrintable(
                 QStringLiteral("%1 damaged, %2 in the truth").arg(counts.damaged).arg(truth[1])));
    QVERIFY(truth[1] > 10);
}

QTEST_GUILESS_MAIN(TestPacketLedger)
#include "test_packet_ledger.moc"
