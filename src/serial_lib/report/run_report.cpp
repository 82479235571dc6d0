/*
 * Turns the results of a packet test, a sweep or a file transfer into one HTML page with its style
 * sheet inside, and writes such a page to disk. Three public functions, one for each kind of run,
 * first work out the figures that several sections share, then append section after section to one
 * string and hand it to document(), which adds the head, title and footer. Small helpers build the
 * markup: those that take plain text escape it, while those that take a body or html expect
 * finished markup, so the two must not be mixed up. A section with nothing to tell may return an
 * empty string and so drop out of the page. Nothing is kept between calls: each report depends on
 * its argument, and a file report also on the size of the file on disk.
 */
#include "run_report.h"

#include "rfc2217_codec.h"
#include "whole_file.h"

#include "file_packet.h"
#include "link_advice.h"
#include "run_findings.h"
#include "run_summary.h"
#include "statistics.h"
#include "svg_chart.h"
#include "version.h"

#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// Print-friendly, no fonts to fetch: the reader's own sans-serif and monospace.
const QString STYLE = QStringLiteral(R"(
body { font-family: system-ui, "Segoe UI", Roboto, "Noto Sans", "DejaVu Sans", Arial, sans-serif;
  color: #222; background: #fff; max-width: 760px; margin: 24px auto; padding: 0 16px;
  line-height: 1.45; -webkit-print-color-adjust: exact; print-color-adjust: exact; }
h1 { font-size: 1.6em; margin: 0 0 4px; }
h2 { font-size: 1.15em; margin: 26px 0 8px; padding-bottom: 2px; border-bottom: 1px solid #ccc; }
h3 { font-size: 1em; margin: 14px 0 4px; }
p { margin: 6px 0; }
.subtitle { color: #555; margin: 0; }
table { border-collapse: collapse; margin: 6px 0 10px; font-size: 0.92em; }
th, td { border: 1px solid #ccc; padding: 3px 8px; text-align: left; vertical-align: top; }
thead th { background: #f0f0f0; }
table.facts th { background: #f6f6f6; font-weight: 600; white-space: nowrap; }
.n { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
.status { margin: 14px 0; padding: 8px 12px; border-left: 6px solid; border-radius: 4px; }
.status.good { background: #e6f4ea; border-color: #2e9e4f; }
.status.bad { background: #fdecea; border-color: #d64541; }
.summary, code { font-family: ui-monospace, "DejaVu Sans Mono", Menlo, Consolas, monospace;
  font-size: 0.9em; overflow-wrap: anywhere; }
.summary { white-space: pre-wrap; }
.note { color: #555; font-size: 0.92em; }
.key { display: inline-block; width: 0.8em; height: 0.8em; margin: 0 4px 0 14px;
  vertical-align: -1px; }
.key.ok { background: #2e9e4f; }
.key.damaged { background: #e8912d; }
.key.lost { background: #d64541; }
.key.band { background: #a9cbe8; }
.key.mean { background: #1f5f99; height: 0.25em; vertical-align: 0.2em; }
svg.chart, svg.legend { display: block; width: 100%; max-width: 720px; height: auto;
  margin: 6px 0; font-size: 11px; font-family: inherit; }
svg text { fill: #333; }
footer { margin-top: 32px; padding-top: 6px; border-top: 1px solid #ccc; color: #777;
  font-size: 0.85em; }
@page { margin: 15mm; }
@media print {
  body { margin: 0; max-width: none; }
  h2, h3 { break-after: avoid; page-break-after: avoid; }
  svg.chart, table.facts, .status { break-inside: avoid; page-break-inside: avoid; }
}
)");

// ---- Markup ----

QString esc(const QString& text) {
    return html_escaped(text);
}

// Escapes `text` but not `tag` or `css_class`, which have to be fixed words from this code.
// Because of the escaping it can't wrap other markup: paragraphs with colour keys in them are put
// together by hand for that reason. element("p", "Done", "note") gives <p class="note">Done</p>
// and a line feed.
QString element(const QString& tag, const QString& text, const QString& css_class = {}) {
    const QString class_attribute =
        css_class.isEmpty() ? QString() : QStringLiteral(" class=\"%1\"").arg(css_class);
    // One arg() call with three values fills the markers in a single pass, so a text that itself
    // holds "%1" comes out as it is. Chained calls would search the text already inserted for
    // further markers.
    return QStringLiteral("<%1%2>%3</%1>\n").arg(tag, class_attribute, esc(text));
}

// Plain text only, like element(): a tag in `text` would show up as characters on the page.
QString paragraph(const QString& text, const QString& css_class = {}) {
    return element(QStringLiteral("p"), text, css_class);
}

// One paragraph per line of `text`.
QString paragraphs(const QString& text, const QString& css_class = {}) {
    // Empty lines are skipped, so a blank line between two advice lines leaves no empty paragraph,
    // and an empty text gives no markup at all.
    QString html;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        html += paragraph(line, css_class);
    return html;
}

// The heading is plain text and is escaped by element(); `body` goes in as it is and must already
// be markup.
QString section(const QString& heading, const QString& body) {
    return QStringLiteral("<section>\n%1%2</section>\n")
        .arg(element(QStringLiteral("h2"), heading), body);
}

// `html` is finished markup, usually paragraphs. `good` picks the green or the red style of
// STYLE's .status rules.
QString status_box(const QString& html, bool good) {
    return QStringLiteral("<div class=\"status %1\">\n%2</div>\n")
        .arg(good ? QStringLiteral("good") : QStringLiteral("bad"), html);
}

using Facts = std::vector<std::pair<QString, QString>>;

// Label and value pairs, one row each.
QString facts_table(const Facts& facts) {
    // Labels and values are both escaped, so a port name or a path may hold any character, but a
    // value can't carry markup such as a link.
    QString html = QStringLiteral("<table class=\"facts\"><tbody>\n");
    for (const auto& [label, value] : facts)
        html += QStringLiteral("<tr><th>%1</th><td>%2</td></tr>\n").arg(esc(label), esc(value));
    return html + QStringLiteral("</tbody></table>\n");
}

// How one column of grid_table() looks. `numeric` puts class "n" on the heading as well as on the
// cells below it, which aligns them right with digits of equal width.
struct Column {
    QString heading;
    bool numeric = false;
};

// Cells belong to columns by position alone, so a caller that adds a column under some condition
// must add the cell under the same condition and in the same place.
struct Row {
    QStringList cells;
    // Goes into a style attribute without escaping, so it must be a colour made by the code, not
    // text from a run.
    QString background; // "#rrggbb", or empty
};

// The attribute starts with its own space, so that it can follow the tag name directly and leave
// "<td>" unchanged when it is empty.
QString cell_class(const Column& column) {
    return column.numeric ? QStringLiteral(" class=\"n\"") : QString();
}

// Builds the heading row from `columns` and a body row from each Row. Headings and cells are
// escaped here, so callers pass plain text. No rows give a table with just its headings.
QString grid_table(const std::vector<Column>& columns, const std::vector<Row>& rows,
                   const QString& css_class = QStringLiteral("grid")) {
    QString html = QStringLiteral("<table class=\"%1\">\n<thead><tr>").arg(css_class);
    for (const Column& column : columns)
        html += QStringLiteral("<th%1>%2</th>").arg(cell_class(column), esc(column.heading));
    html += QStringLiteral("</tr></thead>\n<tbody>\n");
    for (const Row& row : rows) {
        html += row.background.isEmpty()
                    ? QStringLiteral("<tr>")
                    : QStringLiteral("<tr style=\"background: %1\">").arg(row.background);
        for (qsizetype index = 0; index < row.cells.size(); ++index) {
            // A row may have more cells than there are headings: the surplus cells get a default
            // Column, so they are left-aligned, and `columns` isn't read past its end. A row with
            // fewer cells simply ends early.
            const Column column =
                std::size_t(index) < columns.size() ? columns[std::size_t(index)] : Column{};
            html += QStringLiteral("<td%1>%2</td>").arg(cell_class(column), esc(row.cells[index]));
        }
        html += QStringLiteral("</tr>\n");
    }
    return html + QStringLiteral("</tbody></table>\n");
}

// Returns inline markup, a small coloured square and its escaped label, for a caller to place
// inside a paragraph. `css_class` has to be one of the .key rules in STYLE, or the square has no
// colour.
QString colour_key(const QString& css_class, const QString& label) {
    return QStringLiteral("<span class=\"key %1\"></span>%2").arg(css_class, esc(label));
}

// ---- Words and numbers ----

QString bench_name() {
    return QStringLiteral("%1 %2").arg(QString::fromUtf8(BENCH_NAME),
                                       QString::fromUtf8(BENCH_VERSION));
}

// "2024-05-01 14:03:22 UTC+02:00": the local time the run started, with its offset.
QString when(const QDateTime& time) {
    // A run that never got a start time has an invalid QDateTime, which would otherwise format as
    // an empty string.
    if (!time.isValid())
        return QStringLiteral("unknown");
    // The sign is written apart from the digits, because integer division loses it for offsets
    // under an hour: -30 / 60 is 0. An offset of -210 minutes gives "-", then 210 / 60 = 3 and 210
    // % 60 = 30, so "UTC-03:30".
    const int offset_minutes = time.offsetFromUtc() / 60;
    // The first arg() takes the date and the sign together; the hours and minutes need calls of
    // their own for the width of 2 and the zero fill, and each takes the lowest marker still left,
    // so their order matters.
    return QStringLiteral("%1 UTC%2%3:%4")
        .arg(time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
             offset_minutes < 0 ? QStringLiteral("-") : QStringLiteral("+"))
        .arg(std::abs(offset_minutes) / 60, 2, 10, QLatin1Char('0'))
        .arg(std::abs(offset_minutes) % 60, 2, 10, QLatin1Char('0'));
}

// The unit is appended as given and doesn't change with the count.
QString count_of(std::int64_t count, const QString& unit) {
    return QStringLiteral("%1 %2").arg(count).arg(unit);
}

QString ms_text(double milliseconds) {
    return format_ms(milliseconds) + QStringLiteral(" ms");
}

// Takes a percentage, not a fraction. Rounding to one decimal can hide a loss: 2499 of 2500
// packets are 99.96, shown as "100.0 %". That is why verdicts in this file compare packet counts
// and not the rate.
QString rate_text(double percent) {
    return QString::number(percent, 'f', 1) + QStringLiteral(" %");
}

QString seconds_text(std::chrono::nanoseconds duration) {
    const double seconds = std::chrono::duration<double>(duration).count();
    // Short durations keep a second decimal: 3.456 s reads "3.46 s", while 34.56 s reads "34.6 s".
    return QString::number(seconds, 'f', seconds < 10.0 ? 2 : 1) + QStringLiteral(" s");
}

// ---- What every report has ----

QString document(const QString& title, const QDateTime& started, const QString& body) {
    // Formatted once, since the title and the subtitle both show it.
    const QString date = when(started);
    // All seven values go in with one arg() call, so percent signs and digits in the style sheet
    // or the body can't be taken for markers. STYLE, the header lines and `body` are markup
    // already; the program name, title and date are escaped here, except in the subtitle and
    // heading, where element() does it.
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
                          "<meta name=\"generator\" content=\"%1\"/>\n"
                          "<title>%2 – %3</title>\n<style>%4</style>\n</head>\n<body>\n"
                          "<header>\n%5%6</header>\n%7"
                          "<footer>Made by %1.</footer>\n</body>\n</html>\n")
        .arg(esc(bench_name()), esc(title), esc(date), STYLE, element(QStringLiteral("h1"), title),
             paragraph(QStringLiteral("Run started %1  ·  %2").arg(date, bench_name()),
                       QStringLiteral("subtitle")),
             body);
}

// A remote port's send ends when the network has the bytes, not when the far UART
// has sent them: its latencies are not those of a module on this PC.
QString remote_port_note(const RunContext& context) {
    // One remote end is enough, since each latency spans both ports. With two local ports the
    // result is empty, and adding it to the table's markup changes nothing.
    if (!is_remote_port_name(context.tx_port) && !is_remote_port_name(context.rx_port))
        return {};
    return paragraph(QStringLiteral("A remote port (rfc2217://) reaches its module over the "
                                    "network: the latencies include the network's delay and the "
                                    "server's buffering."),
                     QStringLiteral("note"));
}

// TX and RX are listed separately because each has its own port and baud rate. The empty braces
// after each row's cells are its background: none.
QString devices_section(const RunContext& context) {
    return section(
        QStringLiteral("Devices"),
        grid_table(
            {{QStringLiteral("Role")},
             {QStringLiteral("Port")},
             {QStringLiteral("Baud rate"), true}},
            {{{role_name(DeviceRole::tx), context.tx_port, QString::number(context.tx_baud)}, {}},
             {{role_name(DeviceRole::rx), context.rx_port, QString::number(context.rx_baud)},
              {}}}) +
            remote_port_note(context));
}

// The description is shown whether or not the settings are known; the region line comes only for a
// region with a limit, and the note explains why predictions are absent elsewhere in the report
// when the settings are unknown.
QString air_section(const AirSettings& air) {
    QString body = paragraph(air.describe());
    if (air.region.limited())
        body += paragraph(
            QStringLiteral("Region: %1, after %2.").arg(air.region.description, air.region.source));
    if (!air.known())
        body += paragraph(QStringLiteral("Without the modules' air settings the bench can't "
                                         "predict the time on air, the smallest safe interval or "
                                         "whether the buffer overflowed."),
                          QStringLiteral("note"));
    return section(QStringLiteral("Air settings"), body);
}

QString emulator_section(const std::optional<EmulatedLinkInfo>& emulator) {
    // A run over real modules has no emulator record, so the whole section is left out and no
    // reader can take the link for an emulated one.
    if (!emulator)
        return {};
    // The options are joined by spaces into one line. An empty list is spelled out, because a
    // blank cell could be read as options that weren't recorded.
    const QString options = emulator->options.isEmpty() ? QStringLiteral("(none: the defaults)")
                                                        : emulator->options.join(QLatin1Char(' '));
    return section(
        QStringLiteral("Emulated link"),
        paragraph(QStringLiteral("The link was %1, not a pair of radio modules. The "
                                 "same seed and options give the same losses again.")
                      .arg(emulator->program)) +
            facts_table({{QStringLiteral("Program"),
                          QStringLiteral("%1 %2").arg(emulator->program, emulator->version)},
                         {QStringLiteral("Seed"), QString::number(emulator->seed)},
                         {QStringLiteral("Air"), emulator->air},
                         {QStringLiteral("Options"), options}}));
}

// ---- Packet test ----

QString end_text(const PacketTestSnapshot& snapshot) {
    // The phase is tested first because a report can be made while a run still goes on, when there
    // is no end to describe yet.
    if (snapshot.phase != PacketTestPhase::finished)
        return QStringLiteral("The run had not finished when this report was made.");
    return describe_end(snapshot);
}

// A few words for a table cell.
QString end_word(const PacketTestSnapshot& snapshot) {
    if (snapshot.phase != PacketTestPhase::finished)
        return QStringLiteral("unfinished");
    // A finished run without a recorded end is read as completed. The switch has no default, so a
    // compiler can warn when an end is added to the enum; until it gets a case here it would read
    // as "device lost", the text after the switch.
    switch (snapshot.end.value_or(PacketTestEnd::completed)) {
    case PacketTestEnd::completed:
        return QStringLiteral("all accounted for");
    case PacketTestEnd::settled:
        return QStringLiteral("went quiet");
    case PacketTestEnd::time_limit:
        return QStringLiteral("time limit");
    case PacketTestEnd::stopped:
        return QStringLiteral("stopped");
    case PacketTestEnd::send_failed:
        return QStringLiteral("send failed");
    case PacketTestEnd::device_closed:
        return QStringLiteral("device closed");
    case PacketTestEnd::rx_busy:
        return QStringLiteral("not started");
    case PacketTestEnd::device_lost:
        break;
    }
    return QStringLiteral("device lost");
}

// The box at the top and the advice section both use this sentence, so that they can't disagree.
QString verdict_text(const RunSummary& summary) {
    // Has to come before the comparison below: with nothing sent, 0 equals 0 and the report would
    // claim that all packets were received.
    if (summary.sent == 0)
        return QStringLiteral("No packet was sent.");
    if (summary.received_ok == summary.sent)
        return QStringLiteral("All packets received correctly.");
    // Counts every packet that didn't arrive intact, whether damaged or lost: 100 sent and 97
    // received OK give "3 of 100 packets did not arrive intact."
    return QStringLiteral("%1 of %2 packets did not arrive intact.")
        .arg(summary.sent - summary.received_ok)
        .arg(summary.sent);
}

QString packet_summary_box(const PacketTestSnapshot& snapshot) {
    const RunSummary summary = snapshot.summary();
    // Compares counts, not the rounded rate, and needs at least one packet sent, so an empty run
    // isn't shown in green.
    const bool good = summary.sent > 0 && summary.received_ok == summary.sent;
    QString body = paragraph(summary_line(summary), QStringLiteral("summary")) +
                   paragraph(verdict_text(summary)) +
                   paragraph(QStringLiteral("Success rate %1.")
                                 .arg(rate_with_confidence(snapshot.counts.received_ok,
                                                           snapshot.counts.sent))) +
                   paragraph(end_text(snapshot));
    // An empty pacing text means there is nothing to say about the send times, and no empty
    // paragraph is added.
    if (const QString pacing = snapshot.pacing.text(); !pacing.isEmpty())
        body += paragraph(pacing);
    if (snapshot.possibly_mixed)
        body += paragraph(mixed_figures_note(snapshot));
    // When the figures may be mixed with other traffic the box is red even if the counts are
    // perfect, because the counts can't then be taken as this run's alone.
    return status_box(body, good && !snapshot.possibly_mixed);
}

// The list is a local that can grow, because the last row depends on an optional value: without a
// frame airtime the row is left out instead of showing 0 ms.
QString packet_settings_section(const PacketTestSettings& settings) {
    Facts facts{{QStringLiteral("Packet size"), count_of(settings.size, QStringLiteral("bytes"))},
                {QStringLiteral("Count"), count_of(settings.count, QStringLiteral("packets"))},
                {QStringLiteral("Interval"), QStringLiteral("%1 ms").arg(settings.interval_ms)}};
    if (settings.frame_airtime)
        facts.emplace_back(QStringLiteral("Longest frame on the air"),
                           QStringLiteral("%1 ms").arg(settings.frame_airtime->count()));
    return section(QStringLiteral("Settings"), facts_table(facts));
}

// Two tables: the outcome of the packets, tinted by the success rate, and below it the side
// counts, which have no tint. The first takes its figures from the summary, the second from the
// ledger's counts and the snapshot itself.
QString packet_counts_section(const PacketTestSnapshot& snapshot) {
    const LedgerCounts& counts = snapshot.counts;
    const RunSummary summary = snapshot.summary();
    QString body =
        grid_table({{QStringLiteral("Sent"), true},
                    {QStringLiteral("Received OK"), true},
                    {QStringLiteral("CRC/Content Errors"), true},
                    {QStringLiteral("Est. Lost"), true},
                    {QStringLiteral("Success Rate"), true}},
                   {{{QString::number(summary.sent), QString::number(summary.received_ok),
                      QString::number(summary.damaged), QString::number(summary.lost),
                      rate_text(summary.success_rate)},
                     success_tint(summary.success_rate)}});
    body += grid_table(
        {{QStringLiteral("Duplicates"), true},
         {QStringLiteral("Out of order"), true},
         {QStringLiteral("Ambiguous"), true},
         {QStringLiteral("Stale"), true},
         {QStringLiteral("Noise bytes"), true},
         {QStringLiteral("Earlier traffic discarded (bytes)"), true}},
        {{{QString::number(counts.duplicates), QString::number(counts.out_of_order),
           QString::number(counts.ambiguous), QString::number(counts.stale),
           QString::number(snapshot.noise_bytes), QString::number(snapshot.drained_bytes)},
          {}}});
    return section(QStringLiteral("Counts"), body);
}

// Shared by packet tests and file transfers: `what` ends the heading, and `note` can say how the
// packets are numbered. The note is printed just with a chart, since it explains the chart's
// order.
QString fates_section(const FateRecord& fates, const QString& what, const QString& note = {}) {
    QString body;
    // No bins means that no packet was sent, so there is nothing to chart, and the loss figures
    // are left out too.
    if (fates.bins.empty()) {
        body = paragraph(QStringLiteral("No packet was sent."));
    } else {
        body = fate_chart_svg(fates.bins, fates.packets_per_bin);
        // Put together by hand because colour_key() returns markup, which paragraph() would
        // escape.
        body += QStringLiteral("<p class=\"note\">%1%2%3</p>\n")
                    .arg(colour_key(QStringLiteral("ok"), QStringLiteral("received OK")),
                         colour_key(QStringLiteral("damaged"), QStringLiteral("damaged (CRC or "
                                                                              "content error)")),
                         colour_key(QStringLiteral("lost"), QStringLiteral("lost")));
        if (!note.isEmpty())
            body += paragraph(note, QStringLiteral("note"));
        // The sentence needs at least one run of losses, as there is no first lost packet without
        // one. If packets 5, 6 and 9 were lost, it speaks of 2 runs, the longest 2 packets, the
        // first lost packet 5.
        if (fates.loss_runs > 0)
            body += paragraph(QStringLiteral("%1 run(s) of lost packets, the longest %2 packet(s); "
                                             "the first lost: packet %3.")
                                  .arg(fates.loss_runs)
                                  .arg(fates.longest_loss_run)
                                  .arg(fates.first_lost));
    }
    return section(QStringLiteral("What became of %1 along the run").arg(what), body);
}

// Loss periods (RFC 3357) and delay variation (RFC 5481 PDV, RFC 3393 IPDV).
QString link_figures_section(const PacketTestSnapshot& snapshot) {
    const LossPeriods& periods = snapshot.loss_periods;
    QString body = paragraph(loss_periods_text(periods));
    if (periods.periods > 0) {
        // The table lies on its side: one column for each class of length and a single row of
        // counts. The first column holds the row's label, so `columns` and `cells` both start with
        // one entry and must grow together.
        std::vector<Column> columns{{QStringLiteral("Loss period length (packets)")}};
        QStringList cells{QStringLiteral("Periods")};
        for (int length_class = 0; length_class < LOSS_LENGTH_CLASSES; ++length_class) {
            // Classes without a period are skipped to keep the table narrow. With two periods in
            // one class and one in another, the table has three columns: the label, 2 and 1.
            if (periods.lengths[std::size_t(length_class)] == 0)
                continue;
            columns.push_back({loss_length_class_name(length_class), true});
            cells.push_back(QString::number(periods.lengths[std::size_t(length_class)]));
        }
        body += grid_table(columns, {{cells, {}}});
    }
    // Absent when the snapshot holds no delay variation; the loss periods are shown all the same.
    if (snapshot.delay_variation)
        body += paragraph(delay_variation_text(*snapshot.delay_variation));
    return section(QStringLiteral("Loss periods and delay variation"), body);
}

QString latency_section(const PacketRunReport& report) {
    const std::optional<LatencySummary>& latency = report.snapshot.latency;
    // Without an intact packet there is no latency to summarize. The section still appears and
    // says so, and the early return lets the rest read `latency` freely.
    if (!latency)
        return section(QStringLiteral("Latency"),
                       paragraph(QStringLiteral("No packet arrived intact, so there is no latency "
                                                "to show.")));
    QString body = paragraph(QStringLiteral("One-way, from the write on the TX device to the "
                                            "parse on the RX device, over %1 intact packet(s).")
                                 .arg(latency->count));
    body += grid_table(
        {{QStringLiteral("Min"), true},
         {QStringLiteral("Median"), true},
         {QStringLiteral("p95"), true},
         {QStringLiteral("Max"), true},
         {QStringLiteral("Mean"), true}},
        {{{ms_text(latency->min_ms), ms_text(latency->median_ms), ms_text(latency->p95_ms),
           ms_text(latency->max_ms), ms_text(latency->mean_ms)},
          {}}});
    body += element(QStringLiteral("h3"), QStringLiteral("Latency along the run"));
    body += latency_chart_svg(report.timeline.bins(), report.timeline.width());
    body += QStringLiteral("<p class=\"note\">%1%2</p>\n")
                .arg(colour_key(QStringLiteral("band"), QStringLiteral("fastest to slowest")),
                     colour_key(QStringLiteral("mean"), QStringLiteral("mean")));
    body += element(QStringLiteral("h3"), QStringLiteral("Latency histogram"));
    const std::vector<LatencyBar> bars = report.histogram.bars(REPORT_HISTOGRAM_BARS);
    body += latency_histogram_svg(bars);
    // The histogram need not reach the maximum: if its last bar ends at 40 ms and the slowest
    // packet took 95 ms, the bar would look as if it stopped at 40, so the note gives the 95. The
    // test for an empty list must come first, as back() needs an element.
    if (!bars.empty() && latency->max_ms > bars.back().to_ms)
        body += paragraph(QStringLiteral("The last bar also holds the slowest packets, up to %1.")
                              .arg(ms_text(latency->max_ms)),
                          QStringLiteral("note"));
    return section(QStringLiteral("Latency"), body);
}

// Not read, or read without a frame to carry it: the Signal section says which.
std::optional<QString> signal_absent(bool read, const std::optional<SignalSummary>& signal) {
    // Three results are possible. An empty string means that the RSSI byte wasn't read and there
    // is no section; a string with markup is the whole section for a run that read it but got no
    // frame; nullopt means that `signal` holds a value. Callers return the string if there is one
    // and dereference `signal` only after nullopt.
    if (!read)
        return QString();
    if (!signal)
        return section(QStringLiteral("Signal"),
                       paragraph(QStringLiteral("The RX module's RSSI byte was read, but no "
                                                "frame arrived to carry one.")));
    return std::nullopt;
}

// The figures, the sensitivity and the margin, with how to get the last two.
QString signal_figures(const SignalSummary& signal) {
    // Used by packet tests and file transfers alike, so it returns the section's content without a
    // heading, and each caller adds what it has besides.
    QString body = paragraph(QStringLiteral("From the RSSI byte the RX module appended to each "
                                            "of %1 frame(s).")
                                 .arg(signal.frames));
    body += grid_table(
        {{QStringLiteral("Min RSSI"), true},
         {QStringLiteral("Median RSSI"), true},
         {QStringLiteral("Max RSSI"), true},
         {QStringLiteral("Sensitivity"), true},
         {QStringLiteral("Margin"), true}},
        {{{format_db(signal.min_dbm) + QStringLiteral(" dBm"),
           format_db(signal.median_dbm) + QStringLiteral(" dBm"),
           format_db(signal.max_dbm) + QStringLiteral(" dBm"),
           signal.sensitivity_dbm ? format_db(*signal.sensitivity_dbm) + QStringLiteral(" dBm")
                                  : QStringLiteral("–"),
           signal.margin_db
               ? QStringLiteral("%1 dB at %2").arg(format_db(*signal.margin_db), signal.air_label)
               : QStringLiteral("–")},
          {}}});
    // The dashes in the last columns alone wouldn't tell the reader how to fill them, so the note
    // says which input is missing.
    if (!signal.margin_db)
        body += paragraph(QStringLiteral("Give the air settings to see the receiver's "
                                         "sensitivity and the link margin."),
                          QStringLiteral("note"));
    return body;
}

// A table, not a drawing: one row for each bin, named by the bin's lower edge in dBm, in the order
// of the summary.
QString rssi_histogram(const SignalSummary& signal) {
    QString body = element(QStringLiteral("h3"), QStringLiteral("RSSI histogram"));
    std::vector<Row> rows;
    for (const RssiRecord::Bin& bin : signal.histogram)
        rows.push_back({{format_db(bin.from_dbm), QString::number(bin.frames)}, {}});
    body +=
        grid_table({{QStringLiteral("From (dBm)"), true}, {QStringLiteral("Frames"), true}}, rows);
    return body;
}

QString signal_section(const PacketRunReport& report, const std::optional<SignalSummary>& signal) {
    // Whether the byte was read comes from the settings, whether a frame brought one from
    // `signal`. Past this return `signal` has a value.
    if (const std::optional<QString> absent =
            signal_absent(report.settings.rssi_byte.has_value(), signal))
        return *absent;
    QString body = signal_figures(*signal);
    body += element(QStringLiteral("h3"), QStringLiteral("RSSI along the run"));
    // The sensitivity is passed on as an optional: it may be unset when the air settings aren't
    // known, while the chart is still drawn.
    body +=
        rssi_chart_svg(report.timeline.bins(), report.timeline.width(), signal->sensitivity_dbm);
    body += QStringLiteral("<p class=\"note\">%1%2%3</p>\n")
                .arg(colour_key(QStringLiteral("band"), QStringLiteral("weakest to strongest")),
                     colour_key(QStringLiteral("mean"), QStringLiteral("mean")),
                     colour_key(QStringLiteral("lost"), QStringLiteral("share of packets lost")));
    body += rssi_histogram(*signal);
    return section(QStringLiteral("Signal"), body);
}

// A file transfer's frames: no chart along the run, which the file's packets
// don't have.
QString file_signal_section(const FileRunReport& report) {
    // A file run has no PacketFindings to take the summary from, so it is made here from the raw
    // record and the air settings. It stays empty without a record, and signal_absent() then
    // decides between no section and a sentence.
    std::optional<SignalSummary> signal;
    if (report.rssi)
        signal = summarize_signal(*report.rssi, report.context.air);
    if (const std::optional<QString> absent =
            signal_absent(report.settings.rssi_byte.has_value(), signal))
        return *absent;
    return section(QStringLiteral("Signal"), signal_figures(*signal) + rssi_histogram(*signal));
}

QString packet_advice_section(const PacketRunReport& report, const PacketFindings& findings) {
    const std::optional<SignalSummary>& signal = findings.signal;
    const RunSummary summary = report.snapshot.summary();
    QString body = paragraph(verdict_text(summary));
    // The margin alone is tested, yet the sensitivity is dereferenced too: this relies on the rule
    // that a summary with a margin also has the sensitivity it was reckoned from.
    if (signal && signal->margin_db)
        body +=
            paragraph(QStringLiteral("Link margin %1 dB at %2 (median RSSI %3 dBm, "
                                     "sensitivity %4 dBm).")
                          .arg(format_db(*signal->margin_db), signal->air_label,
                               format_db(signal->median_dbm), format_db(*signal->sensitivity_dbm)));
    // An empty explanation means that there is no cause to name, so its heading is left out as
    // well. Goodput and pacing below are always shown.
    if (!findings.diagnosis.explanation.isEmpty())
        body += element(QStringLiteral("h3"), QStringLiteral("Likely cause")) +
                paragraph(findings.diagnosis.explanation);
    body += element(QStringLiteral("h3"), QStringLiteral("Goodput")) +
            paragraph(goodput_text(findings.goodput));
    // The pacing advice may run over several lines, hence paragraphs(), which gives each its own.
    body += element(QStringLiteral("h3"), QStringLiteral("Pacing")) +
            paragraphs(findings.pacing.text());
    return section(QStringLiteral("Verdict and advice"), body);
}

// ---- Sweep ----

std::vector<int> sizes_of(const SweepPlan& plan, const std::vector<SweepResult>& results) {
    // Collects the distinct sizes in the order they are first met. Planned sizes come first, then
    // those that appear just in the results: a plan of 20, 50, 20 and a result of size 100 give
    // 20, 50, 100. The settings, the table of intervals and the chart all follow this one list.
    std::vector<int> sizes;
    const auto note = [&sizes](int size) {
        if (std::find(sizes.begin(), sizes.end(), size) == sizes.end())
            sizes.push_back(size);
    };
    for (const SweepPoint& point : plan.points)
        note(point.size);
    for (const SweepResult& result : results)
        note(result.point.size);
    return sizes;
}

// Returns copies, so the caller's results stay in the order they were run.
std::vector<SweepResult> results_of_size(const std::vector<SweepResult>& results, int size) {
    std::vector<SweepResult> of_size;
    std::copy_if(results.begin(), results.end(), std::back_inserter(of_size),
                 [size](const SweepResult& result) { return result.point.size == size; });
    // Stable, so that points tried twice at the same interval stay in the order they ran;
    // sweep_chart_section() outlines the first fitting one and depends on that.
    std::stable_sort(of_size.begin(), of_size.end(), [](const auto& a, const auto& b) {
        return a.point.interval_ms < b.point.interval_ms;
    });
    return of_size;
}

// The pointer to a member picks the figure, so one function serves the median and the p95. The
// cell has no unit, because the column's heading names it.
QString latency_cell(const std::optional<LatencySummary>& latency, double LatencySummary::*field) {
    return latency ? format_ms((*latency).*field) : QStringLiteral("–");
}

QString sweep_settings_section(const SweepRunReport& report, const std::vector<int>& sizes) {
    QStringList size_words;
    for (int size : sizes)
        size_words << QString::number(size);
    // The planned total is the larger of the sweep's own count and the plan's list, so one of them
    // may be empty: 5 results, a count of 0 and 12 planned points read "5 run of 12 planned".
    Facts facts{{QStringLiteral("Packet sizes"),
                 size_words.join(QStringLiteral(", ")) + QStringLiteral(" bytes")},
                {QStringLiteral("Packets per point"), QString::number(report.plan.count)},
                {QStringLiteral("Points"),
                 QStringLiteral("%1 run of %2 planned")
                     .arg(report.result.results.size())
                     .arg(std::max(report.result.points, report.plan.points.size()))}};
    if (report.plan.frame_airtime)
        facts.emplace_back(QStringLiteral("Longest frame on the air"),
                           QStringLiteral("%1 ms").arg(report.plan.frame_airtime->count()));
    return section(QStringLiteral("Settings"), facts_table(facts));
}

// Tells what is incomplete about a sweep, and always in the red style. A sweep that finished
// without an end message and has no current point yields no box, so its report opens with the
// devices.
QString sweep_state_box(const SweepSnapshot& result) {
    QString body;
    if (!result.finished)
        body += paragraph(QStringLiteral("The sweep had not finished when this report was made."));
    if (!result.end_message.isEmpty())
        body += paragraph(QStringLiteral("Ended early: %1").arg(result.end_message));
    // The point under way isn't among the finished results that the tables are made from, so it is
    // named here.
    if (result.current)
        body += paragraph(QStringLiteral("Under way: %1-byte packets every %2 ms (not shown).")
                              .arg(result.current->point.size)
                              .arg(result.current->point.interval_ms));
    return body.isEmpty() ? QString() : status_box(body, false);
}

QString smallest_lossless_section(const SweepRunReport& report, const std::vector<int>& sizes) {
    const std::vector<SweepResult>& results = report.result.results;
    std::vector<Column> columns{
        {QStringLiteral("Size (bytes)"), true},
        {QStringLiteral("Sustained from"), true},
        {QStringLiteral("Every packet through from (every longer interval too)"), true},
        {QStringLiteral("Not monotone"), true},
        {QStringLiteral("Best success rate"), true}};
    // This condition must stay the same as the one that adds the last cell of each row below, or
    // headings and cells no longer match.
    if (report.context.air.known())
        columns.push_back({QStringLiteral("The model's smallest interval for this count"), true});
    std::vector<Row> rows;
    for (int size : sizes) {
        // Needed just to tell a size that never ran from one whose points all fell short; the
        // findings are taken from the full results.
        const std::vector<SweepResult> of_size = results_of_size(results, size);
        const SweepSizeFindings findings = sweep_size_findings(results, size, report.context.air);
        const SizeRecommendation& recommendation = findings.recommendation;
        const std::optional<double>& best = findings.best_success_rate;
        // A missing interval has two meanings: "not run" when the size has no results, and "none
        // of those tried" when it has some but none qualified. The order of the tests matters, as
        // a known interval wins over both.
        const auto interval_cell = [&of_size](const std::optional<std::int64_t>& interval) {
            return interval          ? QStringLiteral("%1 ms").arg(*interval)
                   : of_size.empty() ? QStringLiteral("not run")
                                     : QStringLiteral("none of those tried");
        };
        // Intervals that lost packets although a shorter one passed. If 50 ms passed and 80 ms
        // failed, the cell reads "80 ms failed", a sign that the losses don't depend on the
        // interval alone.
        QStringList failed;
        for (std::int64_t interval : recommendation.failed_above_a_pass)
            failed << QStringLiteral("%1 ms failed").arg(interval);
        // The cells follow the order of `columns`. The row is tinted by the best rate of the size
        // and has no colour when no point gave one.
        Row row{{QString::number(size), interval_cell(recommendation.sustained),
                 interval_cell(recommendation.holds_from),
                 failed.isEmpty() ? QStringLiteral("–") : failed.join(QStringLiteral(", ")),
                 best ? rate_text(*best) : QStringLiteral("–")},
                best ? success_tint(*best) : QString()};
        // known() guards the dereference of air.lora. The question is asked with an interval of 0
        // ms because just the model's own run_interval is read from the answer; size, count and
        // baud rate are those of the sweep, so the figure can be compared with the measured ones.
        if (report.context.air.known())
            row.cells << QStringLiteral("%1 ms").arg(
                advise_pacing(
                    *report.context.air.lora, ModuleModel{},
                    {size, report.plan.count, std::chrono::milliseconds(0), report.context.tx_baud})
                    .run_interval.count());
        rows.push_back(row);
    }
    return section(QStringLiteral("Smallest interval per size"),
                   grid_table(columns, rows, QStringLiteral("grid smallest")));
}

QString sweep_points_section(const std::vector<SweepResult>& results, const AirSettings& air) {
    std::vector<Row> rows;
    // The points keep the order in which they were run, unlike the chart, which sorts them by
    // interval.
    for (const SweepResult& result : results) {
        // Judges the point with the packet's time on air, computed for its size from the air
        // settings.
        const PointStanding standing =
            standing_of(result, 1.0, packet_time_on_air(air, ModuleModel{}, result.point.size));
        const PacketTestSnapshot& snapshot = result.snapshot;
        const RunSummary summary = snapshot.summary();
        // Twelve cells in the order of the twelve headings below; a change to one list needs the
        // same change to the other. The confidence interval is computed from the counts, not from
        // the rounded rate beside it.
        rows.push_back(
            {{QString::number(result.point.size), QString::number(result.point.interval_ms),
              QString::number(summary.sent), QString::number(summary.received_ok),
              QString::number(summary.damaged), QString::number(summary.lost),
              rate_text(summary.success_rate), confidence_text(summary.received_ok, summary.sent),
              latency_cell(snapshot.latency, &LatencySummary::median_ms),
              latency_cell(snapshot.latency, &LatencySummary::p95_ms), standing_words(standing),
              end_word(snapshot)},
             success_tint(summary.success_rate)});
    }
    const QString table = grid_table({{QStringLiteral("Size (bytes)"), true},
                                      {QStringLiteral("Interval (ms)"), true},
                                      {QStringLiteral("Sent"), true},
                                      {QStringLiteral("Received OK"), true},
                                      {QStringLiteral("CRC/Content Errors"), true},
                                      {QStringLiteral("Est. Lost"), true},
                                      {QStringLiteral("Success Rate"), true},
                                      {QStringLiteral("95 % interval"), true},
                                      {QStringLiteral("Latency median (ms)"), true},
                                      {QStringLiteral("Latency p95 (ms)"), true},
                                      {QStringLiteral("Every packet through")},
                                      {QStringLiteral("End")}},
                                     rows, QStringLiteral("grid heat"));
    // Without results the table would be bare headings, so a sentence takes its place.
    return section(QStringLiteral("Every point"),
                   results.empty() ? paragraph(QStringLiteral("No point was run.")) : table);
}

// Builds one chart row for each size and one cell for each point, sorted by interval, and outlines
// at most one cell in a row.
QString sweep_chart_section(const std::vector<SweepResult>& results,
                            const std::vector<int>& sizes) {
    std::vector<HeatRow> rows;
    for (int size : sizes) {
        const std::vector<SweepResult> of_size = results_of_size(results, size);
        // A size that was planned but not reached gets no row here; the table of smallest
        // intervals lists it as "not run".
        if (of_size.empty())
            continue;
        const std::optional<std::int64_t> smallest = smallest_lossless_interval(results, size);
        HeatRow row{QStringLiteral("%1 B").arg(size), {}};
        bool marked = false;
        for (const SweepResult& result : of_size) {
            const RunSummary summary = result.snapshot.summary();
            // The interval alone doesn't settle which cell to outline, since it may have been run
            // more than once. With points at 50, 100, 100 and 200 ms and a smallest of 100, the
            // first 100 ms point that got every packet through is outlined, and `marked` keeps the
            // second one plain.
            const bool best = !marked && smallest && result.point.interval_ms == *smallest &&
                              summary.sent > 0 && summary.received_ok == summary.sent;
            marked = marked || best;
            row.cells.push_back({QStringLiteral("%1 ms").arg(result.point.interval_ms),
                                 rate_text(summary.success_rate), summary.success_rate, best,
                                 QStringLiteral("%1-byte packets every %2 ms: %3")
                                     .arg(size)
                                     .arg(result.point.interval_ms)
                                     .arg(summary_line(summary))});
        }
        rows.push_back(row);
    }
    // With no point finished the section is left out, along with its legend and note; "Every
    // point" says that none was run.
    if (rows.empty())
        return {};
    return section(QStringLiteral("Success rate by size and interval"),
                   heat_chart_svg(rows) + success_legend_svg() +
                       paragraph(QStringLiteral("Outlined: the smallest interval from which "
                                                "every packet of that size got through at every "
                                                "longer interval tried too."),
                                 QStringLiteral("note")));
}

// ---- File transfer ----

QString ending_text(TransferEnding ending) {
    // As in end_word(), the last case leaves the switch for the return below, so each path has a
    // text.
    switch (ending) {
    case TransferEnding::end_arrived:
        return QStringLiteral("The transfer's END packet arrived.");
    case TransferEnding::timed_out:
        return QStringLiteral("Nothing more came for the receive wait, and no END packet.");
    case TransferEnding::stopped:
        break;
    }
    return QStringLiteral("Stopped before its END packet (by Stop, or a device that closed).");
}

// The verdict's name is empty when META didn't arrive; the name then comes from the path the
// sender was given, without its folders.
QString file_name_of(const FileRunReport& report) {
    return report.verdict.file_name.isEmpty() ? QFileInfo(report.settings.file_path).fileName()
                                              : report.verdict.file_name;
}

// The size META announced; the file's own when META never came.
std::optional<std::int64_t> file_size_of(const FileRunReport& report) {
    // Uses the same sign as file_name_of(), an empty name, so name and size come from the same
    // source. A size of 0 from META counts as known and is shown as 0 bytes.
    if (!report.verdict.file_name.isEmpty())
        return report.verdict.tally.expected_bytes;
    const QFileInfo file(report.settings.file_path);
    // Read when the report is made, not when the file was sent. A file that is gone by then gives
    // no size, and the report says "unknown".
    if (file.exists())
        return file.size();
    return std::nullopt;
}

QString file_settings_section(const FileRunReport& report,
                              const std::optional<std::int64_t>& size) {
    // `size` comes from the caller, which also passes it to file_timing_section(), so both
    // sections speak of the same size and the disk is asked once. The framed size adds
    // FILE_OVERHEAD to the chunk, which is what one DATA packet takes on the line.
    const FileTransferSettings& settings = report.settings;
    return section(
        QStringLiteral("Transfer settings"),
        facts_table(
            {{QStringLiteral("File"), file_name_of(report)},
             {QStringLiteral("Size"),
              size ? count_of(*size, QStringLiteral("bytes")) : QStringLiteral("unknown")},
             {QStringLiteral("Chunk size"), QStringLiteral("%1 bytes (%2 bytes framed)")
                                                .arg(settings.chunk_size)
                                                .arg(settings.chunk_size + FILE_OVERHEAD)},
             {QStringLiteral("Interval"), QStringLiteral("%1 ms").arg(settings.interval.count())},
             {QStringLiteral("Save folder"), settings.save_dir}}));
}

QString file_verdict_section(const TransferVerdict& verdict) {
    QString body = paragraph(ending_text(verdict.ending));
    // Without reasons both the heading and the list are left out. Each reason passes through
    // element(), so file names or error texts in it are escaped.
    if (!verdict.reasons.isEmpty()) {
        body += element(QStringLiteral("h3"), QStringLiteral("Reasons"));
        body += QStringLiteral("<ul>\n");
        for (const QString& reason : verdict.reasons)
            body += element(QStringLiteral("li"), reason);
        body += QStringLiteral("</ul>\n");
    }
    if (!verdict.cause.explanation.isEmpty())
        body += element(QStringLiteral("h3"), QStringLiteral("Likely cause")) +
                paragraph(verdict.cause.explanation);
    return section(QStringLiteral("Verdict"), body);
}

// "Lost" comes from the tally, while "Missing between DATA packets" is the verdict's own count of
// gaps. The two can differ: a missing END packet doesn't lie between two DATA packets.
QString file_counts_section(const TransferVerdict& verdict) {
    const TransferTally& tally = verdict.tally;
    return section(
        QStringLiteral("Counts"),
        grid_table(
            {{QStringLiteral("Bytes received"), true},
             {QStringLiteral("Bytes expected"), true},
             {QStringLiteral("Packets expected"), true},
             {QStringLiteral("Received intact"), true},
             {QStringLiteral("Damaged"), true},
             {QStringLiteral("Lost"), true},
             {QStringLiteral("Missing between DATA packets"), true},
             {QStringLiteral("Chunks held"), true}},
            {{{QString::number(tally.bytes), QString::number(tally.expected_bytes),
               QString::number(tally.packets_expected), QString::number(tally.packets_received),
               QString::number(tally.damaged), QString::number(tally.lost),
               QString::number(verdict.lost_count), QString::number(verdict.chunks_received)},
              {}}}));
}

QString file_digest_section(const TransferVerdict& verdict) {
    const auto digest = [](const QString& md5) {
        return md5.isEmpty() ? QStringLiteral("none") : md5;
    };
    // An announced digest is required, because two empty strings compare as equal and would be
    // reported as a match. Case is ignored, as the same hexadecimal digest may be written in
    // either.
    const bool match = !verdict.expected_md5.isEmpty() &&
                       verdict.expected_md5.compare(verdict.actual_md5, Qt::CaseInsensitive) == 0;
    // The path wins if there is one; otherwise the save error is quoted if known, and a plain "not
    // saved" remains for a file that nobody tried to save or whose error is empty.
    QString saved = verdict.saved_path;
    if (saved.isEmpty())
        saved = verdict.save_error.isEmpty()
                    ? QStringLiteral("not saved")
                    : QStringLiteral("not saved: %1").arg(verdict.save_error);
    return section(QStringLiteral("File"),
                   facts_table({{QStringLiteral("MD5 announced"), digest(verdict.expected_md5)},
                                {QStringLiteral("MD5 received"), digest(verdict.actual_md5)},
                                {QStringLiteral("Digests"),
                                 match ? QStringLiteral("match") : QStringLiteral("differ")},
                                {QStringLiteral("Saved as"), saved}}));
}

QString file_timing_section(const FileRunReport& report, const std::optional<std::int64_t>& size) {
    // An unknown size is passed as 0 bytes. The baud rate is that of the TX port, which the file
    // is written to.
    const FileFindings findings =
        file_findings(report.verdict, report.duration, size.value_or(0), report.settings.chunk_size,
                      report.settings.interval, report.context.air, report.context.tx_baud);
    // The duration is taken from the findings, not from the report directly; zero or less means
    // that it couldn't be measured and reads "unknown" instead of "0.00 s".
    QString body = facts_table(
        {{QStringLiteral("Duration"), findings.duration > std::chrono::nanoseconds(0)
                                          ? QStringLiteral("%1 (first packet sent to verdict)")
                                                .arg(seconds_text(findings.duration))
                                          : QStringLiteral("unknown")}});
    body += paragraph(goodput_text(findings.goodput));
    body += element(QStringLiteral("h3"), QStringLiteral("Pacing"));
    body += paragraphs(findings.pacing.text());
    return section(QStringLiteral("Timing and goodput"), body);
}

} // namespace

QString packet_run_report_html(const PacketRunReport& report) {
    // The fates must be made before the findings, which take them as input. The chart and the
    // diagnosis thus rest on the same record.
    const FateRecord fates = fate_record_of(report.timeline, report.loss_runs);
    const PacketFindings findings =
        packet_findings(report.settings, report.snapshot, report.timeline, fates,
                        report.context.air, report.context.tx_baud);
    // The verdict opens the page, so that the result can be read without scrolling; settings and
    // figures follow, then the advice drawn from them.
    QString body = packet_summary_box(report.snapshot);
    body += devices_section(report.context);
    body += packet_settings_section(report.settings);
    body += air_section(report.context.air);
    body += packet_counts_section(report.snapshot);
    body += fates_section(fates, QStringLiteral("the packets"));
    body += latency_section(report);
    body += link_figures_section(report.snapshot);
    // Takes the summary from the findings, so that the signal section and the advice quote the
    // same margin.
    body += signal_section(report, findings.signal);
    body += packet_advice_section(report, findings);
    body += emulator_section(report.context.emulator);
    return document(QStringLiteral("Packet test report"), report.context.started, body);
}

QString sweep_report_html(const SweepRunReport& report) {
    const std::vector<SweepResult>& results = report.result.results;
    // Found once and handed to three sections, so that sizes stand in the same order throughout
    // the page.
    const std::vector<int> sizes = sizes_of(report.plan, results);
    QString body = sweep_state_box(report.result);
    body += devices_section(report.context);
    body += sweep_settings_section(report, sizes);
    body += air_section(report.context.air);
    body += smallest_lossless_section(report, sizes);
    body += sweep_chart_section(results, sizes);
    body += sweep_points_section(results, report.context.air);
    body += emulator_section(report.context.emulator);
    return document(QStringLiteral("Sweep report"), report.context.started, body);
}

QString file_run_report_html(const FileRunReport& report) {
    const TransferVerdict& verdict = report.verdict;
    const std::optional<std::int64_t> size = file_size_of(report);
    QString verdict_text = verdict_summary(verdict);
    // The advice to slow down is added just for a failed transfer diagnosed as sent too fast; for
    // other causes a longer interval isn't offered as the remedy.
    if (!verdict.ok && verdict.cause.cause == LossCause::sending_too_fast)
        verdict_text +=
            QStringLiteral(" Retry with a smaller chunk size or a longer send interval.");
    // The colour follows the verdict's `ok` alone, so a transfer that lost packets is red or green
    // as the verdict decided, not by the counts shown below.
    QString body = status_box(paragraph(verdict_text), verdict.ok);
    body += devices_section(report.context);
    body += file_settings_section(report, size);
    body += air_section(report.context.air);
    body += file_verdict_section(verdict);
    body += file_counts_section(verdict);
    body += file_signal_section(report);
    body += file_digest_section(verdict);
    // Uses the fates stored in the verdict; a packet run works them out from its timeline instead.
    // The note gives the numbering that the sentence about the first lost packet refers to.
    body += fates_section(verdict.fates, QStringLiteral("the file's packets"),
                          QStringLiteral("In the order of their sequence numbers: META is packet "
                                         "0, END the last."));
    body += file_timing_section(report, size);
    body += emulator_section(report.context.emulator);
    return document(QStringLiteral("File transfer report"), report.context.started, body);
}

// Through a temporary file renamed over the old report, so that a failed save
// leaves the old one whole; straight into the file when its folder takes no
// new files but the file itself may be written.
void save_report(const QString& path, const QString& html) {
    try {
        // UTF-8 matches the charset that document() declares in the page's head; another encoding
        // would spoil the dashes and any accented names.
        write_whole_file(path, html.toUtf8());
    } catch (const std::runtime_error& error) {
        // Thrown again with the path, so that the caller can show the message as it is. It stays a
        // std::runtime_error, so callers need to catch just that type for a failed write;
        // exceptions of unrelated types pass through unchanged.
        throw std::runtime_error(QStringLiteral("Can't write the report to %1: %2")
                                     .arg(path, QString::fromUtf8(error.what()))
                                     .toStdString());
    }
}
