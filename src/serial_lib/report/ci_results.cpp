/*
 * Turns the JSON records of one run into two texts for other tools: a JUnit XML report and
 * OpenMetrics figures. junit_xml picks a builder by the command in the end record, the builder
 * fills TestCase values from the start, point and end records, and suite_xml writes each case as a
 * suite of its own. openmetrics_text feeds the same records into a Metrics object, which gathers
 * samples by family before any text is written. The records are only read, and a missing field
 * becomes an empty text, a default or an absent sample. The verdict message functions supply the
 * sentences that the JUnit cases show.
 */
#include "ci_results.h"

#include "svg_chart.h"

#include <QDateTime>
#include <QJsonArray>
#include <QLocale>
#include <QStringList>

#include <cmath>
#include <map>
#include <optional>
#include <vector>

namespace {

const QString PROGRAM = QStringLiteral("lora-uart-test");

// The exit statuses, as the command line gives them.
constexpr int STATUS_PASS = 0;
// Also what judge_by_status assumes when the end record carries no usable status.
constexpr int STATUS_FAIL = 1;
constexpr int STATUS_DEVICE = 3;
constexpr int STATUS_UNDECIDED = 4;
constexpr int STATUS_BUSY = 5;

// NaN, +Inf and -Inf are the spellings OpenMetrics expects; QString::number would write "nan" and
// "inf". Finite values lose trailing zeros, so 100.0 comes out as "100".
QString number_text(double value) {
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("+Inf") : QStringLiteral("-Inf");
    // 15 digits: the JSON line's value, without the binary tail of a scaled one
    // (9.288 ms is 0.009288 s, not 0.009288000000000001).
    return QString::number(value, 'g', 15);
}

// Anything that is not a bool, number or string, a missing key included, gives an empty text,
// because toString() has no other default here. A record without "size" therefore leaves an empty
// label value or a gap in a case name.
QString json_scalar_text(const QJsonValue& value) {
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble())
        return number_text(value.toDouble());
    return value.toString();
}

// Keeps "not there" apart from zero: a missing, null or non-numeric field gives nullopt, and
// Metrics then writes no sample instead of a false 0.
std::optional<double> number_at(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

// Takes a figure already on the 0 to 100 scale. One decimal is for reading only: 99.96 shows as
// "100.0 %", so comparisons must use the unrounded number.
QString percent_text(double percent) {
    return QString::number(percent, 'f', 1) + QStringLiteral(" %");
}

// ---- JUnit ----

// Every scalar of a record under its dotted path ("latency_ms.p95"); nulls, arrays
// and the texts that only repeat a figure in words are left out.
void flatten(const QJsonObject& object, const QString& prefix,
             std::vector<std::pair<QString, QString>>& out) {
    // Each level of nesting adds one dotted step to the prefix: "latency_ms" recurses with
    // "latency_ms." and its "p95" lands as "latency_ms.p95". Entries are appended, so whatever the
    // caller put into the list beforehand stays in front.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString name = prefix + it.key();
        const QJsonValue& value = it.value();
        if (value.isObject())
            flatten(value.toObject(), name + QLatin1Char('.'), out);
        else if (value.isBool() || value.isDouble() || value.isString())
            out.emplace_back(name, json_scalar_text(value));
    }
}

// One JUnit case, filled by the builders below and written by suite_xml. It starts out as passed,
// so a builder has to set another outcome explicitly.
struct TestCase {
    QString name;
    QString classname;
    double time_s = 0.0;
    enum class Outcome { passed, failed, error, skipped } outcome = Outcome::passed;
    // Becomes the type attribute of a failure or error element; passed and skipped cases write
    // none.
    QString outcome_type; // "fail", "undecided", "device", ...
    // Held unescaped, since suite_xml escapes it separately for the attribute and for the element
    // body.
    QString message;
    QString output; // <system-out>
    std::vector<std::pair<QString, QString>> properties;
};

// The leading space lets calls be chained straight after a tag name. Only the value is escaped, so
// the name must already be valid XML. Both go in through one arg() call, so a value that happens
// to contain "%1" is not expanded again.
QString attribute(const QString& name, const QString& value) {
    return QStringLiteral(" %1=\"%2\"").arg(name, html_escaped(value));
}

// The ant schema's timestamp: ISO 8601 without a zone; ours are UTC.
QString junit_timestamp(const QJsonObject& start) {
    // An offset in the text is honoured and then converted: a start at 14:30:05.250+02:00 is
    // written as 12:30:05, with the milliseconds dropped.
    const QDateTime started = QDateTime::fromString(
        start.value(QStringLiteral("started_at")).toString(), Qt::ISODateWithMs);
    // With a missing or unreadable start time the moment of writing stands in, so the attribute
    // always holds a well-formed time.
    const QDateTime when = started.isValid() ? started : QDateTime::currentDateTimeUtc();
    return when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// Each case gets a suite of its own, hence the fixed tests="1" and counters that are 0 or 1.
// Passed raises none of the three counters.
QString suite_xml(const TestCase& test, const QString& timestamp, int id) {
    const bool failed = test.outcome == TestCase::Outcome::failed;
    const bool error = test.outcome == TestCase::Outcome::error;
    const bool skipped = test.outcome == TestCase::Outcome::skipped;
    QString xml = QStringLiteral("  <testsuite") + attribute("name", test.name) +
                  attribute("tests", "1") + attribute("failures", failed ? "1" : "0") +
                  attribute("errors", error ? "1" : "0") +
                  attribute("skipped", skipped ? "1" : "0") +
                  attribute("time", number_text(test.time_s)) + attribute("timestamp", timestamp) +
                  attribute("id", QString::number(id)) + QStringLiteral(">\n");
    // The properties element is left out altogether when there is nothing to put in it.
    if (!test.properties.empty()) {
        xml += QStringLiteral("    <properties>\n");
        for (const auto& [name, value] : test.properties)
            xml += QStringLiteral("      <property") + attribute("name", name) +
                   attribute("value", value) + QStringLiteral("/>\n");
        xml += QStringLiteral("    </properties>\n");
    }
    // The opening tag is deliberately left without its ">". Failed, error and skipped close it
    // when they add their child element; a passed case has it closed further down, in a way that
    // depends on whether there is output.
    xml += QStringLiteral("    <testcase") + attribute("name", test.name) +
           attribute("classname", test.classname) + attribute("time", number_text(test.time_s));
    // For the element body only. attribute() does its own escaping, so passing it this text would
    // escape the message twice.
    const QString body_of_outcome = html_escaped(test.message);
    switch (test.outcome) {
    case TestCase::Outcome::passed:
        break;
    case TestCase::Outcome::failed:
        xml += QStringLiteral(">\n      <failure") + attribute("message", test.message) +
               attribute("type", test.outcome_type) + QStringLiteral(">") + body_of_outcome +
               QStringLiteral("</failure>");
        break;
    case TestCase::Outcome::error:
        xml += QStringLiteral(">\n      <error") + attribute("message", test.message) +
               attribute("type", test.outcome_type) + QStringLiteral(">") + body_of_outcome +
               QStringLiteral("</error>");
        break;
    // A skipped element carries just the message attribute, with no type and no body.
    case TestCase::Outcome::skipped:
        xml += QStringLiteral(">\n      <skipped") + attribute("message", test.message) +
               QStringLiteral("/>");
        break;
    }
    if (!test.output.isEmpty()) {
        // Only a passed case still has its opening tag unfinished here; a second ">" for the other
        // outcomes would end up as stray text.
        if (test.outcome == TestCase::Outcome::passed)
            xml += QStringLiteral(">");
        xml += QStringLiteral("\n      <system-out>") + html_escaped(test.output) +
               QStringLiteral("</system-out>");
    }
    // Nothing was nested in the case, so the unfinished tag can close itself. In every other
    // combination the tag was opened fully and needs a separate end tag.
    if (test.outcome == TestCase::Outcome::passed && test.output.isEmpty())
        xml += QStringLiteral("/>\n");
    else
        xml += QStringLiteral("\n    </testcase>\n");
    xml += QStringLiteral("  </testsuite>\n");
    return xml;
}

// A missing side is read as an empty object, so the result is then an empty text.
QString port_of(const QJsonObject& start, const QString& side) {
    return start.value(side).toObject().value(QStringLiteral("port")).toString();
}

// What every case of a run carries besides its own figures: the devices and the bench.
std::vector<std::pair<QString, QString>> run_properties(const QJsonObject& start) {
    std::vector<std::pair<QString, QString>> properties;
    for (const QString& side : {QStringLiteral("tx"), QStringLiteral("rx")}) {
        // A side that took no part in the run has no object, or an empty one, and adds no
        // properties.
        const QJsonObject port = start.value(side).toObject();
        if (port.isEmpty())
            continue;
        properties.emplace_back(side + QStringLiteral(".port"), port_of(start, side));
        properties.emplace_back(side + QStringLiteral(".baud"),
                                json_scalar_text(port.value(QStringLiteral("baud"))));
    }
    const QJsonObject air = start.value(QStringLiteral("air")).toObject();
    // The description is used only when "known" is true; an absent "air" object reads as false and
    // adds nothing.
    if (air.value(QStringLiteral("known")).toBool())
        properties.emplace_back(QStringLiteral("air"),
                                air.value(QStringLiteral("description")).toString());
    if (start.contains(QStringLiteral("version")))
        properties.emplace_back(QStringLiteral("version"),
                                start.value(QStringLiteral("version")).toString());
    return properties;
}

// The outcome an exit status gives the case that stands for the whole run.
void judge_by_status(TestCase& test, const QJsonObject& end, const QString& failure_message) {
    // A missing or non-integer status counts as a failure, so an incomplete end record can't turn
    // into a passed case.
    const int status = end.value(QStringLiteral("exit_status")).toInt(STATUS_FAIL);
    const QString device_problem = end.value(QStringLiteral("device_problem")).toString();
    const QString error = end.value(QStringLiteral("error")).toString();
    // An error text outranks the status: even with status 0 the case becomes an error. The status
    // then decides only between the types "device" and "error".
    if (!error.isEmpty()) {
        test.outcome = TestCase::Outcome::error;
        test.outcome_type =
            status == STATUS_DEVICE ? QStringLiteral("device") : QStringLiteral("error");
        test.message = error;
        return;
    }
    switch (status) {
    case STATUS_PASS:
        test.outcome = TestCase::Outcome::passed;
        return;
    // A device trouble is reported as an error, not a failure, because it says nothing about the
    // link. The specific problem is preferred, with the general message as the fallback.
    case STATUS_DEVICE:
        test.outcome = TestCase::Outcome::error;
        test.outcome_type = QStringLiteral("device");
        test.message = device_problem.isEmpty() ? failure_message : device_problem;
        return;
    // Nothing was measured, so the case is neither passed nor failed. failure_message is ignored
    // here, as it would describe figures that don't exist.
    case STATUS_BUSY:
        test.outcome = TestCase::Outcome::skipped;
        test.message = end.value(QStringLiteral("end_message")).toString();
        if (test.message.isEmpty())
            test.message = QStringLiteral("Nothing was tested: the RX device was still receiving");
        return;
    // Undecided still counts among the failures; only the type tells it apart from a real miss.
    case STATUS_UNDECIDED:
        test.outcome = TestCase::Outcome::failed;
        test.outcome_type = QStringLiteral("undecided");
        test.message = failure_message;
        return;
    // Takes STATUS_FAIL and every status without a case of its own, such as 2, so an unknown
    // status is never read as a pass.
    default:
        test.outcome = TestCase::Outcome::failed;
        test.outcome_type = QStringLiteral("fail");
        test.message = failure_message;
        return;
    }
}

QString packets_name(const QJsonObject& start) {
    return QStringLiteral("%1 x %2-byte packets every %3 ms")
        .arg(json_scalar_text(start.value(QStringLiteral("count"))),
             json_scalar_text(start.value(QStringLiteral("size"))),
             json_scalar_text(start.value(QStringLiteral("interval_ms"))));
}

// Ends in a space so that it can stand in front of another sentence. Callers that may add nothing
// after it trim the result.
QString interrupted_text(const QJsonObject& end) {
    return end.value(QStringLiteral("interrupted")).toBool()
               ? QStringLiteral("Interrupted (Ctrl+C) before the end. ")
               : QString();
}

// The wording of packets_name without the count. It identifies a point by size and interval, the
// same pair that packet_labels uses for the metrics.
QString point_name(const QJsonObject& point) {
    return QStringLiteral("%1-byte packets every %2 ms")
        .arg(json_scalar_text(point.value(QStringLiteral("size"))),
             json_scalar_text(point.value(QStringLiteral("interval_ms"))));
}

// Looks up the sweep's verdict for one size by comparing the JSON values directly. A size with no
// entry counts as not passed, so its points below the bar stay failures.
bool size_passed(const QJsonObject& end, const QJsonValue& size) {
    for (const QJsonValue& judged : end.value(QStringLiteral("sizes")).toArray())
        if (judged.toObject().value(QStringLiteral("size")) == size)
            return judged.toObject().value(QStringLiteral("passed")).toBool();
    return false;
}

// Gives one case for each point in the order they ran, followed by one for the sweep as a whole.
// That last case is added even when there are no points, so the report is never without a case.
std::vector<TestCase> sweep_cases(const RunLines& run) {
    const QJsonObject& start = run.start;
    const QJsonObject& end = run.end;
    std::vector<TestCase> cases;
    // Without a bar in the record every packet must arrive; packet_verdict_message uses the same
    // default.
    const double min_success = end.value(QStringLiteral("min_success")).toDouble(100.0);
    const auto common = run_properties(start);
    // Points record only when they ended, so each one's duration runs from the end of the one
    // before. With a start at 0.5 s and points ending at 3.0 s and 7.25 s, the times are 2.5 s and
    // 4.25 s.
    double point_started_s = start.value(QStringLiteral("elapsed_s")).toDouble();
    {
        for (const QJsonObject& point : run.points) {
            TestCase test;
            const double point_ended_s = point.value(QStringLiteral("elapsed_s")).toDouble();
            // Rounded to whole milliseconds, which removes the binary tail of the subtraction. A
            // point whose time lies before the previous one gets 0, not a negative duration.
            test.time_s =
                std::max(0.0, std::round((point_ended_s - point_started_s) * 1000.0) / 1000.0);
            point_started_s = point_ended_s;
            test.name = point_name(point);
            test.classname = PROGRAM + QStringLiteral(".sweep");
            test.properties = common;
            flatten(point, {}, test.properties);
            const double rate = point.value(QStringLiteral("success_rate")).toDouble();
            // Strictly below: a point exactly at the bar passes. A point without a success rate
            // reads as 0 and so falls short of any bar above zero.
            if (rate < min_success) {
                // A sweep looks for the limit: a point short of the bar fails only when
                // no interval of its size reached it, as the sweep's own verdict says.
                QJsonObject judged = point;
                // packet_verdict_message takes its bar and verdict from the record it is given, so
                // both are set on a copy. With "fail" the sentence says "short of", and the point
                // in the run stays unchanged.
                judged.insert(QStringLiteral("min_success"), min_success);
                judged.insert(QStringLiteral("verdict"), QStringLiteral("fail"));
                const QString message = packet_verdict_message(judged);
                // The size as a whole passed, so this point keeps its passed outcome and the
                // shortfall is only noted in the output.
                if (size_passed(end, point.value(QStringLiteral("size"))))
                    test.output = message + QStringLiteral(" Longer intervals of this size "
                                                           "reached it.");
                else {
                    test.outcome = TestCase::Outcome::failed;
                    test.outcome_type = QStringLiteral("fail");
                    test.message = message;
                }
            }
            cases.push_back(std::move(test));
        }
    }
    // The sweep's own verdict, which also covers what no point shows: a size no
    // point of which ran, an interrupt, a device lost between points.
    TestCase verdict;
    verdict.name =
        QStringLiteral("every size reaches --min-success %1 %").arg(number_text(min_success));
    verdict.classname = PROGRAM + QStringLiteral(".sweep");
    // The time of the whole run, which already covers the points; adding up the times of all cases
    // would count them twice.
    verdict.time_s = end.value(QStringLiteral("elapsed_s")).toDouble();
    verdict.properties = common;
    // A key that is absent or not a plain number or bool is skipped, so no empty property appears.
    for (const char* key : {"points_done", "points", "min_success", "exit_status", "passed"})
        if (end.value(QLatin1String(key)).isDouble() || end.value(QLatin1String(key)).isBool())
            verdict.properties.emplace_back(QLatin1String(key),
                                            json_scalar_text(end.value(QLatin1String(key))));
    QStringList short_sizes;
    for (const QJsonValue& size_value : end.value(QStringLiteral("sizes")).toArray()) {
        const QJsonObject size = size_value.toObject();
        const QString bytes = json_scalar_text(size.value(QStringLiteral("size")));
        const QJsonValue smallest = size.value(QStringLiteral("smallest_lossless_interval_ms"));
        verdict.properties.emplace_back(QStringLiteral("size_%1.passed").arg(bytes),
                                        json_scalar_text(size.value(QStringLiteral("passed"))));
        // The value is not a number when the size has no such interval, and the property is then
        // left out.
        if (smallest.isDouble())
            verdict.properties.emplace_back(
                QStringLiteral("size_%1.smallest_lossless_interval_ms").arg(bytes),
                json_scalar_text(smallest));
        if (!size.value(QStringLiteral("passed")).toBool())
            short_sizes << bytes + QStringLiteral(" bytes");
    }
    // The pieces are collected whatever the outcome, but judge_by_status drops them when the run
    // passed or gives an error text of its own.
    QString message = interrupted_text(end);
    if (!short_sizes.isEmpty())
        message += QStringLiteral("No interval tried reached --min-success %1 % for %2.")
                       .arg(number_text(min_success), short_sizes.join(QStringLiteral(", ")));
    if (const QString ended = end.value(QStringLiteral("end_message")).toString(); !ended.isEmpty())
        message += QStringLiteral(" Sweep ended early: ") + ended;
    // The outcome comes from the exit status, not from short_sizes, so the report agrees with what
    // the command returned. The trim is needed because one piece ends in a space and another
    // begins with one.
    judge_by_status(verdict, end, message.trimmed());
    cases.push_back(std::move(verdict));
    return cases;
}

TestCase packet_case(const RunLines& run) {
    const QJsonObject& start = run.start;
    const QJsonObject& end = run.end;
    TestCase test;
    // Without a start record the count, size and interval are unknown, and a general name replaces
    // one full of gaps.
    test.name = start.isEmpty() ? QStringLiteral("packet test") : packets_name(start);
    test.classname = PROGRAM + QStringLiteral(".packet");
    test.time_s = end.value(QStringLiteral("elapsed_s")).toDouble();
    test.properties = run_properties(start);
    // The whole end record goes in as properties after those of the run, so a field added to that
    // record shows up here without further work.
    flatten(end, {}, test.properties);
    judge_by_status(test, end, packet_verdict_message(end));
    return test;
}

TestCase file_case(const RunLines& run) {
    const QJsonObject& start = run.start;
    const QJsonObject& end = run.end;
    TestCase test;
    // The file named at the start is preferred. When there is none, the name in the end record is
    // used.
    const QString file = start.value(QStringLiteral("file")).toString();
    test.name = QStringLiteral("file transfer %1")
                    .arg(file.isEmpty() ? end.value(QStringLiteral("file_name")).toString() : file);
    test.classname = PROGRAM + QStringLiteral(".file");
    test.time_s = end.value(QStringLiteral("elapsed_s")).toDouble();
    test.properties = run_properties(start);
    flatten(end, {}, test.properties);
    judge_by_status(test, end, file_verdict_message(end));
    return test;
}

// ---- OpenMetrics ----

using Labels = std::vector<std::pair<QString, QString>>;

// One line of the output. The suffix is appended to the family's name, so "_total" on packets_sent
// gives packets_sent_total.
struct Sample {
    QString suffix; // "_total", "" ...
    Labels labels;
    double value = 0.0;
};

// What OpenMetrics states once for a group of samples: type, unit and help, followed by all of its
// samples together.
struct Family {
    QString type; // "gauge", "counter", "summary", "info"
    QString unit;
    QString help;
    std::vector<Sample> samples;
};

// Backslash, double quote and line feed are the characters OpenMetrics wants escaped in a label
// value. Working character by character keeps an added backslash from being escaped again, as
// successive replacements could do.
QString label_value_escaped(const QString& value) {
    QString escaped;
    for (const QChar c : value) {
        if (c == QLatin1Char('\\'))
            escaped += QStringLiteral("\\\\");
        else if (c == QLatin1Char('"'))
            escaped += QStringLiteral("\\\"");
        else if (c == QLatin1Char('\n'))
            escaped += QStringLiteral("\\n");
        else
            escaped += c;
    }
    return escaped;
}

// Gives for example {command="sweep",size_bytes="32"}, in the order of the list. Without labels
// the braces are left out too.
QString labels_text(const Labels& labels) {
    if (labels.empty())
        return {};
    QStringList parts;
    for (const auto& [name, value] : labels)
        parts << QStringLiteral("%1=\"%2\"").arg(name, label_value_escaped(value));
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

// The families in the order they were first named, as the text lists them.
class Metrics {
public:
    void add(const QString& name, const QString& type, const QString& unit, const QString& help,
             const QString& suffix, const Labels& labels, double value) {
        // Samples are gathered by family because OpenMetrics wants each family in one unbroken
        // block, while a sweep adds several families point by point. Type, unit and help are taken
        // from the first call for a name; later calls add only their sample.
        auto found = _families.find(name);
        if (found == _families.end()) {
            // Recorded once, when the family is created, so the name and its map entry come into
            // being together and text() can rely on at().
            _order.push_back(name);
            found = _families.emplace(name, Family{type, unit, help, {}}).first;
        }
        found->second.samples.push_back({suffix, labels, value});
    }
    void gauge(const QString& name, const QString& unit, const QString& help, const Labels& labels,
               std::optional<double> value) {
        // An absent value creates no family either, so no TYPE or HELP line appears without a
        // sample below it.
        if (value)
            add(name, QStringLiteral("gauge"), unit, help, {}, labels, *value);
    }
    // OpenMetrics requires counter samples to end in "_total" while the family name goes without
    // it, so callers pass the bare name.
    void counter(const QString& name, const QString& unit, const QString& help,
                 const Labels& labels, std::optional<double> value) {
        if (value)
            add(name, QStringLiteral("counter"), unit, help, QStringLiteral("_total"), labels,
                *value);
    }

    QByteArray text() const {
        QString text;
        for (const QString& name : _order) {
            const Family& family = _families.at(name);
            const QString full = METRICS_PREFIX + name;
            text += QStringLiteral("# TYPE %1 %2\n").arg(full, family.type);
            // OpenMetrics wants a family with a unit to have it as the end of its name, as in
            // latency_seconds, so name and unit must be changed together.
            if (!family.unit.isEmpty())
                text += QStringLiteral("# UNIT %1 %2\n").arg(full, family.unit);
            text += QStringLiteral("# HELP %1 %2\n").arg(full, family.help);
            for (const Sample& sample : family.samples)
                text += full + sample.suffix + labels_text(sample.labels) + QLatin1Char(' ') +
                        number_text(sample.value) + QLatin1Char('\n');
        }
        // The end marker the format requires; a reader uses it to tell a complete text from one
        // that was cut off.
        text += QStringLiteral("# EOF\n");
        return text.toUtf8();
    }

private:
    // The map sorts by name, so the order of first use is kept separately. Every name here has
    // exactly one entry in _families.
    std::vector<QString> _order;
    std::map<QString, Family> _families;
};

// Converts to the units the metrics use, 0.01 for percent to ratio and 0.001 for milliseconds to
// seconds. An absent value stays absent.
std::optional<double> scaled(std::optional<double> value, double factor) {
    if (value)
        return *value * factor;
    return std::nullopt;
}

// The figures of one run of packets (a packet test, or a point of a sweep).
void add_packet_figures(Metrics& metrics, const QJsonObject& figures, const Labels& labels) {
    // Ties a metric name to the record's key, which may differ: packets_damaged is read from
    // "crc_errors". A key the record lacks produces no sample.
    const auto count = [&](const QString& name, const char* key, const QString& help) {
        metrics.counter(name, {}, help, labels, number_at(figures, QLatin1String(key)));
    };
    count(QStringLiteral("packets_sent"), "sent",
          QStringLiteral("Packets that left the TX device."));
    count(QStringLiteral("packets_received_ok"), "received_ok",
          QStringLiteral("Packets received intact."));
    count(QStringLiteral("packets_damaged"), "crc_errors",
          QStringLiteral("Packets received with a CRC or content error."));
    count(QStringLiteral("packets_lost"), "lost",
          QStringLiteral("Packets sent and never received."));
    count(QStringLiteral("packets_duplicated"), "duplicates",
          QStringLiteral("Packets received more than once."));
    count(QStringLiteral("packets_out_of_order"), "out_of_order",
          QStringLiteral("Packets received after a later one."));
    metrics.counter(QStringLiteral("noise_bytes"), QStringLiteral("bytes"),
                    QStringLiteral("Received bytes that belonged to no packet."), labels,
                    number_at(figures, QStringLiteral("noise_bytes")));
    // The record holds percent and the metric a ratio, so 97.5 is written as 0.975.
    metrics.gauge(QStringLiteral("success_ratio"), QStringLiteral("ratio"),
                  QStringLiteral("Packets received intact over packets sent."), labels,
                  scaled(number_at(figures, QStringLiteral("success_rate")), 0.01));
    const QJsonObject interval = figures.value(QStringLiteral("success_interval")).toObject();
    if (!interval.isEmpty()) {
        // A copy, so the confidence label goes on the two interval ends only and not on the
        // latency samples added later.
        Labels at = labels;
        at.emplace_back(QStringLiteral("confidence"),
                        json_scalar_text(interval.value(QStringLiteral("confidence"))));
        metrics.gauge(QStringLiteral("success_interval_low_ratio"), QStringLiteral("ratio"),
                      QStringLiteral("Lower end of the success ratio's Wilson interval."), at,
                      scaled(number_at(interval, QStringLiteral("low")), 0.01));
        metrics.gauge(QStringLiteral("success_interval_high_ratio"), QStringLiteral("ratio"),
                      QStringLiteral("Upper end of the success ratio's Wilson interval."), at,
                      scaled(number_at(interval, QStringLiteral("high")), 0.01));
    }
    const QJsonObject latency = figures.value(QStringLiteral("latency_ms")).toObject();
    if (!latency.isEmpty()) {
        // Min and max are the 0 and 1 quantiles.
        const QString name = QStringLiteral("latency_seconds");
        const QString help = QStringLiteral("From a packet's first byte sent to its last byte "
                                            "received, over the packets received intact.");
        const std::pair<const char*, const char*> quantiles[] = {
            {"0", "min"}, {"0.5", "median"}, {"0.95", "p95"}, {"1", "max"}};
        for (const auto& [quantile, key] : quantiles) {
            // Each quantile stands alone: a missing one is skipped and the others are still
            // written.
            const std::optional<double> ms = number_at(latency, QLatin1String(key));
            if (!ms)
                continue;
            Labels at = labels;
            at.emplace_back(QStringLiteral("quantile"), QLatin1String(quantile));
            metrics.add(name, QStringLiteral("summary"), QStringLiteral("seconds"), help, {}, at,
                        *ms / 1000.0);
        }
        // The count belongs to the summary family itself, so it takes the "_count" suffix and the
        // plain labels, without a quantile.
        if (const std::optional<double> count = number_at(latency, QStringLiteral("count")))
            metrics.add(name, QStringLiteral("summary"), QStringLiteral("seconds"), help,
                        QStringLiteral("_count"), labels, *count);
        // The mean is no quantile, so it gets a gauge family of its own beside the summary.
        metrics.gauge(QStringLiteral("latency_mean_seconds"), QStringLiteral("seconds"),
                      QStringLiteral("Mean latency of the packets received intact."), labels,
                      scaled(number_at(latency, QStringLiteral("mean")), 0.001));
    }
}

// A record without a "goodput" object reads as an empty one, and neither gauge is written.
void add_goodput(Metrics& metrics, const QJsonObject& end, const Labels& labels) {
    const QJsonObject goodput = end.value(QStringLiteral("goodput")).toObject();
    metrics.gauge(QStringLiteral("goodput_bytes_per_second"), QStringLiteral("bytes_per_second"),
                  QStringLiteral("Payload bytes delivered intact per second."), labels,
                  number_at(goodput, QStringLiteral("achieved_bytes_per_second")));
    metrics.gauge(QStringLiteral("possible_goodput_bytes_per_second"),
                  QStringLiteral("bytes_per_second"),
                  QStringLiteral("What the air carries in packets of this size."), labels,
                  number_at(goodput, QStringLiteral("possible_bytes_per_second")));
}

// The record has to be the one that holds size and interval: the start record for a packet test,
// the point itself in a sweep. These labels are what keeps the samples of different points apart.
Labels packet_labels(const QString& command, const QJsonObject& record) {
    return {{QStringLiteral("command"), command},
            {QStringLiteral("size_bytes"), json_scalar_text(record.value(QStringLiteral("size")))},
            {QStringLiteral("interval_ms"),
             json_scalar_text(record.value(QStringLiteral("interval_ms")))}};
}

} // namespace

// Builds one sentence, for example "97 of 100 packets received intact: 97.0 %, short of
// --min-success 99 %." sweep_cases also calls it with a single point, so it can't count on fields
// that only an end record has.
QString packet_verdict_message(const QJsonObject& end) {
    const QString verdict = end.value(QStringLiteral("verdict")).toString();
    const double min_success = end.value(QStringLiteral("min_success")).toDouble(100.0);
    QString message = interrupted_text(end);
    const qint64 sent = end.value(QStringLiteral("sent")).toInteger();
    // A missing count reads as 0 and lands here too, so no rate is quoted for a run that sent
    // nothing.
    if (sent <= 0)
        message += QStringLiteral("No packet was sent.");
    else {
        message += QStringLiteral("%1 of %2 packets received intact: %3")
                       .arg(end.value(QStringLiteral("received_ok")).toInteger())
                       .arg(sent)
                       .arg(percent_text(end.value(QStringLiteral("success_rate")).toDouble()));
        const QString interval = end.value(QStringLiteral("success_interval"))
                                     .toObject()
                                     .value(QStringLiteral("text"))
                                     .toString();
        if (!interval.isEmpty())
            message += QStringLiteral(" (%1)").arg(interval);
        // Only "undecided" and "pass" have their own wording; any other verdict, an absent one
        // included, reads as falling short.
        if (verdict == QLatin1String("undecided"))
            message +=
                QStringLiteral(", too few to tell whether the link reaches --min-success %1 %")
                    .arg(number_text(min_success));
        else if (verdict == QLatin1String("pass"))
            message +=
                QStringLiteral(", reaching --min-success %1 %").arg(number_text(min_success));
        else
            message +=
                QStringLiteral(", short of --min-success %1 %").arg(number_text(min_success));
        if (const QJsonValue after = end.value(QStringLiteral("decided_after")); after.isDouble())
            message += QStringLiteral(", decided after %1 packets by the sequential test")
                           .arg(after.toInteger());
        message += QLatin1Char('.');
    }
    // Added after the full stop as a sentence of its own, also when no packet was sent.
    if (const QString ended = end.value(QStringLiteral("end_message")).toString(); !ended.isEmpty())
        message += QLatin1Char(' ') + ended;
    return message;
}

// The reasons follow the verdict in brackets, as in "fail (2 lost; 1 damaged)"; without reasons
// there are no brackets. The trim removes the space interrupted_text leaves when no verdict
// follows.
QString file_verdict_message(const QJsonObject& end) {
    QString message = interrupted_text(end) + end.value(QStringLiteral("verdict")).toString();
    QStringList reasons;
    for (const QJsonValue& reason : end.value(QStringLiteral("reasons")).toArray())
        reasons << reason.toString();
    if (!reasons.isEmpty())
        message += QStringLiteral(" (") + reasons.join(QStringLiteral("; ")) + QLatin1Char(')');
    return message.trimmed();
}

QByteArray junit_xml(const RunLines& run) {
    const QJsonObject& start = run.start;
    const QJsonObject& end = run.end;
    const QString command = end.value(QStringLiteral("command")).toString();
    std::vector<TestCase> cases;
    // Any command other than "sweep" and "file", a missing one included, is treated as a packet
    // test, so there is always at least one case.
    if (command == QLatin1String("sweep"))
        cases = sweep_cases(run);
    else if (command == QLatin1String("file"))
        cases.push_back(file_case(run));
    else
        cases.push_back(packet_case(run));

    // Totals for the outer element, counted from the same outcomes that suite_xml turns into 0 or
    // 1 for each suite, so the two levels agree.
    int failures = 0;
    int errors = 0;
    int skipped = 0;
    for (const TestCase& test : cases) {
        failures += test.outcome == TestCase::Outcome::failed;
        errors += test.outcome == TestCase::Outcome::error;
        skipped += test.outcome == TestCase::Outcome::skipped;
    }
    // Taken once and shared by all suites. It is the start of the run, not of the single point.
    const QString timestamp = junit_timestamp(start);
    QString xml =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites") +
        attribute("name", PROGRAM + QLatin1Char(' ') + command) +
        attribute("tests", QString::number(cases.size())) +
        attribute("failures", QString::number(failures)) +
        attribute("errors", QString::number(errors)) +
        attribute("skipped", QString::number(skipped)) +
        attribute("time", number_text(end.value(QStringLiteral("elapsed_s")).toDouble())) +
        QStringLiteral(">\n");
    // Numbers the suites from 0 in the order of the cases, which keeps each id unique within the
    // report.
    int id = 0;
    for (const TestCase& test : cases)
        xml += suite_xml(test, timestamp, id++);
    xml += QStringLiteral("</testsuites>\n");
    return xml.toUtf8();
}

// The families about the run come first for every command, and the ones after them depend on the
// command. An unknown command still gives a valid text with just the general part.
QByteArray openmetrics_text(const RunLines& run) {
    const QJsonObject& start = run.start;
    const QJsonObject& end = run.end;
    Metrics metrics;
    const QString command = end.value(QStringLiteral("command")).toString();
    const Labels run_labels{{QStringLiteral("command"), command}};

    // Ports and version go only on the info sample. The other samples carry few labels, so
    // swapping a device doesn't start new series for them.
    Labels info = run_labels;
    for (const QString& side : {QStringLiteral("tx"), QStringLiteral("rx")})
        if (start.contains(side))
            info.emplace_back(side, port_of(start, side));
    if (start.contains(QStringLiteral("version")))
        info.emplace_back(QStringLiteral("version"),
                          start.value(QStringLiteral("version")).toString());
    // An info metric has the fixed value 1; what it tells is in its labels.
    metrics.add(QStringLiteral("run"), QStringLiteral("info"), {},
                QStringLiteral("The run: command, devices and the bench's version."),
                QStringLiteral("_info"), info, 1);
    // Always written, as a missing "passed" counts as 0, whereas the exit status below is left out
    // when the record has none.
    metrics.gauge(QStringLiteral("passed"), {}, QStringLiteral("1 when the run passed, else 0."),
                  run_labels, end.value(QStringLiteral("passed")).toBool() ? 1.0 : 0.0);
    metrics.gauge(QStringLiteral("exit_status"), {},
                  QStringLiteral("The command's exit status: 0 pass, 1 fail, 2 usage or "
                                 "unwritable results, 3 device, 4 undecided, 5 nothing tested."),
                  run_labels, number_at(end, QStringLiteral("exit_status")));
    metrics.gauge(QStringLiteral("duration_seconds"), QStringLiteral("seconds"),
                  QStringLiteral("From the command's start to its end line."), run_labels,
                  number_at(end, QStringLiteral("elapsed_s")));

    if (command == QLatin1String("packet")) {
        // The figures come from the end record but size and interval from the start record, where
        // the settings of the run are.
        add_packet_figures(metrics, end, packet_labels(command, start));
        add_goodput(metrics, end, packet_labels(command, start));
    } else if (command == QLatin1String("sweep")) {
        // Every point adds to the same families, told apart by their size and interval labels. The
        // sweep's own verdicts follow for each size, without an interval label.
        for (const QJsonObject& point : run.points)
            add_packet_figures(metrics, point, packet_labels(command, point));
        for (const QJsonValue& size_value : end.value(QStringLiteral("sizes")).toArray()) {
            const QJsonObject size = size_value.toObject();
            const Labels labels{{QStringLiteral("command"), command},
                                {QStringLiteral("size_bytes"),
                                 json_scalar_text(size.value(QStringLiteral("size")))}};
            // A size whose smallest interval is not a number gets no sample here, but still gets
            // its sweep_size_passed below. An interval of 250 ms is written as 0.25.
            metrics.gauge(
                QStringLiteral("sweep_smallest_lossless_interval_seconds"),
                QStringLiteral("seconds"),
                QStringLiteral("Per size, the smallest interval from which every longer "
                               "one tried got every packet through."),
                labels,
                scaled(number_at(size, QStringLiteral("smallest_lossless_interval_ms")), 0.001));
            metrics.gauge(QStringLiteral("sweep_size_passed"), {},
                          QStringLiteral("Per size, 1 when some interval reached --min-success "
                                         "and every longer one tried did too."),
                          labels, size.value(QStringLiteral("passed")).toBool() ? 1.0 : 0.0);
        }
    } else if (command == QLatin1String("file")) {
        // A file record uses its own keys for the packet counts, so they are mapped here onto the
        // family names of the packet test. Only the command label sets them apart.
        metrics.counter(QStringLiteral("packets_sent"), {},
                        QStringLiteral("Packets that left the TX device."), run_labels,
                        number_at(end, QStringLiteral("packets_sent")));
        metrics.gauge(QStringLiteral("file_packets_expected"), {},
                      QStringLiteral("Packets the transfer consists of (META, DATA, END)."),
                      run_labels, number_at(end, QStringLiteral("packets_expected")));
        metrics.counter(QStringLiteral("packets_received_ok"), {},
                        QStringLiteral("Packets received intact."), run_labels,
                        number_at(end, QStringLiteral("packets_received")));
        metrics.counter(QStringLiteral("packets_damaged"), {},
                        QStringLiteral("Packets received with a CRC or content error."), run_labels,
                        number_at(end, QStringLiteral("damaged")));
        metrics.counter(QStringLiteral("packets_lost"), {},
                        QStringLiteral("Packets sent and never received."), run_labels,
                        number_at(end, QStringLiteral("lost")));
        metrics.gauge(QStringLiteral("file_received_bytes"), QStringLiteral("bytes"),
                      QStringLiteral("Bytes of the file received."), run_labels,
                      number_at(end, QStringLiteral("bytes")));
        // Left out when the record has no number for it, so an unknown size can't be mistaken for
        // an empty file.
        metrics.gauge(QStringLiteral("file_expected_bytes"), QStringLiteral("bytes"),
                      QStringLiteral("Bytes the file has, as its META packet announced."),
                      run_labels, number_at(end, QStringLiteral("expected_bytes")));
        metrics.gauge(QStringLiteral("file_ok"), {},
                      QStringLiteral("1 when the file arrived complete and correct, else 0."),
                      run_labels, end.value(QStringLiteral("ok")).toBool() ? 1.0 : 0.0);
        add_goodput(metrics, end, run_labels);
    }
    return metrics.text();
}
