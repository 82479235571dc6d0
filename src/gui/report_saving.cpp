#include "report_saving.h"

#include "dialogs.h"
#include "run_report.h"
#include "translation.h"

#include <QCoreApplication>

#include <exception>

void save_report_as(QWidget* parent, const QString& dialog_title,
                    const std::function<QString()>& html) {
    const QString path = dialogs().save_file(
        parent, dialog_title, QCoreApplication::translate("ReportSaving", "HTML files (*.html)"),
        QStringLiteral("html"));
    if (path.isEmpty())
        return;
    try {
        // A report is read by others, beside the command line's: always in English.
        QString text;
        {
            const SourceTextsScope english;
            text = html();
        }
        save_report(path, text);
    } catch (const std::exception& e) {
        // A silent failure would leave the user believing the file exists.
        dialogs().error(parent, QCoreApplication::translate("ReportSaving", "Save Failed"),
                        QString::fromUtf8(e.what()));
        return;
    }
    dialogs().information(
        parent, QCoreApplication::translate("ReportSaving", "Done"),
        QCoreApplication::translate("ReportSaving", "Report saved to:\n%1").arg(path));
}
