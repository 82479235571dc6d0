#pragma once

// Checks of the CI formats with the tools CI systems' own formats are defined
// by: xmllint against the JUnit schema in tests/data, and the OpenMetrics
// parser of prometheus_client (both Debian packages that scripts/common.sh
// installs).

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

// Empty when `xml` validates against tests/data/junit.xsd; else xmllint's complaint.
QString junit_problem(const QByteArray& xml);

// A parsed OpenMetrics document: its samples by name and labels, and the families.
struct OpenMetricsDocument {
    QString problem;             // empty when it parsed
    QList<QJsonObject> families; // {"name", "type", "unit", "help"}
    QList<QJsonObject> samples;  // {"name", "labels": {...}, "value"}

    // The value of the sample `name` whose labels include `labels`; NaN when none.
    double value(const QString& name, const QMap<QString, QString>& labels = {}) const;
    QJsonObject family(const QString& name) const;
};

OpenMetricsDocument parse_openmetrics(const QByteArray& text);

// The <property> values of the <testsuite> named `suite` (the first suite when empty).
QMap<QString, QString> junit_properties(const QByteArray& xml, const QString& suite = {});
