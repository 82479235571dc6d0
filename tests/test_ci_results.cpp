// The CI formats of a run, made from hand-made JSON records: JUnit XML checked
// against the schema with xmllint, OpenMetrics read back by prometheus_client's
// strict parser, and their figures against the records they were made from.

#include "ci_formats.h"
#include "ci_results.h"

#include <QtTest>

#include <QJsonArray>
#include <QXmlStreamReader>

namespace {

// The start record of a packet run. Its size and interval_ms come back as the labels
// size_bytes="16" and interval_ms="50" in the metrics test. Only the TX port varies, so that a
// test can put an awkward name there and look for it in both formats.
QJsonObject packet_start(const QString& tx_port = QStringLiteral("/dev/ttyUSB0")) {
    return {{"command", "packet"},
            {"version", "0.2.0"},
            {"started_at", "2026-12-18T00:40:17.123Z"},
            {"tx", QJsonObject{{"port", tx_port}, {"baud", 115200}}},
            {"rx", QJsonObject{{"port", "/dev/ttyUSB1"}, {"baud", 115200}}},
            {"air", QJsonObject{{"known", false}}},
            {"size", 16},
            {"count", 200},
            {"interval_ms", 50},
            {"elapsed_s", 0.01}};
}

// 190 of 200 intact: 95 %, its Wilson interval 91.04–97.26 %.
QJsonObject packet_end(int exit_status, const QString& verdict) {
    // The counts add up: 190 intact + 3 damaged + 7 lost = 200 sent; the one out of order is not a
    // further packet. `passed` follows `exit_status`, but `verdict` is taken as given, so callers
    // must keep the two in step. min_success stays at 99 while the rate is 95 even for status 0:
    // the formats have to go by the status and not judge the figures again.
    return {{"command", "packet"},
            {"exit_status", exit_status},
            {"passed", exit_status == 0},
            {"interrupted", false},
            {"sent", 200},
            {"received_ok", 190},
            {"crc_errors", 3},
            {"lost", 7},
            {"duplicates", 0},
            {"out_of_order", 1},
            {"noise_bytes", 12},
            {"success_rate", 95.0},
            {"success_interval", QJsonObject{{"confidence", 0.95},
                                             {"low", 91.042},
                                             {"high", 97.262},
                                             {"text", "91.0–97.3 % at 95 %"}}},
            {"latency_ms", QJsonObject{{"count", 190},
                                       {"min", 9.5},
                                       {"median", 10.0},
                                       {"p95", 20.0},
                                       {"max", 30.0},
                                       {"mean", 12.5}}},
            {"goodput", QJsonObject{{"achieved_bytes_per_second", 304.0},
                                    {"possible_bytes_per_second", QJsonValue::Null}}},
            {"min_success", 99.0},
            {"verdict", verdict},
            {"end_message", QJsonValue::Null},
            {"device_problem", QJsonValue::Null},
            {"elapsed_s", 11.25}};
}

// The one <failure>, <error> or <skipped> of the document, as "element:type:message".
QString outcome_of(const QByteArray& xml) {
    // Stops at the first outcome element, so a second one would go unseen here; the root's
    // counters are compared as well for that reason. A malformed document ends the loop too and
    // reads as "passed", which is why the callers check junit_problem() first.
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        const QString name = reader.name().toString();
        if (name == "failure" || name == "error" || name == "skipped")
            return QStringLiteral("%1:%2:%3")
                .arg(name, reader.attributes().value("type").toString(),
                     reader.attributes().value("message").toString());
    }
    return QStringLiteral("passed");
}

// -1 when the document has no <testsuites> element. An attribute that is absent or not a number
// reads as 0, so an expected 0 alone doesn't show that the attribute was written.
int attribute_of_root(const QByteArray& xml, const char* attribute) {
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("testsuites"))
            return reader.attributes().value(QLatin1String(attribute)).toInt();
    }
    return -1;
}

} // namespace

// Qt Test calls a slot's `_data` partner first and then the slot once for each row. The class has
// no fields: each test builds its own records and reads them back through the checkers.
class TestCiResults : public QObject {
    Q_OBJECT

private slots:
    void a_packet_run_is_one_case_judged_by_its_status_data();
    void a_packet_run_is_one_case_judged_by_its_status();
    void the_metrics_are_the_end_figures_in_base_units();
    void names_from_outside_are_escaped_in_both_formats();
    void a_sweep_fails_its_points_only_where_its_size_failed();
};

// Each row pairs an end record with the outcome expected of it in the form outcome_of() returns:
// "passed", or element, type and message joined by colons.
void TestCiResults::a_packet_run_is_one_case_judged_by_its_status_data() {
    QTest::addColumn<QJsonObject>("end");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("pass") << packet_end(0, "pass") << "passed";
    QTest::newRow("fail") << packet_end(1, "fail")
                          << "failure:fail:190 of 200 packets received intact: 95.0 % (91.0–97.3 "
                             "% at 95 %), short of --min-success 99 %.";
    // The end message must come after the sentence about the verdict, not in its place, so the
    // expected text ends with "Stopped at the cap."
    QJsonObject decided = packet_end(4, "undecided");
    decided.insert("end_message", "Stopped at the cap.");
    QTest::newRow("undecided") << decided
                               << "failure:undecided:190 of 200 packets received intact: 95.0 % "
                                  "(91.0–97.3 % at 95 %), too few to tell whether the link "
                                  "reaches --min-success 99 %. Stopped at the cap.";
    // The verdict is "fail" here as well, yet status 3 has to make it an error of type "device"
    // with the device problem as its message: a lost device says nothing about the link.
    QJsonObject lost = packet_end(3, "fail");
    lost.insert("device_problem", "The RX device /dev/ttyUSB1 was lost");
    QTest::newRow("device lost") << lost << "error:device:The RX device /dev/ttyUSB1 was lost";
    // Status 5 becomes a skipped case. That element is expected without a type, hence the two
    // colons in a row. The other figures keep their 190 of 200, since the property checks of the
    // test read them in this row too.
    QJsonObject busy = packet_end(5, "fail");
    busy.insert("sent", 0);
    busy.insert("end_message", "The RX device kept receiving");
    QTest::newRow("busy") << busy << "skipped::The RX device kept receiving";
    // What a command that failed before its run writes.
    QTest::newRow("no run") << QJsonObject{{"command", "packet"},
                                           {"exit_status", 3},
                                           {"error", "Can't open /dev/ttyUSB9"}}
                            << "error:device:Can't open /dev/ttyUSB9";
}

void TestCiResults::a_packet_run_is_one_case_judged_by_its_status() {
    QFETCH(QJsonObject, end);
    QFETCH(QString, outcome);
    // A command that failed before its run has no start record, so the start stays an empty
    // object. The property checks further down are passed over for the same reason: there are no
    // figures to list.
    const QJsonObject start = end.contains("error") ? QJsonObject() : packet_start();
    // The three parts are the start record, the sweep's points and the end record; a packet run
    // has no points, so the middle one is empty.
    const QByteArray xml = junit_xml({start, {}, end});
    const QString problem = junit_problem(xml);
    QVERIFY2(problem.isEmpty(), qPrintable(problem + xml));
    QCOMPARE(outcome_of(xml), outcome);
    QCOMPARE(attribute_of_root(xml, "tests"), 1);
    // One case in total, and at most one of the three counters is 1: "failure:..." expects
    // failures 1, errors 0, skipped 0, while "passed" expects 0 in each.
    QCOMPARE(attribute_of_root(xml, "failures"), outcome.startsWith("failure") ? 1 : 0);
    QCOMPARE(attribute_of_root(xml, "errors"), outcome.startsWith("error") ? 1 : 0);
    QCOMPARE(attribute_of_root(xml, "skipped"), outcome.startsWith("skipped") ? 1 : 0);
    if (!start.isEmpty()) {
        // Nested figures are listed under dotted names, latency_ms.p95 for p95 inside latency_ms.
        // Numbers are compared as text, so 20.0 has to be written "20" and 91.042 with its three
        // decimals.
        const QMap<QString, QString> properties = junit_properties(xml);
        QCOMPARE(properties.value("received_ok"), "190");
        QCOMPARE(properties.value("latency_ms.p95"), "20");
        QCOMPARE(properties.value("success_interval.low"), "91.042");
        QCOMPARE(properties.value("tx.port"), "/dev/ttyUSB0");
    }
}

void TestCiResults::the_metrics_are_the_end_figures_in_base_units() {
    const OpenMetricsDocument metrics =
        parse_openmetrics(openmetrics_text({packet_start(), {}, packet_end(1, "fail")}));
    QVERIFY2(metrics.problem.isEmpty(), qPrintable(metrics.problem));
    // The labels come from the start record and the command, so a lookup with them also shows that
    // the samples carry them.
    const QMap<QString, QString> run{
        {"command", "packet"}, {"size_bytes", "16"}, {"interval_ms", "50"}};
    QCOMPARE(metrics.value("lora_uart_test_packets_sent_total", run), 200.0);
    QCOMPARE(metrics.value("lora_uart_test_packets_received_ok_total", run), 190.0);
    QCOMPARE(metrics.value("lora_uart_test_packets_damaged_total", run), 3.0);
    QCOMPARE(metrics.value("lora_uart_test_packets_lost_total", run), 7.0);
    QCOMPARE(metrics.value("lora_uart_test_noise_bytes_total", run), 12.0);
    // Percent to ratio: 95 % is 0.95; 91.042 % is 0.91042.
    QCOMPARE(metrics.value("lora_uart_test_success_ratio", run), 0.95);
    QCOMPARE(metrics.value("lora_uart_test_success_interval_low_ratio", run), 0.91042);
    // Milliseconds to seconds: min, median, p95 and max are the 0, 0.5, 0.95 and 1 quantiles.
    QCOMPARE(metrics.value("lora_uart_test_latency_seconds", {{"quantile", "0"}}), 0.0095);
    QCOMPARE(metrics.value("lora_uart_test_latency_seconds", {{"quantile", "0.5"}}), 0.01);
    QCOMPARE(metrics.value("lora_uart_test_latency_seconds", {{"quantile", "0.95"}}), 0.02);
    QCOMPARE(metrics.value("lora_uart_test_latency_seconds", {{"quantile", "1"}}), 0.03);
    // The summary's count is the 190 packets that have a latency, not the 200 sent.
    QCOMPARE(metrics.value("lora_uart_test_latency_seconds_count", run), 190.0);
    QCOMPARE(metrics.value("lora_uart_test_goodput_bytes_per_second", run), 304.0);
    QCOMPARE(metrics.value("lora_uart_test_passed"), 0.0);
    QCOMPARE(metrics.value("lora_uart_test_exit_status"), 1.0);
    QCOMPARE(metrics.value("lora_uart_test_duration_seconds"), 11.25);
    // A figure that isn't known is left out, not told as 0.
    QVERIFY(std::isnan(metrics.value("lora_uart_test_possible_goodput_bytes_per_second")));
    QCOMPARE(metrics.family("lora_uart_test_latency_seconds").value("type").toString(), "summary");
    QCOMPARE(metrics.family("lora_uart_test_latency_seconds").value("unit").toString(), "seconds");
    QCOMPARE(metrics.family("lora_uart_test_success_ratio").value("unit").toString(), "ratio");
    // OpenMetrics names a counter's family without the suffix its samples carry: the family is
    // packets_lost, the sample packets_lost_total.
    QCOMPARE(metrics.family("lora_uart_test_packets_lost").value("type").toString(), "counter");
}

void TestCiResults::names_from_outside_are_escaped_in_both_formats() {
    // Space, double quote, backslash, angle brackets and ampersand. XML has to escape the markup
    // characters, OpenMetrics label values the quote and the backslash, so one name tries the
    // rules of both.
    const QString odd = QStringLiteral("/tmp/a \"b\" \\c <d>&e");
    const RunLines run{packet_start(odd), {}, packet_end(0, "pass")};
    const QByteArray xml = junit_xml(run);
    const QString problem = junit_problem(xml);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // Compared after a reader has undone the escaping: the name must come back character for
    // character, which an escape too few or too many would spoil.
    QCOMPARE(junit_properties(xml).value("tx.port"), odd);

    const OpenMetricsDocument metrics = parse_openmetrics(openmetrics_text(run));
    QVERIFY2(metrics.problem.isEmpty(), qPrintable(metrics.problem));
    // An info sample has the value 1 and tells its facts through its labels, so finding 1 under
    // this label shows that the name survived.
    QCOMPARE(metrics.value("lora_uart_test_run_info", {{"tx", odd}}), 1.0);
}

void TestCiResults::a_sweep_fails_its_points_only_where_its_size_failed() {
    const QJsonObject start{{"command", "sweep"}, {"elapsed_s", 0.0}};
    // 20 packets a point make each worth 5 %, so 15 intact give 75 % and 19 give 95 %. elapsed_s
    // counts from the start of the sweep, not of the point.
    const auto point = [](int size, int interval, int ok, double elapsed_s) {
        return QJsonObject{
            {"size", size},      {"interval_ms", interval},  {"sent", 20},
            {"received_ok", ok}, {"success_rate", ok * 5.0}, {"elapsed_s", elapsed_s}};
    };
    // 4 bytes: short at 10 ms, every packet at 40 ms, so the size passes; 32 bytes:
    // short at both, so it fails and so do both its points.
    const std::vector<QJsonObject> points{point(4, 10, 15, 1.5), point(4, 40, 20, 3.0),
                                          point(32, 10, 10, 4.0), point(32, 40, 19, 6.5)};
    const QJsonObject end{
        {"command", "sweep"},
        {"exit_status", 1},
        {"passed", false},
        {"min_success", 100.0},
        {"elapsed_s", 6.75},
        {"sizes",
         QJsonArray{
             QJsonObject{{"size", 4}, {"passed", true}, {"smallest_lossless_interval_ms", 40}},
             QJsonObject{{"size", 32},
                         {"passed", false},
                         {"smallest_lossless_interval_ms", QJsonValue::Null}}}}};
    const QByteArray xml = junit_xml({start, points, end});
    const QString problem = junit_problem(xml);
    QVERIFY2(problem.isEmpty(), qPrintable(problem + xml));
    // Four points and the sweep's verdict; the two 32-byte points and the verdict fail.
    QCOMPARE(attribute_of_root(xml, "tests"), 5);
    // The 4-byte point at 10 ms fell short with 15 of 20 but is not among the failures, because
    // its size passed at 40 ms; its case only notes the shortfall, as checked below.
    QCOMPARE(attribute_of_root(xml, "failures"), 3);
    QVERIFY(xml.contains("No interval tried reached --min-success 100 % for 32 bytes."));
    QVERIFY(xml.contains("15 of 20 packets received intact: 75.0 %, short of --min-success 100 "
                         "%. Longer intervals of this size reached it."));
    // Each point's time is its own: 4.0 - 3.0 s for the third.
    QVERIFY(xml.contains("name=\"32-byte packets every 10 ms\" classname=\"lora-uart-test.sweep\" "
                         "time=\"1\""));
    // Given a case name, junit_properties() reads that case's figures; 19 belongs to this point
    // alone among the four.
    QCOMPARE(junit_properties(xml, "32-byte packets every 40 ms").value("received_ok"), "19");

    const OpenMetricsDocument metrics = parse_openmetrics(openmetrics_text({start, points, end}));
    QVERIFY2(metrics.problem.isEmpty(), qPrintable(metrics.problem));
    QCOMPARE(metrics.value("lora_uart_test_success_ratio",
                           {{"size_bytes", "32"}, {"interval_ms", "40"}}),
             0.95);
    // The 40 ms of the end record, told in seconds.
    QCOMPARE(metrics.value("lora_uart_test_sweep_smallest_lossless_interval_seconds",
                           {{"size_bytes", "4"}}),
             0.04);
    QCOMPARE(metrics.value("lora_uart_test_sweep_size_passed", {{"size_bytes", "32"}}), 0.0);
}

// Starts a QCoreApplication, so the tests need no display. The moc file is included below because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCiResults)
#include "test_ci_results.moc"
