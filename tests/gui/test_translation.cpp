// The window in each shipped language: the choice of language, and every text
// a user sees changing with it. Installs its translators itself, so the
// machine's locale plays no part.

#include "fake_dialogs.h"
#include "loss_pattern.h"
#include "main_window.h"
#include "packet_test_run.h"
#include "port_panel.h"
#include "report_saving.h"
#include "rssi_frames.h"
#include "run_summary.h"
#include "statistics.h"
#include "sweep.h"
#include "translation.h"

#include "charts/timeline_chart.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

// Every text of the window a user can see or hover, in the order the widgets
// were made, each named by where it is.
QList<QPair<QString, QString>> visible_texts(MainWindow& window) {
    QList<QPair<QString, QString>> texts{{QStringLiteral("window title"), window.windowTitle()}};
    const auto add = [&](QWidget* widget, const QString& what, const QString& text) {
        if (!text.isEmpty())
            texts.append(
                {QStringLiteral("%1 %2").arg(widget->metaObject()->className(), what), text});
    };
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (auto* label = qobject_cast<QLabel*>(widget))
            add(widget, QStringLiteral("text"), label->text());
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            add(widget, QStringLiteral("text"), button->text());
        else if (auto* group = qobject_cast<QGroupBox*>(widget))
            add(widget, QStringLiteral("title"), group->title());
        else if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
            for (int i = 0; i < tabs->count(); ++i)
                add(widget, QStringLiteral("tab %1").arg(i), tabs->tabText(i));
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            for (int i = 0; i < combo->count(); ++i)
                add(widget, QStringLiteral("item %1").arg(i), combo->itemText(i));
        } else if (auto* line = qobject_cast<QLineEdit*>(widget))
            add(widget, QStringLiteral("placeholder"), line->placeholderText());
        else if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
            if (const QAbstractItemModel* model = view->model())
                for (int i = 0; i < model->columnCount(); ++i)
                    add(widget, QStringLiteral("header %1").arg(i),
                        model->headerData(i, Qt::Horizontal).toString());
        } else if (auto* chart = qobject_cast<TimelineChart*>(widget)) {
            const QStringList captions = chart->captions();
            for (int i = 0; i < captions.size(); ++i)
                add(widget, QStringLiteral("caption %1").arg(i), captions[i]);
        }
        add(widget, QStringLiteral("tooltip"), widget->toolTip());
    }
    return texts;
}

// Texts that are the same in every language: names, figures and units. A text
// is one when nothing of two letters or more is left once its names (the
// maker's site, a serial port, the LoRa settings' and the roles' abbreviations)
// and units are taken out.
bool same_in_every_language(QString text) {
    static const QRegularExpression port(QStringLiteral("^(/dev/\\S+|COM\\d+)$"));
    if (text == QString::fromLatin1(MAKER_SITE_LABEL) || port.match(text).hasMatch())
        return true;
    static const QRegularExpression names_and_units(
        QStringLiteral("(?<![A-Za-z])(SF|BW|CR|TX|RX|RSSI|CRC|UART|EU868|US915|kbit/s|kHz|MHz|"
                       "dBm|dB|ms)"
                       "(?![a-z])"));
    text.remove(names_and_units);
    return !text.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2}")));
}

} // namespace

class TestTranslation : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void language_follows_the_locale_data();
    void language_follows_the_locale();
    void the_variable_overrides_the_locale_data();
    void the_variable_overrides_the_locale();
    void every_visible_text_changes_with_the_language();
    void the_links_messages_follow_the_language();
    void a_saved_report_is_in_english_in_either_window();
    void the_links_findings_follow_the_language();

private:
    void use_language(const QString& language);
};

void TestTranslation::use_language(const QString& language) {
    QVERIFY(install_translation(*QCoreApplication::instance(), language));
}

void TestTranslation::cleanup() {
    remove_translation();
    qunsetenv(LANGUAGE_VARIABLE);
}

void TestTranslation::language_follows_the_locale_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("language");
    QTest::newRow("Taiwan") << "zh_TW"
                            << "zh_TW";
    QTest::newRow("Hong Kong") << "zh_HK"
                               << "zh_TW";
    QTest::newRow("Simplified Chinese reads the Traditional") << "zh_CN"
                                                              << "zh_TW";
    QTest::newRow("US English") << "en_US"
                                << "en";
    QTest::newRow("German: English") << "de_DE"
                                     << "en";
    QTest::newRow("C locale: English") << "C"
                                       << "en";
}

void TestTranslation::language_follows_the_locale() {
    QFETCH(QString, locale);
    QFETCH(QString, language);
    QCOMPARE(language_for_locale(QLocale(locale)), language);
}

void TestTranslation::the_variable_overrides_the_locale_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("language");
    QTest::newRow("Chinese") << QByteArray("zh_TW") << "zh_TW";
    QTest::newRow("Chinese, other spelling") << QByteArray(" zh-tw ") << "zh_TW";
    QTest::newRow("English") << QByteArray("en") << "en";
    QTest::newRow("English, capitals") << QByteArray("EN") << "en";
}

void TestTranslation::the_variable_overrides_the_locale() {
    QFETCH(QByteArray, value);
    QFETCH(QString, language);
    qputenv(LANGUAGE_VARIABLE, value);
    QCOMPARE(chosen_language(), language);
    // A name that is no shipped language leaves the choice to the locale.
    qputenv(LANGUAGE_VARIABLE, "klingon");
    QVERIFY(shipped_languages().contains(chosen_language()));
}

// One language at a time: no English word is left in the Chinese window, and the
// English window has no Chinese.
void TestTranslation::every_visible_text_changes_with_the_language() {
    ScopedFakeDialogs fake;
    use_language(QStringLiteral("en"));
    QList<QPair<QString, QString>> english;
    {
        MainWindow window;
        english = visible_texts(window);
    }
    use_language(QStringLiteral("zh_TW"));
    QList<QPair<QString, QString>> chinese;
    {
        MainWindow window;
        chinese = visible_texts(window);
    }

    QCOMPARE(chinese.size(), english.size());
    QCOMPARE(english.first().second,
             QStringLiteral("LoRa UART Send/Receive Test Tool - Quorvane co."));
    QCOMPARE(chinese.first().second, QStringLiteral("LoRa UART 收發測試工具 - Quorvane co."));
    QStringList unchanged;
    int changed = 0;
    for (qsizetype i = 0; i < english.size(); ++i) {
        QCOMPARE(chinese[i].first, english[i].first);
        if (same_in_every_language(english[i].second))
            continue;
        if (chinese[i].second == english[i].second)
            unchanged << english[i].first + QStringLiteral(": ") + english[i].second.left(60);
        else
            ++changed;
    }
    for (const QString& text : unchanged)
        qWarning("left in English: %s", qPrintable(text));
    QVERIFY2(unchanged.isEmpty(), qPrintable(QStringLiteral("%1 texts left in English, the "
                                                            "first: %2")
                                                 .arg(unchanged.size())
                                                 .arg(unchanged.value(0))));
    QVERIFY(changed > 40);
}

// The link's own messages are written in Chinese; the English window says them
// in English.
void TestTranslation::the_links_messages_follow_the_language() {
    ScopedFakeDialogs fake;
    const QString port = QStringLiteral("/nonexistent/ttyLORA");
    for (const QString& language : shipped_languages()) {
        use_language(language);
        PortPanel panel(nullptr, QStringLiteral("Device A"));
        panel.port_field()->setCurrentText(port);
        panel.open();
        QVERIFY(fake->last_box());
        const QString expected = language == QLatin1String("en")
                                     ? QStringLiteral("Failed to open %1: ").arg(port)
                                     : QStringLiteral("開啟 %1 失敗: ").arg(port);
        QVERIFY2(fake->last_box()->text.startsWith(expected), qPrintable(fake->last_box()->text));
        QCOMPARE(fake->last_box()->title, language == QLatin1String("en")
                                              ? QStringLiteral("Failed to Open")
                                              : QStringLiteral("開啟失敗"));
    }
}

// A report is read beside the command line's and other people's: the Chinese
// window writes it in English, and speaks Chinese again right after.
void TestTranslation::a_saved_report_is_in_english_in_either_window() {
    ScopedFakeDialogs fake;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    fake->save_file_answer = dir.filePath(QStringLiteral("report.html"));
    const RunSummary summary{3, 2, 1, 0, 66.7};
    use_language(QStringLiteral("zh_TW"));
    const QString shown = summary_line(summary);
    QVERIFY2(shown.startsWith(QStringLiteral("已送出 3")), qPrintable(shown));

    save_report_as(nullptr, QStringLiteral("title"), [&] { return summary_line(summary); });

    QFile saved(fake->save_file_answer);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(saved.readAll()),
             QStringLiteral("Sent 3  |  Received OK 2  |  CRC/Content Errors 1  |  Est. Lost 0  |  "
                            "Success Rate 66.7%"));
    QVERIFY(fake->last_box());
    QCOMPARE(fake->last_box()->title, QStringLiteral("完成"));
    QCOMPARE(summary_line(summary), shown);
}

// What the link library finds out and the window shows: English as written
// (the command line's and the reports'), and Chinese in the Chinese window.
void TestTranslation::the_links_findings_follow_the_language() {
    SizeRecommendation buffered;
    buffered.size = 16;
    buffered.points = 3;
    buffered.holds_from = 20;
    buffered.shortest_pass = 20;
    buffered.failed_above_a_pass = {30};
    SizeRecommendation untried;
    untried.size = 8;
    SignalSummary signal;
    signal.frames = 12;
    signal.min_dbm = -95.0;
    signal.median_dbm = -91.0;
    signal.max_dbm = -88.0;
    signal.sensitivity_dbm = -129.0;
    signal.margin_db = 38.0;
    signal.air_label = QStringLiteral("SF9/125 kHz");
    PacketTestSnapshot finished;
    finished.counts.sent = 5;
    finished.end = PacketTestEnd::completed;
    const auto lost = PacketFate::lost;
    const auto ok = PacketFate::ok;
    const QList<QPair<QString, std::function<QString()>>> findings = {
        {"a pass's confidence", [] { return confidence_text(3, 3); }},
        {"a loss's confidence", [] { return confidence_text(2, 3); }},
        {"a size's recommendation", [=] { return buffered.text(100); }},
        {"a size without points", [=] { return untried.text(100); }},
        {"the signal", [=] { return signal.text(); }},
        {"a run's end", [=] { return describe_end(finished); }},
        {"the loss cause",
         [=] {
             return diagnose_losses(fate_record_of({ok, ok, ok, ok, lost, ok, lost, ok, ok, ok,
                                                    lost, ok, lost, ok}))
                 .explanation;
         }},
    };
    static const QRegularExpression chinese(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    for (const auto& [what, text_of] : findings) {
        remove_translation();
        const QString english = text_of();
        use_language(QStringLiteral("zh_TW"));
        const QString translated = text_of();
        QVERIFY2(!english.isEmpty() && !english.contains(chinese), qPrintable(what));
        // Nothing but names and units left in English.
        QVERIFY2(translated.contains(chinese) && same_in_every_language(translated),
                 qPrintable(what + QStringLiteral(": ") + translated));
    }
}

QTEST_MAIN(TestTranslation)
#include "test_translation.moc"
