// The verdict a script reads from the exit status: judged on the counts, and a
// run that sent nothing never passes, whatever the bar.

#include "exit_status.h"

#include <QtTest>

class TestExitStatus : public QObject {
    Q_OBJECT

private slots:
    void the_bar_is_judged_on_the_counts_data();
    void the_bar_is_judged_on_the_counts();
};

void TestExitStatus::the_bar_is_judged_on_the_counts_data() {
    QTest::addColumn<qint64>("sent");
    QTest::addColumn<qint64>("received_ok");
    QTest::addColumn<double>("min_percent");
    QTest::addColumn<bool>("passes");

    QTest::newRow("nothing sent, a bar of 0 %") << qint64(0) << qint64(0) << 0.0 << false;
    QTest::newRow("nothing sent, a bar of 100 %") << qint64(0) << qint64(0) << 100.0 << false;
    QTest::newRow("all of 10 at 100 %") << qint64(10) << qint64(10) << 100.0 << true;
    QTest::newRow("99 of 100 reaches 99 %") << qint64(100) << qint64(99) << 99.0 << true;
    // 989 of 1000 is 98.9 %, which a rate rounded to whole percents would show as 99 and let pass.
    QTest::newRow("989 of 1000 doesn't reach 99 %") << qint64(1000) << qint64(989) << 99.0 << false;
    // A bar of 0 % is met without a single packet received, as long as something was sent; compare
    // the first row.
    QTest::newRow("none of 5 at 0 %") << qint64(5) << qint64(0) << 0.0 << true;
    // One of three is 33.33... %, so the bars of this row and the next lie just below and just
    // above it.
    QTest::newRow("1 of 3 reaches 33.3 %") << qint64(3) << qint64(1) << 33.3 << true;
    QTest::newRow("1 of 3 doesn't reach 33.4 %") << qint64(3) << qint64(1) << 33.4 << false;
}

void TestExitStatus::the_bar_is_judged_on_the_counts() {
    QFETCH(qint64, sent);
    QFETCH(qint64, received_ok);
    QFETCH(double, min_percent);
    QFETCH(bool, passes);
    // The success_rate field is left at its default, so a verdict that read it instead of the
    // counts would show up here.
    RunSummary summary;
    summary.sent = sent;
    summary.received_ok = received_ok;
    summary.lost = sent - received_ok;
    QCOMPARE(meets_min_success(summary, min_percent), passes);
}

QTEST_GUILESS_MAIN(TestExitStatus)
#include "test_exit_status.moc"
