// The fate record of a run and the likely cause its pattern of failures
// points at, over synthetic runs written as strings: '.' a packet received
// intact, 'x' one lost, 'd' one received damaged.

#include "loss_pattern.h"

#include <QTest>

#include <cmath>
#include <vector>

// Registers LossCause with Qt's meta-type system, through which QTest stores the `cause` column
// and checks its type in QFETCH.
Q_DECLARE_METATYPE(LossCause)

namespace {

// Any character but 'x' and 'd' counts as intact, so a slip in a pattern gives an ok packet, not
// an error.
std::vector<PacketFate> fates_of(const QString& pattern) {
    std::vector<PacketFate> fates;
    for (const QChar c : pattern)
        fates.push_back(c == 'x'   ? PacketFate::lost
                        : c == 'd' ? PacketFate::damaged
                                   : PacketFate::ok);
    return fates;
}

// Failures drawn independently at `rate` from a fixed seed, as `failure`.
QString random_run(int packets, double rate, QChar failure, quint32 seed) {
    QString run;
    quint32 state = seed;
    for (int i = 0; i < packets; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same run everywhere. The top
        // 24 bits over 2^24 make a draw in [0, 1); the low bits of such a generator repeat too
        // quickly to use.
        state = state * 1664525u + 1013904223u;
        run += (state >> 8) / double(1 << 24) < rate ? failure : QChar('.');
    }
    return run;
}

// A module buffer that fills while the first packets go out, then overflows:
// from then on only some packets make it, whole or cut (damaged).
QString overflow_run(int clean, int packets) {
    QString run(clean, '.');
    // Of these 15 packets 10 are lost, 2 damaged and 3 intact, with loss runs of 2, 3, 1, 2 and 2.
    const QString steady = QStringLiteral("xxd.xxx.xdxx.xx");
    while (run.size() < packets)
        run += steady;
    // Whole repeats overshoot: 15 clean packets and 26 repeats make 405, cut here to 400.
    return run.left(packets);
}

// The chance of failing rises steadily along the run.
QString rising_run(int packets, double final_rate, quint32 seed) {
    QString run;
    quint32 state = seed;
    for (int i = 0; i < packets; ++i) {
        state = state * 1664525u + 1013904223u;
        // Multiplying first keeps this in floating point; `i / packets` alone would be 0
        // throughout. With 0.6 over 600 packets, packet 300 fails at 0.3 and packet 0 can't fail.
        const double rate = final_rate * i / packets;
        run += (state >> 8) / double(1 << 24) < rate ? QChar('x') : QChar('.');
    }
    return run;
}

QString bursty_run(int packets, int every, int burst) {
    QString run;
    while (run.size() < packets)
        run += QString(every - burst, '.') + QString(burst, 'x');
    // The three intact packets keep the last burst off the end of the run: 400 packets in periods
    // of 40 end in a burst, so the run has 403.
    return run.left(packets) + QStringLiteral("...");
}

// The same run with `per_bin` packets to a bin, loss runs counted exactly.
FateRecord binned(const FateRecord& exact, std::int64_t per_bin) {
    // The copy keeps the loss runs and the first loss, which coarser bins could no longer show.
    // `exact` must hold one packet per bin.
    FateRecord record = exact;
    record.bins.clear();
    record.packets_per_bin = per_bin;
    for (std::size_t i = 0; i < exact.bins.size(); ++i) {
        // Opens a bin at index 0 already, so back() below has one to add to. The last bin may be
        // short: 403 packets in fives leave 3.
        if (i % per_bin == 0)
            record.bins.emplace_back();
        record.bins.back().ok += exact.bins[i].ok;
        record.bins.back().damaged += exact.bins[i].damaged;
        record.bins.back().lost += exact.bins[i].lost;
    }
    return record;
}

} // namespace

// QTest calls each `_data` slot to fill a table, then runs the slot of the same name once per row.
// Both tests turn the row's pattern into fates and those into a FateRecord; the second passes the
// record on to diagnose_losses.
class TestLossPattern : public QObject {
    Q_OBJECT

private slots:
    void fate_record_counts_loss_runs_data();
    void fate_record_counts_loss_runs();
    void diagnoses_the_pattern_data();
    void diagnoses_the_pattern();
};

void TestLossPattern::fate_record_counts_loss_runs_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<qint64>("runs");
    QTest::addColumn<qint64>("longest");
    QTest::addColumn<qint64>("first_lost");

    QTest::newRow("empty") << "" << qint64(0) << qint64(0) << qint64(-1);
    QTest::newRow("all intact") << "....." << qint64(0) << qint64(0) << qint64(-1);
    QTest::newRow("one loss") << "..x.." << qint64(1) << qint64(1) << qint64(2);
    // A damaged packet did arrive, so it splits the losses: two runs of 2, not one of 4.
    QTest::newRow("damaged ends a run") << "xxdxx" << qint64(2) << qint64(2) << qint64(0);
    QTest::newRow("runs of 1, 3 and 2") << ".x..xxx.xx" << qint64(3) << qint64(3) << qint64(1);
    QTest::newRow("damaged only") << ".dd." << qint64(0) << qint64(0) << qint64(-1);
}

void TestLossPattern::fate_record_counts_loss_runs() {
    QFETCH(QString, pattern);
    QFETCH(qint64, runs);
    QFETCH(qint64, longest);
    QFETCH(qint64, first_lost);

    const FateRecord record = fate_record_of(fates_of(pattern));
    QCOMPARE(record.packets_per_bin, qint64(1));
    // A failed QCOMPARE leaves the test, so the loop below can't index past the bins.
    QCOMPARE(record.bins.size(), std::size_t(pattern.size()));
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const FateBin& bin = record.bins[std::size_t(i)];
        // The sum also covers `ok`, which has no comparison of its own.
        QCOMPARE(bin.ok + bin.damaged + bin.lost, qint64(1));
        QCOMPARE(bin.lost == 1, pattern[i] == 'x');
        QCOMPARE(bin.damaged == 1, pattern[i] == 'd');
    }
    QCOMPARE(record.loss_runs, runs);
    QCOMPARE(record.longest_loss_run, longest);
    QCOMPARE(record.first_lost, first_lost);
}

void TestLossPattern::diagnoses_the_pattern_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<LossCause>("cause");

    QTest::newRow("nothing failed") << QString(300, '.') << LossCause::none;
    QTest::newRow("nothing arrived") << QString(50, 'x') << LossCause::nothing_received;
    // Damaged packets don't count as received: with none intact, 20 damaged ones still aren't
    // called bit errors.
    QTest::newRow("nothing arrived intact")
        << QString(20, 'd') + "xx" << LossCause::nothing_received;
    QTest::newRow("buffer overflow after a clean start")
        << overflow_run(15, 400) << LossCause::sending_too_fast;
    // At 15% loss, 150 intact packets in a row have a chance of about 3 in 10^11, so this start
    // can't pass for luck.
    QTest::newRow("mild overflow after a long clean start")
        << QString(150, '.') + random_run(300, 0.15, 'x', 7) << LossCause::sending_too_fast;
    QTest::newRow("losses that grow along the run")
        << rising_run(600, 0.6, 11) << LossCause::sending_too_fast;
    QTest::newRow("random loss 10%") << random_run(320, 0.10, 'x', 3) << LossCause::random_loss;
    QTest::newRow("random loss 30%") << random_run(320, 0.30, 'x', 5) << LossCause::random_loss;
    // Twelve intact packets at 10% loss come up by chance 28% of the time (0.9^12), so the late
    // start proves nothing.
    QTest::newRow("random loss that happens to start late")
        << QString(12, '.') + random_run(300, 0.10, 'x', 9) << LossCause::random_loss;
    QTest::newRow("one loss") << QString(100, '.') + "x" + QString(100, '.')
                              << LossCause::random_loss;
    QTest::newRow("bursts of 5") << bursty_run(400, 40, 5) << LossCause::burst_loss;
    QTest::newRow("one long burst in the middle")
        << QString(150, '.') + QString(25, 'x') + QString(150, '.') << LossCause::burst_loss;
    // Bursts: at least 4 lost, a run of at least 3, and runs of at least 2 lost on
    // average, and 1.8 times what independent losses at that rate give: 1 / (1 - p).
    QTest::newRow("runs of 3 and 1 in 50: a mean of 2, just a burst")
        << QString(10, '.') + "xxx" + QString(17, '.') + "x" + QString(19, '.')
        << LossCause::burst_loss;
    // Five lost with a run of 3 meet the first two conditions; only the mean, 5 / 3, falls short
    // of 2.
    QTest::newRow("runs of 3, 1 and 1 in 50: a mean of 1.67")
        << QString(10, '.') + "xxx" + QString(10, '.') + "x" + QString(10, '.') + "x" +
               QString(15, '.')
        << LossCause::random_loss;
    QTest::newRow("runs of 2 and 2 in 50: no run of 3")
        << QString(10, '.') + "xx" + QString(18, '.') + "xx" + QString(18, '.')
        << LossCause::random_loss;
    QTest::newRow("one run of 3 in 50: only 3 lost")
        << QString(10, '.') + "xxx" + QString(37, '.') << LossCause::random_loss;
    // A quarter lost: independent losses give runs of 4/3, so bursts need 2.4.
    QTest::newRow("12 lost in 5 runs of 48: a mean of 2.4, just a burst")
        << QStringLiteral("......xxx.......xx........xxx.....xx......xx....")
        << LossCause::burst_loss;
    // The mean passes the floor of 2 but not 1.8 * 4/3 = 2.4, so here the loss rate decides.
    QTest::newRow("9 lost in 4 runs of 36: a mean of 2.25")
        << QStringLiteral("....xxx......xx.....xx......xx......") << LossCause::random_loss;
    // Same seed and rate as "random loss 10%", so the same packets fail; only the kind of failure
    // differs.
    QTest::newRow("bit errors") << random_run(320, 0.10, 'd', 3) << LossCause::bit_errors;
    // Position 40 becomes lost whatever it was, and the length stays 320. One loss must not
    // outweigh the damage.
    QTest::newRow("bit errors with a few losses")
        << random_run(320, 0.10, 'd', 3).replace(40, 1, "x") << LossCause::bit_errors;
    // Losses follow a clean start here too, but nothing gets through after the first one, unlike
    // in overflow_run.
    QTest::newRow("the end cut off")
        << QString(200, '.') + QString(60, 'x') << LossCause::burst_loss;
    QTest::newRow("only the END missing") << QString(200, '.') + "x" << LossCause::random_loss;
}

void TestLossPattern::diagnoses_the_pattern() {
    QFETCH(QString, pattern);
    QFETCH(LossCause, cause);

    const FateRecord record = fate_record_of(fates_of(pattern));
    const LossDiagnosis diagnosis = diagnose_losses(record);
    QCOMPARE(diagnosis.cause, cause);
    // The explanation must be empty exactly when there is no cause to explain.
    QCOMPARE(diagnosis.explanation.isEmpty(), cause == LossCause::none);
    if (!diagnosis.explanation.isEmpty()) {
        QVERIFY2(diagnosis.explanation.endsWith('.'), qPrintable(diagnosis.explanation));
        QVERIFY2(!diagnosis.explanation.contains('\n'), qPrintable(diagnosis.explanation));
    }

    // A long run may be kept in bins: the verdict doesn't hang on the binning.
    if (pattern.size() >= 300)
        QCOMPARE(diagnose_losses(binned(record, 5)).cause, cause);
}

// Runs with a QCoreApplication and no GUI. The .moc include below is needed because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestLossPattern)
#include "test_loss_pattern.moc"
