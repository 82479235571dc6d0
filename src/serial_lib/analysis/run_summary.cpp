/*
 * Formats a run's ready-made figures for display; the success rate is printed as stored, not
 * derived from the counts.
 */
#include "run_summary.h"

#include <QCoreApplication>

QString summary_line(const RunSummary& summary) {
    return QCoreApplication::translate(
               "RunSummary",
               "Sent %1  |  Received OK %2  |  CRC/Content Errors %3  |  Est. Lost %4  "
               "|  Success Rate %5%")
        .arg(summary.sent)
        .arg(summary.received_ok)
        .arg(summary.damaged)
        .arg(summary.lost)
        .arg(QString::number(summary.success_rate, 'f', 1));
}

QString format_ms(double milliseconds) {
    // The size is judged before rounding, so 9.996 prints as "10.00".
    const int decimals = milliseconds < 10.0 ? 2 : milliseconds < 1000.0 ? 1 : 0;
    return QString::number(milliseconds, 'f', decimals);
}
