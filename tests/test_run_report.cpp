// The saved reports: one self-contained HTML document per run, built from the
// core's records (hand-made here, or from a real run over the link emulator),
// read back as XML to check that every figure and chart is there, that no
// outside text comes through as markup and that nothing is fetched from
// elsewhere; and the emulator's info file that tells a report the seed.

#include "emulated_link.h"
#include "emulator_fixture.h"
#include "file_packet.h"
#include "link_advice.h"
#include "link_emulator.h"
#include "options.h"
#include "run_json.h"
#include "run_report.h"
#include "serial_pair.h"
#include "svg_chart.h"
#include "version.h"

#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QXmlStreamReader>
#include <QtTest>

#include <chrono>
#include <limits>
#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// Only a hung run gets near this limit: the longest one here sends 60 packets 25 ms apart, about
// 1.5 s, so a timeout points to a run that didn't end, not to a slow machine.
constexpr int RUN_TIMEOUT_MS = 60000;
constexpr qint32 BAUD = 115200;
// The chart names below are compared whole with the aria-label of each svg in shape_titles(). A
// name that matches no chart gives an empty list, not an error, so a chart renamed in the report
// has to be renamed here too.
const QString FATE_CHART = QStringLiteral("What became of the packets along the run");
const QString LATENCY_CHART = QStringLiteral("Latency along the run");
const QString HISTOGRAM = QStringLiteral("Latency histogram");
const QString HEAT_CHART = QStringLiteral("Success rate per size and interval");
// Holds markup that would run or load something, plus a quote and an ampersand. Even when escaped
// it still contains "src=", so a report carrying it can't be put through outside_references(),
// which looks for that text anywhere.
const QString HOSTILE = QStringLiteral("<script>alert('x')</script>&<img src=x>");

// The offset of two hours is fixed, not taken from the host's time zone, so a report shows
// "2024-05-01 14:03:22 UTC+02:00" on whatever machine the test runs.
QDateTime fixed_start() {
    return QDateTime(QDate(2024, 5, 1), QTime(14, 3, 22), QTimeZone(2 * 3600));
}

// ---- Reading a report back ----

// Empty when `html` parses as XML; else the parser's complaint and where.
QString xml_problem(const QString& html) {
    // atEnd() also turns true at the first error, so the loop ends on malformed input and
    // hasError() tells the two endings apart.
    QXmlStreamReader reader(html);
    while (!reader.atEnd())
        reader.readNext();
    if (!reader.hasError())
        return {};
    // lineNumber() counts from 1 and the split list from 0, hence the minus one. value() gives an
    // empty string for a line outside the list, where an index would be out of range.
    return QStringLiteral("%1 at line %2: %3")
        .arg(reader.errorString())
        .arg(reader.lineNumber())
        .arg(html.split(QLatin1Char('\n')).value(int(reader.lineNumber()) - 1));
}

// The class attribute is a list of words, so it is split and compared word by word: "column"
// matches "column marked" but not "columns". An element without the attribute gives one empty word
// and matches no real name.
bool has_class(const QXmlStreamReader& reader, const QString& name) {
    return reader.attributes()
        .value(QStringLiteral("class"))
        .toString()
        .split(QLatin1Char(' '))
        .contains(name);
}

// The titles of the shapes of class `shape` in the chart labelled `chart`,
// one per shape.
QStringList shape_titles(const QString& html, const QString& chart, const QString& shape) {
    // Walks the document once and tracks depth rather than names, so elements nested in the chart
    // don't end it early. For svg, g, title the depth goes 1, 2, 3, drops to 2 once the title is
    // read, then to 1 and 0 as g and svg close. At 0 the chart is over and shapes of other charts
    // are ignored.
    QXmlStreamReader reader(html);
    QStringList titles;
    int chart_depth = 0; // inside the chart while > 0
    bool title_next = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            // Each start tag inside the chart adds one level, to be taken off by its end tag. An
            // svg is compared with the label only while outside a chart.
            if (chart_depth > 0)
                ++chart_depth;
            else if (reader.name() == QLatin1String("svg") &&
                     reader.attributes().value(QStringLiteral("aria-label")) == chart)
                chart_depth = 1;
            // Takes only the first title after a matching group. The flag is cleared below, so the
            // chart's own title or one of another shape class isn't collected.
            if (chart_depth > 0 && title_next && reader.name() == QLatin1String("title")) {
                titles << reader.readElementText();
                // readElementText() has already consumed the title's end tag, so the branch for
                // end elements won't see it. Without this step the depth would stay one too high
                // after each shape and the chart would seem to run on past its svg.
                --chart_depth;
                title_next = false;
            } else if (chart_depth > 0 && reader.name() == QLatin1String("g") &&
                       has_class(reader, shape)) {
                // Stays set until a title turns up, since the group's title is a later token of
                // the reader.
                title_next = true;
            }
        } else if (reader.isEndElement() && chart_depth > 0) {
            --chart_depth;
        }
    }
    return titles;
}

// The body rows of the tables of class `table_class`, as their cells' text.
QList<QStringList> table_rows(const QString& html, const QString& table_class) {
    // Rows of several tables of the same class come back in one list, in document order. Header
    // rows are left out because only rows inside a tbody count. Callers therefore search the list
    // with contains(), or index it where the order of the tables is part of what they check.
    QXmlStreamReader reader(html);
    QList<QStringList> rows;
    bool in_table = false;
    bool in_body = false;
    while (!reader.atEnd()) {
        reader.readNext();
        // A view into the reader's current token, so it is fetched again after each readNext() and
        // not used once a cell's text has been read.
        const auto name = reader.name();
        if (reader.isStartElement()) {
            // Assigned rather than only set to true: a table of another class switches collection
            // off again.
            if (name == QLatin1String("table"))
                in_table = has_class(reader, table_class);
            else if (in_table && name == QLatin1String("tbody"))
                in_body = true;
            else if (in_table && in_body && name == QLatin1String("tr"))
                rows.append(QStringList{});
            else if (in_table && in_body &&
                     (name == QLatin1String("td") || name == QLatin1String("th")))
                rows.last() << reader.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (reader.isEndElement() && name == QLatin1String("table")) {
            // Both flags go, so that the thead of a following table of the same class isn't taken
            // for body rows.
            in_table = in_body = false;
        }
    }
    return rows;
}

// Sums over a chart's columns, in packets. The counts can't be negative, which leaves -1 free to
// mean that a title couldn't be read.
struct FateTotals {
    std::int64_t ok = 0, damaged = 0, lost = 0;
};

// Adds up the figures at the end of each title. The pattern is tied to the end, so packet numbers
// in front are passed over: "Packets 0–1: 2 OK, 0 damaged, 0 lost" adds 2, 0 and 0. One title that
// doesn't fit turns the whole result into -1s, which no expected count equals, so a changed
// wording fails the test instead of shrinking the sum.
FateTotals fate_totals(const QStringList& titles) {
    static const QRegularExpression figures(
        QStringLiteral("(\\d+) OK, (\\d+) damaged, (\\d+) lost$"));
    FateTotals totals;
    for (const QString& title : titles) {
        const QRegularExpressionMatch match = figures.match(title);
        if (!match.hasMatch())
            return {-1, -1, -1};
        totals.ok += match.captured(1).toLongLong();
        totals.damaged += match.captured(2).toLongLong();
        totals.lost += match.captured(3).toLongLong();
    }
    return totals;
}

// What a document may not hold to stand on its own: anything fetched or run.
QStringList outside_references(const QString& html) {
    // Gives back the patterns found, so a failure can name them. The search is over the raw text
    // and ignores case: a web address in plain prose or in a namespace declaration counts as much
    // as one in a link.
    QStringList found;
    for (const QString& pattern :
         {QStringLiteral("http"), QStringLiteral("src="), QStringLiteral("href="),
          QStringLiteral("url("), QStringLiteral("@import"), QStringLiteral("<script"),
          QStringLiteral("<link"), QStringLiteral("<img"), QStringLiteral("<iframe"),
          QStringLiteral("<object"), QStringLiteral("<embed")})
        if (html.contains(pattern, Qt::CaseInsensitive))
            found << pattern;
    return found;
}

// ---- Hand-made records ----

QString fate_letters(int ok, int damaged, int lost) {
    // The fates come in blocks, OK first and lost last: 2, 1, 3 gives "oodlll". The losses thus
    // form a single run at the end; tests that need another pattern join two calls or spell the
    // letters out.
    return QString(ok, QLatin1Char('o')) + QString(damaged, QLatin1Char('d')) +
           QString(lost, QLatin1Char('l'));
}

// A finished run of 16-byte packets whose fates are spelled by `fates`, one
// letter a packet: o (OK), d (damaged), l (lost). Latencies drift up from 40 ms.
PacketRunReport packet_report(const QString& fates) {
    // Plays the part of a run: for each letter it feeds the timeline, the histogram, the counts
    // and the loss runs together, so the record agrees with itself and the tests can predict the
    // report from the letters alone. An empty string gives a finished run of no packets.
    PacketRunReport report;
    report.settings.size = 16;
    report.settings.count = fates.size();
    report.settings.interval_ms = 50;
    report.context.air = *AirSettings::from_preset(QStringLiteral("9.6"));
    report.context.tx_port = QStringLiteral("/dev/ttyUSB0");
    report.context.rx_port = QStringLiteral("/dev/ttyUSB1");
    report.context.rx_baud = 9600;
    report.context.started = fixed_start();
    LedgerCounts& counts = report.snapshot.counts;
    std::int64_t run = 0;
    for (qsizetype index = 0; index < fates.size(); ++index) {
        const QChar fate = fates[index];
        // The length of the loss run up to this packet; an intact or damaged packet sets it back
        // to 0. For "oolldl" it goes 0, 0, 1, 2, 0, 1.
        run = fate == QLatin1Char('l') ? run + 1 : 0;
        // A length of exactly 1 is the start of a run, so each run is counted once however long it
        // gets.
        if (run == 1) {
            ++report.loss_runs.runs;
            // Negative means that no loss has been seen yet. Later runs leave the index alone.
            if (report.loss_runs.first_lost < 0)
                report.loss_runs.first_lost = index;
        }
        report.loss_runs.longest = std::max(report.loss_runs.longest, run);
        if (fate == QLatin1Char('o')) {
            // A slow rise of 0.25 ms a packet with a sawtooth of 0.9 ms steps on top, so that the
            // charts have a spread to draw: packet 0 takes 40 ms, packet 6 takes 46.9 ms and
            // packet 7 drops back to 41.75 ms.
            const auto latency = 40ms + std::chrono::microseconds(250 * index + 900 * (index % 7));
            report.timeline.add(index, TimelineFate::ok);
            // Only intact packets have a latency. The timeline and the histogram must get the same
            // value, as one feeds the chart along the run and the other the summary and its bars.
            report.timeline.add_latency(index, latency);
            report.histogram.add(latency);
            ++counts.received_ok;
        } else if (fate == QLatin1Char('d')) {
            report.timeline.add(index, TimelineFate::damaged);
            ++counts.damaged;
        } else {
            report.timeline.add(index, TimelineFate::lost);
            ++counts.lost;
        }
    }
    // Equal to OK, damaged and lost together, since each letter is one of the three: no packet is
    // left unaccounted for.
    counts.sent = fates.size();
    // These four and the two byte counts below all differ, so a report that swapped two of its
    // columns would show a different row.
    counts.duplicates = 2;
    counts.out_of_order = 1;
    counts.ambiguous = 4;
    counts.stale = 3;
    report.snapshot.noise_bytes = 11;
    report.snapshot.drained_bytes = 5;
    report.snapshot.phase = PacketTestPhase::finished;
    // A run with losses ends by the link going quiet, one without them by having every packet
    // accounted for. The report words its ending from this value.
    report.snapshot.end = counts.lost > 0 ? PacketTestEnd::settled : PacketTestEnd::completed;
    // Must follow the loop, once the histogram has its latencies.
    report.snapshot.latency = report.histogram.summary();
    // The time goodput is worked out over: 40 packets make 2 s, and 30 intact ones of 16 bytes
    // then give 240 B/s.
    report.snapshot.active_time = 50ms * fates.size();
    report.snapshot.packet_size = 16;
    return report;
}

// One sweep point without damage: what isn't intact is lost. The latency figures are the same at
// each point; 77.26 is there to be rounded, and the tables show it as 77.3.
PacketTestSnapshot point_snapshot(int size, std::int64_t sent, std::int64_t ok) {
    PacketTestSnapshot snapshot;
    snapshot.phase = PacketTestPhase::finished;
    snapshot.end = ok == sent ? PacketTestEnd::completed : PacketTestEnd::settled;
    snapshot.counts.sent = sent;
    snapshot.counts.received_ok = ok;
    snapshot.counts.lost = sent - ok;
    snapshot.packet_size = size;
    // With nothing intact there is no latency to sum up, so the summary stays unset rather than
    // holding zeros.
    if (ok > 0)
        snapshot.latency = LatencySummary{ok, 30.0, 41.5, 77.26, 90.0, 45.0};
    return snapshot;
}

// Two sizes at three intervals each, run in plan order; 4 bytes first get every
// packet through at 40 ms, 16 bytes only at 80 ms.
SweepRunReport sweep_report() {
    // The plan and the results are filled from one list, in the same order, so row n of the
    // report's table belongs to entry n here.
    SweepRunReport report;
    report.plan.count = 100;
    // Each entry is {{size, interval in ms}, intact packets of 100}. 16 bytes at 60 ms gets 99
    // through, one short of lossless, so a report that accepted "nearly all" would name 60 ms
    // instead of 80.
    const std::vector<std::pair<SweepPoint, std::int64_t>> points = {
        {{4, 20}, 93},  {{4, 40}, 100}, {{4, 60}, 100},
        {{16, 40}, 61}, {{16, 60}, 99}, {{16, 80}, 100}};
    for (const auto& [point, ok] : points) {
        report.plan.points.push_back(point);
        report.result.results.push_back({point, point_snapshot(point.size, 100, ok), {}});
    }
    // Set to the number of results, together with the finished flag, so the sweep reads as run to
    // its end and not as stopped partway.
    report.result.points = points.size();
    report.result.finished = true;
    report.context.air = *AirSettings::from_preset(QStringLiteral("9.6"));
    report.context.tx_port = QStringLiteral("/tmp/lora-a");
    report.context.rx_port = QStringLiteral("/tmp/lora-b");
    report.context.started = fixed_start();
    return report;
}

// A 1000-byte file in 32-byte chunks whose DATA packets 10 to 12 were lost.
FileRunReport file_report() {
    // The figures hang together and have to be changed together. 1000 bytes in chunks of 32 make
    // 32 DATA packets, the last one short; with META and END that is 34 sent. Three lost leave 31
    // packets, 29 chunks and 1000 - 3 × 32 = 904 bytes.
    FileRunReport report;
    report.settings.file_path = QStringLiteral("/home/ana/firmware.bin");
    report.settings.save_dir = QStringLiteral("/home/ana/received");
    report.settings.chunk_size = 32;
    report.settings.interval = 80ms;
    report.context.air = *AirSettings::from_preset(QStringLiteral("2.4"));
    report.context.tx_port = QStringLiteral("/dev/ttyUSB0");
    report.context.rx_port = QStringLiteral("/dev/ttyUSB1");
    report.duration = 3'456ms;
    report.context.started = fixed_start();
    TransferVerdict& verdict = report.verdict;
    verdict.ok = false;
    verdict.file_name = QStringLiteral("firmware.bin");
    verdict.saved_path = QStringLiteral("/home/ana/received/firmware.bin");
    verdict.tally = {904, 1000, 34, 31, 0, 3};
    // The two digests differ, as they must for a file with chunks missing; the report works out
    // its "differ" line from them.
    verdict.expected_md5 = QStringLiteral("0123456789abcdef0123456789abcdef");
    verdict.actual_md5 = QStringLiteral("fedcba9876543210fedcba9876543210");
    verdict.lost_count = 3;
    verdict.chunks_received = 29;
    verdict.reasons = {QStringLiteral("MD5 mismatch"), QStringLiteral("3 packet(s) lost")};
    verdict.cause = {LossCause::random_loss, QStringLiteral("Packets were lost at random.")};
    // One bin a packet, in the order sent. Packet 0 is META, so DATA packet 10 is packet 11 here,
    // and the three lost ones are 11 to 13. A bin holds OK, damaged and lost, in that order.
    for (int packet = 0; packet < 34; ++packet)
        verdict.fates.bins.push_back(packet >= 11 && packet <= 13 ? FateBin{0, 0, 1}
                                                                  : FateBin{1, 0, 0});
    // The same losses once more, in the same packet numbers as the bins: one run of three from
    // packet 11 on.
    verdict.fates.loss_runs = 1;
    verdict.fates.longest_loss_run = 3;
    verdict.fates.first_lost = 11;
    return report;
}

// Fixed in everything but the seed, so tests can compare a report or an info file with the literal
// texts. The version is a made-up constant and doesn't follow the program's own.
EmulatedLinkInfo emulator_info(std::uint64_t seed) {
    return {EMULATOR_PROGRAM,
            QStringLiteral("0.2.0"),
            seed,
            QStringLiteral("SF8 BW500 kHz CR4/5 preamble 8"),
            {QStringLiteral("--air-rate"), QStringLiteral("9.6"), QStringLiteral("--loss"),
             QStringLiteral("0.1")}};
}

// A file that can't be opened reads as empty, which then differs from the report it is compared
// with, so callers need no check of their own.
QString read_text(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// Qt Test runs each private slot as a test, in this order. A slot whose name ends in _data isn't a
// test itself: it fills the table for the slot of the same name, which then runs once a row and
// picks its columns by name with QFETCH. The class has no fields, so each test builds its own
// records, folders and emulators.
class TestRunReport : public QObject {
    Q_OBJECT

private slots:
    void every_report_is_well_formed_and_self_contained_data();
    void every_report_is_well_formed_and_self_contained();
    void a_packet_report_shows_every_figure();
    void latency_percentiles_are_nearest_rank_data();
    void latency_percentiles_are_nearest_rank();
    void the_report_names_the_runs_of_lost_packets();
    void the_json_line_names_every_count();
    void the_fate_chart_covers_every_packet_data();
    void the_fate_chart_covers_every_packet();
    void latency_charts_have_a_shape_per_bar_and_per_column_with_latency();
    void a_run_without_intact_packets_says_so();
    void outside_text_is_escaped_data();
    void outside_text_is_escaped();
    void escaping_data();
    void escaping();
    void the_emulator_is_named_with_its_seed();
    void a_sweep_report_shows_every_point_and_the_smallest_lossless_interval();
    void the_success_scale_runs_from_red_to_green_data();
    void the_success_scale_runs_from_red_to_green();
    void a_file_report_shows_the_verdict_and_figures();
    void a_file_report_shows_the_signal_when_the_byte_was_read_data();
    void a_file_report_shows_the_signal_when_the_byte_was_read();
    void a_report_of_a_packet_run_over_the_emulator();
    void a_report_of_a_file_transfer_over_the_emulator();
    void save_report_writes_and_replaces_the_file();
    void a_failed_save_says_where_and_why_data();
    void a_failed_save_says_where_and_why();
    void the_emulator_describes_each_link_while_it_runs();
    void the_emulator_leaves_an_info_file_it_no_longer_owns();
    void only_an_emulators_info_file_counts_data();
    void only_an_emulators_info_file_counts();
    void a_seed_of_any_size_survives_the_file();
};

// ---- Form ----

void TestRunReport::every_report_is_well_formed_and_self_contained_data() {
    // The column holds finished documents, not records: each report is rendered while the table is
    // being built, so changing the packet record afterwards doesn't touch the rows already added.
    QTest::addColumn<QString>("html");
    PacketRunReport packet = packet_report(fate_letters(30, 2, 8));
    QTest::newRow("packet test") << packet_run_report_html(packet);
    packet.context.emulator = emulator_info(7);
    // With the air settings unknown the report has no model of the link to work from, and must
    // still come out whole.
    packet.context.air = AirSettings::unknown();
    QTest::newRow("packet test, emulated, air unknown") << packet_run_report_html(packet);
    // No packets and no active time: rates, charts and percentages have nothing to divide by.
    QTest::newRow("packet test, nothing sent") << packet_run_report_html(packet_report({}));
    QTest::newRow("sweep") << sweep_report_html(sweep_report());
    // A record left at its defaults, without points or ports, as is the file transfer further
    // down.
    QTest::newRow("sweep, nothing run") << sweep_report_html(SweepRunReport{});
    QTest::newRow("file transfer") << file_run_report_html(file_report());
    QTest::newRow("file transfer, nothing arrived") << file_run_report_html(FileRunReport{});
}

// The checks shared by the three kinds of report. Being read as XML is stricter than HTML asks
// for: empty elements such as meta have to be closed, as the literal below shows.
void TestRunReport::every_report_is_well_formed_and_self_contained() {
    QFETCH(QString, html);
    QVERIFY(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
    const QString problem = xml_problem(html);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const QStringList references = outside_references(html);
    QVERIFY2(references.isEmpty(), qPrintable(references.join(QStringLiteral(", "))));
    QVERIFY(html.contains(QStringLiteral("<style>")));
    // The reports hold characters beyond ASCII, such as the dash in "Packets 0–1", and are saved
    // as UTF-8. Opened from disk there is no server to name the encoding, so the document has to.
    QVERIFY(html.contains(QStringLiteral("<meta charset=\"utf-8\"/>")));
    QVERIFY(html.contains(QString::fromUtf8(BENCH_VERSION)));
}

// ---- Packet test ----

void TestRunReport::a_packet_report_shows_every_figure() {
    // 30 intact, 2 damaged and 8 lost make 40 packets, and the expected figures below are all
    // worked out from these and from the constants in packet_report().
    const PacketRunReport report = packet_report(fate_letters(30, 2, 8));
    const QString html = packet_run_report_html(report);
    const PacketTestSnapshot& snapshot = report.snapshot;

    QVERIFY(html.contains(QStringLiteral("Packet test report")));
    QVERIFY(html.contains(QStringLiteral("2024-05-01 14:03:22 UTC+02:00")));
    QVERIFY(html.contains(QStringLiteral("%1 %2").arg(BENCH_NAME, BENCH_VERSION)));
    // The ports come first among the tables of this class, so their rows are 0 and 1.
    // packet_report() sets a rate for RX only: 115200 comes from the defaults, and the two rows
    // show that the ends can differ.
    QCOMPARE(table_rows(html, QStringLiteral("grid")).value(0),
             (QStringList{"TX", "/dev/ttyUSB0", "115200"}));
    QCOMPARE(table_rows(html, QStringLiteral("grid")).value(1),
             (QStringList{"RX", "/dev/ttyUSB1", "9600"}));
    const QList<QStringList> facts = table_rows(html, QStringLiteral("facts"));
    QVERIFY(facts.contains(QStringList({"Packet size", "16 bytes"})));
    QVERIFY(facts.contains(QStringList({"Count", "40 packets"})));
    QVERIFY(facts.contains(QStringList({"Interval", "50 ms"})));
    QVERIFY(html.contains(report.context.air.describe()));

    // The counts, in the window's words.
    QVERIFY(html.contains(summary_line(snapshot.summary())));
    // Fetched once and searched by whole row, so a figure in the wrong column fails even when it
    // appears elsewhere in the document.
    const QList<QStringList> grids = table_rows(html, QStringLiteral("grid"));
    // Sent, intact, damaged, lost, and 30 / 40 = 75 %.
    QVERIFY(grids.contains(QStringList({"40", "30", "2", "8", "75.0 %"})));
    // The side counts set in packet_report(): duplicates, out of order, ambiguous and stale, then
    // the noise and drained bytes.
    QVERIFY(grids.contains(QStringList({"2", "1", "4", "3", "11", "5"})));
    QVERIFY(
        html.contains(QStringLiteral("Finished: the link went quiet with 8 packet(s) missing.")));

    // Set because some packets were intact. The row is built with the same format_ms() as the
    // report, so it checks that each figure is in its place;
    // latency_percentiles_are_nearest_rank() checks the values themselves.
    const LatencySummary& latency = *snapshot.latency;
    QVERIFY(grids.contains(
        QStringList({format_ms(latency.min_ms) + " ms", format_ms(latency.median_ms) + " ms",
                     format_ms(latency.p95_ms) + " ms", format_ms(latency.max_ms) + " ms",
                     format_ms(latency.mean_ms) + " ms"})));

    // The verdict and the advice, worked out by hand. The 8 losses come in one
    // run at the end: a burst. Goodput: 30 × 16 B over 40 × 50 ms = 240 B/s.
    // SF8/500 kHz: a symbol is 0.512 ms; 16 bytes take 8 + ceil((128 − 32 + 28
    // + 16) / 32) × 5 = 33 symbols plus 12.25 of preamble: 45.25 × 0.512 =
    // 23.168 ms, so the air carries 16 B / 23.168 ms = 691 B/s (240 is 35 %)
    // and keeps up from 24 ms. At 5 ms the 40th packet leaves at 195 ms, when
    // 8 packets have flown and one is on the air: 31 × 16 = 496 bytes wait, within
    // 512; at 4 ms, 33 × 16 = 528 do not fit. On air 40 × 23.168 = 0.93 s, in
    // 39 × 50 ms + 23.2 ms = 1.97 s: 47 %.
    for (const char* expected :
         {"Packets were lost in bursts, the sign of interference or fading that comes and goes.",
          "Goodput: 240 B/s of 691 B/s the air carries in packets of this size (35 %).",
          "Time on air: 23.2 ms per 16-byte packet at 9.6 kbit/s (SF8, BW 500 kHz, CR 4/5, "
          "preamble 8). The air keeps up at an interval of 24 ms or more; 40 packets fit the "
          "module's buffer down to 5 ms.",
          "This run: 0.93 s on air in 1.97 s (47 % duty cycle)."})
        QVERIFY2(html.contains(html_escaped(QString::fromUtf8(expected))), expected);
    // Damaged and lost together: 2 + 8.
    QVERIFY(html.contains(QStringLiteral("10 of 40 packets did not arrive intact.")));
    // No emulator was set in the record, so its section must be missing altogether.
    QVERIFY(!html.contains(QStringLiteral("Emulated link")));
}

void TestRunReport::latency_percentiles_are_nearest_rank_data() {
    QTest::addColumn<int>("count"); // latencies of 1, 2 ... count ms
    QTest::addColumn<QStringList>("shown");
    // Compared unrounded, while the table shows three significant digits: 5.024 in the JSON is
    // "5.02 ms" in the report, and 10.944 is "10.9 ms".
    QTest::addColumn<QList<double>>("in_json"); // min, median, p95, max, mean

    // The p-th percentile is the value of rank ceil(p n), shown as the middle
    // of its histogram bucket (64 to each power of two of microseconds) within
    // the minimum and the maximum.
    // Median: rank 5, 5 ms in [4.992, 5.056); p95: rank 10, 10 ms, in
    // [9.984, 10.112), held to the maximum.
    QTest::newRow("1..10 ms") << 10
                              << QStringList{"1.00 ms", "5.02 ms", "10.0 ms", "10.0 ms", "5.50 ms"}
                              << QList<double>{1.0, 5.024, 10.0, 10.0, 5.5};
    // Median: rank 6 (5.5 up), 6 ms in [5.952, 6.016); p95: rank 11 (10.45 up),
    // 11 ms in [10.880, 11.008).
    QTest::newRow("1..11 ms") << 11
                              << QStringList{"1.00 ms", "5.98 ms", "10.9 ms", "11.0 ms", "6.00 ms"}
                              << QList<double>{1.0, 5.984, 10.944, 11.0, 6.0};
}

// In the report's latency table and in the JSON line of the command line.
void TestRunReport::latency_percentiles_are_nearest_rank() {
    QFETCH(int, count);
    QFETCH(QStringList, shown);
    QFETCH(QList<double>, in_json);

    // Starts from an ordinary run so that the counts fit the number of latencies, then swaps its
    // histogram for one with known values.
    PacketRunReport report = packet_report(fate_letters(count, 0, 0));
    report.histogram.clear();
    for (int ms = 1; ms <= count; ++ms)
        report.histogram.add(std::chrono::milliseconds(ms));
    // Worked out afresh, since packet_report() had already taken the summary of the latencies it
    // made up itself. The report's table and the JSON both read this copy.
    report.snapshot.latency = report.histogram.summary();

    const QString html = packet_run_report_html(report);
    QVERIFY(html.contains(QStringLiteral("over %1 intact packet(s).").arg(count)));
    const QList<QStringList> grids = table_rows(html, QStringLiteral("grid"));
    // Only for the failure message: it lists the rows that were there.
    QStringList rows;
    for (const QStringList& row : grids)
        rows << row.join(QStringLiteral(" | "));
    QVERIFY2(grids.contains(shown), qPrintable(rows.join(QStringLiteral("\n"))));

    // From the same snapshot as the report, so the two outputs can't drift apart in how they pick
    // a percentile.
    const QJsonObject latency =
        packet_figures_json(report.snapshot).value(QStringLiteral("latency_ms")).toObject();
    QCOMPARE(latency.value(QStringLiteral("count")).toInteger(), qint64(count));
    const QStringList keys{"min", "median", "p95", "max", "mean"};
    // Compared by name, in the order of the expected list. QCOMPARE on doubles allows for rounding
    // in the last digits, which a bucket's middle may need.
    for (qsizetype i = 0; i < keys.size(); ++i)
        QCOMPARE(latency.value(keys[i]).toDouble(), in_json[i]);
}

// Three runs, of 2, 4 and 1 packets, the first from packet 2 on; the damaged
// packet between the first two is no loss and ends a run.
void TestRunReport::the_report_names_the_runs_of_lost_packets() {
    // The runs are counted in packet_report(); here they have to reach the sentence with the
    // count, the longest and the first packet each in its own place.
    const QString html = packet_run_report_html(packet_report(QStringLiteral("oolldllllooolo")));
    QVERIFY2(html.contains(QStringLiteral(
                 "3 run(s) of lost packets, the longest 4 packet(s); the first lost: packet 2.")),
             qPrintable(html));
}

// Counts that all differ, so that no two fields can trade figures unnoticed.
void TestRunReport::the_json_line_names_every_count() {
    PacketTestSnapshot snapshot;
    snapshot.phase = PacketTestPhase::finished;
    snapshot.end = PacketTestEnd::settled;
    // Filled by position: sent, intact, damaged, lost, in flight, duplicates, out of order, stale.
    // A field moved or inserted in LedgerCounts shifts the figures after it. They add up, as 29 +
    // 2 + 9 + 0 = 40, and 29 of 40 gives the 72.5 % below.
    snapshot.counts = {40, 29, 2, 9, 0, 4, 1, 3};
    snapshot.noise_bytes = 11;
    snapshot.drained_bytes = 5;
    const QJsonObject json = packet_figures_json(snapshot);
    // The names are what scripts read from the command line's output, so they are spelled out
    // here. Damaged packets go by "crc_errors" there.
    const QList<std::pair<const char*, double>> expected{
        {"sent", 40},        {"received_ok", 29},  {"crc_errors", 2},     {"lost", 9},
        {"in_flight", 0},    {"duplicates", 4},    {"out_of_order", 1},   {"stale", 3},
        {"noise_bytes", 11}, {"drained_bytes", 5}, {"success_rate", 72.5}};
    for (const auto& [key, value] : expected)
        QVERIFY2(json.value(QLatin1String(key)).toDouble() == value, key);
    QCOMPARE(json.value(QStringLiteral("end_reason")).toString(), QStringLiteral("settled"));
}

void TestRunReport::the_fate_chart_covers_every_packet_data() {
    QTest::addColumn<QString>("fates");
    // The chart holds at most 200 columns, and the packets or bins of a column are the fewest that
    // fit: 201 packets go two to a column and need 101, while 625 bins go four to a column (three
    // would need 209) and need 157. The last column then starts at packet 156 × 32 = 4992.
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("first_title");
    QTest::addColumn<QString>("last_title");
    QTest::newRow("one column a packet")
        << fate_letters(7, 1, 2) << 10 << "Packet 0: 1 OK, 0 damaged, 0 lost"
        << "Packet 9: 0 OK, 0 damaged, 1 lost";
    QTest::newRow("as many packets as columns")
        << fate_letters(150, 20, 30) << 200 << "Packet 0: 1 OK, 0 damaged, 0 lost"
        << "Packet 199: 0 OK, 0 damaged, 1 lost";
    // One more than fits: two packets a column, the last one alone.
    QTest::newRow("one packet too many")
        << fate_letters(101, 50, 50) << 101 << "Packets 0–1: 2 OK, 0 damaged, 0 lost"
        << "Packet 200: 0 OK, 0 damaged, 1 lost";
    // The timeline keeps 625 bins of 8 packets; four bins a column.
    QTest::newRow("a long run") << QString(fate_letters(4000, 500, 500)) << 157
                                << "Packets 0–31: 32 OK, 0 damaged, 0 lost"
                                << "Packets 4992–4999: 0 OK, 0 damaged, 8 lost";
}

void TestRunReport::the_fate_chart_covers_every_packet() {
    QFETCH(QString, fates);
    QFETCH(int, columns);
    QFETCH(QString, first_title);
    QFETCH(QString, last_title);
    const QString html = packet_run_report_html(packet_report(fates));

    const QStringList titles = shape_titles(html, FATE_CHART, QStringLiteral("column"));
    // Before first() and last(), which need a list that isn't empty: a failed QCOMPARE leaves the
    // test here.
    QCOMPARE(titles.size(), columns);
    QCOMPARE(titles.first(), first_title);
    QCOMPARE(titles.last(), last_title);
    // Summing over the columns shows that grouping neither drops a packet nor counts one twice,
    // which the first and last titles alone couldn't.
    const FateTotals totals = fate_totals(titles);
    QCOMPARE(totals.ok, fates.count(QLatin1Char('o')));
    QCOMPARE(totals.damaged, fates.count(QLatin1Char('d')));
    QCOMPARE(totals.lost, fates.count(QLatin1Char('l')));
}

void TestRunReport::latency_charts_have_a_shape_per_bar_and_per_column_with_latency() {
    // Ten intact, five lost, ten intact: the lost ones have no latency to draw.
    const QString fates = fate_letters(10, 0, 5) + fate_letters(10, 0, 0);
    const QString html = packet_run_report_html(packet_report(fates));

    const QStringList columns = shape_titles(html, LATENCY_CHART, QStringLiteral("column"));
    // 25 packets fit one to a column, and the five lost ones, 10 to 14, get none. The last column
    // is still packet 24, so the gap keeps its place along the run instead of closing up.
    QCOMPARE(columns.size(), 20);
    QVERIFY(columns.first().startsWith(QStringLiteral("Packet 0: 1 intact")));
    QVERIFY(columns.last().startsWith(QStringLiteral("Packet 24: 1 intact")));
    QVERIFY(!columns.join(QLatin1Char('\n')).contains(QStringLiteral("Packet 12:")));

    const QStringList bars = shape_titles(html, HISTOGRAM, QStringLiteral("bar"));
    // The number of bars is fixed and doesn't depend on how many packets there were.
    QCOMPARE(bars.size(), REPORT_HISTOGRAM_BARS);
    std::int64_t counted = 0;
    static const QRegularExpression count(QStringLiteral(": (\\d+) packet\\(s\\)$"));
    // A title that doesn't fit the pattern adds 0, so the sum falls short of the 20 intact packets
    // and the test fails.
    for (const QString& bar : bars)
        counted += count.match(bar).captured(1).toLongLong();
    QCOMPARE(counted, 20);
}

void TestRunReport::a_run_without_intact_packets_says_so() {
    // Only the latency charts go when there is nothing to draw in them. The chart of fates stays,
    // with a column for each of the 10 packets.
    const QString html = packet_run_report_html(packet_report(fate_letters(0, 3, 7)));
    QVERIFY(html.contains(QStringLiteral("No packet arrived intact")));
    QVERIFY(shape_titles(html, LATENCY_CHART, QStringLiteral("column")).isEmpty());
    QVERIFY(shape_titles(html, HISTOGRAM, QStringLiteral("bar")).isEmpty());
    QCOMPARE(shape_titles(html, FATE_CHART, QStringLiteral("column")).size(), 10);
    QVERIFY(xml_problem(html).isEmpty());
}

// ---- Text from outside ----

void TestRunReport::outside_text_is_escaped_data() {
    QTest::addColumn<QString>("html");
    PacketRunReport packet = packet_report(fate_letters(5, 0, 1));
    // Ports, device messages, emulator options, file names and errors come from outside the
    // program. Each row puts the hostile text into several such fields, as each is written into
    // the document at a place of its own.
    packet.context.tx_port = HOSTILE;
    // A control character that XML doesn't allow even as a reference, so escaping the markup alone
    // wouldn't make the document parse.
    packet.context.rx_port = QStringLiteral("/dev/tty\x01USB1");
    packet.snapshot.end = PacketTestEnd::device_lost;
    packet.snapshot.end_message = QStringLiteral("RX device %1 went away").arg(HOSTILE);
    packet.context.emulator = emulator_info(1);
    // The options are held in an optional, which the line above has just filled.
    packet.context.emulator->options << HOSTILE;
    QTest::newRow("packet test") << packet_run_report_html(packet);

    SweepRunReport sweep = sweep_report();
    sweep.context.rx_port = HOSTILE;
    sweep.result.end_message = HOSTILE;
    QTest::newRow("sweep") << sweep_report_html(sweep);

    FileRunReport file = file_report();
    file.verdict.file_name = HOSTILE + QStringLiteral(".bin");
    // Makes the record read as a save that failed: no path, but an error to show.
    file.verdict.saved_path.clear();
    file.verdict.save_error = HOSTILE;
    file.verdict.reasons << HOSTILE;
    file.settings.save_dir = HOSTILE;
    QTest::newRow("file transfer") << file_run_report_html(file);
}

void TestRunReport::outside_text_is_escaped() {
    QFETCH(QString, html);
    // Looks for opening tags only. The words of the hostile text are meant to be in the document,
    // as text.
    QVERIFY(!html.contains(QStringLiteral("<script"), Qt::CaseInsensitive));
    QVERIFY(!html.contains(QStringLiteral("<img"), Qt::CaseInsensitive));
    // The text has to be there in escaped form; without this a report that dropped it would pass
    // the two checks above.
    QVERIFY(html.contains(html_escaped(HOSTILE)));
    const QString problem = xml_problem(html);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// Both kinds of quote are escaped as well, so the result can stand inside an attribute and not
// only between tags.
void TestRunReport::escaping_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("markup") << "<a href=\"x\">'&'</a>"
                            << "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;";
    QTest::newRow("plain") << "/dev/ttyUSB0"
                           << "/dev/ttyUSB0";
    // Tab, line feed and carriage return are the only control characters below a space that XML
    // 1.0 allows, so they must not be replaced like the others.
    QTest::newRow("white space stays") << "a\tb\nc\r"
                                       << "a\tb\nc\r";
    // The literal is split because a hex escape takes as many hex digits as follow: in one piece,
    // "\x01b" would be a single character.
    QTest::newRow("controls XML forbids") << QStringLiteral("a\x01"
                                                            "b\x1f")
                                          << "a\uFFFDb\uFFFD";
    // The satellite dish takes two UTF-16 units, neither of them a valid character alone. Escaping
    // that looks at single units has to leave such pairs as they are.
    QTest::newRow("beyond the basic plane") << QStringLiteral("✅ 📡 Grüße") << "✅ 📡 Grüße";
}

void TestRunReport::escaping() {
    QFETCH(QString, text);
    QFETCH(QString, escaped);
    QCOMPARE(html_escaped(text), escaped);
}

void TestRunReport::the_emulator_is_named_with_its_seed() {
    PacketRunReport report = packet_report(fate_letters(20, 0, 0));
    // Larger than a signed 32-bit integer holds, so a seed squeezed through an int on its way to
    // the page would show up as a different number.
    report.context.emulator = emulator_info(3673483734);
    const QString html = packet_run_report_html(report);
    const QList<QStringList> facts = table_rows(html, QStringLiteral("facts"));
    QVERIFY(facts.contains(QStringList({"Program", "lora-link-sim 0.2.0"})));
    QVERIFY(facts.contains(QStringList({"Seed", "3673483734"})));
    QVERIFY(facts.contains(QStringList({"Air", "SF8 BW500 kHz CR4/5 preamble 8"})));
    QVERIFY(facts.contains(QStringList({"Options", "--air-rate 9.6 --loss 0.1"})));
}

// ---- Sweep ----

void TestRunReport::a_sweep_report_shows_every_point_and_the_smallest_lossless_interval() {
    const SweepRunReport report = sweep_report();
    const QString html = sweep_report_html(report);

    // One row for each point, in the order they were run: row 0 is 4 bytes every 20 ms, row 5 is
    // 16 bytes every 80 ms.
    const QList<QStringList> points = table_rows(html, QStringLiteral("heat"));
    QCOMPARE(points.size(), 6);
    // 93 of 100: Wilson 86.25–96.57 %; 100 of 100: 1 - 0.05^(1/100) = 2.95 %.
    QCOMPARE(points[0], (QStringList{"4", "20", "100", "93", "0", "7", "93.0 %",
                                     "86.3–96.6 % at 95 %", "41.5", "77.3", "no", "went quiet"}));
    // With no loss at all the report gives an upper bound on the loss instead of a range: the 2.95
    // % worked out above, shown as 3.0 %.
    QCOMPARE(points[5], (QStringList{"16", "80", "100", "100", "0", "0", "100.0 %",
                                     "0 lost of 100: loss below 3.0 % at 95 %", "41.5", "77.3",
                                     "yes", "all accounted for"}));
    // Every row is tinted with its success rate.
    for (const auto& [rate, row] : {std::pair{93.0, 0}, std::pair{100.0, 1}, std::pair{61.0, 3}})
        QVERIFY2(html.contains(QStringLiteral("<tr style=\"background: %1\"><td class=\"n\">%2</td>"
                                              "<td class=\"n\">%3</td>")
                                   .arg(success_tint(rate))
                                   .arg(report.result.results[std::size_t(row)].point.size)
                                   .arg(report.result.results[std::size_t(row)].point.interval_ms)),
                 qPrintable(QString::number(row)));

    // One row a size. 4 bytes lost packets at 20 ms and none at 40 or 60, so 40 is named; 16 bytes
    // lost some at 40 and 60, so 80 is. The sixth cell, the model's figure, is checked on its own
    // below.
    const QList<QStringList> smallest = table_rows(html, QStringLiteral("smallest"));
    QCOMPARE(smallest.size(), 2);
    QCOMPARE(smallest[0].mid(0, 5), (QStringList{"4", "40 ms", "40 ms", "–", "100.0 %"}));
    QCOMPARE(smallest[1].mid(0, 5), (QStringList{"16", "80 ms", "80 ms", "–", "100.0 %"}));
    // With the air known, the model's figure stands beside the measured one. 9.6 kbit/s
    // is SF8 at 500 kHz, 0.512 ms a symbol: 16 bytes take 8 + 4.25 + 8 + ceil(140 / 32) x 5
    // = 45.25 symbols = 23.168 ms. Each packet a frame of its own, the 100th fits while at
    // most 31 wait (32 x 16 = 512 bytes), so 68 must have left: 99 x I - 0.26 (3 idle
    // characters at 115200 baud) >= 67 x 23.168 = 1552.26, I >= 15.68: 16 ms.
    QCOMPARE(smallest[1].value(5), QStringLiteral("16 ms"));

    const QStringList cells = shape_titles(html, HEAT_CHART, QStringLiteral("cell"));
    QCOMPARE(cells.size(), 6);
    const QStringList marked = shape_titles(html, HEAT_CHART, QStringLiteral("marked"));
    // Marked cells are the smallest lossless interval of each size, so there are two although
    // three points lost nothing: 4 bytes every 60 ms stays unmarked.
    QCOMPARE(marked.size(), 2);
    QVERIFY(marked[0].startsWith(QStringLiteral("4-byte packets every 40 ms:")));
    QVERIFY(marked[1].startsWith(QStringLiteral("16-byte packets every 80 ms:")));
    QVERIFY(html.contains(success_colour(61.0)));
}

void TestRunReport::the_success_scale_runs_from_red_to_green_data() {
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("dominant"); // the strongest channel
    QTest::newRow("every packet") << 100.0 << "green";
    QTest::newRow("one in a hundred lost") << 99.0 << "green";
    QTest::newRow("one in ten lost") << 90.0 << "red";
    QTest::newRow("half lost") << 50.0 << "red";
    QTest::newRow("nothing") << 0.0 << "red";
}

// Reads the channels back from "#rrggbb" and checks the direction of the scale rather than exact
// colours, which leaves the palette free to change.
void TestRunReport::the_success_scale_runs_from_red_to_green() {
    QFETCH(double, rate);
    QFETCH(QString, dominant);
    const QString colour = success_colour(rate);
    QCOMPARE(colour.size(), 7);
    const int red = colour.mid(1, 2).toInt(nullptr, 16);
    const int green = colour.mid(3, 2).toInt(nullptr, 16);
    // Equal channels would count as green.
    QCOMPARE(red > green ? QStringLiteral("red") : QStringLiteral("green"), dominant);
    // Lossless stands apart from nearly so, and each step down is redder.
    QVERIFY(success_colour(100.0) != success_colour(99.9));
    // Skipped at 0, since five points less would be no success rate. The difference of green and
    // red may stay the same from one step to the next but must not grow as the rate falls.
    if (rate > 0.0) {
        const QString worse = success_colour(rate - 5.0);
        QVERIFY(worse.mid(3, 2).toInt(nullptr, 16) - worse.mid(1, 2).toInt(nullptr, 16) <=
                green - red);
    }
}

// ---- File transfer ----

void TestRunReport::a_file_report_shows_the_verdict_and_figures() {
    const FileRunReport report = file_report();
    const QString html = file_run_report_html(report);

    // The verdict as the window words it, without the window's pointer to its Debug Log tab.
    QVERIFY(html.contains(html_escaped(verdict_summary(report.verdict))));
    QVERIFY(!html.contains(QStringLiteral("Debug Log tab")));
    const QList<QStringList> facts = table_rows(html, QStringLiteral("facts"));
    QVERIFY(facts.contains(QStringList({"File", "firmware.bin"})));
    QVERIFY(facts.contains(QStringList({"Size", "1000 bytes"})));
    // Each chunk goes out with 8 bytes of framing; the framed size is what the time on air is
    // worked out from.
    QVERIFY(facts.contains(QStringList({"Chunk size", "32 bytes (40 bytes framed)"})));
    QVERIFY(facts.contains(QStringList({"Interval", "80 ms"})));
    QVERIFY(facts.contains(QStringList({"MD5 announced", report.verdict.expected_md5})));
    QVERIFY(facts.contains(QStringList({"MD5 received", report.verdict.actual_md5})));
    QVERIFY(facts.contains(QStringList({"Digests", "differ"})));
    QVERIFY(facts.contains(QStringList({"Saved as", report.verdict.saved_path})));
    QVERIFY(facts.contains(QStringList({"Duration", "3.46 s (first packet sent to verdict)"})));
    // The six figures of the tally, then the lost packets and the chunks that arrived.
    QVERIFY(table_rows(html, QStringLiteral("grid"))
                .contains(QStringList({"904", "1000", "34", "31", "0", "3", "3", "29"})));
    // Searched for as they are, without escaping, which works only while the reasons in
    // file_report() hold no characters that html_escaped() would change.
    for (const QString& reason : report.verdict.reasons)
        QVERIFY(html.contains(QStringLiteral("<li>%1</li>").arg(reason)));

    // Goodput: 904 bytes in 3.456 s = 261.57 B/s. At 2.4 kbit/s (SF11, 500 kHz, 4.096 ms
    // a symbol) a 40-byte packet takes 8 + 4.25 + 8 + ceil(320 / 44) x 5 = 60.25 symbols
    // = 246.784 ms: 40 / 0.246784 = 162.09 B/s of packets, 32 / 40 of it file bytes =
    // 129.67 B/s; 261.57 / 129.67 = 202 %.
    QVERIFY2(html.contains(QStringLiteral(
                 "Goodput: 262 B/s of 130 B/s the air carries in packets of this size (202 %)")),
             qPrintable(html));

    const QStringList columns = shape_titles(html, FATE_CHART, QStringLiteral("column"));
    QCOMPARE(columns.size(), 34);
    // The second of the three lost packets, 11 to 13. The title shows that META counts as packet
    // 0.
    QCOMPARE(columns[12], QStringLiteral("Packet 12: 0 OK, 0 damaged, 1 lost"));
    QCOMPARE(fate_totals(columns).lost, 3);
}

void TestRunReport::a_file_report_shows_the_signal_when_the_byte_was_read_data() {
    QTest::addColumn<bool>("read");
    // A byte stands for the level below zero: 156 gives -(256 - 156) = -100 dBm, 160 gives -96 and
    // 166 gives -90.
    QTest::addColumn<QList<int>>("bytes"); // the frames' RSSI bytes, -(256 - byte) dBm
    QTest::newRow("not read") << false << QList<int>{};
    QTest::newRow("read, no frame") << true << QList<int>{};
    QTest::newRow("four frames") << true << QList<int>{156, 160, 166, 160};
}

// Frames at -100, -96, -90 and -96 dBm: median -96 (the two middle ones). At
// 2.4 kbit/s (SF11, 500 kHz) the receiver senses down to -174 + 10 log10(500000)
// + 6 - 17.5 = -174 + 56.99 - 11.5 = -128.51 dBm: a margin of -96 + 128.51 = 32.51 dB.
// In 2 dB bins from -100: 1 at -100, none at -98, 2 at -96, none at -94 and -92, 1 at -90.
void TestRunReport::a_file_report_shows_the_signal_when_the_byte_was_read() {
    QFETCH(bool, read);
    QFETCH(QList<int>, bytes);
    FileRunReport report = file_report();
    if (read) {
        report.settings.rssi_byte = RssiByteSettings{RssiByteEncoding{}};
        // The record is set even when no frame follows. That keeps "the byte was read but nothing
        // arrived" apart from "the byte was not read", where the report has no Signal section at
        // all.
        report.rssi = RssiRecord();
        for (int byte : bytes)
            report.rssi->add(std::uint8_t(byte));
    }
    const QString html = file_run_report_html(report);
    QVERIFY(xml_problem(html).isEmpty());
    QCOMPARE(html.contains(QStringLiteral("<h2>Signal</h2>")), read);
    QCOMPARE(html.contains(QStringLiteral("no frame arrived to carry one")),
             read && bytes.isEmpty());
    // Without a frame there is no level, margin or histogram to look for.
    if (bytes.isEmpty())
        return;
    const QList<QStringList> rows = table_rows(html, QStringLiteral("grid"));
    QVERIFY(rows.contains(
        QStringList({"-100 dBm", "-96 dBm", "-90 dBm", "-128.5 dBm", "32.5 dB at SF11/500 kHz"})));
    QVERIFY(html.contains(QStringLiteral("each of 4 frame(s)")));
    // The bins between the weakest and the strongest frame are listed even when empty, so gaps in
    // the signal can be seen.
    for (const QStringList& bin : QList<QStringList>{
             {"-100", "1"}, {"-98", "0"}, {"-96", "2"}, {"-94", "0"}, {"-92", "0"}, {"-90", "1"}})
        QVERIFY2(rows.contains(bin), qPrintable(bin.join(' ')));
}

// ---- Over the emulator ----

void TestRunReport::a_report_of_a_packet_run_over_the_emulator() {
    constexpr std::uint64_t SEED = 90210;
    // The seed is fixed so that the emulator's choices don't change from run to run. At a loss of
    // 0.15, about 9 of the 60 packets should go missing, enough for the check below that some were
    // lost and some got through.
    EmulatorThread emulator(fast_lora_config(0.15, SEED));
    auto tx = std::make_shared<SerialPair>(emulator.port_path(Side::a), BAUD);
    auto rx = std::make_shared<SerialPair>(emulator.port_path(Side::b), BAUD, QStringLiteral("RX"));
    tx->open();
    rx->open();
    // The run starts only once the emulator has seen both ends open; a packet sent before that
    // couldn't be counted on to have a receiver.
    QVERIFY(emulator.wait_for_port_open(Side::a) && emulator.wait_for_port_open(Side::b));

    PacketRunReport report;
    report.settings.size = 16;
    report.settings.count = 60;
    report.settings.interval_ms = 25;
    report.context.air = *AirSettings::from_preset(QStringLiteral("19.2"));
    report.context.tx_port = emulator.port_path(Side::a);
    report.context.rx_port = emulator.port_path(Side::b);
    report.context.started = QDateTime::currentDateTime();
    // Read while the emulator is running, because it takes its info file away when it ends.
    report.context.emulator = emulated_link_info(report.context.tx_port);
    // Declared after the emulator and the ports, so it is destroyed before them.
    PacketTestRun run({tx, rx}, report.settings, nullptr, {});
    run.start();
    // Everything below is copied out of the run only after it has finished; taken earlier, the
    // snapshot, timeline, histogram and loss runs could each stand at a different packet.
    QVERIFY(run.wait_finished(std::chrono::milliseconds(RUN_TIMEOUT_MS)));
    report.snapshot = run.snapshot();
    report.timeline = run.timeline();
    report.histogram = run.latency_histogram();
    report.loss_runs = run.loss_runs();
    const QString html = packet_run_report_html(report);

    // Checked before the seed and air are read through it: a failed QVERIFY leaves the test.
    QVERIFY(report.context.emulator);
    QCOMPARE(report.context.emulator->seed, SEED);
    QCOMPARE(report.context.emulator->air, QStringLiteral("SF7 BW500 kHz CR4/5 preamble 8"));
    QVERIFY(table_rows(html, QStringLiteral("facts"))
                .contains(QStringList({"Seed", QString::number(SEED)})));

    const LedgerCounts& counts = report.snapshot.counts;
    QCOMPARE(counts.sent, 60);
    QVERIFY2(counts.lost > 0 && counts.received_ok > 0, "this link should lose some packets");
    QVERIFY(html.contains(summary_line(report.snapshot.summary())));
    const QStringList columns = shape_titles(html, FATE_CHART, QStringLiteral("column"));
    // 60 packets are few enough for a column each, so the chart can be held against the run's own
    // counts packet by packet.
    QCOMPARE(columns.size(), 60);
    const FateTotals totals = fate_totals(columns);
    QCOMPARE(totals.ok, counts.received_ok);
    QCOMPARE(totals.damaged, counts.damaged);
    QCOMPARE(totals.lost, counts.lost);
    QCOMPARE(shape_titles(html, LATENCY_CHART, QStringLiteral("column")).size(),
             qsizetype(counts.received_ok));
    QVERIFY(xml_problem(html).isEmpty());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("packet-test.html"));
    save_report(path, html);
    QCOMPARE(read_text(path), html);
    tx->close();
    rx->close();
}

void TestRunReport::a_report_of_a_file_transfer_over_the_emulator() {
    EmulatorThread emulator(fast_lora_config(0.0, 1));
    QByteArray contents;
    // Steps of 7 pass through all 256 byte values before repeating, so the 500 bytes include zeros
    // and whatever values the framing itself uses.
    for (int index = 0; index < 500; ++index)
        contents += char(index * 7);
    const QString file_path = emulator.dir().filePath(QStringLiteral("payload.bin"));
    {
        // In a scope of its own, so the file is closed and its contents written out before the
        // transfer reads it.
        QFile file(file_path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size());
    }
    auto tx = std::make_shared<SerialPair>(emulator.port_path(Side::a), BAUD);
    auto rx = std::make_shared<SerialPair>(emulator.port_path(Side::b), BAUD, QStringLiteral("RX"));
    tx->open();
    rx->open();
    QVERIFY(emulator.wait_for_port_open(Side::a) && emulator.wait_for_port_open(Side::b));

    FileRunReport report;
    report.settings.file_path = file_path;
    // A folder apart from the source, so the received copy, which has the same name, can't
    // overwrite the file being sent.
    report.settings.save_dir = emulator.dir().filePath(QStringLiteral("received"));
    report.settings.chunk_size = 32;
    report.settings.interval = 30ms;
    report.context.air = *AirSettings::from_preset(QStringLiteral("19.2"));
    report.context.tx_port = emulator.port_path(Side::a);
    report.context.rx_port = emulator.port_path(Side::b);
    // Looked up from the RX port this time; the packet run used the TX one. Either end of the link
    // leads to the emulator's details.
    report.context.emulator = emulated_link_info(report.context.rx_port);
    const auto start = std::chrono::steady_clock::now();
    {
        FileTransferRun run(tx, rx, report.settings);
        run.start();
        QVERIFY(run.wait(std::chrono::milliseconds(RUN_TIMEOUT_MS)));
        // The verdict is optional, so it is checked before being copied. The copy has to be made
        // here, while the run still exists.
        QVERIFY(run.verdict());
        report.verdict = *run.verdict();
    }
    report.duration = std::chrono::steady_clock::now() - start;
    const QString html = file_run_report_html(report);

    QVERIFY(report.verdict.ok);
    // The verdict as the window words it, without the window's pointer to its Debug Log tab.
    QVERIFY(html.contains(html_escaped(verdict_summary(report.verdict))));
    QVERIFY(!html.contains(QStringLiteral("Debug Log tab")));
    QVERIFY(html.contains(report.verdict.actual_md5));
    const QList<QStringList> facts = table_rows(html, QStringLiteral("facts"));
    QVERIFY(facts.contains(QStringList({"Digests", "match"})));
    QVERIFY(facts.contains(QStringList({"Size", "500 bytes"})));
    QVERIFY(facts.contains(QStringList({"Saved as", report.verdict.saved_path})));
    QVERIFY(facts.contains(QStringList({"Seed", "1"})));
    // META, 16 DATA packets, END.
    const QStringList columns = shape_titles(html, FATE_CHART, QStringLiteral("column"));
    // 500 bytes in chunks of 32 need 16 packets, the last with 20 bytes, plus one each for META
    // and END.
    QCOMPARE(columns.size(), 18);
    QCOMPARE(fate_totals(columns).ok, 18);
    QVERIFY(xml_problem(html).isEmpty());
    tx->close();
    rx->close();
}

// ---- Saving ----

void TestRunReport::save_report_writes_and_replaces_the_file() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.html"));
    const QString first = packet_run_report_html(packet_report(fate_letters(5, 0, 0)));
    // Much shorter than the first report, so anything left of the old file would show at the end,
    // and with characters that take more than one byte.
    const QString second = QStringLiteral("<p>Grüße ✅</p>");
    save_report(path, first);
    QCOMPARE(read_text(path), first);
    save_report(path, second);
    QCOMPARE(read_text(path), second);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compared as raw bytes, since read_text() decodes them and could hide a difference in how
    // they were written.
    QCOMPARE(file.readAll(), second.toUtf8());
}

void TestRunReport::a_failed_save_says_where_and_why_data() {
    QTest::addColumn<QString>("where"); // relative to a fresh folder
    QTest::newRow("a folder that doesn't exist") << "missing/report.html";
    QTest::newRow("a folder in the way") << "folder";
}

// Both rows get the same folder; only the path decides what is in the way, a missing parent or a
// directory where the file should go.
void TestRunReport::a_failed_save_says_where_and_why() {
    QFETCH(QString, where);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    const QString path = dir.filePath(where);
    try {
        save_report(path, QStringLiteral("<p>report</p>"));
        QFAIL("the save should have failed");
    } catch (const std::runtime_error& error) {
        const QString message = QString::fromStdString(error.what());
        const QString prefix = QStringLiteral("Can't write the report to %1: ").arg(path);
        QVERIFY2(message.startsWith(prefix), qPrintable(message));
        // More than three characters past the prefix, so that a message ending in an empty reason
        // fails. The reason's wording is the system's own and isn't compared.
        QVERIFY2(message.size() > prefix.size() + 3, qPrintable(message)); // the system's reason
    }
}

// ---- The emulator's info file ----

void TestRunReport::the_emulator_describes_each_link_while_it_runs() {
    QTemporaryDir dir;
    const QString port_a = dir.filePath(QStringLiteral("link-a"));
    const QString port_b = dir.filePath(QStringLiteral("link-b"));
    // Parsed by the emulator and also compared with the options in its info file, which must give
    // the command line whole and in order, the ports and "--quiet" included.
    const std::vector<std::string> arguments = {"--port-a",   port_a.toStdString(),
                                                "--port-b",   port_b.toStdString(),
                                                "--air-rate", "9.6",
                                                "--loss",     "0.1",
                                                "--seed",     "4242",
                                                "--quiet"};
    QStringList options;
    for (const std::string& argument : arguments)
        options << QString::fromStdString(argument);
    {
        // Lives to the end of this block only. The info files have to be there while it does and
        // be gone right after, which is what the two checks behind the block rely on.
        const lora_sim::LinkEmulator emulator(lora_sim::parse_command_line(arguments).settings);
        // Each end has an info file of its own with the same details, so a program that knows just
        // one port can find them.
        for (const QString& port : {port_a, port_b}) {
            const std::optional<EmulatedLinkInfo> info = emulated_link_info(port);
            QVERIFY(info);
            QCOMPARE(info->program, QStringLiteral("lora-link-sim"));
            QCOMPARE(info->version, QString::fromUtf8(BENCH_VERSION));
            QCOMPARE(info->seed, std::uint64_t{4242});
            QCOMPARE(info->air, QStringLiteral("SF8 BW500 kHz CR4/5 preamble 8"));
            QCOMPARE(info->options, options);
        }
    }
    QVERIFY(!QFile::exists(emulated_link_info_path(port_a)));
    QVERIFY(!QFile::exists(emulated_link_info_path(port_b)));

    const QString ideal = dir.filePath(QStringLiteral("ideal-a"));
    const lora_sim::LinkEmulator emulator(
        lora_sim::parse_command_line({"--profile", "ideal", "--port-a", ideal.toStdString(),
                                      "--port-b", dir.filePath("ideal-b").toStdString()})
            .settings);
    // A missing info file falls back to an empty record, whose air isn't "instant", so the
    // comparison fails instead of reading an empty optional.
    QCOMPARE(emulated_link_info(ideal).value_or(EmulatedLinkInfo{}).air, QStringLiteral("instant"));
}

void TestRunReport::the_emulator_leaves_an_info_file_it_no_longer_owns() {
    QTemporaryDir dir;
    const QString port_a = dir.filePath(QStringLiteral("link-a"));
    const QString info_a = emulated_link_info_path(port_a);
    // Valid contents, but with another seed, so the file can be told from the one this emulator
    // writes.
    const QByteArray other = emulated_link_info_json(emulator_info(99), 1);
    {
        const lora_sim::LinkEmulator emulator(
            lora_sim::parse_command_line({"--port-a", port_a.toStdString(), "--port-b",
                                          dir.filePath("link-b").toStdString(), "--quiet"})
                .settings);
        QVERIFY(QFile::exists(info_a));
        // Another emulator started on the same link meanwhile.
        QFile file(info_a);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(other), other.size());
    }
    QFile file(info_a);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), other);
    // The other end's file wasn't touched, so the emulator still owns it and removes it. Leaving
    // one file alone must not stop it from clearing up the other.
    QVERIFY(!QFile::exists(emulated_link_info_path(dir.filePath(QStringLiteral("link-b")))));
}

void TestRunReport::only_an_emulators_info_file_counts_data() {
    // Three things are needed for a file to count: the port exists, the contents name this
    // emulator, and there is a seed. Each failing row lacks at least one of them.
    QTest::addColumn<QByteArray>("contents"); // of "<port>.json"; empty: no such file
    QTest::addColumn<bool>("port_exists");
    QTest::addColumn<bool>("counts");
    const QByteArray ours = emulated_link_info_json(emulator_info(5), 1);
    QTest::newRow("the emulator's") << ours << true << true;
    QTest::newRow("a real device") << QByteArray() << true << false;
    QTest::newRow("a link that is gone") << ours << false << false;
    QTest::newRow("another program's")
        << QByteArray(R"({"program": "other", "seed": 5})") << true << false;
    QTest::newRow("not JSON") << QByteArray("seed=5") << true << false;
    QTest::newRow("no seed") << QByteArray(R"({"program": "lora-link-sim"})") << true << false;
}

void TestRunReport::only_an_emulators_info_file_counts() {
    QFETCH(QByteArray, contents);
    QFETCH(bool, port_exists);
    QFETCH(bool, counts);
    QTemporaryDir dir;
    const QString port = dir.filePath(QStringLiteral("ttyX"));
    if (port_exists) {
        // An ordinary empty file plays the port, as only its presence matters here. It is closed
        // at the end of the block.
        QFile file(port);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Written in a block of its own as well, so the contents are on disk before the lookup reads
    // them.
    if (!contents.isEmpty()) {
        QFile file(emulated_link_info_path(port));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    const std::optional<EmulatedLinkInfo> info = emulated_link_info(port);
    QCOMPARE(info.has_value(), counts);
    // The optional may be read only in the rows that count; in the others it is empty.
    if (counts) {
        QCOMPARE(info->seed, std::uint64_t{5});
        QCOMPARE(info->options, emulator_info(5).options);
    }
    // Names that aren't paths never have a file beside them.
    QVERIFY(!emulated_link_info(QStringLiteral("COM3")));
    QVERIFY(!emulated_link_info(QString()));
}

void TestRunReport::a_seed_of_any_size_survives_the_file() {
    QTemporaryDir dir;
    const QString port = dir.filePath(QStringLiteral("ttyX"));
    // The temporary QFile is destroyed at the end of the statement and leaves an empty file
    // behind, so the port exists for each seed in the loop.
    QFile(port).open(QIODevice::WriteOnly);
    // Values that a JSON number read as a double would spoil: 2^53 + 1 = 9007199254740993 is the
    // first whole number a double can't hold, and the last one is beyond a signed 64-bit integer
    // too. The shift binds tighter than the |, so the second seed is indeed 2^53 + 1.
    for (const std::uint64_t seed :
         {std::uint64_t{0}, std::uint64_t{1} << 53 | 1, std::uint64_t(INT64_MAX),
          std::numeric_limits<std::uint64_t>::max()}) {
        QFile file(emulated_link_info_path(port));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(emulated_link_info_json(emulator_info(seed), 1));
        // Closed by hand, because the lookup on the next line runs while the object is still in
        // scope and its buffer might not be written out yet.
        file.close();
        QCOMPARE(emulated_link_info(port).value_or(EmulatedLinkInfo{}).seed, seed);
    }
}

// Makes a main() with a QCoreApplication, so the test needs no display. The .moc file is included
// after it because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestRunReport)
#include "test_run_report.moc"
