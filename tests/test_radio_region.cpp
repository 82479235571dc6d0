// The band's rules and what the pacing advice makes of them: the sub-band a
// frequency falls in, the interval a duty cycle needs, a run's share of the
// hourly budget, frames over the dwell limit, and, for every region and air
// data rate, advice that keeps to the region.

#include "air_presets.h"
#include "link_advice.h"
#include "radio_region.h"

#include <QtTest>

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

namespace {

constexpr int BAUD = 115200;

RadioRegion region(const char* id) {
    const std::optional<RadioRegion> found = find_radio_region(QString::fromLatin1(id));
    if (!found)
        qFatal("no region %s", id);
    return *found;
}

LoraParams preset(const char* name) {
    return lora_params_for(*find_air_rate_preset(QString::fromLatin1(name)));
}

PacingQuestion question(int size, std::int64_t count, std::int64_t interval_ms) {
    return {size, count, milliseconds(interval_ms), BAUD};
}

} // namespace

class TestRadioRegion : public QObject {
    Q_OBJECT

private slots:
    void regions_are_found_by_id_or_frequency_data();
    void regions_are_found_by_id_or_frequency();
    void duty_cycle_sets_the_interval_data();
    void duty_cycle_sets_the_interval();
    void airtime_against_the_hourly_budget();
    void a_run_within_the_budget_may_come_in_a_burst();
    void frames_over_the_dwell_limit_are_flagged_data();
    void frames_over_the_dwell_limit_are_flagged();
    void the_advice_names_the_limit_that_binds();
    void every_region_at_every_preset_keeps_its_limits();
};

void TestRadioRegion::regions_are_found_by_id_or_frequency_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("id"); // empty: none found
    QTest::newRow("none") << "none"
                          << "none";
    QTest::newRow("case ignored") << "eu868-G3"
                                  << "EU868-g3";
    QTest::newRow("US") << "US915"
                        << "US915";
    QTest::newRow("g at its lower edge") << "EU868@863"
                                         << "EU868-g";
    QTest::newRow("g1 at 868.0, the edge g ends at") << "EU868@868.0"
                                                     << "EU868-g1";
    QTest::newRow("g1 at 868.1") << "EU868@868.1"
                                 << "EU868-g1";
    QTest::newRow("g2") << "eu868@868.8"
                        << "EU868-g2";
    QTest::newRow("g3") << "EU868@869.525"
                        << "EU868-g3";
    QTest::newRow("g4") << "EU868@869.85"
                        << "EU868-g4";
    QTest::newRow("the gap between g1 and g2") << "EU868@868.65"
                                               << "";
    QTest::newRow("above the band") << "EU868@870.5"
                                    << "";
    QTest::newRow("no number") << "EU868@abc"
                               << "";
    QTest::newRow("frequency for US915") << "US915@915"
                                         << "";
    QTest::newRow("unknown") << "AS923"
                             << "";
}

void TestRadioRegion::regions_are_found_by_id_or_frequency() {
    QFETCH(QString, text);
    QFETCH(QString, id);
    const std::optional<RadioRegion> found = find_radio_region(text);
    QCOMPARE(found ? found->id : QString(), id);
}

void TestRadioRegion::duty_cycle_sets_the_interval_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<qint64>("time_on_air_us");
    QTest::addColumn<qint64>("interval_ms");
    // 103.424 ms on air (4 bytes at 2.4 kbit/s) / 1 % = 10342.4 ms, up to 10343.
    QTest::newRow("1 %") << "EU868-g1" << qint64(103424) << qint64(10343);
    // / 0.1 % = 103424 ms exactly: no extra millisecond.
    QTest::newRow("0.1 %") << "EU868-g2" << qint64(103424) << qint64(103424);
    // / 10 % = 1034.24 ms, up to 1035.
    QTest::newRow("10 %") << "EU868-g3" << qint64(103424) << qint64(1035);
    QTest::newRow("no duty cycle in US915") << "US915" << qint64(103424) << qint64(0);
    QTest::newRow("no region") << "none" << qint64(103424) << qint64(0);
}

void TestRadioRegion::duty_cycle_sets_the_interval() {
    QFETCH(QString, id);
    QFETCH(qint64, time_on_air_us);
    QFETCH(qint64, interval_ms);
    QCOMPARE(duty_cycle_interval(*find_radio_region(id), std::chrono::microseconds(time_on_air_us))
                 .count(),
             interval_ms);
}

void TestRadioRegion::airtime_against_the_hourly_budget() {
    // 100 packets of 50 ms on air, one every 200 ms: 5 s on air in
    // 99 x 200 ms + 50 ms = 19.85 s, a duty cycle of 5 / 19.85 = 25.2 %.
    const AirtimeUse none = airtime_use(RadioRegion::none(), 100, 50ms, 200ms);
    QCOMPARE(none.on_air, nanoseconds(5s));
    QCOMPARE(none.duration, nanoseconds(19850ms));
    QCOMPARE(qRound(none.duty_cycle * 1000), 252);
    QVERIFY(!none.hourly_budget_share);
    QCOMPARE(airtime_use_text(none, RadioRegion::none(), "This run"),
             QStringLiteral("This run: 5.00 s on air in 19.9 s (25 % duty cycle)."));

    // EU868 g1 allows 1 % of 3600 s = 36 s an hour: 5 / 36 = 13.9 %, shown as 14 %.
    const AirtimeUse g1 = airtime_use(region("EU868-g1"), 100, 50ms, 200ms);
    QCOMPARE(*g1.hourly_budget, nanoseconds(36s));
    QCOMPARE(qRound(*g1.hourly_budget_share * 1000), 139);
    QCOMPARE(airtime_use_text(g1, region("EU868-g1"), "This run"),
             QStringLiteral("This run: 5.00 s on air in 19.9 s (25 % duty cycle); 14 % of the "
                            "36.0 s an hour EU868-g1 allows."));

    // g2 allows 3.6 s: 5 / 3.6 = 139 %, over the limit.
    const AirtimeUse g2 = airtime_use(region("EU868-g2"), 100, 50ms, 200ms);
    QCOMPARE(qRound(*g2.hourly_budget_share * 100), 139);
    QVERIFY(airtime_use_text(g2, region("EU868-g2"), "This run")
                .endsWith(QStringLiteral("139 % of the 3.60 s an hour EU868-g2 allows ⚠️ over "
                                         "the limit (ETSI EN 300 220-2, ERC Recommendation "
                                         "70-03 Annex 1).")));

    // Over two hours the busiest hour holds half the airtime: 7200 packets of
    // 10 ms, one a second, are 72 s on air in 7199.01 s; an hour holds
    // 72 x 3600 / 7199.01 = 36.005 s, just over g1's 36 s.
    const AirtimeUse long_run = airtime_use(region("EU868-g1"), 7200, 10ms, 1s);
    QCOMPARE(long_run.duration, nanoseconds(7199010ms));
    QCOMPARE(qRound(*long_run.hourly_budget_share * 10000), 10001);
}

// 4-byte packets at 2.4 kbit/s (SF11, 500 kHz): a symbol is 2^11 / 500 kHz =
// 4.096 ms; 8 x 4 - 4 x 11 + 28 + 16 = 32 bits make ceil(32 / 44) = 1 block of
// 5 symbols, 8 + 5 payload and 8 + 4.25 preamble symbols: 25.25 x 4.096 =
// 103.424 ms on air. In g1 100 of them are 10.34 s, within the 36 s budget:
// the run may go at the buffer's pace. 400 are 41.4 s, over it: the run keeps
// to 10343 ms, as an endless one does.
void TestRadioRegion::a_run_within_the_budget_may_come_in_a_burst() {
    const LoraParams lora = preset("2.4");
    const PacingAdvice short_run =
        advise_pacing(lora, ModuleModel{}, question(4, 100, 200), region("EU868-g1"));
    QCOMPARE(short_run.time_on_air, nanoseconds(103424us));
    QCOMPARE(short_run.air_interval.count(), 104);
    QCOMPARE(short_run.region_interval.count(), 10343);
    QCOMPARE(short_run.sustained_interval.count(), 10343);
    QCOMPARE(short_run.binding, PacingLimit::duty_cycle);
    QVERIFY(short_run.run_interval.count() <= 104);
    QCOMPARE(short_run.run_binding, PacingLimit::air);

    const PacingAdvice long_run =
        advise_pacing(lora, ModuleModel{}, question(4, 400, 200), region("EU868-g1"));
    QCOMPARE(long_run.run_interval.count(), 10343);
    QCOMPARE(long_run.run_binding, PacingLimit::duty_cycle);
    QVERIFY(pacing_warning(long_run, question(4, 400, 200))
                .contains(QStringLiteral("At 200 ms this run breaks the 1 % duty cycle of "
                                         "EU868-g1")));
    QVERIFY(pacing_warning(long_run, question(4, 400, 10343)).isEmpty());
}

void TestRadioRegion::frames_over_the_dwell_limit_are_flagged_data() {
    QTest::addColumn<QString>("rate");
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("frame_us");
    QTest::addColumn<bool>("flagged");
    // 0.3 kbit/s is SF12 at 125 kHz: a symbol is 4096 / 125 kHz = 32.768 ms, over
    // 16 ms, so low-data-rate optimisation is on. 4 bytes: 32 - 48 + 44 = 28 bits,
    // ceil(28 / 40) = 1 block: 8 + 5 + 12.25 = 25.25 symbols = 827.392 ms.
    QTest::newRow("0.3 kbit/s, 4 B: twice the limit") << "0.3" << 4 << qint64(827392) << true;
    // 1.2 kbit/s is SF11 at 250 kHz (a hopping channel): a symbol is 8.192 ms.
    // 4 bytes: 1 block, 25.25 symbols = 206.848 ms, within 400 ms.
    QTest::newRow("1.2 kbit/s, 4 B") << "1.2" << 4 << qint64(206848) << false;
    // 58 bytes (one full sub-packet): 464 - 44 + 44 = 464 bits, ceil(464 / 44) =
    // 11 blocks of 5: 8 + 55 + 12.25 = 75.25 symbols = 616.448 ms.
    QTest::newRow("1.2 kbit/s, 58 B") << "1.2" << 58 << qint64(616448) << true;
    // A 100-byte packet goes as 58 + 42: the longest frame is the first.
    QTest::newRow("1.2 kbit/s, 100 B: per frame") << "1.2" << 100 << qint64(616448) << true;
    // 500 kHz channels are no hopping channels: no dwell limit, however long.
    // 2.4 kbit/s, 58 B: symbol 4.096 ms, 75.25 symbols = 308.224 ms.
    QTest::newRow("2.4 kbit/s, 500 kHz") << "2.4" << 58 << qint64(308224) << false;
}

void TestRadioRegion::frames_over_the_dwell_limit_are_flagged() {
    QFETCH(QString, rate);
    QFETCH(int, size);
    QFETCH(qint64, frame_us);
    QFETCH(bool, flagged);
    const LoraParams lora = lora_params_for(*find_air_rate_preset(rate));
    const PacingAdvice us =
        advise_pacing(lora, ModuleModel{}, question(size, 50, 2000), region("US915"));
    QCOMPARE(us.longest_frame, nanoseconds(std::chrono::microseconds(frame_us)));
    QCOMPARE(us.dwell_exceeded, flagged);
    QCOMPARE(dwell_warning(us).contains(QStringLiteral("over the 400 ms dwell limit of US915 "
                                                       "(FCC 47 CFR 15.247(a)(1)(i))")),
             flagged);
    QCOMPARE(pacing_warning(us, question(size, 50, 2000)).contains(QStringLiteral("dwell")),
             flagged);
    // No region, no dwell limit.
    QVERIFY(!advise_pacing(lora, ModuleModel{}, question(size, 50, 2000)).dwell_exceeded);
}

void TestRadioRegion::the_advice_names_the_limit_that_binds() {
    const AirSettings air = [] {
        AirSettings settings = *AirSettings::from_preset(u"2.4");
        settings.region = *find_radio_region(u"EU868-g1");
        return settings;
    }();
    const PacingQuestion run = question(4, 100, 200);
    const PacingAdvice advice = advise_pacing(*air.lora, ModuleModel{}, run, air.region);
    const QString text = pacing_advice_text(air, advice, run, "4-byte packet");
    QVERIFY2(text.contains(QStringLiteral("The air keeps up at an interval of 104 ms or more; the "
                                          "1 % duty cycle of EU868-g1 (ETSI EN 300 220-2, ERC "
                                          "Recommendation 70-03 Annex 1) needs 10343 ms or more")),
             qPrintable(text));
    // 100 x 103.424 ms = 10.34 s on air in 99 x 200 + 103.424 = 19.90 s: 52 %;
    // 10.34 / 36 = 28.7 % of the hourly budget.
    QVERIFY2(text.contains(QStringLiteral("This run: 10.3 s on air in 19.9 s (52 % duty cycle); "
                                          "29 % of the 36.0 s an hour EU868-g1 allows.")),
             qPrintable(text));

    // Without a region the air binds and the duty cycle is still shown.
    AirSettings free = air;
    free.region = RadioRegion::none();
    const QString plain = pacing_advice_text(free, advise_pacing(*air.lora, ModuleModel{}, run),
                                             run, "4-byte packet");
    QVERIFY(plain.contains(QStringLiteral("interval of 104 ms or more")));
    QVERIFY(!plain.contains(QStringLiteral("duty cycle of")));
    QVERIFY2(plain.contains(QStringLiteral("This run: 10.3 s on air in 19.9 s (52 % duty cycle).")),
             qPrintable(plain));
}

// For every region, preset and a small, a sub-packet and a multi-frame size:
// an endless run at the sustained interval stays within the duty cycle, a run
// of any length at its run interval stays within the hourly budget or the duty
// cycle, the air still keeps up, and the dwell flag says whether a frame is
// over the limit.
void TestRadioRegion::every_region_at_every_preset_keeps_its_limits() {
    for (const RadioRegion& rules : radio_regions()) {
        for (const AirRatePreset& rate : air_rate_presets()) {
            const LoraParams lora = lora_params_for(rate);
            for (const int size : {4, 58, 120}) {
                for (const std::int64_t count : {std::int64_t{10}, std::int64_t{5000}}) {
                    const QString where = QStringLiteral("%1, %2 kbit/s, %3 B, %4 packets")
                                              .arg(rules.id, rate.name)
                                              .arg(size)
                                              .arg(count);
                    const PacingQuestion run = question(size, count, 0);
                    const PacingAdvice advice = advise_pacing(lora, ModuleModel{}, run, rules);
                    const nanoseconds on_air = message_time_on_air(lora, ModuleModel{}, size);
                    QVERIFY2(advice.sustained_interval >= on_air, qPrintable(where));
                    if (rules.duty_cycle) {
                        // On air for at most the duty cycle's share of each interval.
                        QVERIFY2(double(on_air.count()) <=
                                     *rules.duty_cycle *
                                         double(nanoseconds(advice.sustained_interval).count()),
                                 qPrintable(where));
                        const AirtimeUse use =
                            airtime_use(rules, count, on_air, advice.run_interval);
                        const bool within_budget = *use.hourly_budget_share <= 1.0;
                        const bool within_duty =
                            double(on_air.count()) <=
                            *rules.duty_cycle * double(nanoseconds(advice.run_interval).count());
                        QVERIFY2(within_budget || within_duty, qPrintable(where));
                    }
                    const bool over_dwell =
                        rules.dwell_limit && lora.bandwidth_hz < 500'000.0 &&
                        lora_time_on_air(lora, std::min(size, ModuleModel{}.sub_packet_bytes)) >
                            nanoseconds(*rules.dwell_limit);
                    QCOMPARE(advice.dwell_exceeded, over_dwell);
                }
            }
        }
    }
}

QTEST_GUILESS_MAIN(TestRadioRegion)
#include "test_radio_region.moc"
