#pragma once

// A finished run in the two formats CI systems read: JUnit XML (GitLab, Jenkins
// and most others show it as test results) and OpenMetrics text (Prometheus
// and the merge-request metrics widgets). Both are made from the run's own
// JSON records, the start line and the end line, so every figure in them is
// the one the JSON end line holds, named and rounded once.
//
// JUnit: one <testsuite> per test case, because the widely read schema allows
// properties only on suites and the figures go there as properties: a packet
// test is one case, a file transfer one, a sweep one per point and one for the
// sweep's verdict. A case that fell short has a <failure> with the verdict in
// words; one that a device or an error ended has an <error>; a run that tested
// nothing (the RX device stayed busy) is <skipped>.
//
// OpenMetrics: the end figures as gauges and counters prefixed "lora_uart_test_",
// in base units (seconds, bytes, ratios 0..1), labelled with the command and, for
// runs of packets, the packet size and interval; ended by "# EOF".

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <vector>

// Prefix of every metric's name.
inline const QString METRICS_PREFIX = QStringLiteral("lora_uart_test_");

// What a run's JSON lines hold: its start line (empty for a run that failed before
// it started), a sweep's point lines, and its end line.
struct RunLines {
    QJsonObject start;
    std::vector<QJsonObject> points;
    QJsonObject end;
};

// The run's JUnit XML document.
QByteArray junit_xml(const RunLines& run);

// The run's end figures as OpenMetrics text, ending in "# EOF\n".
QByteArray openmetrics_text(const RunLines& run);

// Why a packet run, a sweep point or a transfer fell short, in words, from its
// JSON record: what a failed test case says.
QString packet_verdict_message(const QJsonObject& end);
QString file_verdict_message(const QJsonObject& end);
