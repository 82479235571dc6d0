/*
 * Judges CI output by running outside programs on it: each text goes into a temporary folder, a
 * child process reads it from there, and its exit code and output decide the result. For JUnit XML
 * the result is a plain complaint string, for OpenMetrics text a document whose samples and
 * families can then be searched. Reading JUnit properties starts no process and walks the XML in
 * memory.
 */
#include "ci_formats.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <cmath>
#include <limits>

namespace {

// Returns an empty path when the file can't be opened or takes fewer bytes than given. The QFile
// closes on return, which flushes the bytes before another process reads them.
QString written(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

} // namespace

QString junit_problem(const QByteArray& xml) {
    QTemporaryDir dir;
    const QString path = written(dir, QStringLiteral("junit.xml"), xml);
    // Declared after the folder, so it is destroyed first: a process still running is killed
    // before its input file is removed.
    QProcess xmllint;
    xmllint.start(QStringLiteral(XMLLINT_PATH),
                  {QStringLiteral("--noout"), QStringLiteral("--schema"),
                   QStringLiteral(JUNIT_XSD_PATH), path});
    // waitForFinished is also false when the program never started or runs past 60 s. A crash does
    // count as finished, so exitStatus is checked as well.
    if (!xmllint.waitForFinished(60000) || xmllint.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("xmllint didn't run (%1): install libxml2-utils, as "
                              "scripts/common.sh does")
            .arg(xmllint.errorString());
    if (xmllint.exitCode() != 0)
        return QString::fromUtf8(xmllint.readAllStandardError());
    return {};
}

// The first match in document order wins, so without labels it is the first sample of that name.
// NaN compares unequal to every number, so a missing sample can't pass for a 0.
double OpenMetricsDocument::value(const QString& name, const QMap<QString, QString>& labels) const {
    for (const QJsonObject& sample : samples) {
        if (sample.value("name").toString() != name)
            continue;
        const QJsonObject has = sample.value("labels").toObject();
        bool all = true;
        for (auto it = labels.begin(); it != labels.end(); ++it)
            all = all && has.value(it.key()).toString() == it.value();
        if (all)
            return sample.value("value").toDouble();
    }
    return std::numeric_limits<double>::quiet_NaN();
}

QJsonObject OpenMetricsDocument::family(const QString& name) const {
    for (const QJsonObject& family : families)
        if (family.value("name").toString() == name)
            return family;
    return {};
}

// Both early returns leave families and samples empty, so check `problem` before reading anything
// into a NaN or an empty family.
OpenMetricsDocument parse_openmetrics(const QByteArray& text) {
    OpenMetricsDocument document;
    QTemporaryDir dir;
    const QString path = written(dir, QStringLiteral("metrics.txt"), text);
    QProcess parser;
    parser.start(QStringLiteral(SYSTEM_PYTHON3_PATH),
                 {QStringLiteral(OPENMETRICS_SAMPLES_PY), path});
    if (!parser.waitForFinished(60000) || parser.exitStatus() != QProcess::NormalExit) {
        document.problem = QStringLiteral("the OpenMetrics parser didn't run: install "
                                          "python3-prometheus-client, as scripts/common.sh does");
        return document;
    }
    if (parser.exitCode() != 0) {
        document.problem = QString::fromUtf8(parser.readAllStandardError());
        return document;
    }
    const QJsonObject parsed = QJsonDocument::fromJson(parser.readAllStandardOutput()).object();
    for (const QJsonValue& family : parsed.value("families").toArray())
        document.families << family.toObject();
    for (const QJsonValue& sample : parsed.value("samples").toArray())
        document.samples << sample.toObject();
    return document;
}

// A name given twice keeps its last value. A suite without properties doesn't end the search, so
// an empty `suite` yields the first suite that has some. Malformed XML ends the loop with what was
// read so far.
QMap<QString, QString> junit_properties(const QByteArray& xml, const QString& suite) {
    QMap<QString, QString> properties;
    QXmlStreamReader reader(xml);
    bool in_suite = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("testsuite")) {
            if (!properties.isEmpty())
                break; // the suite wanted is done
            in_suite = suite.isEmpty() || reader.attributes().value(QLatin1String("name")) == suite;
        }
        if (in_suite && reader.isStartElement() && reader.name() == QLatin1String("property"))
            properties.insert(reader.attributes().value(QLatin1String("name")).toString(),
                              reader.attributes().value(QLatin1String("value")).toString());
    }
    return properties;
}
