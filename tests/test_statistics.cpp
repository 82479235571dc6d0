// Confidence intervals, proof of low loss and the sequential test, against
// values published or worked out by hand and against simulated links.

#include "statistics.h"

#include <QtTest>

#include <random>

class TestStatistics : public QObject {
    Q_OBJECT
private slots:
    void normal_quantile_known_values();
    void wilson_published_values_data();
    void wilson_published_values();
    void zero_loss_bound_by_hand();
    void min_success_judged_on_the_interval_data();
    void min_success_judged_on_the_interval();
    void texts_the_user_reads();
    void sequential_test_keeps_its_error_rates_data();
    void sequential_test_keeps_its_error_rates();
    void sequential_test_stops_early_on_a_clear_link();
};

void TestStatistics::normal_quantile_known_values() {
    // Tables of the standard normal distribution.
    QCOMPARE(qRound(normal_quantile(0.975) * 1e4), 19600);
    QCOMPARE(qRound(normal_quantile(0.95) * 1e4), 16449);
    QCOMPARE(qRound(normal_quantile(0.995) * 1e4), 25758);
    QCOMPARE(qRound(normal_quantile(0.5) * 1e4), 0);
}

void TestStatistics::wilson_published_values_data() {
    QTest::addColumn<qint64>("successes");
    QTest::addColumn<qint64>("trials");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    // Newcombe, "Two-sided confidence intervals for the single proportion:
    // comparison of seven methods", Statistics in Medicine 17 (1998), table II,
    // method 3 (score interval without continuity correction).
    QTest::newRow("81/263") << qint64(81) << qint64(263) << 0.2553 << 0.3662;
    QTest::newRow("15/148") << qint64(15) << qint64(148) << 0.0624 << 0.1605;
    QTest::newRow("0/20") << qint64(0) << qint64(20) << 0.0 << 0.1611;
    QTest::newRow("1/29") << qint64(1) << qint64(29) << 0.0061 << 0.1718;
    // Eight pooled runs over a link losing 5 %: 456 of 480, 92.7–96.6 %.
    QTest::newRow("456/480") << qint64(456) << qint64(480) << 0.9267 << 0.9662;
    // Every packet: the upper end is 1 exactly, the lower n/(n+z²) = 100/103.84.
    QTest::newRow("100/100") << qint64(100) << qint64(100) << 0.9630 << 1.0;
}

void TestStatistics::wilson_published_values() {
    QFETCH(qint64, successes);
    QFETCH(qint64, trials);
    QFETCH(double, low);
    QFETCH(double, high);
    const ProportionInterval interval = wilson_interval(successes, trials, 0.95);
    QCOMPARE(qRound(interval.low * 1e4), qRound(low * 1e4));
    QCOMPARE(qRound(interval.high * 1e4), qRound(high * 1e4));
}

void TestStatistics::zero_loss_bound_by_hand() {
    // 0.05^(1/100) = e^(ln 0.05 / 100) = e^(-0.0299573) = 0.970487: below 2.951 %.
    QCOMPARE(qRound(zero_loss_bound(100) * 1e5), 2951);
    // 0.05^(1/30) = e^(-0.0998577) = 0.904966: below 9.503 %.
    QCOMPARE(qRound(zero_loss_bound(30) * 1e5), 9503);
    QCOMPARE(zero_loss_bound(0), 1.0);
    // ln 0.05 / ln 0.99 = 298.07: 299 packets prove a loss below 1 %.
    QCOMPARE(packets_to_prove(0.01), qint64(299));
    QVERIFY(zero_loss_bound(299) < 0.01);
    QVERIFY(zero_loss_bound(298) > 0.01);
}

void TestStatistics::min_success_judged_on_the_interval_data() {
    QTest::addColumn<qint64>("successes");
    QTest::addColumn<qint64>("trials");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<int>("verdict");
    // 60 of 60 proves no more than 94.0 %: not 99 %, but not below it either.
    QTest::newRow("60/60 at 99 %") << qint64(60) << qint64(60) << 0.99 << int(Verdict::undecided);
    // 100/100: lower bound 96.30 % clears 95 %.
    QTest::newRow("100/100 at 95 %") << qint64(100) << qint64(100) << 0.95 << int(Verdict::pass);
    // 456/480: upper bound 96.62 % is below 97 %.
    QTest::newRow("456/480 at 97 %") << qint64(456) << qint64(480) << 0.97 << int(Verdict::fail);
    QTest::newRow("456/480 at 95 %")
        << qint64(456) << qint64(480) << 0.95 << int(Verdict::undecided);
    QTest::newRow("456/480 at 92 %") << qint64(456) << qint64(480) << 0.92 << int(Verdict::pass);
    QTest::newRow("nothing sent") << qint64(0) << qint64(0) << 0.5 << int(Verdict::undecided);
}

void TestStatistics::min_success_judged_on_the_interval() {
    QFETCH(qint64, successes);
    QFETCH(qint64, trials);
    QFETCH(double, minimum);
    QFETCH(int, verdict);
    QCOMPARE(int(judge_min_success(successes, trials, minimum, 0.95)), verdict);
}

void TestStatistics::texts_the_user_reads() {
    QCOMPARE(confidence_text(100, 100), QStringLiteral("0 lost of 100: loss below 3.0 % at 95 %"));
    QCOMPARE(rate_with_confidence(456, 480), QStringLiteral("95.0 % (92.7–96.6 % at 95 %)"));
    QCOMPARE(rate_with_confidence(0, 0), QStringLiteral("–"));
    QCOMPARE(confidence_words(0.999), QStringLiteral("99.9 %"));
}

void TestStatistics::sequential_test_keeps_its_error_rates_data() {
    QTest::addColumn<double>("minimum");
    QTest::addColumn<bool>("good_link"); // loses half the allowed share, else twice it
    QTest::newRow("99 %, good link") << 0.99 << true;
    QTest::newRow("99 %, bad link") << 0.99 << false;
    QTest::newRow("90 %, good link") << 0.90 << true;
    QTest::newRow("90 %, bad link") << 0.90 << false;
}

void TestStatistics::sequential_test_keeps_its_error_rates() {
    QFETCH(double, minimum);
    QFETCH(bool, good_link);
    constexpr double ERROR_RATE = 0.05;
    constexpr int RUNS = 1000;
    const SequentialTest test(minimum, ERROR_RATE);
    const double loss = good_link ? (1.0 - minimum) / 2.0 : (1.0 - minimum) * 2.0;
    std::mt19937_64 random(good_link ? 7 : 11);
    std::bernoulli_distribution lost(loss);
    int wrong = 0;
    int undecided = 0;
    for (int run = 0; run < RUNS; ++run) {
        std::int64_t delivered = 0;
        std::int64_t failed = 0;
        Verdict verdict = Verdict::undecided;
        // A cap far beyond what the test needs on these links, so that runs end by deciding.
        for (int packet = 0; packet < 200'000 && verdict == Verdict::undecided; ++packet) {
            (lost(random) ? failed : delivered) += 1;
            verdict = test.decide(delivered, failed);
        }
        undecided += verdict == Verdict::undecided;
        wrong += verdict == (good_link ? Verdict::fail : Verdict::pass);
    }
    QCOMPARE(undecided, 0);
    QVERIFY2(wrong <= int(RUNS * ERROR_RATE),
             qPrintable(QStringLiteral("%1 of %2 runs decided wrongly").arg(wrong).arg(RUNS)));
}

void TestStatistics::sequential_test_stops_early_on_a_clear_link() {
    // At 99 % the test weighs 0.5 % against 2 % loss: a lost packet adds
    // ln 4 = 1.386 and a delivered one ln(0.98/0.995) = -0.01519; the bounds are
    // ln 20 = 2.996 and ln 0.05 = -2.996. Without losses 2.996/0.01519 = 197.2: the
    // 198th packet passes.
    const SequentialTest test(0.99, 0.05);
    QCOMPARE(int(test.decide(197, 0)), int(Verdict::undecided));
    QCOMPARE(int(test.decide(198, 0)), int(Verdict::pass));
    // Three losses early (4.159) outweigh the bound at once; after 80 delivered
    // packets (-1.215) they leave 2.996 unreached (2.944).
    QCOMPARE(int(test.decide(0, 3)), int(Verdict::fail));
    QCOMPARE(int(test.decide(80, 3)), int(Verdict::undecided));
}

QTEST_GUILESS_MAIN(TestStatistics)
#include "test_statistics.moc"
