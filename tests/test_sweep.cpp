// What a sweep recommends from its points: the monotone boundary, the sustained
// interval apart from what the buffer absorbed, and the interval a file uses.

#include "link_advice.h"
#include "packet_timeline.h"
#include "run_findings.h"
#include "sweep.h"

#include <QtTest>

using namespace std::chrono_literals;

namespace {

// A finished point: `ok` of `sent` intact, and a latency that climbed or not.
SweepResult point(int size, std::int64_t interval, std::int64_t ok, std::int64_t sent = 30,
                  bool climbing = false) {
    SweepResult result;
    result.point = {size, interval};
    result.snapshot.counts.sent = sent;
    result.snapshot.counts.received_ok = ok;
    result.snapshot.counts.lost = sent - ok;
    result.snapshot.end = PacketTestEnd::completed;
    result.trend = LatencyTrend{40.0, climbing ? 240.0 : 41.0, climbing};
    return result;
}

PacketTimeline latencies(const std::vector<double>& milliseconds) {
    PacketTimeline timeline;
    for (std::size_t i = 0; i < milliseconds.size(); ++i) {
        timeline.add(std::int64_t(i), TimelineFate::ok);
        timeline.add_latency(std::int64_t(i),
                             std::chrono::microseconds(std::llround(milliseconds[i] * 1000.0)));
    }
    return timeline;
}

} // namespace

class TestSweep : public QObject {
    Q_OBJECT
private slots:
    void recommends_from_the_monotone_boundary();
    void a_climbing_latency_is_what_the_buffer_absorbed();
    void shorter_than_the_time_on_air_is_never_sustained();
    void texts_name_the_boundary_and_the_break();
    void latency_trend_data();
    void latency_trend();
    void a_file_gets_an_interval_its_length_sustains();
    void findings_per_size_use_the_time_on_air();
};

void TestSweep::recommends_from_the_monotone_boundary() {
    // The sweep that said "smallest interval at 100 %: 6 ms" although 12 ms failed.
    const std::vector<SweepResult> results{point(32, 6, 30),  point(32, 8, 30),  point(32, 10, 30),
                                           point(32, 12, 23), point(32, 14, 30), point(32, 16, 30),
                                           point(8, 10, 30)};
    const SizeRecommendation recommendation = recommend_for_size(results, 32, 1.0, std::nullopt);
    QCOMPARE(recommendation.points, 6);
    QCOMPARE(recommendation.holds_from, std::optional<std::int64_t>(14));
    QCOMPARE(recommendation.sustained, std::optional<std::int64_t>(14));
    QCOMPARE(recommendation.shortest_pass, std::optional<std::int64_t>(6));
    QVERIFY(!recommendation.monotone());
    QCOMPARE(recommendation.failed_above_a_pass, std::vector<std::int64_t>{12});
    QCOMPARE(smallest_lossless_interval(results, 32), std::optional<std::int64_t>(14));

    // The longest interval failing: nothing holds, whatever passed below it.
    const std::vector<SweepResult> top_failed{point(16, 10, 30), point(16, 20, 29)};
    QVERIFY(!recommend_for_size(top_failed, 16, 1.0, std::nullopt).holds_from);
    // A lower bar: 29 of 30 reaches 96 %, so 10 ms holds.
    QCOMPARE(recommend_for_size(top_failed, 16, 0.96, std::nullopt).holds_from,
             std::optional<std::int64_t>(10));
    // A repeated interval that failed once does not hold, though it passed once too.
    const std::vector<SweepResult> repeated{point(4, 10, 30), point(4, 10, 28), point(4, 20, 30)};
    QCOMPARE(recommend_for_size(repeated, 4, 1.0, std::nullopt).holds_from,
             std::optional<std::int64_t>(20));
    QVERIFY(!recommend_for_size({}, 4, 1.0, std::nullopt).holds_from);
}

void TestSweep::a_climbing_latency_is_what_the_buffer_absorbed() {
    // 8-byte packets: every interval got 30 through, but from 1 to 8 ms the queue grew.
    const std::vector<SweepResult> results{point(8, 1, 30, 30, true), point(8, 5, 30, 30, true),
                                           point(8, 8, 30, 30, true), point(8, 10, 30),
                                           point(8, 12, 30)};
    const SizeRecommendation recommendation = recommend_for_size(results, 8, 1.0, std::nullopt);
    QCOMPARE(recommendation.holds_from, std::optional<std::int64_t>(1));
    QCOMPARE(recommendation.sustained, std::optional<std::int64_t>(10));
    QVERIFY(recommendation.monotone());
    QCOMPARE(standing_of(results[0], 1.0, std::nullopt), PointStanding::buffered);
    QCOMPARE(standing_of(results[3], 1.0, std::nullopt), PointStanding::sustained);
    QCOMPARE(standing_of(point(8, 10, 29), 1.0, std::nullopt), PointStanding::failed);
    // A climb at the longest interval leaves nothing sustained.
    const std::vector<SweepResult> all_climbing{point(8, 5, 30, 30, true),
                                                point(8, 20, 30, 30, true)};
    QVERIFY(!recommend_for_size(all_climbing, 8, 1.0, std::nullopt).sustained);
}

void TestSweep::shorter_than_the_time_on_air_is_never_sustained() {
    // Flat latency over 30 packets, but 9 ms is shorter than the 9.4 ms on air.
    const std::vector<SweepResult> results{point(8, 9, 30), point(8, 10, 30)};
    const auto air = std::chrono::nanoseconds(9'400'000);
    QCOMPARE(standing_of(results[0], 1.0, air), PointStanding::buffered);
    QCOMPARE(standing_of(results[1], 1.0, air), PointStanding::sustained);
    QCOMPARE(recommend_for_size(results, 8, 1.0, air).sustained, std::optional<std::int64_t>(10));
    QCOMPARE(recommend_for_size(results, 8, 1.0, std::nullopt).sustained,
             std::optional<std::int64_t>(9));
}

void TestSweep::texts_name_the_boundary_and_the_break() {
    const std::vector<SweepResult> results{point(32, 6, 30, 30, true), point(32, 12, 23),
                                           point(32, 14, 30, 30, true), point(32, 16, 30)};
    QCOMPARE(recommend_for_size(results, 32, 1.0, std::nullopt).text(30),
             QStringLiteral("32 B: sustained from 16 ms; 30 packets got through from 14 ms on "
                            "(only because the module's buffer absorbed them); not monotone: 12 "
                            "ms failed although 6 ms passed"));
    QCOMPARE(recommend_for_size({point(4, 20, 30)}, 4, 1.0, std::nullopt).text(30),
             QStringLiteral("4 B: sustained from 20 ms; 30 packets got through from 20 ms on"));
    QCOMPARE(recommend_for_size({point(4, 20, 3)}, 4, 1.0, std::nullopt).text(30),
             QStringLiteral("4 B: no interval tried holds: the longest one failed"));
    QCOMPARE(recommend_for_size({}, 4, 1.0, std::nullopt).text(30),
             QStringLiteral("4 B: not tried"));
}

void TestSweep::latency_trend_data() {
    QTest::addColumn<std::vector<double>>("latency");
    QTest::addColumn<double>("first");
    QTest::addColumn<double>("last");
    QTest::addColumn<bool>("climbing");
    // A queue growing 10 ms a packet: first third median 40, last 100.
    QTest::newRow("queue growing")
        << std::vector<double>{30, 40, 50, 60, 70, 80, 90, 100, 110} << 40.0 << 100.0 << true;
    // Flat with one slow packet in the last third: the median ignores it.
    QTest::newRow("one slow packet")
        << std::vector<double>{30, 31, 30, 30, 31, 30, 30, 300, 31} << 30.0 << 31.0 << false;
    // 4 ms more is jitter however small the latency (below CLIMB_MIN_MS).
    QTest::newRow("small rise, fast link")
        << std::vector<double>{2, 2, 2, 4, 4, 4, 6, 6, 6} << 2.0 << 6.0 << false;
    // 30 ms more on 200 ms is 15 %, within CLIMB_SHARE.
    QTest::newRow("small rise, slow link")
        << std::vector<double>{200, 200, 200, 215, 215, 215, 230, 230, 230} << 200.0 << 230.0
        << false;
    // 50 ms more on 200 ms is 25 %: climbing.
    QTest::newRow("rise, slow link")
        << std::vector<double>{200, 200, 200, 225, 225, 225, 250, 250, 250} << 200.0 << 250.0
        << true;
}

void TestSweep::latency_trend() {
    QFETCH(std::vector<double>, latency);
    QFETCH(double, first);
    QFETCH(double, last);
    QFETCH(bool, climbing);
    const std::optional<LatencyTrend> trend = ::latency_trend(latencies(latency));
    QVERIFY(trend);
    QCOMPARE(qRound(trend->first_third_ms * 1000), qRound(first * 1000));
    QCOMPARE(qRound(trend->last_third_ms * 1000), qRound(last * 1000));
    QCOMPARE(trend->climbing, climbing);
    QVERIFY(!::latency_trend(latencies({10, 20})));
}

void TestSweep::a_file_gets_an_interval_its_length_sustains() {
    const AirSettings air = AirSettings::from_preset(u"19.2").value();
    QVERIFY(air.known());
    const ModuleModel module;
    const std::vector<SweepResult> results{point(24, 8, 30, 30, true), point(24, 20, 30)};
    const SizeRecommendation recommendation =
        recommend_for_size(results, 24, 1.0, packet_time_on_air(air, module, 24));
    QCOMPARE(recommendation.holds_from, std::optional<std::int64_t>(8));
    QCOMPARE(recommendation.sustained, std::optional<std::int64_t>(20));
    // 1282 packets: far more than the buffer absorbs, so the model's interval for
    // that many packets binds, at or above the time on air of one packet.
    const auto pacing = transfer_pacing(recommendation, air, module, 1282, 115200);
    QVERIFY(pacing);
    const PacingAdvice advice = advise_pacing(*air.lora, module, {24, 1282, 0ms, 115200});
    QCOMPARE(pacing->interval_ms, std::int64_t(advice.run_interval.count()));
    QVERIFY(std::chrono::milliseconds(pacing->interval_ms) >=
            advice.time_on_air - std::chrono::milliseconds(1));
    QVERIFY2(pacing->reason.contains(QStringLiteral("1282 packets")), qPrintable(pacing->reason));
    // Without the air settings: the sustained interval.
    const auto unknown = transfer_pacing(recommendation, AirSettings{}, module, 1282, 115200);
    QVERIFY(unknown);
    QCOMPARE(unknown->interval_ms, std::int64_t(20));
    QVERIFY(unknown->reason.contains(QStringLiteral("sustained")));
    // Nothing sustained and nothing known about the air: nothing to hand on.
    QVERIFY(
        !transfer_pacing(recommend_for_size({point(24, 8, 30, 30, true)}, 24, 1.0, std::nullopt),
                         AirSettings{}, module, 1282, 115200));

    // A 24-byte packet at 19.2 kbit/s (SF7, 500 kHz: a symbol is 0.256 ms):
    // 192 - 28 + 44 = 208 bits, ceil(208 / 28) = 8 blocks of 5, so 8 + 40 + 12.25
    // = 60.25 symbols = 15.424 ms. 1282 of them are 19.8 s on air: within
    // EU868-g1's 36 s an hour, over EU868-g2's 3.6 s, whose 0.1 % then needs
    // 15.424 / 0.001 = 15424 ms between packets.
    AirSettings g1 = air;
    g1.region = *find_radio_region(u"EU868-g1");
    QCOMPARE(transfer_pacing(recommendation, g1, module, 1282, 115200)->interval_ms,
             pacing->interval_ms);
    AirSettings g2 = air;
    g2.region = *find_radio_region(u"EU868-g2");
    const auto legal = transfer_pacing(recommendation, g2, module, 1282, 115200);
    QCOMPARE(legal->interval_ms, std::int64_t(15424));
    QVERIFY2(legal->reason.contains(QStringLiteral("0.1 % duty cycle of EU868-g2")),
             qPrintable(legal->reason));
    // With no file chosen the file may be of any length: the duty cycle binds too.
    QCOMPARE(transfer_pacing(recommendation, g2, module, std::nullopt, 115200)->interval_ms,
             std::int64_t(15424));
}

QTEST_GUILESS_MAIN(TestSweep)
#include "test_sweep.moc"

// What every front shows per size: the best point's rate and the recommendation
// with the packets' time on air. At 19.2 kbit/s (SF7/500 kHz) a symbol lasts
// 0.256 ms and the preamble alone 12.25 symbols, 3.1 ms: 1 ms is shorter than
// any packet's time on air, so it passes without being sustained.
void TestSweep::findings_per_size_use_the_time_on_air() {
    const std::vector<SweepResult> results{point(16, 1, 30), point(16, 20, 29), point(16, 40, 30),
                                           point(8, 20, 30)};
    const AirSettings air = *AirSettings::from_preset(u"19.2");
    const SweepSizeFindings findings = sweep_size_findings(results, 16, air);
    QCOMPARE(findings.recommendation.points, 3);
    QCOMPARE(findings.recommendation.holds_from, std::optional<std::int64_t>(40));
    QCOMPARE(findings.recommendation.sustained, std::optional<std::int64_t>(40));
    QCOMPARE(findings.recommendation.shortest_pass, std::optional<std::int64_t>(1));
    QCOMPARE(findings.best_success_rate, std::optional<double>(100.0));
    // Only the 1 ms point passed below 40 ms, and it is shorter than the time on
    // air: without the air settings it would count as sustained.
    QCOMPARE(sweep_size_findings({point(16, 1, 30)}, 16, AirSettings{}).recommendation.sustained,
             std::optional<std::int64_t>(1));
    QVERIFY(!sweep_size_findings({point(16, 1, 30)}, 16, air).recommendation.sustained);
    // 29 of 30 at best: 96.67 %.
    const auto best = sweep_size_findings({point(4, 10, 28), point(4, 20, 29)}, 4, air);
    QVERIFY(best.best_success_rate && std::abs(*best.best_success_rate - 96.6667) < 1e-3);
    QVERIFY(!sweep_size_findings(results, 32, air).best_success_rate);
}
