// Two runs compared from hand-made JSON lines, with the figures worked out by
// hand: what counts as run-to-run noise, what is worse, and the report.

#include "run_comparison.h"

#include <QtTest>

#include <QJsonDocument>

namespace {

QByteArray line(const QString& type, QJsonObject fields) {
    fields.insert("type", type);
    return QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject latency(int count, double median, double p95, double max) {
    return {{"count", count}, {"min", 5.0}, {"median", median}, {"p95", p95}, {"max", max}};
}

// A packet run of `sent` packets, `ok` intact, with one interval line halfway.
RunRecord packet_run(const QString& name, int sent, int ok, const QJsonObject& delays) {
    const QJsonObject start{
        {"command", "packet"}, {"size", 16}, {"count", sent}, {"interval_ms", 50}};
    const QJsonObject halfway{{"sent", sent / 2},
                              {"received_ok", ok / 2},
                              {"success_rate", 100.0 * ok / sent},
                              {"latency_ms", delays}};
    const QJsonObject end{{"command", "packet"},
                          {"exit_status", 0},
                          {"sent", sent},
                          {"received_ok", ok},
                          {"success_rate", 100.0 * ok / sent},
                          {"latency_ms", delays},
                          {"goodput", QJsonObject{{"achieved_bytes_per_second", 300.0}}}};
    return read_run_lines(line("start", start) + line("interval", halfway) + line("end", end),
                          name);
}

} // namespace

class TestRunComparison : public QObject {
    Q_OBJECT

private slots:
    void the_difference_interval_is_newcombes_data();
    void the_difference_interval_is_newcombes();
    void a_change_counts_only_beyond_noise_data();
    void a_change_counts_only_beyond_noise();
    void a_tight_latency_moves_within_the_hosts_timing_noise();
    void sweeps_compare_point_by_point();
    void lines_that_are_not_a_finished_run_are_refused_data();
    void lines_that_are_not_a_finished_run_are_refused();
    void the_report_overlays_both_runs();
};

void TestRunComparison::the_difference_interval_is_newcombes_data() {
    QTest::addColumn<int>("ok1");
    QTest::addColumn<int>("n1");
    QTest::addColumn<int>("ok2");
    QTest::addColumn<int>("n2");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    // z = 1.959964, z² = 3.841459. 100 of 100: Wilson 100/103.841459 = 0.963007 .. 1.
    // 95 of 100: centre (0.95 + 0.019207)/1.038415 = 0.933353, half-width
    // 1.959964 × sqrt(0.000475 + 0.000096037)/1.038415 = 0.045104: 0.888250 .. 0.978457.
    // low = 0.05 - sqrt(0.036993² + 0.028457²) = 0.05 - 0.046673 = 0.003328;
    // high = 0.05 + sqrt(0² + 0.061750²) = 0.111750.
    QTest::newRow("100 of 100 against 95 of 100")
        << 100 << 100 << 95 << 100 << 0.003328 << 0.111750;
    // 200 of 200: 200/203.841459 = 0.981155 .. 1; 190 of 200: 0.910422 .. 0.972617.
    // low = 0.05 - sqrt(0.018845² + 0.022617²) = 0.05 - 0.029440 = 0.020560;
    // high = 0.05 + sqrt(0² + 0.039578²) = 0.089578.
    QTest::newRow("200 of 200 against 190 of 200")
        << 200 << 200 << 190 << 200 << 0.020560 << 0.089578;
}

void TestRunComparison::the_difference_interval_is_newcombes() {
    QFETCH(int, ok1);
    QFETCH(int, n1);
    QFETCH(int, ok2);
    QFETCH(int, n2);
    QFETCH(double, low);
    QFETCH(double, high);
    const DifferenceInterval interval = rate_difference_interval(ok1, n1, ok2, n2);
    QVERIFY2(std::abs(interval.low - low) < 2e-6,
             qPrintable(QString::number(interval.low, 'f', 7)));
    QVERIFY2(std::abs(interval.high - high) < 2e-6,
             qPrintable(QString::number(interval.high, 'f', 7)));
    QCOMPARE(interval.difference, 0.05);
}

void TestRunComparison::a_change_counts_only_beyond_noise_data() {
    QTest::addColumn<int>("new_ok");
    QTest::addColumn<double>("new_median");
    QTest::addColumn<double>("max_drop");
    QTest::addColumn<QString>("worse"); // the figures named, "" when not worse
    QTest::addColumn<QString>("verdict_start");

    // The base: 200 of 200, latency median 10, p95 20, slowest 30 ms over 200 packets.
    QTest::newRow("the same") << 200 << 10.0 << 0.0 << ""
                              << "No change beyond run-to-run noise.";
    // 198 of 200: the drop's interval reaches below 0 (1 point, within noise).
    QTest::newRow("two lost is noise") << 198 << 10.0 << 0.0 << ""
                                       << "No change";
    // 190 of 200: the drop's interval starts at 2.06 points (worked out above).
    QTest::newRow("ten lost is worse") << 190 << 10.0 << 0.0 << "success rate"
                                       << "Worse: success rate 100.0 % (200 of 200) → "
                                          "95.0 % (190 of 200) (drop 5.0 points, 95 % "
                                          "interval 2.1 to 9.0: beyond run-to-run noise)";
    QTest::newRow("ten lost is within a 3-point allowance") << 190 << 10.0 << 3.0 << ""
                                                            << "No change";
    // A median of 27 ms is above the base's p95 of 20 ms and 17 ms up, more than
    // the host's 16 ms of timing noise; 21 ms is above it too but only 11 ms up;
    // 19 ms isn't above it.
    QTest::newRow("slower beyond the spread") << 200 << 27.0 << 0.0 << "latency median"
                                              << "Worse: latency median 10.0 ms → 27.0 ms";
    QTest::newRow("slower within the host's timing noise") << 200 << 21.0 << 0.0 << ""
                                                           << "No change";
    QTest::newRow("slower within the spread") << 200 << 19.0 << 0.0 << ""
                                              << "No change";
}

void TestRunComparison::a_change_counts_only_beyond_noise() {
    QFETCH(int, new_ok);
    QFETCH(double, new_median);
    QFETCH(double, max_drop);
    QFETCH(QString, worse);
    QFETCH(QString, verdict_start);
    const RunRecord base = packet_run("base.jsonl", 200, 200, latency(200, 10.0, 20.0, 30.0));
    const RunRecord candidate =
        packet_run("new.jsonl", 200, new_ok, latency(new_ok, new_median, 22.0, 30.0));
    const RunComparison comparison = compare_runs(base, candidate, max_drop);
    QCOMPARE(comparison.worse_figures().join(", "), worse);
    QCOMPARE(comparison.worse(), !worse.isEmpty());
    QVERIFY2(comparison.verdict_text().startsWith(verdict_start),
             qPrintable(comparison.verdict_text()));
    QVERIFY(comparison_text(comparison).contains(comparison.verdict_text()));
}

// Over a quiet link the spread is tight (median 12.4, p95 12.6, slowest 14.9 ms).
// A p95 of 16.1 or 18.0 ms is past the base's slowest packet but only 3.5 or
// 5.4 ms up, what a busy host alone gives; 28.5 ms is 15.9 ms up, within one
// period of a USB adapter's 16 ms latency timer; 28.7 ms is 16.1 ms up: worse.
void TestRunComparison::a_tight_latency_moves_within_the_hosts_timing_noise() {
    const RunRecord base = packet_run("base.jsonl", 200, 200, latency(200, 12.4, 12.6, 14.9));
    for (double p95 : {16.1, 18.0, 28.5}) {
        const RunRecord jittered =
            packet_run("jitter.jsonl", 200, 200, latency(200, 12.5, p95, 30.0));
        QVERIFY2(compare_runs(base, jittered, 0.0).worse_figures().isEmpty(),
                 qPrintable(QString::number(p95)));
    }
    const RunRecord slower = packet_run("slower.jsonl", 200, 200, latency(200, 12.5, 28.7, 30.0));
    QCOMPARE(compare_runs(base, slower, 0.0).worse_figures().join(", "),
             QStringLiteral("latency p95"));
}

void TestRunComparison::sweeps_compare_point_by_point() {
    const auto sweep = [](const QString& name, int ok_at_10, bool with_40) {
        QByteArray lines = line("start", {{"command", "sweep"}});
        lines += line("point",
                      {{"size", 8}, {"interval_ms", 10}, {"sent", 100}, {"received_ok", ok_at_10}});
        if (with_40)
            lines += line("point",
                          {{"size", 8}, {"interval_ms", 40}, {"sent", 100}, {"received_ok", 100}});
        return read_run_lines(lines + line("end", {{"command", "sweep"}}), name);
    };
    // 100 of 100 against 95 of 100: the drop's interval starts at 0.33 points.
    const RunComparison comparison = compare_runs(sweep("a", 100, true), sweep("b", 95, false));
    QCOMPARE(comparison.worse_figures(), QStringList{"success rate of 8-byte packets every 10 ms"});
    QCOMPARE(comparison.only_in_base, QStringList{"8-byte packets every 40 ms"});
    QVERIFY(comparison.only_in_new.isEmpty());
}

void TestRunComparison::lines_that_are_not_a_finished_run_are_refused_data() {
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QString>("message");
    QTest::newRow("no end line") << line("start", {{"command", "packet"}})
                                 << "runs.jsonl has no end line";
    QTest::newRow("not JSON") << QByteArray("{\"type\":\"start\"}\nhello\n")
                              << "runs.jsonl, line 2: not a JSON line of a run";
    QTest::newRow("a port list") << line("end", {{"command", "ports"}})
                                 << "runs.jsonl is not a packet test, sweep or file transfer";
    QTest::newRow("a run that never ran")
        << line("end", {{"command", "packet"}, {"error", "Can't open /dev/ttyUSB0"}})
        << "runs.jsonl ended before it ran: Can't open /dev/ttyUSB0";
}

void TestRunComparison::lines_that_are_not_a_finished_run_are_refused() {
    QFETCH(QByteArray, lines);
    QFETCH(QString, message);
    try {
        read_run_lines(lines, "runs.jsonl");
        QFAIL("read as a run");
    } catch (const std::runtime_error& error) {
        QVERIFY2(QString::fromUtf8(error.what()).startsWith(message), error.what());
    }
}

void TestRunComparison::the_report_overlays_both_runs() {
    const RunRecord base = packet_run("base <1>.jsonl", 200, 200, latency(200, 10.0, 20.0, 30.0));
    const RunRecord candidate = packet_run("new.jsonl", 200, 190, latency(190, 10.0, 20.0, 30.0));
    const QString html = comparison_report_html(base, candidate, compare_runs(base, candidate));
    QXmlStreamReader reader(html.mid(html.indexOf("<html")));
    int series = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() &&
            reader.attributes().value("class") == QLatin1String("series"))
            ++series;
    }
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    // Two charts (success rate and latency), each with both runs.
    QCOMPARE(series, 4);
    QVERIFY(html.contains("base &lt;1&gt;.jsonl"));
    QVERIFY(html.contains("class=\"worse\""));
}

QTEST_GUILESS_MAIN(TestRunComparison)
#include "test_run_comparison.moc"
