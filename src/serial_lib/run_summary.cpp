/*
 * Formats a run's counts and its success rate, already in percent, as one line; 98.46 shows as
 * 98.5%.
 */
#include "run_summary.h"

QString summary_line(const RunSummary& summary) {
    return QStringLiteral("Sent %1  |  Received OK %2  |  CRC/Content Errors %3  |  Est. Lost %4  "
                          "|  Success Rate %5%")
        .arg(summary.sent)
        .arg(summary.received_ok)
        .arg(summary.damaged)
        .arg(summary.lost)
        .arg(QString::number(summary.success_rate, 'f', 1));
}
