// The window in each shipped language: the choice of language, and every text
// a user sees changing with it. Installs its translators itself, so the
// machine's locale plays no part.

#include "debug_log_model.h"
#include "debug_log_tab.h"
#include "fake_dialogs.h"
#include "file_packet_mangler.h"
#include "file_transfer_run.h"
#include "file_transfer_tab.h"
#include "loss_pattern.h"
#include "main_window.h"
#include "packet_test_run.h"
#include "packet_test_tab.h"
#include "port_panel.h"
#include "report_saving.h"
#include "rssi_frames.h"
#include "run_findings.h"
#include "run_summary.h"
#include "statistics.h"
#include "stored_text.h"
#include "sweep.h"
#include "translation.h"
#include "window_fixture.h"

#include "charts/timeline_chart.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <functional>

namespace {

// Every text of the window a user can see or hover, in the order the widgets
// were made, each named by where it is.
QList<QPair<QString, QString>> visible_texts(MainWindow& window) {
    // The title goes in first, so callers can read it as first() and the list is not empty even
    // for a bare window.
    QList<QPair<QString, QString>> texts{{QStringLiteral("window title"), window.windowTitle()}};
    // Empty texts are left out, so positions in the list depend on which texts are filled in. Two
    // lists can be compared index by index only if the same widgets have text in both.
    const auto add = [&](QWidget* widget, const QString& what, const QString& text) {
        if (!text.isEmpty())
            texts.append(
                {QStringLiteral("%1 %2").arg(widget->metaObject()->className(), what), text});
    };
    // The search goes down through all descendants and does not ask whether a widget is showing,
    // so pages behind the current tab are read too. Each widget takes the first branch its type
    // fits.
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
            // All items are read, not just the selected one: the others come into view once the
            // list is opened.
            for (int i = 0; i < combo->count(); ++i)
                add(widget, QStringLiteral("item %1").arg(i), combo->itemText(i));
        } else if (auto* line = qobject_cast<QLineEdit*>(widget))
            add(widget, QStringLiteral("placeholder"), line->placeholderText());
        else if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
            // A view may have no model yet; it then adds nothing but its tooltip.
            if (const QAbstractItemModel* model = view->model()) {
                for (int i = 0; i < model->columnCount(); ++i)
                    add(widget, QStringLiteral("header %1").arg(i),
                        model->headerData(i, Qt::Horizontal).toString());
                // A header shows its table's model: its cells are the table's.
                const bool header = qobject_cast<QHeaderView*>(view) != nullptr;
                // Taking the row count of a header as 0 keeps the cells from being listed a second
                // time under the header's name.
                for (int row = 0; row < (header ? 0 : model->rowCount()); ++row)
                    for (int column = 0; column < model->columnCount(); ++column)
                        add(widget, QStringLiteral("cell %1,%2").arg(row).arg(column),
                            model->index(row, column).data().toString());
            }
        } else if (auto* chart = qobject_cast<TimelineChart*>(widget)) {
            const QStringList captions = chart->captions();
            for (int i = 0; i < captions.size(); ++i)
                add(widget, QStringLiteral("caption %1").arg(i), captions[i]);
        }
        // Outside the chain of casts, because a widget of any type can have a tooltip besides its
        // own text.
        add(widget, QStringLiteral("tooltip"), widget->toolTip());
    }
    return texts;
}

// Texts that are the same in every language: names, figures and units. A text
// is one when nothing of two letters or more is left once its names (the
// maker's site, a serial port, the LoRa settings' and the roles' abbreviations)
// and units are taken out.
bool same_in_every_language(QString text) {
    // The anchors make the whole text be a port: "COM3" matches, a sentence that mentions COM3
    // does not.
    static const QRegularExpression port(QStringLiteral("^(/dev/\\S+|COM\\d+)$"));
    if (text == QString::fromLatin1(MAKER_SITE_LABEL) || port.match(text).hasMatch())
        return true;
    // A name counts only when no letter stands before it and no small letter after it, so "125kHz"
    // loses its unit but a word that merely starts with a name stays whole. In "CRC" the
    // alternative CR matches first and leaves a lone C, which the two-letter test below lets pass.
    static const QRegularExpression names_and_units(
        QStringLiteral("(?<![A-Za-z])(SF|BW|CR|TX|RX|RSSI|CRC|UART|EU868|US915|kbit/s|kHz|MHz|"
                       "dBm|dB|ms)"
                       "(?![a-z])"));
    // The parameter is a copy, so cutting it up does not touch the caller's text. "SF9/125 kHz"
    // becomes "9/125 " and passes.
    text.remove(names_and_units);
    // Only Latin letters are looked for. A fully translated Chinese text therefore passes as well,
    // and the_links_findings_follow_the_language() relies on that to find leftover English.
    return !text.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2}")));
}

// The English words of the stored texts: each template's literal parts of four
// letters or more ("never arrived", "was closed", "damaged (CRC error)").
QStringList stored_english_words() {
    // Splitting at the numbered placeholders leaves the fixed wording: a template "%1 was closed"
    // would give an empty part and "was closed".
    static const QRegularExpression placeholder(QStringLiteral("%\\d+"));
    // Four letters in a row are asked for because a short piece such as "of" could turn up by
    // chance in a name or path and be reported as stored English.
    static const QRegularExpression letters(QStringLiteral("[A-Za-z]{4}"));
    QStringList words;
    for (const char* source : stored_text_templates())
        for (const QString& part : QString::fromUtf8(source).split(placeholder))
            if (part.trimmed().contains(letters))
                words << part.trimmed();
    // Templates can share wording; without this the same find would be reported once for each of
    // them.
    words.removeDuplicates();
    return words;
}

// Matches one character of the common Chinese block. Full-width punctuation lies outside that
// range, so a text is not taken for Chinese on its brackets or colons alone. The static is built
// once and lives on, which makes returning a reference valid.
const QRegularExpression& chinese() {
    static const QRegularExpression han(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    return han;
}

// Bytes that hold the file packets' magic 0x5A among every other value.
QByteArray file_content(int size) {
    // The bytes may start uninitialized because the loop writes each of them.
    QByteArray bytes(size, Qt::Uninitialized);
    // Since 7 is odd, 256 successive steps give each byte value once, and i / 256 shifts each
    // further block by one so that blocks differ. Byte 0 is 3 and byte 256 is 4; byte 49 is 343 +
    // 3 = 346, which is 0x5A after the mask.
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 256 + 3) & 0xFF);
    return bytes;
}

// Passes the A-to-B stream of 8-byte test packets on, without the `lost` ones
// and with a payload bit of the `damaged` ones flipped.
PtyBridge::Filter test_packets_mangled(QSet<quint64> lost, QSet<quint64> damaged) {
    // The sets are captured by value, because the filter is used after this function has returned.
    return
        [lost, damaged](PtyBridge::Direction direction, const QByteArray& chunk, quint64 offset) {
            // The way back from B to A is passed on untouched.
            if (direction != PtyBridge::Direction::AtoB)
                return chunk;
            QByteArray kept;
            // Goes byte by byte because a chunk may begin or end inside a packet.
            for (qsizetype i = 0; i < chunk.size(); ++i) {
                // The position in the whole stream decides the packet: at / 8 is its number from
                // 0, at % 8 the byte within it. With offset 20, i = 4 gives 24, the first byte of
                // packet 3. The offset has to count the dropped bytes too, or the numbers would
                // shift after the first loss.
                const quint64 at = offset + quint64(i);
                if (lost.contains(at / 8))
                    continue;
                // Only byte 4 of a damaged packet changes, and its length stays 8. For packet 7
                // that is stream byte 60.
                kept += damaged.contains(at / 8) && at % 8 == 4 ? char(chunk[i] ^ 0x01) : chunk[i];
            }
            return kept;
        };
}

// The upper limit of each wait for a run. qWaitFor returns as soon as its condition holds, so a
// large value costs time only when a test fails.
constexpr int RUN_WAIT_MS = 60000;

} // namespace

// Qt Test runs the private slots as tests in the order declared, and a slot ending in _data
// supplies the rows for the slot named without it. The tests share the application's installed
// translator and the language variable, both of which cleanup() resets.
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
    void stored_texts_read_in_the_windows_language_data();
    void stored_texts_read_in_the_windows_language();
    void every_stored_text_is_known_and_translated();
    void the_verdict_line_is_built_of_translated_parts();
    void the_chinese_window_shows_no_stored_english_data();
    void the_chinese_window_shows_no_stored_english();

private:
    // Kept out of the slots section, or Qt Test would try to run it as a test.
    void use_language(const QString& language);
};

// Tests switch from one language to the next without removing the first, so an installation has to
// take the place of the one before. QVERIFY returns from this helper alone: a failure is recorded,
// but the calling test runs on.
void TestTranslation::use_language(const QString& language) {
    QVERIFY(install_translation(*QCoreApplication::instance(), language));
}

// Runs after each test function and after each data row, also when one fails, so neither a
// translator nor the variable carries over into the next.
void TestTranslation::cleanup() {
    remove_translation();
    qunsetenv(LANGUAGE_VARIABLE);
}

// The three Chinese regions share the one Chinese translation, and the rest fall back to English.
// The C locale has its own row because QLocale gives it a language of its own, neither English nor
// Chinese.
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
    // Three deviations at once: spaces around the name, a hyphen for the underscore and small
    // letters for the region.
    QTest::newRow("Chinese, other spelling") << QByteArray(" zh-tw ") << "zh_TW";
    QTest::newRow("English") << QByteArray("en") << "en";
    QTest::newRow("English, capitals") << QByteArray("EN") << "en";
}

void TestTranslation::the_variable_overrides_the_locale() {
    QFETCH(QByteArray, value);
    QFETCH(QString, language);
    // The variable must be set before chosen_language() is called; cleanup() takes it away again
    // after the row.
    qputenv(LANGUAGE_VARIABLE, value);
    QCOMPARE(chosen_language(), language);
    // A name that is no shipped language leaves the choice to the locale.
    qputenv(LANGUAGE_VARIABLE, "klingon");
    // Which language comes out here depends on the machine's locale, so the test can ask only that
    // it is a shipped one.
    QVERIFY(shipped_languages().contains(chosen_language()));
}

// One language at a time: no English word is left in the Chinese window, and the
// English window has no Chinese.
void TestTranslation::every_visible_text_changes_with_the_language() {
    ScopedFakeDialogs fake;
    use_language(QStringLiteral("en"));
    QList<QPair<QString, QString>> english;
    {
        // Each window is built after its language is installed, and the block destroys it before
        // the language changes. The texts are copies and outlive it.
        MainWindow window;
        english = visible_texts(window);
    }
    use_language(QStringLiteral("zh_TW"));
    QList<QPair<QString, QString>> chinese;
    {
        MainWindow window;
        chinese = visible_texts(window);
    }

    // Must come before the loop, which indexes both lists with one counter. A text translated into
    // nothing would be left out by visible_texts() and show up here as a difference in size.
    QCOMPARE(chinese.size(), english.size());
    QCOMPARE(english.first().second,
             QStringLiteral("LoRa UART Send/Receive Test Tool - Quorvane co."));
    QCOMPARE(chinese.first().second, QStringLiteral("LoRa UART 收發測試工具 - Quorvane co."));
    QStringList unchanged;
    int changed = 0;
    for (qsizetype i = 0; i < english.size(); ++i) {
        // The same name at the same place shows that the two lists have not slipped against each
        // other, so the texts compared belong to the same kind of widget.
        QCOMPARE(chinese[i].first, english[i].first);
        // Texts of names and figures alone count neither as changed nor as unchanged.
        if (same_in_every_language(english[i].second))
            continue;
        if (chinese[i].second == english[i].second)
            unchanged << english[i].first + QStringLiteral(": ") + english[i].second.left(60);
        else
            ++changed;
    }
    // Logs all the leftovers first, because the check below ends the test and its message carries
    // just their number and the first one.
    for (const QString& text : unchanged)
        qWarning("left in English: %s", qPrintable(text));
    // value(0) gives an empty string when the list is empty, where unchanged[0] would be out of
    // range.
    QVERIFY2(unchanged.isEmpty(), qPrintable(QStringLiteral("%1 texts left in English, the "
                                                            "first: %2")
                                                 .arg(unchanged.size())
                                                 .arg(unchanged.value(0))));
    // Guards against a hollow pass: if few texts were found, or most were skipped as names,
    // nothing would be unchanged either.
    QVERIFY(changed > 40);
}

// The link's own messages are written in Chinese; the English window says them
// in English.
void TestTranslation::the_links_messages_follow_the_language() {
    ScopedFakeDialogs fake;
    // The directory does not exist, so open() fails and has a message to show.
    const QString port = QStringLiteral("/nonexistent/ttyLORA");
    for (const QString& language : shipped_languages()) {
        use_language(language);
        PortPanel panel(nullptr, QStringLiteral("Device A"));
        panel.port_field()->setCurrentText(port);
        panel.open();
        QVERIFY(fake->last_box());
        // Any language other than "en" is expected in Chinese; a third shipped language would need
        // its own wording here and in the title below. Only the start of the text is compared, so
        // what follows the colon is left open.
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
    // The answer the faked save dialog gives; it has to be set before save_report_as() asks for a
    // file name.
    fake->save_file_answer = dir.filePath(QStringLiteral("report.html"));
    // As the expected line reads them: 3 sent, 2 received, 1 with errors, 0 lost, and 2 of 3 is
    // 66.7%.
    const RunSummary summary{3, 2, 1, 0, 66.7};
    use_language(QStringLiteral("zh_TW"));
    const QString shown = summary_line(summary);
    QVERIFY2(shown.startsWith(QStringLiteral("已送出 3")), qPrintable(shown));

    // The content is passed as a function, not as a finished string, so that it can be called
    // while English is in force. A string made here would already be Chinese.
    save_report_as(nullptr, QStringLiteral("title"), [&] { return summary_line(summary); });

    QFile saved(fake->save_file_answer);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(saved.readAll()),
             QStringLiteral("Sent 3  |  Received OK 2  |  CRC/Content Errors 1  |  Est. Lost 0  |  "
                            "Success Rate 66.7%"));
    // The closing box has a Chinese title, so the window's language must be back before the box is
    // made, not merely by the time save_report_as() returns.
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
    // Only the size is set, for the row about a size without points.
    SizeRecommendation untried;
    untried.size = 8;
    SignalSummary signal;
    signal.frames = 12;
    signal.min_dbm = -95.0;
    signal.median_dbm = -91.0;
    signal.max_dbm = -88.0;
    signal.sensitivity_dbm = -129.0;
    // The margin is the median above the sensitivity: -91 - (-129) = 38 dB. It is entered by hand,
    // so a change to either figure has to be carried over here.
    signal.margin_db = 38.0;
    signal.air_label = QStringLiteral("SF9/125 kHz");
    PacketTestSnapshot finished;
    finished.counts.sent = 5;
    finished.end = PacketTestEnd::completed;
    const auto lost = PacketFate::lost;
    const auto ok = PacketFate::ok;
    // Holds functions and not texts, because each finding is worked out twice, once without a
    // translator and once in Chinese. They capture by value, so both calls see the same data.
    const QList<QPair<QString, std::function<QString()>>> findings = {
        {"a pass's confidence", [] { return confidence_text(3, 3); }},
        {"a loss's confidence", [] { return confidence_text(2, 3); }},
        {"a size's recommendation", [=] { return buffered.text(100); }},
        {"a size without points", [=] { return untried.text(100); }},
        {"the signal", [=] { return signal.text(); }},
        {"a run's end", [=] { return describe_end(finished); }},
        // The file tab's time on air names one chunk with these words.
        {"a chunk in words", [] { return chunk_words(32); }},
        {"a packet in words", [] { return packet_words(16); }},
        {"the loss cause",
         [=] {
             // Fourteen packets with the losses at 4, 6, 10 and 12 counted from 0: single ones,
             // each with a received packet on either side.
             return diagnose_losses(fate_record_of({ok, ok, ok, ok, lost, ok, lost, ok, ok, ok,
                                                    lost, ok, lost, ok}))
                 .explanation;
         }},
    };
    // Inside this test the name hides the function chinese() above and stands for the expression
    // itself.
    static const QRegularExpression chinese(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    for (const auto& [what, text_of] : findings) {
        // The English is read with no translator at all, so it is the wording in the source and
        // not that of an installed language.
        remove_translation();
        const QString english = text_of();
        use_language(QStringLiteral("zh_TW"));
        const QString translated = text_of();
        // An empty text contains no Chinese either, hence the first condition. The Chinese text
        // needs two as well: bare figures would pass same_in_every_language(), and a half
        // translated sentence would pass the search for Chinese.
        QVERIFY2(!english.isEmpty() && !english.contains(chinese), qPrintable(what));
        // Nothing but names and units left in English.
        QVERIFY2(translated.contains(chinese) && same_in_every_language(translated),
                 qPrintable(what + QStringLiteral(": ") + translated));
    }
}

// A stored text reads in the window's language, its arguments too; what no
// template matches stays as it is.
void TestTranslation::stored_texts_read_in_the_windows_language_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("chinese");
    QTest::newRow("unknown: unchanged") << "Permission denied"
                                        << "Permission denied";
    QTest::newRow("a port: unchanged") << "/dev/ttyUSB0"
                                       << "/dev/ttyUSB0";
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("no argument") << "Stopped by the user"
                                 << "使用者已停止";
    QTest::newRow("an argument") << "lost: packet 12 never arrived"
                                 << "遺失:第 12 個封包始終未送達";
    QTest::newRow("the longer of two that fit") << "/dev/pts/4 was closed during the write"
                                                << "/dev/pts/4 在寫入時被關閉";
    // The reason after the colon is itself a stored text and is translated too, so an argument has
    // to go through the same lookup as the whole.
    QTest::newRow("a device inside an end message")
        << "TX device /dev/pts/3 was lost: device hung up"
        << "TX 裝置 /dev/pts/3 已中斷:裝置已掛斷";
    // The translation takes the arguments in another order (%3 before %2).
    QTest::newRow("reasons inside a reason, reordered")
        << "Stopped by the user after 1 of 252 packets (received 0/4000 bytes in 1 of 1 packets)"
        << "使用者已停止,已送出 252 個封包中的 1 個 (已收到 0/4000 位元組,1 個封包中收到 1 個)";
    // The Chinese names the 1.5 seconds before the 120 bytes, so arguments must be filled in by
    // their number and not in the order they were found.
    QTest::newRow("a busy RX device, reordered")
        << "The RX device is still receiving: 120 bytes in 1.5 s, the last 40 ms ago. They may be "
           "an earlier run's packets still on the air."
        << "RX 裝置仍在接收:1.5 秒內收到 120 位元組,最後一筆在 40 ms "
           "前。可能是先前測試仍在空中的封包。";
    QTest::newRow("a file too big, and what to do")
        << "big.bin has 2000000 bytes, 62500 DATA packets of 32 bytes; one transfer carries at "
           "most 65533 DATA packets (2097056 bytes at this chunk size). Choose a chunk size of at "
           "least 31 bytes."
        << "big.bin 有 2000000 位元組,需 62500 個 32 位元組的 DATA 封包;一次傳輸最多只能有 65533 "
           "個 DATA 封包 (此分塊大小下為 2097056 位元組)。請選擇至少 31 位元組的分塊大小。";
    QTest::newRow("a save error and its reason")
        << "Cannot create save folder /tmp/in: it is a broken link (to /gone, which does not exist)"
        << "無法建立儲存資料夾 /tmp/in:它是失效的連結 (指向不存在的 /gone)";
    // The system's reason matches no template, so it stays in English inside a sentence that is
    // translated.
    QTest::newRow("a save error with the system's reason")
        << "Cannot write /tmp/in/recv_a.bin: No space left on device"
        << "無法寫入 /tmp/in/recv_a.bin:No space left on device";
    // The argument here is the text "%2". Filling in arguments one after another would take it for
    // a placeholder.
    QTest::newRow("an argument's own % stays") << "duplicate of packet %2"
                                               << "重複:第 %2 個封包";
    // A template has to match the whole text; finding one further inside is not enough.
    QTest::newRow("a text around a stored one: unchanged") << "note: lost: packet 1 never arrived"
                                                           << "note: lost: packet 1 never arrived";
}

void TestTranslation::stored_texts_read_in_the_windows_language() {
    QFETCH(QString, stored);
    QFETCH(QString, chinese);
    use_language(QStringLiteral("zh_TW"));
    QCOMPARE(shown_text(stored), chinese);
    use_language(QStringLiteral("en"));
    QCOMPARE(shown_text(stored), stored);
    // A third case beside the two languages: with no translator installed, the stored text also
    // comes back as it was.
    remove_translation();
    QCOMPARE(shown_text(stored), stored);
}

// The window translates a stored text only if its template is in the library's
// list, which is written beside the header's constants: a constant left out of
// the list would be extracted and translated, yet show in English.
void TestTranslation::every_stored_text_is_known_and_translated() {
    // Reads the translation source itself, so entries still marked unfinished can be told from
    // finished ones. If the file is not found, opening it fails and the test stops here.
    QFile file(QFINDTESTDATA("../../translations/bench_zh_TW.ts"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QSet<QString> translated;
    QXmlStreamReader xml(&file);
    // Kept from one element to the next: in this format a context's name comes before its
    // messages, and a message's source before its translation.
    QString context, source;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // A type attribute marks a translation as unfinished, vanished or obsolete, so only
        // entries without one count. The attributes are tested before readElementText(), which
        // moves the reader past the element they belong to.
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("source"))
            source = xml.readElementText();
        else if (xml.name() == QLatin1String("translation") &&
                 context == QLatin1String(STORED_TEXT_CONTEXT) &&
                 xml.attributes().value(QLatin1String("type")).isEmpty() &&
                 !xml.readElementText().isEmpty())
            translated.insert(source);
    }
    // The loop also ends on a parse error, which would leave the set too short, so the error is
    // checked before the sets are compared.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QSet<QString> known;
    for (const char* stored : stored_text_templates())
        known.insert(QString::fromUtf8(stored));
    // Two differences instead of one comparison tell the cases apart: first templates translated
    // but absent from the library's list, then listed ones without a finished translation.
    QCOMPARE(translated - known, QSet<QString>());
    QCOMPARE(known - translated, QSet<QString>());
}

// One structure, two languages: the English line is the one the command line
// and the reports print, and the window's is made of the same parts translated.
void TestTranslation::the_verdict_line_is_built_of_translated_parts() {
    TransferVerdict verdict;
    verdict.ok = false;
    verdict.reasons = {QStringLiteral("END never arrived (received 10/20 bytes in 1 of 2 packets)"),
                       QStringLiteral("1 packet(s) lost")};
    verdict.cause.cause = LossCause::sending_too_fast;
    // Both expected lines carry this explanation word for word. The findings test shows that
    // diagnose_losses() already makes it in the language of the window.
    verdict.cause.explanation = QStringLiteral("Sent faster than the air");
    // Chinese is installed for both lines below. The first stays English all the same, so it is
    // the shown_text argument and not the translator alone that decides.
    use_language(QStringLiteral("zh_TW"));
    QCOMPARE(
        verdict_line(verdict),
        QStringLiteral("⚠️ File incomplete: END never arrived (received 10/20 bytes in 1 of 2 "
                       "packets), 1 packet(s) lost. Sent faster than the air  -> check the "
                       "Debug Log tab for details, or retry with a smaller chunk size or a "
                       "longer send interval"));
    // Each reason is translated by itself and then joined with the same ", " as in English. The
    // first one also changes its order: the 2 packets in all come before the 1 received.
    QCOMPARE(
        verdict_line(verdict, shown_text),
        QStringLiteral("⚠️ 檔案不完整:END 始終未送達 (已收到 10/20 位元組,2 "
                       "個封包中收到 "
                       "1 個), 遺失 1 個封包. Sent faster than the air  -> 詳情請看「除錯紀錄」"
                       "分頁,或改用較小的分塊大小或較長的傳送間隔重試"));
    // Starts from a fresh verdict, so that no reason or cause of the failed one is left in the
    // good line.
    verdict = TransferVerdict{};
    verdict.ok = true;
    QCOMPARE(verdict_line(verdict, shown_text),
             QStringLiteral("✅ 完整且正確 (MD5 相符,沒有遺失封包)"));
}

// After each run that leaves stored texts in view, the Chinese window shows
// none of their English words; the Debug Log's CSV export and the file
// transfer's report, written for others, stay English.
void TestTranslation::the_chinese_window_shows_no_stored_english_data() {
    QTest::addColumn<QString>("run");
    QTest::addColumn<QString>("shown");      // a piece of what the window shows
    QTest::addColumn<QString>("csv_stored"); // a piece of what the CSV keeps
    QTest::newRow("packet test: lost and damaged packets") << "packets"
                                                           << "遺失:第 3 個封包始終未送達"
                                                           << "lost: packet 3 never arrived";
    QTest::newRow("packet test: the TX device closed") << "tx closed"
                                                       << "TX 裝置"
                                                       << "";
    QTest::newRow("file transfer: a DATA lost, one damaged")
        << "file"
        << "⚠️ 檔案不完整:遺失 1 個封包, 1 個封包損壞 (CRC 錯誤)"
        << "FILE-DATA damaged (CRC error)";
    QTest::newRow("file transfer stopped") << "file stopped"
                                           << "使用者已停止,已送出"
                                           << "";
}

void TestTranslation::the_chinese_window_shows_no_stored_english() {
    QFETCH(QString, run);
    QFETCH(QString, shown);
    QFETCH(QString, csv_stored);
    use_language(QStringLiteral("zh_TW"));
    ScopedFakeDialogs fake;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Declared before the window and so destroyed after it: the ports outlast the panels that use
    // them.
    PtyBridge link;
    MainWindow window;
    QVERIFY(open_panel(window.panel_a(), link.port_a(), QStringLiteral("TX")));
    QVERIFY(open_panel(window.panel_b(), link.port_b(), QStringLiteral("RX")));
    PacketTestTab* packets = window.packet_test_tab();
    FileTransferTab* files = window.file_transfer_tab();
    const auto start_packets = [&](int count, int interval_ms) {
        // Must stay at 8 bytes, the packet length by which test_packets_mangled() counts.
        packets->size_field()->setCurrentText(QStringLiteral("8"));
        packets->count_field()->setText(QString::number(count));
        packets->interval_field()->setText(QString::number(interval_ms));
        packets->start_button()->click();
    };
    const auto start_file = [&](int size, const QString& chunk, const QString& interval_ms) {
        const QString path = dir.filePath(QStringLiteral("sent.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(file_content(size));
        // Closed before the file is chosen, so that all its bytes are on disk when the tab reads
        // it.
        file.close();
        files->save_dir_field()->setText(dir.filePath(QStringLiteral("saved")));
        // Has to be set before _choose_file(), which gets its path from the faked dialog.
        fake->open_file_answer = path;
        files->_choose_file();
        files->chunk_field()->setCurrentText(chunk);
        files->interval_field()->setText(interval_ms);
        files->start_send();
    };

    if (run == QLatin1String("packets")) {
        // Of the 96 bytes sent, 24 to 39 are dropped (packets 3 and 4) and one bit of byte 60 is
        // flipped (packet 7), so 80 bytes arrive. The filter is in place before the first packet
        // leaves.
        link.set_filter(test_packets_mangled({3, 4}, {7}));
        start_packets(12, 20);
        QVERIFY(QTest::qWaitFor([&] { return !packets->is_running(); }, RUN_WAIT_MS));
    } else if (run == QLatin1String("tx closed")) {
        // A hundred packets at 500 ms take about 50 seconds, so the run is still going when the
        // port is closed under it.
        start_packets(100, 500);
        QVERIFY(QTest::qWaitFor([&] { return packets->is_running(); }, RUN_WAIT_MS));
        window.panel_a()->close();
        QVERIFY(QTest::qWaitFor([&] { return !packets->is_running(); }, RUN_WAIT_MS));
    } else if (run == QLatin1String("file")) {
        // 1000 bytes in chunks of 128: META, DATA 1 to 8, END 9.
        link.set_filter(mangling({{TYPE_DATA, 4}}, {{TYPE_DATA, 6}}));
        // Seven full chunks make 896 bytes and the eighth holds the last 104. DATA 4 is lost and
        // DATA 6 damaged; the report button becoming enabled is the sign that the transfer is
        // over.
        start_file(1000, QStringLiteral("128"), QStringLiteral("2"));
        QVERIFY(
            QTest::qWaitFor([&] { return files->save_report_button()->isEnabled(); }, RUN_WAIT_MS));
    } else {
        // The interval is a whole day, so the run cannot finish before it is stopped. The 4000
        // bytes make 250 DATA packets, 252 with META and END.
        start_file(4000, QStringLiteral("16"), QStringLiteral("86400000"));
        // Waits for the first bytes to cross the link, so that the stop falls in the middle of a
        // transfer and not before it.
        QVERIFY(QTest::qWaitFor([&] { return link.forwarded(PtyBridge::Direction::AtoB) > 0; },
                                RUN_WAIT_MS));
        // During a transfer the same button stops it. The wait is for the message itself, as that
        // is what the check below looks for.
        files->start_button()->click();
        QVERIFY(QTest::qWaitFor([&] { return files->recv_status()->text().contains(shown); },
                                RUN_WAIT_MS));
    }
    // Brings the log up to date first, so that its rows are among the texts read below.
    window.debug_log_tab()->refresh(true);

    const QStringList english = stored_english_words();
    QStringList left;
    bool found = false;
    for (const auto& [where, text] : visible_texts(window)) {
        // The expected Chinese piece must turn up somewhere; otherwise a window that showed
        // nothing of the run would pass as free of English.
        found = found || text.contains(shown);
        for (const QString& words : english)
            if (text.contains(words))
                left << QStringLiteral("%1: %2 (\"%3\")").arg(where, text.left(120), words);
    }
    for (const QString& text : left)
        qWarning("stored English in view: %s", qPrintable(text));
    QVERIFY2(left.isEmpty(), qPrintable(left.value(0)));
    QVERIFY2(found, qPrintable(shown));

    fake->save_file_answer = dir.filePath(QStringLiteral("log.csv"));
    window.debug_log_tab()->export_log();
    QFile csv(fake->save_file_answer);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QString exported = QString::fromUtf8(csv.readAll());
    // The window is still in Chinese at this point, so the export has to write the stored texts as
    // they are and not as the table shows them.
    QVERIFY2(!exported.contains(chinese()), qPrintable(exported.left(400)));
    QVERIFY2(exported.contains(csv_stored), qPrintable(exported.left(400)));

    // Looks at the report only where the run left one to save; the packet runs do not use this
    // tab.
    if (files->save_report_button()->isEnabled()) {
        fake->save_file_answer = dir.filePath(QStringLiteral("report.html"));
        files->save_report();
        QFile report(fake->save_file_answer);
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(report.readAll());
        QVERIFY(html.contains(QStringLiteral("File incomplete")));
        const QRegularExpressionMatch match = chinese().match(html);
        // On a failure the message shows the first Chinese character with 200 characters before
        // it. Without a match capturedStart() is -1, and max() keeps the start at 0 instead of
        // -201.
        QVERIFY2(!match.hasMatch(),
                 qPrintable(html.mid(std::max<qsizetype>(0, match.capturedStart() - 200), 400)));
    }
    window.panel_a()->close();
    window.panel_b()->close();
}

// The generated main() sets up the application object that the widgets need. The moc file is
// included below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestTranslation)
#include "test_translation.moc"
