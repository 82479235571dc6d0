// Loss periods (RFC 3357) and delay variation (RFC 5481 PDV, RFC 3393 IPDV),
// checked on short runs worked out by hand.

#include "link_figures.h"

#include <QtTest>

using namespace std::chrono_literals;

namespace {

// '.' arrived, 'L' lost, in sequence order.
LossPeriods periods_of(const char* fates) {
    LossPeriodCounter counter;
    for (std::int64_t index = 0; fates[index] != '\0'; ++index)
        counter.add(index, fates[index] == 'L');
    return counter.periods();
}

// Histogram quantiles keep within 1/64 of the value.
bool near(double actual, double expected) {
    return std::abs(actual - expected) <= std::abs(expected) / 64.0 + 1e-9;
}

} // namespace

class TestLinkFigures : public QObject {
    Q_OBJECT

private slots:
    void loss_periods_lengths_and_distances();
    void a_run_ending_in_loss_counts_its_last_period();
    void no_loss_no_periods();
    void long_periods_fall_in_the_last_class();
    void delay_variation_over_consecutive_pairs();
    void a_single_delay_has_no_pairs();
};

void TestLinkFigures::loss_periods_lengths_and_distances() {
    // Index:           0123456789abcd
    const LossPeriods p = periods_of(".LL..L...LLLL.");
    // Periods: 1-2 (2 packets), 5 (1), 9-12 (4): 3 periods, 7 lost, mean 7/3 = 2.33.
    QCOMPARE(p.periods, 3);
    QCOMPARE(p.lost, 7);
    QCOMPARE(p.shortest, 1);
    QCOMPARE(p.longest, 4);
    QCOMPARE(p.lengths[0], 1); // length 1
    QCOMPARE(p.lengths[1], 1); // 2-3
    QCOMPARE(p.lengths[2], 1); // 4-7
    QCOMPARE(p.lengths[3], 0);
    // Loss distances at the periods' starts: 5 - 2 = 3, 9 - 5 = 4; mean 3.5.
    QCOMPARE(p.distances, 2);
    QCOMPARE(p.shortest_distance, 3);
    QCOMPARE(p.longest_distance, 4);
    QCOMPARE(p.mean_distance, 3.5);
    QCOMPARE(loss_periods_text(p),
             QStringLiteral("3 loss periods of 1–4 packets (mean 2.3), 3–4 packets apart "
                            "(mean 3.5)."));
}

void TestLinkFigures::a_run_ending_in_loss_counts_its_last_period() {
    // 0 and 2-4 lost: periods of 1 and 3, the second still open at the end;
    // the distance is 2 - 0 = 2 (one packet received between them).
    const LossPeriods p = periods_of("L.LLL");
    QCOMPARE(p.periods, 2);
    QCOMPARE(p.shortest, 1);
    QCOMPARE(p.longest, 3);
    QCOMPARE(p.lengths[0], 1);
    QCOMPARE(p.lengths[1], 1);
    QCOMPARE(p.shortest_distance, 2);
    // A single period of two: shortest is 2, not a stage it passed through.
    const LossPeriods pair = periods_of(".LL");
    QCOMPARE(pair.shortest, 2);
    QCOMPARE(pair.distances, 0);
    QCOMPARE(loss_periods_text(pair), QStringLiteral("1 loss period of 2–2 packets (mean 2.0)."));
}

void TestLinkFigures::no_loss_no_periods() {
    const LossPeriods p = periods_of("....");
    QCOMPARE(p.periods, 0);
    QCOMPARE(p.lost, 0);
    QCOMPARE(loss_periods_text(p), QStringLiteral("No loss periods."));
}

void TestLinkFigures::long_periods_fall_in_the_last_class() {
    LossPeriodCounter counter;
    for (std::int64_t index = 0; index < 5000; ++index)
        counter.add(index, true);
    const LossPeriods p = counter.periods();
    QCOMPARE(p.periods, 1);
    QCOMPARE(p.longest, 5000);
    // 5000 >= 2048: the last class.
    QCOMPARE(p.lengths[LOSS_LENGTH_CLASSES - 1], 1);
    QCOMPARE(loss_length_class_name(LOSS_LENGTH_CLASSES - 1), QStringLiteral("2048+"));
    QCOMPARE(loss_length_class_name(0), QStringLiteral("1"));
    QCOMPARE(loss_length_class_name(3), QStringLiteral("8-15"));
}

void TestLinkFigures::delay_variation_over_consecutive_pairs() {
    // Delays 100, 103, (2 lost), 101, 99, 110 ms. Consecutive pairs: 0-1 +3,
    // 3-4 -2, 4-5 +11 (1-3 is no pair). Mean |IPDV| (3 + 2 + 11) / 3 = 5.33 ms;
    // p99 of the three sizes is the largest, 11 ms. PDV: the p99.9 of five
    // delays is the largest, 110 - 99 = 11 ms.
    LatencyHistogram delays;
    DelayVariationCounter counter;
    const std::pair<std::int64_t, std::chrono::milliseconds> arrivals[] = {
        {0, 100ms}, {1, 103ms}, {3, 101ms}, {4, 99ms}, {5, 110ms}};
    for (const auto& [index, delay] : arrivals) {
        delays.add(delay);
        counter.add(index, delay);
    }
    const std::optional<DelayVariation> v = counter.variation(delays);
    QVERIFY(v);
    QCOMPARE(v->ipdv_pairs, 3);
    QCOMPARE(v->ipdv_min_ms, -2.0);
    QCOMPARE(v->ipdv_max_ms, 11.0);
    QVERIFY(near(v->ipdv_mean_abs_ms, 16.0 / 3.0));
    QVERIFY2(near(v->ipdv_p99_abs_ms, 11.0), qPrintable(QString::number(v->ipdv_p99_abs_ms)));
    // The histogram keeps 110 ms within 110 / 64 = 1.7 ms.
    QVERIFY2(std::abs(v->pdv_ms - 11.0) <= 110.0 / 64.0, qPrintable(QString::number(v->pdv_ms)));
    QVERIFY(delay_variation_text(*v).contains(QStringLiteral("IPDV -2.00 … +11.0 ms, mean "
                                                             "|IPDV| 5.33 ms")));
}

void TestLinkFigures::a_single_delay_has_no_pairs() {
    LatencyHistogram delays;
    DelayVariationCounter counter;
    QVERIFY(!counter.variation(delays));
    delays.add(50ms);
    counter.add(7, 50ms);
    const std::optional<DelayVariation> v = counter.variation(delays);
    QCOMPARE(v->ipdv_pairs, 0);
    QCOMPARE(v->pdv_ms, 0.0);
    QCOMPARE(delay_variation_text(*v),
             QStringLiteral("Delay variation: PDV 0.00 ms (p99.9 − min)."));
}

QTEST_GUILESS_MAIN(TestLinkFigures)
#include "test_link_figures.moc"
