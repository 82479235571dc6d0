// The File Transfer tab driven through the real window over two linked
// pseudo-terminals: Device A sends as TX on one end, Device B receives as RX
// on the other.

#include "air_of_preset.h"
#include "air_settings_bar.h"
#include "debug_log_model.h"
#include "debug_log_tab.h"
#include "debug_logger.h"
#include "emulator_fixture.h"
#include "fake_dialogs.h"
#include "file_packet_mangler.h"
#include "file_transfer.h"
#include "file_transfer_run.h"
#include "file_transfer_tab.h"
#include "main_window.h"
#include "pacing_advice_view.h"
#include "packet.h"
#include "port_panel.h"
#include "run_summary.h"
#include "serial_pair.h"
#include "test_files.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

namespace {

// Upper bound in milliseconds for the polling waits. The QTRY macros and qWaitFor return as soon
// as their condition holds, so a passing run doesn't pay for the size of this number; it has to
// stay far below the one-day send intervals used here, so that a sender which isn't woken fails
// the test.
constexpr int WAIT_MS = 30000;

// The send status a test ends with when no RX device is open: nothing is there to judge the file,
// so the text stays at this one instead of moving on to SEND_VERIFIED.
const QString SEND_DONE = QStringLiteral("Send complete, waiting for the receiver to confirm...");
const QString VERDICT_OK = QStringLiteral("✅ Complete and correct (MD5 matches, no packets lost)");
// The prefix and INCOMPLETE_SUFFIX frame the second line of a failed verdict. Between them stand
// the reasons, joined by ", ", and where a cause was worked out, ". " and the sentence about it.
const QString INCOMPLETE_PREFIX = QStringLiteral("⚠️ File incomplete: ");
const QString INCOMPLETE_SUFFIX = QStringLiteral("  -> check the Debug Log tab for details");
// Looked for only to prove that it is absent: packets that were purely lost must not bring the
// advice about chunk size.
const QString CHUNK_ADVICE = QStringLiteral("retry with a smaller chunk size");
const QString LOST_ONE = QStringLiteral("1 packet(s) lost");
const QString MD5_MISMATCH =
    QStringLiteral("MD5 mismatch (the content differs from the file sent)");
const QString RANDOM_LOSS = QStringLiteral("lost at random");
const QString SEND_VERIFIED = QStringLiteral("Send complete: received and verified");
const QString START_TEXT = QStringLiteral("Start Sending");
const QString STOP_TEXT = QStringLiteral("Stop Sending");
const QString NOT_SENT = QStringLiteral("Not sent yet");
const QString NOT_RECEIVED = QStringLiteral("Not received yet");

// Bytes that include the file packets' magic 0x5A and every other value.
QByteArray file_content(int size) {
    // Left uninitialised because the loop writes each of the bytes; a size of 0 gives an empty
    // array and the loop doesn't run.
    QByteArray bytes(size, Qt::Uninitialized);
    // As 7 is odd, 256 consecutive positions give 256 different values: i = 49 gives 49 * 7 + 3 =
    // 346, and 346 & 0xFF = 90 = 0x5A. The term i / 256 moves each further block on by one, so
    // position 0 holds 3 and position 256 holds 4. Data put back 256 bytes out of place therefore
    // doesn't compare equal.
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 256 + 3) & 0xFF);
    return bytes;
}

// Creates or overwrites the file and returns its full path, or an empty string when it can't be
// opened or is written short. The QFile closes as the function returns, so the content is on disk
// before a sender opens it. An empty path handed on to start_sending() acts like a cancelled file
// dialog.
QString write_file(const QString& dir, const QString& name, const QByteArray& content) {
    const QString path = QDir(dir).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return {};
    return path;
}

// The exact two-line receive status of a finished transfer. Both values go into one arg() call,
// which replaces the two markers together, so a path that happens to contain "%2" isn't filled in
// a second time.
QString complete_status(const QString& received_path, const QString& verdict) {
    return QStringLiteral("Receive complete: %1\n%2").arg(received_path, verdict);
}

// A whole transfer's packets, built here rather than by the sender.
QByteArray transfer_stream(const QString& name, const QByteArray& content) {
    // 32 hexadecimal digits, used twice: as the last field of the META text and as the payload of
    // END.
    const QString md5 =
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    // However long the content, it goes into a single DATA packet, so a stream is three packets
    // numbered 0, 1 and 2. For "x.txt" with "abc" the META text is "x.txt|3|" and the digest. The
    // arg() calls are chained, so a name containing "%2" or "%3" would be altered by the later
    // ones.
    return build_file_packet(
               TYPE_META, 0,
               QStringLiteral("%1|%2|%3").arg(name).arg(content.size()).arg(md5).toUtf8()) +
           build_file_packet(TYPE_DATA, 1, content) + build_file_packet(TYPE_END, 2, md5.toUtf8());
}

// One window over one bridge, its devices opened as each test needs them; ports
// are closed before the window goes, so no reader thread is still delivering
// while it is torn down.
struct BridgedWindow {
    // Declared before the window, so it is destroyed after it: the pseudo-terminals still exist
    // while the window goes down.
    PtyBridge bridge;
    // Held by pointer so that a test can destroy the window in the middle of a send while the
    // bridge lives on and can still be asked what it forwarded.
    std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>();

    // The body of a destructor runs before the members are destroyed, which is what puts the
    // closing of the ports ahead of the window's own destruction.
    ~BridgedWindow() { close_ports(); }

    // This and the two panel accessors go through the window pointer, so they must not be called
    // once a test has reset it. The pointers they return belong to the window.
    FileTransferTab* tab() const { return window->file_transfer_tab(); }
    PortPanel* tx() const { return window->panel_a(); }
    PortPanel* rx() const { return window->panel_b(); }
    // Panel A takes end A of the bridge as TX and panel B takes end B as RX, so file packets
    // travel in the direction AtoB, the one whose byte count the tests read. A false result means
    // the port didn't open.
    bool open_tx() { return open_panel(tx(), bridge.port_a(), QStringLiteral("TX")); }
    bool open_rx() { return open_panel(rx(), bridge.port_b(), QStringLiteral("RX")); }
    bool open_both() { return open_tx() && open_rx(); }

    void close_ports() {
        // The window is already gone when a test has taken it down itself; the destructor still
        // comes through here afterwards.
        if (!window)
            return;
        // A panel may be closed already, or may never have been opened: some tests open the TX
        // device alone, and one closes it while it is sending.
        for (PortPanel* panel : {tx(), rx()}) {
            if (panel->is_open())
                panel->close();
        }
    }

    // Fills in the send side the way a user would, the path coming from the faked dialog, and then
    // starts. It returns without waiting: a refusal shows in the last message box, a started send
    // in is_sending(). The chunk has to be one of the sizes listed in the box, since a combo box
    // that can't be edited ignores a text it doesn't contain. An empty path leaves the field as it
    // was.
    void start_sending(FakeDialogs& fake, const QString& path, const QString& chunk,
                       const QString& interval_ms) {
        fake.open_file_answer = path;
        tab()->_choose_file();
        tab()->chunk_field()->setCurrentText(chunk);
        tab()->interval_field()->setText(interval_ms);
        tab()->start_send();
    }

    // (direction, note) of every row the Debug Log tab shows.
    QList<QPair<QString, QString>> debug_log_rows() const {
        // The log is refreshed before the model is read, so that a test polling this function sees
        // packets logged since the last look instead of an older table. The rows are copied out as
        // text, and the result stays valid when the model changes later.
        DebugLogTab* log_tab = window->debug_log_tab();
        log_tab->refresh(true);
        const DebugLogModel* model = log_tab->model();
        QList<QPair<QString, QString>> rows;
        for (int row = 0; row < model->rowCount(); ++row) {
            rows.append({model->index(row, DebugLogModel::Dir).data().toString(),
                         model->index(row, DebugLogModel::Note).data().toString()});
        }
        return rows;
    }

    // Counts the rows in which both the direction and the note match exactly. The table holds a
    // limited window of the log, so a count is complete for the short transfers here but not for a
    // long streaming one. The cast gives QCOMPARE an int to set against the int it is compared
    // with.
    int count_rows(const QString& direction, const QString& note) const {
        return static_cast<int>(debug_log_rows().count({direction, note}));
    }
};

// A transfer of `file_bytes` in chunks of `chunk`: META, the DATA packets, END,
// each a chunk plus the framing.
PacingQuestion transfer_question(int chunk, qint64 file_bytes, qint64 interval_ms) {
    // The division rounds up, then META and END are added: 300 bytes in chunks of 32 give (300 +
    // 31) / 32 = 10 chunks and 12 packets. An empty file gives 31 / 32 = 0 chunks and 2 packets.
    // The last value is the serial speed, the same 115200 baud the command line's devices are
    // opened with in this test program.
    return {chunk + FILE_OVERHEAD, (file_bytes + chunk - 1) / chunk + 2,
            std::chrono::milliseconds(interval_ms), 115200};
}

// The advice is worked out in the background, so a label read straight after a setting was changed
// may still hold the old text. Call this after the last change and before reading. The tests rely
// on the view being busy from the moment of the change; otherwise this would return at once with
// the old advice in place. False means the time ran out.
bool wait_for_advice(FileTransferTab* tab) {
    return QTest::qWaitFor([tab] { return !tab->advice_view()->busy(); }, WAIT_MS);
}

// Finds a group by the title the user sees, at any depth below the parent, so the lookup fails
// when the wording changes. The result is null when no group has that title, and the caller checks
// for it before use.
QGroupBox* group_titled(QWidget* parent, const QString& title) {
    for (QGroupBox* group : parent->findChildren<QGroupBox*>()) {
        if (group->title() == title)
            return group;
    }
    return nullptr;
}

} // namespace

// Qt Test calls the private slots as tests, with init() before and cleanup() after each run. A
// slot whose name ends in _data isn't a test but fills the table for the slot it is named after,
// which then runs once for each row and reads its values with QFETCH. The two names must therefore
// be kept in step.
class TestFileTransferTab : public QObject {
    Q_OBJECT

private slots:
    // The check has a side effect that the tests depend on: isValid() creates the temporary folder
    // for the coming run. Without it _dir.path() would read an empty optional.
    void init() { QVERIFY(_dir.isValid()); }
    // By now the test function has returned and its window and ports are destroyed, so nothing
    // here is still writing to the folder while it is deleted.
    void cleanup() { _dir.reset(); }

    void shows_its_defaults();
    void wrapped_texts_are_shown_whole();
    void every_control_is_usable_at_the_smallest_window();
    void file_dialogs_fill_the_fields_data();
    void file_dialogs_fill_the_fields();
    void start_warns_about_bad_settings_data();
    void start_warns_about_bad_settings();
    void sends_and_receives_a_file_data();
    void sends_and_receives_a_file();
    void judges_a_lossy_link_data();
    void judges_a_lossy_link();
    void damaged_packets_are_logged_and_named();
    void the_debug_log_summarises_this_transfer();
    void closing_the_tx_device_mid_send_ends_it_at_once_data();
    void closing_the_tx_device_mid_send_ends_it_at_once();
    void stop_sending_ends_the_send_without_end();
    void a_send_of_which_nothing_arrives_is_judged_data();
    void a_send_of_which_nothing_arrives_is_judged();
    void sends_with_only_a_tx_device_open();
    void a_typed_path_is_sent();
    void follows_the_save_folder_from_the_next_transfer();
    void every_transfer_in_one_read_is_kept_data();
    void every_transfer_in_one_read_is_kept();
    void bytes_without_a_transfer_create_nothing();
    void bytes_read_before_the_receive_deadline_count();
    void tilde_is_the_home_folder();
    void empty_save_folder_falls_back_to_the_default();
    void unusable_save_folder_is_reported_and_later_transfers_work();
    void unwritable_received_file_is_reported_and_later_transfers_work();
    void closing_the_window_mid_send_ends_the_sender_data();
    void closing_the_window_mid_send_ends_the_sender();
    void advice_follows_the_chosen_file_and_settings_data();
    void advice_follows_the_chosen_file_and_settings();
    void warns_below_the_smallest_interval_only();
    void goodput_after_the_verdict_data();
    void goodput_after_the_verdict();
    void save_report_writes_the_judged_transfer();
    void a_finished_transfer_keeps_its_own_settings();
    void reads_the_rssi_byte_after_each_frame();

private:
    // Gives each test run a fresh folder. QTemporaryDir creates its folder when it is constructed
    // and deletes it when destroyed, so the optional is what allows one member to be set up and
    // dropped again for each row.
    struct TempDirHolder {
        std::optional<QTemporaryDir> dir;
        bool isValid() {
            if (!dir)
                dir.emplace();
            return dir->isValid();
        }
        // Destroying the QTemporaryDir removes the folder with whatever the test saved in it. The
        // next isValid() then makes a new one.
        void reset() { dir.reset(); }
        // Valid between init() and cleanup() only, as it dereferences the optional without a
        // check. With a name it just joins the two parts and creates nothing, which the tests use
        // to name folders that the tab is expected to create, or not to.
        QString path(const QString& name = {}) const {
            return name.isEmpty() ? dir->path() : dir->filePath(name);
        }
    } _dir;
};

// No port is opened and the window isn't shown, so this checks the state straight from the
// constructors. The texts are compared whole: changing a word in the tab means changing it here
// too.
void TestFileTransferTab::shows_its_defaults() {
    MainWindow window;
    FileTransferTab* tab = window.file_transfer_tab();

    QCOMPARE(tab->scroll_area()->widget()->layout()->contentsMargins(), QMargins(10, 10, 10, 10));
    // The groups are looked up by title and must then contain the control that belongs to them, so
    // a start button placed in the receive group would fail even with both titles right.
    QGroupBox* send_group =
        group_titled(tab, QStringLiteral("Send (uses the device with role = TX)"));
    QGroupBox* receive_group =
        group_titled(tab, QStringLiteral("Receive (uses the device with role = RX)"));
    QVERIFY(send_group && receive_group);
    QVERIFY(send_group->isAncestorOf(tab->start_button()));
    QVERIFY(receive_group->isAncestorOf(tab->save_dir_field()));

    QCOMPARE(tab->choose_file_button()->text(), QStringLiteral("Choose File..."));
    QVERIFY(!tab->file_path_field()->isReadOnly());
    QCOMPARE(tab->file_path_field()->text(), QString());
    QVERIFY(!tab->chunk_field()->isEditable());
    QStringList chunk_sizes;
    // Both the sizes and their order are checked. Other tests select a chunk by its text, which
    // works only while that text is in this list.
    for (int i = 0; i < tab->chunk_field()->count(); ++i)
        chunk_sizes << tab->chunk_field()->itemText(i);
    QCOMPARE(chunk_sizes, QStringList({"4", "8", "16", "32", "64", "128", "192"}));
    QCOMPARE(tab->chunk_field()->currentText(), QStringLiteral("32"));
    QCOMPARE(tab->interval_field()->text(), QStringLiteral("80"));
    QVERIFY(!tab->interval_field()->isReadOnly());
    QCOMPARE(tab->start_button()->text(), START_TEXT);
    QVERIFY(tab->start_button()->isEnabled());
    QCOMPARE(tab->send_hint_label()->text(),
             QStringLiteral(
                 "Tip: the send interval must be >= the actual airtime the LoRa module needs to "
                 "transmit one packet, otherwise the module's internal buffer overflows and starts "
                 "dropping packets -- and this usually only shows up near the end of the "
                 "transfer. We recommend using the same chunk size in the \"Packet Test\" tab to "
                 "find the smallest interval that still gives 100% success, then use that value "
                 "here."));
    QVERIFY(tab->send_hint_label()->wordWrap());
    QCOMPARE(tab->send_progress()->maximum(), 100);
    QCOMPARE(tab->send_progress()->value(), 0);
    QCOMPARE(tab->send_status()->text(), NOT_SENT);

    // The field shows the path with the platform's own separators, while QDir joins with forward
    // slashes, so it is converted before the comparison. The default is the folder "received"
    // below the folder the program was started in.
    QCOMPARE(QDir::fromNativeSeparators(tab->save_dir_field()->text()),
             QDir::current().filePath(QStringLiteral("received")));
    QVERIFY(!tab->save_dir_field()->isReadOnly());
    QCOMPARE(tab->browse_button()->text(), QStringLiteral("Browse..."));
    QCOMPARE(tab->recv_progress()->maximum(), 100);
    QCOMPARE(tab->recv_progress()->value(), 0);
    QCOMPARE(tab->recv_status()->text(), NOT_RECEIVED);
    QVERIFY(tab->recv_status()->wordWrap());
    // There is no receiver object until the tab has something to receive, so code that asks for it
    // must be ready for null.
    QCOMPARE(tab->receiver(), nullptr);
}

// The wrapped lines must all fit: a label measured at the full width of the
// group would be cut off at its own, narrower width.
void TestFileTransferTab::wrapped_texts_are_shown_whole() {
    MainWindow window;
    FileTransferTab* tab = window.file_transfer_tab();
    // Only the current page of a tab widget is shown and laid out, so without this the labels
    // would have no meaningful width to measure.
    window.notebook()->setCurrentWidget(tab);
    // The folder name of 120 letters and the two reasons make the text far too long for one line,
    // which forces the label to wrap.
    tab->recv_status()->setText(
        QStringLiteral("Receive complete: %1/recv_a.bin\n").arg(QString(120, QLatin1Char('d'))) +
        INCOMPLETE_PREFIX + LOST_ONE + ", " + MD5_MISMATCH + INCOMPLETE_SUFFIX);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    for (QLabel* label : {tab->send_hint_label(), tab->recv_status()}) {
        // Two conditions that keep the last check from passing for nothing: the label is no wider
        // than the 820-pixel window leaves room for, and its text at that width needs more than
        // two line heights, so it really does wrap.
        QVERIFY(label->width() <= 760);
        QVERIFY(label->heightForWidth(label->width()) > 2 * label->fontMetrics().height());
        // Retried because the layout reaches its final heights through events that are processed
        // after the window has appeared. A label may be taller than its text needs, but not
        // shorter.
        QTRY_VERIFY(label->height() >= label->heightForWidth(label->width()));
    }
}

// At 820 x 600 the tab is shorter than its contents: each control keeps its
// own size and can be scrolled into view, none is squeezed or overlapped.
void TestFileTransferTab::every_control_is_usable_at_the_smallest_window() {
    MainWindow window;
    FileTransferTab* tab = window.file_transfer_tab();
    window.notebook()->setCurrentWidget(tab);
    tab->recv_status()->setText(QStringLiteral("Receive complete: /a/recv_a.bin\n") +
                                INCOMPLETE_PREFIX + LOST_ONE + ", " + MD5_MISMATCH +
                                INCOMPLETE_SUFFIX);
    // The smallest size is taken from the window and then compared with 820 x 600, so the test
    // notices both a changed minimum and a size that wasn't applied.
    window.resize(window.minimumSize());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.size(), QSize(820, 600));

    // The controls that have to be reachable. Each must be shown in the state set up above, since
    // a hidden widget has an empty visible region and would fail further down.
    const QList<QWidget*> controls = {tab->choose_file_button(),
                                      tab->file_path_field(),
                                      tab->chunk_field(),
                                      tab->interval_field(),
                                      tab->start_button(),
                                      tab->send_hint_label(),
                                      tab->send_progress(),
                                      tab->send_status(),
                                      tab->save_dir_field(),
                                      tab->browse_button(),
                                      tab->recv_progress(),
                                      tab->recv_status(),
                                      tab->advice_view()->advice_label(),
                                      tab->goodput_label(),
                                      tab->save_report_button()};
    QWidget* content = tab->scroll_area()->widget();
    for (QWidget* control : controls) {
        const auto* label = qobject_cast<QLabel*>(control);
        // A label that wraps needs more height the narrower it is, so its need is worked out for
        // the width it actually has. The other controls are measured by their smallest size hint.
        const int needed = label && label->wordWrap() ? label->heightForWidth(label->width())
                                                      : control->minimumSizeHint().height();
        QTRY_VERIFY2(control->height() >= needed,
                     qPrintable(control->objectName() + control->metaObject()->className()));
        QVERIFY(control->width() >= control->minimumSizeHint().width());
        // Scrolling comes before the visibility check: a control outside the scroll area's
        // viewport is clipped, and its visible region is empty until it has been scrolled in.
        tab->scroll_area()->ensureWidgetVisible(control, 0, 0);
        QTRY_VERIFY(!control->visibleRegion().isEmpty());
        // The position is taken relative to the scrolled content, not the viewport, so the areas
        // of two controls can be compared whatever the scroll position is. Areas that merely touch
        // don't count as intersecting.
        const QRect area(control->mapTo(content, QPoint(0, 0)), control->size());
        for (QWidget* other : controls) {
            if (other != control) {
                const QRect other_area(other->mapTo(content, QPoint(0, 0)), other->size());
                QVERIFY(!area.intersects(other_area));
            }
        }
    }
}

void TestFileTransferTab::file_dialogs_fill_the_fields_data() {
    // An empty answer stands for a dialog the user cancelled. The chosen paths needn't exist, as
    // these rows are about filling the field and not about sending.
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("expected_title");

    QTest::newRow("file chosen") << false << "/data/firmware.bin"
                                 << "Select the file to send";
    QTest::newRow("file dialog cancelled") << false << ""
                                           << "Select the file to send";
    QTest::newRow("folder chosen") << true << "/data/incoming"
                                   << "Select the folder to save received files";
    QTest::newRow("folder dialog cancelled") << true << ""
                                             << "Select the folder to save received files";
}

void TestFileTransferTab::file_dialogs_fill_the_fields() {
    QFETCH(bool, folder);
    QFETCH(QString, answer);
    QFETCH(QString, expected_title);
    ScopedFakeDialogs fake;
    MainWindow window;
    FileTransferTab* tab = window.file_transfer_tab();
    QLineEdit* field = folder ? tab->save_dir_field() : tab->file_path_field();
    const QString before = QStringLiteral("/earlier/choice");
    // Some earlier text has to be in the field, because in an empty one a cancelled dialog that
    // wiped it would look the same as one that left it alone.
    field->setText(before);

    // Both answers are set whichever button is tested, so opening the wrong dialog still gives a
    // path; the list of titles is what tells the two apart.
    fake->open_file_answer = answer;
    fake->directory_answer = answer;
    (folder ? tab->browse_button() : tab->choose_file_button())->click();

    // Comparing the whole list also proves that exactly one dialog was opened by the click.
    QCOMPARE(fake->file_dialog_titles, QStringList{expected_title});
    QCOMPARE(field->text(), answer.isEmpty() ? before : answer);
}

void TestFileTransferTab::start_warns_about_bad_settings_data() {
    // A row has one fault and is otherwise in order, so the warning it gets can come from that
    // fault alone.
    QTest::addColumn<bool>("tx_open");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QString>("warning");

    const QString no_tx = QStringLiteral("Please open a device with role set to TX first");
    const QString no_file = QStringLiteral("Please select a file to send first");
    const QString not_a_number = QStringLiteral("Send interval must be a number");
    const QString out_of_range =
        QStringLiteral("Send interval must be a number from 0 to 86400000 ms");
    QTest::newRow("no TX device") << false << "a.bin"
                                  << "80" << no_tx;
    QTest::newRow("no file chosen") << true << ""
                                    << "80" << no_file;
    QTest::newRow("file gone") << true << "missing.bin"
                               << "80" << no_file;
    // The name "." makes the path of the temporary folder itself, which exists but isn't a file.
    // An existence check alone would let it through.
    QTest::newRow("folder instead of file") << true << "."
                                            << "80" << no_file;
    QTest::newRow("interval is text") << true << "a.bin"
                                      << "fast" << not_a_number;
    QTest::newRow("interval has decimals") << true << "a.bin"
                                           << "8.5" << not_a_number;
    QTest::newRow("interval empty") << true << "a.bin"
                                    << "" << not_a_number;
    // This value still fits in 64 bits, so it is the limit of one day that refuses it: 24 * 60 *
    // 60 * 1000 = 86400000 ms. The next row is one above that limit.
    QTest::newRow("interval too long") << true << "a.bin"
                                       << "99999999999" << out_of_range;
    QTest::newRow("interval one over a day") << true << "a.bin"
                                             << "86400001" << out_of_range;
    // Twenty digits are more than a 64-bit integer can hold, so converting the text fails just as
    // it does for a word. The user must still be told about the range, as what was typed is a
    // number.
    QTest::newRow("interval beyond 64 bits") << true << "a.bin"
                                             << "99999999999999999999" << out_of_range;
    // A minus sign makes a number out of range, not a text that isn't a number.
    QTest::newRow("negative interval") << true << "a.bin"
                                       << "-5" << out_of_range;
}

void TestFileTransferTab::start_warns_about_bad_settings() {
    QFETCH(bool, tx_open);
    QFETCH(QString, file);
    QFETCH(QString, interval);
    QFETCH(QString, warning);
    ScopedFakeDialogs fake;
    BridgedWindow bench;
    if (tx_open)
        QVERIFY(bench.open_tx());
    // Written for all the rows, so that in the ones about the device or the interval the file is
    // there and can't be the reason for the warning.
    QVERIFY(!write_file(_dir.path(), QStringLiteral("a.bin"), "abc").isEmpty());
    // A row without a file passes an empty path, which the faked dialog hands back like a
    // cancelled one, so the field stays empty. For "missing.bin" the path is complete, but no such
    // file was written.
    const QString path = file.isEmpty() ? QString() : _dir.path(file);

    bench.start_sending(*fake, path, QStringLiteral("32"), interval);

    QVERIFY(fake->last_box());
    QCOMPARE(fake->last_box()->kind, QStringLiteral("warning"));
    QCOMPARE(fake->last_box()->title, QStringLiteral("Notice"));
    QCOMPARE(fake->last_box()->text, warning);
    // A refused start must leave the send side as it was: no sender, the button ready for another
    // try and the first status text still there.
    QVERIFY(!bench.tab()->is_sending());
    QVERIFY(bench.tab()->start_button()->isEnabled());
    QCOMPARE(bench.tab()->start_button()->text(), START_TEXT);
    QCOMPARE(bench.tab()->send_status()->text(), NOT_SENT);
    // A sender started by mistake would work in the background, so it is given a moment to get
    // something onto the link before the byte count is compared with zero.
    QTest::qWait(100);
    QCOMPARE(bench.bridge.forwarded(PtyBridge::Direction::AtoB), quint64(0));
}

void TestFileTransferTab::sends_and_receives_a_file_data() {
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<int>("size");

    // The rows give 32, 38, 105 and 0 DATA packets: 1000 / 32, 150 / 4 and 20000 / 192 rounded up,
    // and none for the empty file, whose transfer is just META and END. The sizes of the first
    // three leave a last chunk that isn't full.
    QTest::newRow("small file") << "32"
                                << "2" << 1000;
    QTest::newRow("smallest chunk") << "4"
                                    << "1" << 150;
    QTest::newRow("largest chunk, no pause") << "192"
                                             << "0" << 20000;
    QTest::newRow("empty file") << "32"
                                << "2" << 0;
}

void TestFileTransferTab::sends_and_receives_a_file() {
    QFETCH(QString, chunk);
    QFETCH(QString, interval);
    QFETCH(int, size);
    ScopedFakeDialogs fake;
    BridgedWindow bench;
    QVERIFY(bench.open_both());
    const QString save_dir = _dir.path(QStringLiteral("saved"));
    // The folder doesn't exist yet, so the transfer has to create it.
    bench.tab()->save_dir_field()->setText(save_dir);
    const QByteArray content = file_content(size);
    const QString path = write_file(_dir.path(), QStringLiteral("firmware.bin"), content);

    bench.start_sending(*fake, path, chunk, interval);
    // Checked without a wait: the button has to offer Stop as soon as start_send() returns.
    QCOMPARE(bench.tab()->start_button()->text(), STOP_TEXT);

    const QString received_path = save_dir + QStringLiteral("/recv_firmware.bin");
    QTRY_COMPARE_WITH_TIMEOUT(bench.tab()->recv_status()->text(),
                              complete_status(received_path, VERDICT_OK), WAIT_MS);
    // Waited for separately, since the send side shows the receiver's verdict in its own label and
    // may do so a little later than the receive side.
    QTRY_COMPARE_WITH_TIMEOUT(bench.tab()->send_status()->text(), SEND_VERIFIED, WAIT_MS);
    QCOMPARE(bench.tab()->start_button()->text(), START_TEXT);
    QVERIFY(!bench.tab()->is_sending());
    QCOMPARE(read_file(received_path), content);
    QVERIFY(QFileInfo(received_path).isFile());
    // With an empty file there are no bytes to make progress with, so both bars stay at 0 although
    // the transfer was completed and verified.
    QCOMPARE(bench.tab()->send_progress()->value(), size > 0 ? 100 : 0);
    QCOMPARE(bench.tab()->recv_progress()->value(), size > 0 ? 100 : 0);
    QVERIFY(!bench.tab()->receiver()->in_transfer());
    QVERIFY(fake->boxes.empty());

    const int chunk_size = chunk.toInt();
    // Rounded up, as the last chunk may be partly filled: 1000 bytes in chunks of 32 are (1000 +
    // 31) / 32 = 32 packets.
    const int data_packets = (size + chunk_size - 1) / chunk_size;
    // On a clean link each packet must be logged once by the side that sent it and once by the
    // side that received it. A repeated or missing row fails the exact counts.
    for (const char* direction : {"TX", "RX"}) {
        QCOMPARE(bench.count_rows(direction, QStringLiteral("FILE-META")), 1);
        QCOMPARE(bench.count_rows(direction, QStringLiteral("FILE-DATA")), data_packets);
        QCOMPARE(bench.count_rows(direction, QStringLiteral("FILE-END")), 1);
    }
    // The table shows text only, so the fields of a packet are checked on the logger's own events.
    // The first END found will do, since the values below hold for the sent and the received one
    // alike.
    const std::vector<LogEvent> events = bench.window->debug_logger().events();
    const auto end = std::find_if(events.begin(), events.end(), [](const LogEvent& event) {
        return event.note == QStringLiteral("FILE-END");
    });
    QVERIFY(end != events.end());
    // META has number 0 and the DATA packets start at 1, so END follows the last of them: with 32
    // DATA packets it is number 33. For an empty file it is number 1.
    QCOMPARE(end->seq, std::optional<std::int64_t>(data_packets + 1));
    // The payload of END is the MD5 in hexadecimal, 32 characters whatever the chunk size, with
    // the framing added.
    QCOMPARE(end->size, std::int64_t(FILE_OVERHEAD + 32));
    QVERIFY(end->ok);
    QVERIFY(end->raw.isEmpty());
}

void TestFileTransferTab::judges_a_lossy_link_data() {
    QTest::addColumn<std::set<Key>>("dropped");
    QTest::addColumn<QString>("verdict_start"); // empty: no verdict comes
    QTest::addColumn<QString>("cause_words");
    QTest::addColumn<QString>("send_status");
    QTest::addColumn<QString>("last_line");  // the receive status at the end without a verdict
    QTest::addColumn<qint64>("file_size");   // -1: no file written
    QTest::addColumn<QString>("saved_name"); // where the file went

    // 1000 bytes in chunks of 128: DATA 1 to 8 (the last one 104 bytes), END 9.
    // A copy whose MD5 doesn't match is kept under a name that says so. A lost
    // chunk leaves its place as zeros: the file runs to the end of the last
    // chunk that came, 7 * 128 + 104 = 1000 bytes with DATA 8, 7 * 128 = 896 without.
    QTest::newRow("middle DATA lost")
        << std::set<Key>{{TYPE_DATA, 4}} << INCOMPLETE_PREFIX + LOST_ONE + ", " + MD5_MISMATCH
        << RANDOM_LOSS << "Send complete: receiver reported: " + LOST_ONE << QString()
        << qint64(1000) << "recv_log.damaged.bin";
    // Two separate gaps are counted as two lost packets but give one MD5 mismatch. DATA 8 did
    // arrive, so the file keeps its full length of 1000 bytes.
    QTest::newRow("two DATA lost")
        << std::set<Key>{{TYPE_DATA, 2}, {TYPE_DATA, 6}}
        << INCOMPLETE_PREFIX + "2 packet(s) lost, " + MD5_MISMATCH << RANDOM_LOSS
        << QStringLiteral("Send complete: receiver reported: 2 packet(s) lost") << QString()
        << qint64(1000) << "recv_log.damaged.bin";
    QTest::newRow("last DATA lost")
        << std::set<Key>{{TYPE_DATA, 8}} << INCOMPLETE_PREFIX + LOST_ONE + ", " + MD5_MISMATCH
        << RANDOM_LOSS << "Send complete: receiver reported: " + LOST_ONE << QString()
        << qint64(896) << "recv_log.damaged.bin";
    // The window knows what it sent: the DATA start the transfer all the same,
    // the META counted lost, and the file, whose MD5 matches, is kept.
    QTest::newRow("META lost") << std::set<Key>{{TYPE_META, 0}} << INCOMPLETE_PREFIX + LOST_ONE
                               << RANDOM_LOSS << "Send complete: receiver reported: " + LOST_ONE
                               << QString() << qint64(1000) << "recv_log.bin";
    // The content is complete, META and 8 DATA being the 9 packets that came, but without END
    // nothing on the link closes the transfer. The verdict comes once the receiver has waited long
    // enough, and the file isn't written; -1 makes the test check that it is absent.
    QTest::newRow("END lost: judged after the settle time")
        << std::set<Key>{{TYPE_END, 9}}
        << INCOMPLETE_PREFIX + "END never arrived (received 1000/1000 bytes in 9 of 10 packets), " +
               LOST_ONE
        << QStringLiteral("Only the last 1 packet(s) never arrived")
        << QStringLiteral("Send complete: receiver reported: END never arrived (received "
                          "1000/1000 bytes in 9 of 10 packets)")
        << QString() << qint64(-1) << "recv_log.bin";
}

void TestFileTransferTab::judges_a_lossy_link() {
    QFETCH(std::set<Key>, dropped);
    QFETCH(QString, verdict_start);
    QFETCH(QString, cause_words);
    QFETCH(QString, send_status);
    QFETCH(QString, last_line);
    QFETCH(qint64, file_size);
    QFETCH(QString, saved_name);
    ScopedFakeDialogs fake;
    BridgedWindow bench;
    // The filter goes in before a port is opened, so that it covers the transfer from the first
    // packet on.
    bench.bridge.set_filter(mangling(dropped));
    QVERIFY(bench.open_both());
    const QString save_dir = _dir.path(QStringLiteral("saved"));
    bench.tab()->save_dir_field()->setText(save_dir);
    const QString path = write_file(_dir.path(), QStringLiteral("log.bin"), file_content(1000));

    bench.start_sending(*fake, path, QStringLiteral("128"), QStringLiteral("2"));

    // The transfer is 10 packets long, so with two dropped 8 must show up as received. Waiting for
    // them first separates a link that lost too much from a verdict that is wrong.
    const int arriving = 10 - static_cast<int>(dropped.size());
    QTRY_COMPARE_WITH_TIMEOUT(bench.count_rows("RX", "FILE-META") +
                                  bench.count_rows("RX", "FILE-DATA") +
                                  bench.count_rows("RX", "FILE-END"),
                              arriving, WAIT_MS);
    const QString received_path = save_dir + "/" + saved_name;
    // The send status repeats the receiver's finding, so once it shows the expected text the
    // verdict has been reached, and the receive status read below is taken as the final one. With
    // END lost this comes noticeably later than the last packet.
    QTRY_COMPARE_WITH_TIMEOUT(bench.tab()->send_status()->text(), send_status, WAIT_MS);
    const QString status = bench.tab()->recv_status()->text();
    if (verdict_start.isEmpty()) {
        QCOMPARE(status, last_line);
    } else {
        const QString first_line =
            file_size >= 0 ? QStringLiteral("Receive complete: ") + received_path
                           : "Receive incomplete: " + received_path + " was not written";
        // Checking for the ". " right after the reasons makes sure that no further reason follows
        // them; what comes next is the sentence about the cause.
        QVERIFY2(status.startsWith(first_line + "\n" + verdict_start + ". "), qPrintable(status));
        QVERIFY2(status.contains(cause_words), qPrintable(status));
        QVERIFY2(status.endsWith(INCOMPLETE_SUFFIX), qPrintable(status));
        QVERIFY2(!status.contains(CHUNK_ADVICE), qPrintable(status));
    }
    // The size is compared only where a file is expected. The existence check covers both cases,
    // so a file saved in spite of a missing END fails here.
    QCOMPARE(QFileInfo::exists(received_path), file_size >= 0);
    if (file_size >= 0)
        QCOMPARE(QFileInfo(received_path).size(), file_size);
}

// A packet garbled on the air is one received with a CRC error: a failed RX
// event in the log and a damaged packet in the verdict, not a lost one.
void TestFileTransferTab::damaged_packets_are_logged_and_named() {
    ScopedFakeDialogs fake;
    BridgedWindow bench;
    // The first list holds packets to drop and is empty here; the second holds packets to garble,
    // which still reach the receiver.
    bench.bridge.set_filter(mangling({}, {{TYPE_DATA, 3}, {TYPE_DATA, 6}}));
    QVERIFY(bench.open_both());
    const QString save_dir = _dir.path(QStringLiteral("saved"));
    bench.tab()->save_dir_field()->setText(save_dir);
    const QString path = write_file(_dir.path(), QStringLiteral("g.bin"), file_content(1000));

    bench.start_sending(*fake, path, QStringLiteral("128"), QStringLiteral("2"));
    QTRY_VERIFY_WITH_TIMEOUT(bench.tab()->recv_status()->text().startsWith("Receive complete"),
                             WAIT_MS);

    const QString status = bench.tab()->recv_status()->text();
    QVERIFY2(status.contains(INCOMPLETE_PREFIX + "2 packet(s) damaged (CRC error), " +
                             MD5_MISMATCH + ". Packets arrived with bit errors"),
             qPrintable(status));
    // The comma matters: "lost," is how a count of lost packets would be followed by another
    // reason. A damaged packet must not be counted a second time as lost.
    QVERIFY2(!status.contains("lost,"), qPrintable(status));
    const std::vector<LogEvent> events = bench.window->debug_logger().events();
    // Collects the numbers of the failed received packets in the order they were logged. One whose
    // number couldn't be read would go in as -1 and make the comparison below fail instead of
    // being passed over.
    QList<std::int64_t> failed;
    for (const LogEvent& event : events) {
        if (event.direction == "RX" && !event.ok) {
            // The size is that of a full packet, so both garbled ones were recognised as whole
            // file packets with 128 bytes of data and not as loose noise.
            QCOMPARE(event.note, DAMAGED_FILE_PACKET_NOTE);
            QCOMPARE(event.size, std::int64_t(128 + FILE_OVERHEAD));
            failed << event.seq.value_or(-1);
        }
    }
    // The extra brackets keep the comma between 3 and 6 from being read as one that separates the
    // arguments of the macro.
    QCOMPARE(failed, (QList<std::int64_t>{3, 6}));
    QCOMPARE(bench.window->debug_logger().stats().damaged, 2);
}

void TestFileTransferTab::the_debug_log_summarises_this_transfer() {
    ScopedFakeDialogs fake;
    BridgedWindow bench;
    // One packet dropped and another garbled, so that the two counts can't be mixed up unnoticed:
    // of the 10 sent, 8 arrive intact, 1 is damaged and 1 is lost.
    bench.bridge.set_filter(mangling({{TYPE_DATA, 4}}, {{TYPE_DATA, 7}}));
    QVERIFY(bench.open_both());
    bench.tab()->save_dir_field()->setText(_dir.path(QStringLiteral("saved")));
    const QString path = write_file(_dir.path(), QStringLiteral("s.bin"), file_content(1000));
    // Some earlier run's figures are in force until a transfer starts.
    bench.window->set_run_summary_source([] { return RunSummary{99, 99, 0, 0, 100.0}; });

    bench.start_sending(*fake, path, QStringLiteral("128"), QStringLiteral("2"));
    // This transfer's figures from its start: none of the earlier 99, at most its own
    // 10 packets (the sender may already be under way).
    const qint64 sent_at_start = bench.window->run_summary_source()().sent;
    QVERIFY2(sent_at_start <= 10, qPrintable(QString::number(sent_at_start)));
    QTRY_VERIFY_WITH_TIMEOUT(bench.tab()->recv_status()->text().startsWith("Receive complete"),
                             WAIT_MS);
    // The receive side can have its verdict while the sender is still finishing, so the figures
    // are read after both have ended.
    QTRY_VERIFY_WITH_TIMEOUT(!bench.tab()->is_sending(), WAIT_MS);

    // The first pair of brackets fetches the function that is in force, the second calls it.
    // Fetching it again matters, because starting a transfer replaces the one set above.
    const RunSummary summary = bench.window->run_summary_source()();
    QCOMPARE(summary.sent, qint64(10));
    QCOMPARE(summary.received_ok, qint64(8));
    QCOMPARE(summary.damaged, qint64(1));
    QCOMPARE(summary.lost, qint64(1));
    // 8 intact packets of 10 sent, the damaged one counting as a failure: 80 %.
    QCOMPARE(summary.success_rate, 80.0);

    // A transfer from elsewhere is summarised by what it should have had.
    bench.tab()->handle_incoming(bench.rx(), transfer_stream(QStringLiteral("x.txt"), "abc"));
    // This window sent none of these packets. The three it counts as sent are the META, the one
    // DATA and the END that make up the stream.
    const RunSummary other = bench.window->run_summary_source()();
    QCOMPARE(other.sent, qint64(3));
    QCOMPARE(other.received_ok, qint64(3));
    QCOMPARE(other.success_rate, 100.0);
}

void TestFileTransferTab::closing_the_tx_device_mid_send_ends_it_at_once_data() {
    QTest::addColumn<QString>("interval");
    // With 4000 bytes in chunks of 16 there are 250 DATA packets, so at 20 ms each the send takes
    // at least 5 seconds and is still going when the device is closed. In the second row the
    // sender sleeps for a day after META, so it can end in time only if the closing wakes it.
    QTest::newRow("between packets") << "20";
    QTest::newRow("asleep in a very long pause") << "86400000";
}

void TestFileTransferTab::closing_the_tx_device_mid_send_ends_it_at_once() {
    QFETCH(QString, interval);
    ScopedFakeDialogs fake;
    BridgedWindow bench;
    QVERIFY(bench.open_both());
    bench.tab()->save_dir_field()->setText(_dir.path(QStringLiteral("saved")));
    const QString path = write_file(_dir.path(), QStringLiteral("big.bin"), file_content(4000));

    bench.start_sending(*fake, path, QStringLiteral("16"), interval);
    // Seeing META on the receiving side proves that the transfer has really begun, so the device
    // isn't closed before there is anything to interrupt.
    QTRY_VERIFY_WITH_TIMEOUT(bench.count_rows("RX", "FILE-META") == 1, WAIT_MS);
    QVERIFY(bench.tab()->is_sending());
    // Noted while the device is still open, because the message checked below names it after it
    // has been closed.
    const QString port = bench.tx()->serial_pair()->port();

    bench.tx()->close();

    QTRY_VERIFY_WITH_TIMEOUT(!bench.tab()->is_sending(), WAIT_MS);
    QCOMPARE(bench.tab()->start_button()->text(), START_TEXT);
    QCOMPARE(bench.tab()->send_status()->text(),
             "Send failed: the TX device " + port + " was closed");
    QTest::qWait(300); // whatever was still on its way has arrived and been handled
    // An END would tell the receiver that the sender had finished. After a broken-off send neither
    // side may have one, and no file may be saved under the name of a complete one.
    QCOMPARE(bench.count_rows("TX", "FILE-END"), 0);
    QCOMPARE(bench.count_rows("RX", "FILE-END"), 0);
    QVERIFY(!QFileInfo::exists(_dir.path(QStringLiteral("saved/recv_big.bin"))));
}

void TestFileTransferTab::stop_sending_ends_the_send_without_end() {
    ScopedFakeDialogs fake;
    BridgedWindow bench;
    QVERIFY(bench.open_both());
    bench.tab()->save_dir_field()->setText(_dir.path(QStringLiteral("saved")));
    const QString path = write_file(_dir.path(), QStringLiteral("big.bin"), file_content(4000));

    // With a pause of a day the sender goes to sleep right after META, which makes the figures
    // below exact: one packet sent and 0 of 4000 bytes.
    bench.start_sending(*fake, path, QStringLiteral("16"), QStringLiteral("86400000"));
    QTRY_VERIFY_WITH_TIMEOUT(bench.count_rows("TX", "FILE-META") == 1, WAIT_MS);
    // META has crossed the link: whatever the bridge passes on from now is sent after it.
    QTRY_VERIFY_WITH_TIMEOUT(bench.bridge.forwarded(PtyBridge::Direction::AtoB) > 0, WAIT_MS);
    QCOMPARE(bench.tab()->start_button()->text(), STOP_TEXT);
    // The same button now serves as Stop, so it must not be disabled while the send is running.
    QVERIFY(bench.tab()->start_button()->isEnabled());

    bench.tab()->start_button()->click();

    QTRY_VERIFY_WITH_TIMEOUT(!bench.tab()->is_sending(), WAIT_MS);
    QCOMPARE(bench.tab()->start_button()->text(), START_TEXT);
    QCOMPARE(bench.tab()->send_status()->text(),
             QStringLiteral("Send stopped after 0/4000 bytes; no END was sent"));
    // Taken after the sender has ended and compared again 200 ms later: if the count stands still,
    // Stop wasn't followed by an END or any other packet.
    const quint64 forwarded = bench.bridge.forwarded(PtyBridge::Direction::AtoB);
    QTest::qWait(200);
    QCOMPARE(bench.bridge.forwarded(PtyBridge::Direction::AtoB), forwarded);
    QCOMPARE(bench.count_rows("TX", "FILE-END"), 0);
    // Stopping was the user's own choice, so it is shown in the status line and not in a message
    // box.
    QVERIFY(fake->boxes.empty());

    // Once nothing more comes, the receiver judges what was sent: META only,
    // of META, 250 DATA (4000 bytes in 16-byte chunks) and END; none of the
    // 251 never sent is lost, and the Debug Log's summary says the same.
    QTRY_VERIFY2_WITH_TIMEOUT(bench.tab()->recv_status()->text().contains(
                                  "Stopped by the user after 1 of 252 packets (received 0/4000 "
                                  "bytes in 1 of 1 packets)"),
                              qPrintable(bench.tab()->recv_status()->text()), WAIT_MS);
    QVERIFY2(!bench.tab()->recv_status()->text().contains("lost"),
             qPrintable(bench.tab()->recv_status()->text()));
    const RunSummary summary = bench.window->run_summary_source()();
    QCOMPARE(summary.sent, qint64(1));
    QCOMPARE(summary.received_ok, qint64(1));
    QCOMPARE(summary.lost, qint64(0));
}

void TestFileTransferTab::a_send_of_which_nothing_arrives_is_judged_data() {
    QTest::addColumn<bool>("stopped"); // Stop once the META has gone out, with a day's pause
    QTest::addColumn<QString>("send_status");
    QTest::addColumn<QStringList>("reasons");
    QTest::addColumn<qint64>("sent");

    // 1000 bytes in chunks of 128: META, 8 DATA, END, all lost.
    QTest::newRow("completed") << false << "Send complete: receiver reported: META never arrived"
                               << QStringList{"META never arrived", "10 packet(s) lost"}
                               << qint64(10);
    // Only the META went out before Stop, and it was lost.
    QTest::newRow("stopped after the META")
        << true << "Send stopped after 0/1000 bytes; no END was sent"
        << QStringList{"Stopped by the user", "1 packet(s) lost"} << qint64(1);
}

// The RX device hears nothing of the send: once the wait after the send's end
// is over (5 s), the window ends with the verdict, as the command line does for
// the same send, and shows it as any failed verdict: the receive status, the
// send status, the Debug Log's summary and the report.
void TestFileTransferTab::a_send_of_which_nothing_arrives_is_judged() {
    QFETCH(bool, stopped);
    QFETCH(QString, send_status);
    QFETCH(QStringList, reasons);
    QFETCH(qint64, sent);
    // Returning an empty array swallows what goes from TX to RX, while the other direction passes
    // unchanged. It captures nothing, so the command line's link and the window's link can share
    // it and treat the same send alike.
    const auto nothing_passes = [](PtyBridge::Direction direction, const QByteArray& chunk,
                                   quint64) {
        return direction == PtyBridge::Direction::AtoB ? QByteArray() : chunk;
    };
    const QString interval = stopped ? QStringLiteral("86400000") : QStringLiteral("2");
    const QString path = write_file(_dir.path(), QStringLiteral("lost.bin"), file_content(1000));

    // The command line's run of the same send, alongside over a link of its own.
    PtyBridge cli_link;
    cli_link.set_filter(nothing_passes);
    // The log and the two devices are declared before the run that uses them, so they also outlive
    // it if a failed check leaves the function early.
    DebugLogger cli_log;
    auto cli_tx = std::make_shared<SerialPair>(cli_link.port_a(), 115200, QStringLiteral("TX"));
    auto cli_rx = std::make_shared<SerialPair>(cli_link.port_b(), 115200, QStringLiteral("RX"));
    cli_tx->open();
    cli_rx->open();
    FileTransferSettings settings;
    settings.file_path = path;
    settings.save_dir = _dir.path(QStringLiteral("cli"));
    settings.chunk_size = 128;
    settings.interval = std::chrono::milliseconds(interval.toLongLong());
    auto cli = std::make_unique<FileTransferRun>(cli_tx, cli_rx, settings, &cli_log);
    // Started before the window's send so that the two run side by side. Each has to sit out the
    // wait that follows a send of which nothing came, and this way the waits overlap.
    cli->start();

    ScopedFakeDialogs fake;
    BridgedWindow bench;
    bench.bridge.set_filter(nothing_passes);
    QVERIFY(bench.open_both());
    bench.tab()->save_dir_field()->setText(_dir.path(QStringLiteral("saved")));
    bench.start_sending(*fake, path, QStringLiteral("128"), interval);
    if (stopped) {
        // Stop is pressed only after META has been logged as sent. Pressed earlier it could end
        // the send with no packet out, and the expected count of 1 would be wrong.
        QTRY_COMPARE_WITH_TIMEOUT(bench.count_rows("TX", "FILE-META"), 1, WAIT_MS);
        bench.tab()->start_button()->click();
        // Asks the log for a new list at each call, because the run goes on adding to it from the
        // side while the test waits.
        const auto cli_sent_meta = [&cli_log] {
            const std::vector<LogEvent> events = cli_log.events();
            return std::any_of(events.begin(), events.end(),
                               [](const LogEvent& event) { return event.note == "FILE-META"; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(cli_sent_meta(), WAIT_MS);
        cli->stop();
    }
    QTRY_COMPARE_WITH_TIMEOUT(bench.tab()->send_status()->text(), send_status, WAIT_MS);
    // The verdict joins its reasons with ", ", so the same list serves here as one text and below,
    // compared item by item, for the command line.
    const QString reason_text = reasons.join(QStringLiteral(", "));
    QTRY_COMPARE_WITH_TIMEOUT(
        bench.tab()->recv_status()->text(),
        QStringLiteral("Receive incomplete: the transfer never began on the RX device, no file "
                       "was written\n") +
            INCOMPLETE_PREFIX + reason_text + INCOMPLETE_SUFFIX,
        WAIT_MS);
    // The Debug Log says so without a new row to wake it: sent packets, every one lost.
    const QString summary = bench.window->debug_log_tab()->summary_label()->text();
    QVERIFY2(summary.startsWith(QStringLiteral("Sent %1  |  Received OK 0  |").arg(sent)),
             qPrintable(summary));
    QVERIFY2(summary.contains(QStringLiteral("Est. Lost %1  |  Success Rate 0.0%").arg(sent)),
             qPrintable(summary));

    // Proves that the filter did its work: the verdict above was reached without a single META or
    // DATA having been received.
    QCOMPARE(bench.count_rows("RX", "FILE-META") + bench.count_rows("RX", "FILE-DATA"), 0);

    // The report becomes available together with a verdict, so this failed transfer must enable
    // the button just as a good one does.
    QTRY_VERIFY_WITH_TIMEOUT(bench.tab()->save_report_button()->isEnabled(), WAIT_MS);
    fake->save_file_answer = _dir.path(QStringLiteral("lost.html"));
    bench.tab()->save_report();
    const QString html = QString::fromUtf8(read_file(fake->save_file_answer));
    QVERIFY2(html.contains(reasons.front()), qPrintable(html));
    QVERIFY(html.contains(QStringLiteral("lost.bin")));

    // The command line judged the same send alike.
    QVERIFY(cli->wait(std::chrono::milliseconds(WAIT_MS)));
    // A finished run is expected to have a verdict, which is why the wait above has to succeed
    // before this is dereferenced.
    const TransferVerdict cli_verdict = *cli->verdict();
    QCOMPARE(cli_verdict.reasons, reasons);
    QCOMPARE(cli_verdict.tally.lost, sent);
    // The run is destroyed first and the devices are closed after it, so it can't be left working
    // on a closed port.
    cli.reset();
    cli_tx->close();
    cli_rx->close();
}

void TestFileTransferTab::sends_with_only_a_tx_device_open() {
    ScopedFakeDialogs fake;
    BridgedWindow bench;
    QVERIFY(bench.open_tx());
    // The save folder is set although nothing will be received, so that the last check can show
    // that sending alone doesn't create it.
    const QString save_dir = _dir.path(QStringLiteral("saved"));
    bench.tab()->save_dir_field()->setText(save_dir);
    const QString path = write_file(_dir.path(), QStringLiteral("a.bin"), file_content(500));

    bench.start_sending(*fake, path, QStringLiteral("64"), QStringLiteral("1"));
    bench.tab()->start_send(); // a no-op: one send at a time
    QTRY_COMPARE_WITH_TIMEOUT(bench.tab()->send_status()->text(), SEND_DONE, WAIT_MS);
    // A second send of the same file, with no device opened or field changed in between. The wait
    // after it is useful only because a new start replaces the status text of the first; the two
    // META rows prove that this send really ran.
    bench.tab()->start_send();
    QTRY_COMPARE_WITH_TIMEOUT(bench.tab()->send_status()->text(), SEND_DONE, WAIT_MS);

    QCOMPARE(bench.count_rows("TX", "FILE-META"), 2);
    QCOMPARE(bench.tab()->send_progress()->value(), 100);
    QCOMPARE(bench.tab()->start_button()->text(), START_TEXT);
    // 500 bytes in chunks of 64 are 8 packets, and two sends make 16. A third send started by the
    // ignored call would show here and in the count of META rows.
    QCOMPARE(bench.count_rows("TX", "FILE-DATA"), 16);
    QTest::qWait(200);
    QCOMPARE(bench.tab()->recv_status()->text(), NOT_RECEIVED);
    QCOMPARE(bench.tab()->recv_progress()->value(), 0);
    QVERIFY(!QFileInfo::exists(save_dir));
}

// The path field takes a path typed (or pasted) by hand as the dialog's own.
void TestFileTransferTab::a_typed_path_is_sent() {
    ScopedFakeDialogs fake;
    BridgedWindow bench;
    QVERIFY(bench.open_tx());
    const QString path = write_file(_dir.path(), QStringLiteral("typed.bin"), file_content(100));
    QLineEdit* field = bench.tab()->file_path_field();
    // Key presses reach the field only when it has the focus, and for that the window must be
    // shown and active with this tab in front. The wait covers the time the window system takes.
    bench.window->show();
    bench.window->activateWindow();
    bench.window->notebook()->setCurrentWidget(bench.tab());
    QVERIFY(QTest::qWaitForWindowActive(bench.window.get()));
    field->setFocus();
    QTest::keyClicks(field, path);
    QCOMPARE(field->text(), path);
    // The interval is the one setting changed by hand; the chunk stays at its default of 32, on
    // which the packet count below depends.
    bench.tab()->interval_field()->setText(QStringLiteral("1"));

    bench.tab()->start_send();

    // If a warning did come up, its text becomes the failure message. The inner check keeps that
    // message from reading a box that doesn't exist.
    QVERIFY2(fake->boxes.empty(), qPrintable(fake->last_box() ? fake->last_box()->text : ""));
    QTRY_COMPARE_WITH_TIMEOUT(bench.tab()->send_status()->text(), SEND_DONE, WAIT_MS);
    QCOMPARE(bench.count_rows("TX", "FILE-META"), 1);
    QCOMPARE(bench.count_rows("TX", "FILE-DATA"), 4); // 100 bytes in 32-byte chunks
}

// A change during a transfer waits for the next one, and a folder typed in is
// created when a transfer needs it, not for every prefix typed on the way.
void TestFileTransferTab::follows_the_save_folder_from_the_next_transfer() {
    ScopedFakeDialogs fake;
    BridgedWindow bench;
    QVERIFY(bench.open_both());
    const QString first_dir = _dir.path(QStringLiteral("first"));
    const QString second_dir = _dir.path(QStringLiteral("second"));
    bench.tab()->save_dir_field()->setText(first_dir);
    const QString one = write_file(_dir.path(), QStringLiteral("one.bin"), file_content(600));
    const QString two = write_file(_dir.path(), QStringLiteral("two.bin"), file_content(700));

    // 600 bytes in chunks of 16 are 38 DATA packets, so with 5 ms between them the transfer lasts
    // about 190 ms or more: time enough to change the folder while it is running.
    bench.start_sending(*fake, one, QStringLiteral("16"), QStringLiteral("5"));
    // "Received " with the space begins the progress text, while a finished transfer begins with
    // "Receive complete", so this wait ends in the middle of the transfer.
    QTRY_VERIFY_WITH_TIMEOUT(
        bench.tab()->recv_status()->text().startsWith(QStringLiteral("Received ")), WAIT_MS);
    bench.tab()->save_dir_field()->setText(second_dir);
    QTRY_COMPARE_WITH_TIMEOUT(bench.tab()->recv_status()->text(),
                              complete_status(first_dir + "/recv_one.bin", VERDICT_OK), WAIT_MS);
    // A start during a send is ignored, so the second one has to wait until the first sender is
    // done and not just until its file has been judged.
    QTRY_VERIFY_WITH_TIMEOUT(!bench.tab()->is_sending(), WAIT_MS);
    // The new folder was typed in but no transfer has used it yet, so it must not exist.
    QVERIFY(!QFileInfo::exists(second_dir));

    bench.start_sending(*fake, two, QStringLiteral("16"), QStringLiteral("1"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.tab()->recv_status()->text(),
                              complete_status(second_dir + "/recv_two.bin", VERDICT_OK), WAIT_MS);
    QCOMPARE(read_file(first_dir + "/recv_one.bin"), file_content(600));
    QCOMPARE(read_file(second_dir + "/recv_two.bin"), file_content(700));
    QVERIFY(!QFileInfo::exists(first_dir + "/recv_two.bin"));
}

void TestFileTransferTab::every_transfer_in_one_read_is_kept_data() {
    QTest::addColumn<int>("cut"); // where the second read begins, in the second transfer
    QTest::addColumn<int>("extra_transfers");

    // In the second stream the META text is "two.txt|11|" and 32 digits, 43 bytes, or 51 with the
    // 8 bytes of framing. A cut at 10 falls inside META, and one at 60 falls 9 bytes into the DATA
    // packet that follows. -1 means no cut at all.
    QTest::newRow("the next META cut in two") << 10 << 0;
    QTest::newRow("the next META whole in the same read") << 60 << 0;
    QTest::newRow("the whole next transfer in the same read") << -1 << 0;
    QTest::newRow("three transfers in one read") << -1 << 1;
}

// Bytes that follow an END in the same read belong to the next transfer,
// whatever the read's boundaries: every transfer that arrives whole is saved
// and judged.
void TestFileTransferTab::every_transfer_in_one_read_is_kept() {
    QFETCH(int, cut);
    QFETCH(int, extra_transfers);
    // The devices are opened for their panels, but the bytes are passed to the tab directly: over
    // the link the test couldn't decide where one read ends and the next begins.
    BridgedWindow bench;
    QVERIFY(bench.open_both());
    const QString save_dir = _dir.path(QStringLiteral("saved"));
    bench.tab()->save_dir_field()->setText(save_dir);
    const QByteArray first = transfer_stream(QStringLiteral("one.txt"), "first file");
    QByteArray second = transfer_stream(QStringLiteral("two.txt"), "second file");
    for (int i = 0; i < extra_transfers; ++i)
        second += transfer_stream(QStringLiteral("three.txt"), "third file");
    // Without a cut the first call gets everything and the second an empty array, which must
    // change nothing.
    const qsizetype split = cut < 0 ? second.size() : cut;

    bench.tab()->handle_incoming(bench.rx(), first + second.left(split));
    bench.tab()->handle_incoming(bench.rx(), second.mid(split));

    // The status line has room for one verdict and shows that of the last transfer. The earlier
    // ones are proved by their files and by the number of END rows.
    const QString last = extra_transfers > 0 ? "three" : "two";
    QCOMPARE(bench.tab()->recv_status()->text(),
             complete_status(save_dir + "/recv_" + last + ".txt", VERDICT_OK));
    QCOMPARE(read_file(save_dir + "/recv_one.txt"), QByteArray("first file"));
    QCOMPARE(read_file(save_dir + "/recv_two.txt"), QByteArray("second file"));
    if (extra_transfers > 0)
        QCOMPARE(read_file(save_dir + "/recv_three.txt"), QByteArray("third file"));
    QCOMPARE(bench.count_rows("RX", "FILE-END"), 2 + extra_transfers);

    // Chunks of the TX device are not received files.
    bench.tab()->handle_incoming(bench.tx(), transfer_stream(QStringLiteral("no.txt"), "x"));
    QVERIFY(!QFileInfo::exists(save_dir + "/recv_no.txt"));
}

// Packet-test traffic and noise on the RX device create no folder and leave
// the receive side as it was.
void TestFileTransferTab::bytes_without_a_transfer_create_nothing() {
    BridgedWindow bench;
    QVERIFY(bench.open_both());
    const QString save_dir = _dir.path(QStringLiteral("saved"));
    bench.tab()->save_dir_field()->setText(save_dir);

    bench.tab()->handle_incoming(bench.rx(), "\xAA\x55\x00\x08 test packets and noise");
    // A well-formed file packet, but an END with no META or DATA before it. It must not start a
    // transfer, which would create the folder and replace the text of the receive status.
    bench.tab()->handle_incoming(bench.rx(), build_file_packet(TYPE_END, 1, "digest"));

    QVERIFY(!QFileInfo::exists(save_dir));
    QCOMPARE(bench.tab()->recv_status()->text(), NOT_RECEIVED);
}

// The window hands read bytes to the tab in gathers, a little after they were
// read. An END read before the receive deadline must complete the transfer even
// when the UI thread, busy until past that deadline, meets the deadline first.
void TestFileTransferTab::bytes_read_before_the_receive_deadline_count() {
    BridgedWindow bench;
    QVERIFY(bench.open_both());
    const QString save_dir = _dir.path(QStringLiteral("saved"));
    bench.tab()->save_dir_field()->setText(save_dir);
    const QByteArray content = file_content(300);
    const QByteArray stream = transfer_stream(QStringLiteral("late.bin"), content);
    // The END is built once more on its own to learn its length, so that the stream can be cut
    // exactly in front of it. The check below confirms that the stream does end with these bytes.
    const QByteArray md5 = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
    const QByteArray end = build_file_packet(TYPE_END, 2, md5);
    QVERIFY(stream.endsWith(end));

    bench.window->_on_raw_data(bench.rx(), stream.chopped(end.size()));
    // Hands over META and DATA at once, so that the transfer is under way and its deadline is
    // running before END is read.
    bench.window->take_incoming_now();
    // From here END has been read but not yet passed to the tab, which is the state the test is
    // about.
    bench.window->_on_raw_data(bench.rx(), end);
    // Sleeps on the UI thread itself, so no event is handled in the meantime. When the loop runs
    // again, the deadline has passed by 300 ms and the END is still waiting to be taken.
    // QTest::qWait would process events and hand it over in time.
    std::this_thread::sleep_for(ReceiveTimeout{}.minimum + std::chrono::milliseconds(300));

    QTRY_COMPARE_WITH_TIMEOUT(
        bench.tab()->recv_status()->text(),
        complete_status(QDir(save_dir).filePath(QStringLiteral("recv_late.bin")), VERDICT_OK),
        WAIT_MS);
    QCOMPARE(read_file(QDir(save_dir).filePath(QStringLiteral("recv_late.bin"))), content);
    // The Debug Log has the END when it was read, not seconds later when it was taken.
    std::map<QString, double> read_at;
    // The map keeps the time of the last received event for each note; there is one DATA packet
    // and one END, so nothing of use is overwritten.
    for (const LogEvent& event : bench.window->debug_logger().events())
        if (event.direction == QLatin1String("RX"))
            read_at[event.note] = event.ts;
    QVERIFY(read_at.count(QStringLiteral("FILE-DATA")) &&
            read_at.count(QStringLiteral("FILE-END")));
    QVERIFY(read_at[QStringLiteral("FILE-END")] - read_at[QStringLiteral("FILE-DATA")] < 1.0);
}

void TestFileTransferTab::tilde_is_the_home_folder() {
    const QByteArray previous_home = qgetenv("HOME");
    // The guards put the home folder and the current folder back even when a failed check returns
    // early. Later tests depend on both, and cleanup() deletes the folder that is the current one
    // here.
    const auto restore_home = qScopeGuard([&] { qputenv("HOME", previous_home); });
    const QString previous_current = QDir::currentPath();
    const auto restore_current = qScopeGuard([&] { QDir::setCurrent(previous_current); });
    // An empty folder is made the current one, because a "~" that wasn't translated would be
    // created there as an ordinary folder name and be found by the last check.
    QVERIFY(QDir().mkpath(_dir.path("home")) && QDir().mkpath(_dir.path("work")));
    qputenv("HOME", QFile::encodeName(_dir.path("home")));
    QVERIFY(QDir::setCurrent(_dir.path("work")));
    BridgedWindow bench;
    QVERIFY(bench.open_both());

    // Both forms are tried, "~" with a path after it and "~" alone, as the second has no slash to
    // recognise it by.
    bench.tab()->save_dir_field()->setText(QStringLiteral("~/inbox"));
    bench.tab()->handle_incoming(bench.rx(), transfer_stream(QStringLiteral("a.txt"), "one"));
    bench.tab()->save_dir_field()->setText(QStringLiteral("~"));
    bench.tab()->handle_incoming(bench.rx(), transfer_stream(QStringLiteral("b.txt"), "two"));

    QCOMPARE(read_file(_dir.path("home/inbox/recv_a.txt")), QByteArray("one"));
    QCOMPARE(read_file(_dir.path("home/recv_b.txt")), QByteArray("two"));
    QVERIFY(QDir(_dir.path("work")).isEmpty());
}

// Without a folder typed in, files go to the default one, and the verdict
// stays in view until the next transfer starts.
void TestFileTransferTab::empty_save_folder_falls_back_to_the_default() {
    ScopedFakeDialogs fake;
    const QString previous_current = QDir::currentPath();
    const auto restore_current = qScopeGuard([&] { QDir::setCurrent(previous_current); });
    // Done before the window is made, since the default save folder is derived from the current
    // one. It also keeps the files of this test inside the temporary folder.
    QVERIFY(QDir::setCurrent(_dir.path()));
    BridgedWindow bench;
    QVERIFY(bench.open_both());
    bench.tab()->save_dir_field()->clear();
    const QString path = write_file(_dir.path(), QStringLiteral("a.bin"), file_content(300));
    const QString fallback = QDir::toNativeSeparators(_dir.path(QStringLiteral("received")));

    // Noise alone must not bring up the notice about the missing folder; that belongs to a
    // transfer.
    bench.tab()->handle_incoming(bench.rx(), "noise");
    QCOMPARE(bench.tab()->recv_status()->text(), NOT_RECEIVED);
    // The 10 DATA packets at 20 ms apart keep the transfer going for about 200 ms, so that the
    // progress text with its notice can be caught.
    bench.start_sending(*fake, path, QStringLiteral("32"), QStringLiteral("20"));
    QTRY_VERIFY_WITH_TIMEOUT(bench.tab()->recv_status()->text().startsWith("Received "), WAIT_MS);
    QVERIFY(bench.tab()->recv_status()->text().endsWith(
        QStringLiteral("\nNo save folder is set: received files go to %1").arg(fallback)));

    QTRY_COMPARE_WITH_TIMEOUT(bench.tab()->recv_status()->text(),
                              complete_status(fallback + "/recv_a.bin", VERDICT_OK), WAIT_MS);
    // The file belongs in "received", not directly in the folder the program runs in, where an
    // empty setting used as a path would put it.
    QVERIFY(!QFileInfo::exists(_dir.path(QStringLiteral("recv_a.bin"))));
    bench.tab()->handle_incoming(bench.rx(), "more bytes, no transfer");
    QCOMPARE(bench.tab()->recv_status()->text(),
             complete_status(fallback + "/recv_a.bin", VERDICT_OK));
}

void TestFileTransferTab::unusable_save_folder_is_reported_and_later_transfers_work() {
    ScopedFakeDialogs fake;
    BridgedWindow bench;
    QVERIFY(bench.open_both());
    QVERIFY(!write_file(_dir.path(), QStringLiteral("plain_file"), "x").isEmpty());
    // Below an ordinary file no folder can be created, and the system's reason is "Not a
    // directory" whatever the user's rights are. A folder made read-only wouldn't stop a test run
    // with administrator rights.
    const QString unusable = _dir.path(QStringLiteral("plain_file/saved"));
    bench.tab()->save_dir_field()->setText(unusable);
    const QString path = write_file(_dir.path(), QStringLiteral("a.bin"), file_content(300));

    bench.start_sending(*fake, path, QStringLiteral("32"), QStringLiteral("20"));
    // While it arrives, the progress goes on, and so does the notice that the
    // file can't be kept.
    const QRegularExpression progress_line(QStringLiteral(R"(^Received \d+/300 bytes)"));
    QTRY_VERIFY_WITH_TIMEOUT(progress_line.match(bench.tab()->recv_status()->text()).hasMatch(),
                             WAIT_MS);
    const QStringList lines = bench.tab()->recv_status()->text().split('\n');
    // Exactly two lines, the progress and the failure. At the end the first one goes and the
    // failure stands alone.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[1],
             "Receive failed: Cannot create save folder " + unusable + ": Not a directory");
    QTRY_COMPARE_WITH_TIMEOUT(
        bench.tab()->recv_status()->text(),
        "Receive failed: Cannot create save folder " + unusable + ": Not a directory", WAIT_MS);
    QVERIFY(!QFileInfo::exists(unusable));

    const QString usable = _dir.path(QStringLiteral("usable"));
    bench.tab()->save_dir_field()->setText(usable);
    // The receive side has reported its failure, but the sender may not be finished, and a start
    // made too early would be ignored.
    QTRY_VERIFY_WITH_TIMEOUT(!bench.tab()->is_sending(), WAIT_MS);
    // The same file again, into a folder that can be created: the failure before it must not carry
    // over into the next transfer.
    bench.start_sending(*fake, path, QStringLiteral("32"), QStringLiteral("1"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.tab()->recv_status()->text(),
                              complete_status(usable + "/recv_a.bin", VERDICT_OK), WAIT_MS);
}

void TestFileTransferTab::unwritable_received_file_is_reported_and_later_transfers_work() {
    ScopedFakeDialogs fake;
    BridgedWindow bench;
    QVERIFY(bench.open_both());
    // A plain file where a folder of the save path should be (a folder or a
    // file in the way of the received file's name only gives it another name).
    const QString blocker = write_file(_dir.path(), QStringLiteral("blocked"), "not a folder");
    const QString save_dir = blocker + "/saved";
    bench.tab()->save_dir_field()->setText(save_dir);
    const QString a = write_file(_dir.path(), QStringLiteral("a.bin"), file_content(300));
    const QString b = write_file(_dir.path(), QStringLiteral("b.bin"), file_content(400));

    bench.start_sending(*fake, a, QStringLiteral("32"), QStringLiteral("1"));
    const QString reason = "Cannot create save folder " + save_dir + ": Not a directory";
    QTRY_COMPARE_WITH_TIMEOUT(bench.tab()->recv_status()->text(), "Receive failed: " + reason,
                              WAIT_MS);
    // The receiver's reason must also reach the send side, which has no failure of its own to
    // report, as all the packets went out.
    QTRY_COMPARE_WITH_TIMEOUT(bench.tab()->send_status()->text(),
                              "Send complete: receiver reported: " + reason, WAIT_MS);

    // With the file out of the way the same save folder can now be created. The field isn't
    // touched, so this also shows that the folder is tried again for a new transfer and the
    // earlier failure isn't remembered.
    QVERIFY(QFile::remove(blocker));
    bench.start_sending(*fake, b, QStringLiteral("32"), QStringLiteral("1"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.tab()->recv_status()->text(),
                              complete_status(save_dir + "/recv_b.bin", VERDICT_OK), WAIT_MS);
}

void TestFileTransferTab::closing_the_window_mid_send_ends_the_sender_data() {
    QTest::addColumn<QString>("interval");
    QTest::addColumn<int>("size");

    // The two states a sender can be in when the window goes: asleep, here for ten minutes, so it
    // has to be woken, and busy with 4 MiB, so it has to break off before the end of the file.
    QTest::newRow("sender asleep in a long pause") << "600000" << 300;
    QTest::newRow("sender streaming") << "0" << 4 * 1024 * 1024;
}

// Taking the window down must wake the sender and wait for it, instead of
// leaving it to touch what is gone or to finish the file first.
void TestFileTransferTab::closing_the_window_mid_send_ends_the_sender() {
    QFETCH(QString, interval);
    QFETCH(int, size);
    ScopedFakeDialogs fake;
    BridgedWindow bench;
    QVERIFY(bench.open_both());
    bench.tab()->save_dir_field()->setText(_dir.path(QStringLiteral("saved")));
    const QString path = write_file(_dir.path(), QStringLiteral("a.bin"), file_content(size));

    bench.start_sending(*fake, path, QStringLiteral("192"), interval);
    // The transfer is under way once its first packets are received. A streaming
    // sender can fill the log's window past its META before this looks.
    QTRY_VERIFY_WITH_TIMEOUT(bench.count_rows("RX", "FILE-META") == 1 ||
                                 bench.count_rows("RX", "FILE-DATA") > 0,
                             WAIT_MS);
    QVERIFY(bench.tab()->is_sending());

    // The window is destroyed with both ports open and the sender running, on purpose without
    // close_ports(). The bridge stays, so the link can still be examined.
    bench.window.reset();

    QTest::qWait(100);
    // Fewer bytes than the file has crossed the link, so the sender can't have finished first. In
    // the sleeping row that is one META of 50 bytes against 300: "a.bin|300|" with 32 digits and 8
    // bytes of framing.
    QVERIFY(bench.bridge.forwarded(PtyBridge::Direction::AtoB) < quint64(size));
}

void TestFileTransferTab::advice_follows_the_chosen_file_and_settings_data() {
    QTest::addColumn<QString>("preset"); // empty: unknown
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<qint64>("interval");
    QTest::addColumn<int>("file_bytes");
    QTest::addColumn<QString>("advice"); // with the file chosen

    // Without an air data rate no time on air can be worked out, so the label asks for the rate,
    // whatever the chunk, the interval and the file are.
    QTest::newRow("unknown air settings")
        << ""
        << "32" << qint64(80) << 3000
        << "Air settings unknown: choose the modules' air data rate to see the time on air and "
           "the smallest safe interval.";
    // SF11/500 kHz: 4.096 ms a symbol; a 40-byte packet takes 8 + ceil(320 / 44) × 5 = 48
    // symbols plus 12.25 of preamble: 60.25 × 4.096 = 246.784 ms, kept up with from
    // 247 ms. 300 bytes are 10 chunks, with META and END 12 packets: 480 bytes fit the
    // 512-byte buffer even back to back. All 12 on air: 2.96 s, at the air's pace as
    // 200 ms is shorter than a packet's time on air.
    QTest::newRow("2.4 kbit/s, a small file fits the buffer")
        << "2.4"
        << "32" << qint64(200) << 300
        << "Time on air: 246.8 ms per 32-byte chunk (40 bytes framed) at 2.4 kbit/s (SF11, BW "
           "500 kHz, CR 4/5, preamble 8). The air keeps up at an interval of 247 ms or more; 12 "
           "packets fit the module's buffer down to 0 ms.\nThis run: 2.96 s on air in 2.96 s "
           "(100 % duty cycle).";
    // 30000 bytes: 938 chunks, 940 packets, 940 × 246.784 ms = 232 s on air. Only 12
    // packets fit the buffer, so 928 must have left by the time the last arrives:
    // 939·I ≥ 927 × 246.784 (the buffer model's own terms, worked in the link advice
    // tests) gives 244 ms.
    QTest::newRow("2.4 kbit/s, a large file at the same pace")
        << "2.4"
        << "32" << qint64(200) << 30000
        << "Time on air: 246.8 ms per 32-byte chunk (40 bytes framed) at 2.4 kbit/s (SF11, BW "
           "500 kHz, CR 4/5, preamble 8). The air keeps up at an interval of 247 ms or more; 940 "
           "packets fit the module's buffer down to 244 ms.\nThis run: 232 s on air in 232 s "
           "(100 % duty cycle).";
    // SF7/500 kHz: 0.256 ms a symbol. The module sends a 200-byte packet as frames of 58,
    // 58, 58 and 26 bytes: 3 × (8 + ceil(480 / 28) × 5 + 12.25) = 3 × 110.25 symbols and
    // 8 + ceil(224 / 28) × 5 + 12.25 = 60.25 symbols, 391 × 0.256 = 100.096 ms. 5000 bytes
    // are 27 chunks, 29 packets: 2.90 s on air. 94 ms is the buffer model's figure for
    // two 200-byte packets in 512 bytes and a 17.4 ms UART per packet.
    QTest::newRow("19.2 kbit/s, the largest chunk")
        << "19.2"
        << "192" << qint64(60) << 5000
        << "Time on air: 100.1 ms per 192-byte chunk (200 bytes framed) at 19.2 kbit/s (SF7, BW "
           "500 kHz, CR 4/5, preamble 8). The air keeps up at an interval of 101 ms or more; 29 "
           "packets fit the module's buffer down to 94 ms.\nThis run: 2.90 s on air in 2.90 s "
           "(100 % duty cycle).";
    // SF12/125 kHz: 32.768 ms a symbol, low data rate optimisation on; 12 bytes:
    // 8 + ceil(92 / 40) × 5 + 12.25 = 35.25 symbols = 1155.07 ms. 40 bytes are 10 chunks,
    // 12 packets of 12 bytes: 144 bytes fit at once. 12 × 1155.07 ms = 13.9 s.
    QTest::newRow("0.3 kbit/s, the smallest chunk")
        << "0.3"
        << "4" << qint64(1000) << 40
        << "Time on air: 1155 ms per 4-byte chunk (12 bytes framed) at 0.3 kbit/s (SF12, BW "
           "125 kHz, CR 4/5, preamble 8). The air keeps up at an interval of 1156 ms or more; 12 "
           "packets fit the module's buffer down to 0 ms.\nThis run: 13.9 s on air in 13.9 s "
           "(100 % duty cycle).";
}

// The advice follows the air settings, the chunk, the interval and the chosen
// file, whose size gives the transfer's packet count.
void TestFileTransferTab::advice_follows_the_chosen_file_and_settings() {
    QFETCH(QString, preset);
    QFETCH(QString, chunk);
    QFETCH(qint64, interval);
    QFETCH(int, file_bytes);
    QFETCH(QString, advice);
    ScopedFakeDialogs fake;
    MainWindow window;
    FileTransferTab* tab = window.file_transfer_tab();
    const AirSettings air = air_of(preset);
    window.set_air_settings(air);
    tab->chunk_field()->setCurrentText(chunk);
    tab->interval_field()->setText(QString::number(interval));
    QVERIFY(wait_for_advice(tab));
    // Before a file is chosen the number of packets is unknown, but the time on air of one chunk
    // isn't, so the advice must already begin with that.
    const QString without_file = tab->advice_view()->advice_label()->text();
    // The framing is written as the plain number 8 here, so a change of the packet format shows up
    // as a different text: 32 becomes "32-byte chunk (40 bytes framed)".
    const QString chunk_words =
        QStringLiteral("%1-byte chunk (%2 bytes framed)").arg(chunk).arg(chunk.toInt() + 8);
    if (air.known())
        QVERIFY2(without_file.startsWith(QStringLiteral("Time on air: ")) &&
                     without_file.contains(chunk_words),
                 qPrintable(without_file));
    else
        QVERIFY(without_file.startsWith(QStringLiteral("Air settings unknown")));

    fake->open_file_answer =
        write_file(_dir.path(), QStringLiteral("a.bin"), file_content(file_bytes));
    tab->_choose_file();
    QVERIFY(wait_for_advice(tab));
    QCOMPARE(tab->advice_view()->advice_label()->text(), advice);
    // Besides the text, the view offers the calculated advice as an optional; it must be empty
    // exactly when the air settings are unknown.
    QCOMPARE(tab->advice_view()->advice().has_value(), air.known());

    // A text in the interval field takes precedence over the other messages: the row with unknown
    // air settings expects this same sentence.
    tab->interval_field()->setText(QStringLiteral("soon"));
    QVERIFY(wait_for_advice(tab));
    QCOMPARE(tab->advice_view()->advice_label()->text(),
             QStringLiteral("Pacing advice: enter the send interval as a whole number to see it."));
}

// 32-byte chunks at 2.4 kbit/s: a file too large for the buffer to hide an
// interval below the time on air gets the warning, in orange, one millisecond
// below the smallest interval and not at it.
void TestFileTransferTab::warns_below_the_smallest_interval_only() {
    ScopedFakeDialogs fake;
    MainWindow window;
    FileTransferTab* tab = window.file_transfer_tab();
    const AirSettings air = air_of(QStringLiteral("2.4"));
    window.set_air_settings(air);
    fake->open_file_answer = write_file(_dir.path(), QStringLiteral("a.bin"), file_content(20000));
    tab->_choose_file();
    // The limit is taken from the same calculation the tab uses, so the test is about the step
    // between warning and no warning. The loose range below is there to catch a result that makes
    // no sense. 20000 bytes are 625 chunks and 627 packets.
    const PacingAdvice advice =
        advise_pacing(*air.lora, ModuleModel{}, transfer_question(32, 20000, 100));
    const qint64 smallest = advice.run_interval.count();
    QVERIFY2(smallest > 200 && smallest < 300, qPrintable(QString::number(smallest)));
    QLabel* warning = tab->advice_view()->warning_label();

    tab->interval_field()->setText(QString::number(smallest - 1));
    QVERIFY(wait_for_advice(tab));
    // The window is never shown, so isVisible() would be false for the label in either case.
    // isHidden() tells whether the label itself was hidden.
    QVERIFY(!warning->isHidden());
    QVERIFY(warning->text().startsWith(QStringLiteral("⚠️ At %1 ms").arg(smallest - 1)));
    QCOMPARE(warning->styleSheet(), PacingAdviceView::WARNING_STYLE);

    tab->interval_field()->setText(QString::number(smallest));
    QVERIFY(wait_for_advice(tab));
    // At exactly the smallest interval there is no warning, and the text is emptied as well, so
    // that nothing outdated is left in the hidden label.
    QVERIFY(warning->isHidden());
    QVERIFY(warning->text().isEmpty());
}

void TestFileTransferTab::goodput_after_the_verdict_data() {
    QTest::addColumn<QString>("preset");
    QTest::newRow("unknown air settings") << "";
    QTest::newRow("19.2 kbit/s") << "19.2";
}

// The file's bytes over the time from its first packet to the verdict. 300
// bytes in 32-byte chunks are 10 DATA packets, each followed by a 20 ms pause:
// the transfer can't take less than 200 ms, nor longer than the test waited.
void TestFileTransferTab::goodput_after_the_verdict() {
    QFETCH(QString, preset);
    ScopedFakeDialogs fake;
    BridgedWindow bench;
    QVERIFY(bench.open_both());
    const AirSettings air = air_of(preset);
    bench.window->set_air_settings(air);
    bench.tab()->save_dir_field()->setText(_dir.path(QStringLiteral("saved")));
    const QString path = write_file(_dir.path(), QStringLiteral("a.bin"), file_content(300));
    QLabel* goodput = bench.tab()->goodput_label();

    // Started before the send and read after the verdict, so the measured time includes the whole
    // transfer and gives a lower limit for the goodput.
    QElapsedTimer clock;
    clock.start();
    bench.start_sending(*fake, path, QStringLiteral("32"), QStringLiteral("20"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.tab()->send_status()->text(), SEND_VERIFIED, WAIT_MS);
    const double waited_s = double(clock.elapsed()) / 1000.0;
    // The goodput is worked out after the verdict, so the label is read only once nothing is
    // pending any more.
    QTRY_VERIFY(!bench.tab()->findings_pending());

    static const QRegularExpression achieved(QStringLiteral("^Goodput: ([0-9.]+) B/s"));
    const QRegularExpressionMatch match = achieved.match(goodput->text());
    QVERIFY2(match.hasMatch(), qPrintable(goodput->text()));
    const double bytes_per_second = match.captured(1).toDouble();
    // If the test waited 0.5 s, the goodput must be at least 300 / 0.5 * 0.99 = 594 B/s, where the
    // 1 % leaves room for the rounding in the label. The upper limit is 300 / 0.2 = 1500 B/s, from
    // the 200 ms of pauses.
    QVERIFY2(bytes_per_second >= 300.0 / waited_s * 0.99 && bytes_per_second <= 300.0 / 0.2,
             qPrintable(goodput->text()));
    if (!air.known()) {
        // With unknown air settings there is nothing to compare the speed with, so the text must
        // end after the figure.
        QCOMPARE(goodput->text(), QStringLiteral("Goodput: %1 B/s.").arg(match.captured(1)));
        return;
    }
    // Against the file bytes the air carries in 40-byte packets of 32-byte chunks: at
    // SF7/500 kHz one takes 8 + ceil(336 / 28) × 5 + 12.25 = 80.25 symbols of 0.256 ms,
    // 20.544 ms, so 32 B / 20.544 ms = 1558 B/s.
    QVERIFY2(goodput->text().contains(QStringLiteral(" of 1558 B/s ")),
             qPrintable(goodput->text()));
}

void TestFileTransferTab::save_report_writes_the_judged_transfer() {
    ScopedFakeDialogs fake;
    BridgedWindow bench;
    QVERIFY(bench.open_both());
    bench.tab()->save_dir_field()->setText(_dir.path(QStringLiteral("saved")));
    const QString path = write_file(_dir.path(), QStringLiteral("a.bin"), file_content(300));
    QVERIFY(!bench.tab()->save_report_button()->isEnabled());

    bench.start_sending(*fake, path, QStringLiteral("32"), QStringLiteral("2"));
    // Read straight after the start, before events are processed, so no verdict can have come in
    // between.
    QVERIFY(!bench.tab()->save_report_button()->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(bench.tab()->send_status()->text(), SEND_VERIFIED, WAIT_MS);
    QVERIFY(bench.tab()->save_report_button()->isEnabled());

    const QString report = _dir.path(QStringLiteral("transfer.html"));
    fake->save_file_answer = report;
    // A real mouse click, not a call of the slot: it also proves that the button is connected, and
    // a disabled button would ignore it.
    QTest::mouseClick(bench.tab()->save_report_button(), Qt::LeftButton);
    // The dialog must be given both the filter and the suffix, so that a name typed without an
    // ending still becomes an HTML file.
    QCOMPARE(fake->last_save_filter, QStringLiteral("HTML files (*.html)"));
    QCOMPARE(fake->last_save_suffix, QStringLiteral("html"));
    const QString html = QString::fromUtf8(read_file(report));
    QVERIFY(html.contains(QStringLiteral("a.bin")));
    QVERIFY(html.contains(QStringLiteral("Complete and correct")));
    QCOMPARE(fake->last_box()->kind, QStringLiteral("information"));

    // A folder that doesn't exist: the box says why.
    const QString nowhere = _dir.path(QStringLiteral("no such folder/transfer.html"));
    fake->save_file_answer = nowhere;
    bench.tab()->save_report();
    QCOMPARE(fake->last_box()->kind, QStringLiteral("error"));
    QCOMPARE(fake->last_box()->title, QStringLiteral("Save Failed"));
    QVERIFY(fake->last_box()->text.contains(nowhere));

    // The next send has no verdict yet.
    bench.start_sending(*fake, path, QStringLiteral("32"), QStringLiteral("2"));
    QVERIFY(!bench.tab()->save_report_button()->isEnabled());
    // The send is allowed to finish, so the test doesn't end with a transfer still running.
    QTRY_COMPARE_WITH_TIMEOUT(bench.tab()->send_status()->text(), SEND_VERIFIED, WAIT_MS);
}

// Air settings changed after a transfer change the advice for the next one,
// never the finished one's goodput or its report.
void TestFileTransferTab::a_finished_transfer_keeps_its_own_settings() {
    ScopedFakeDialogs fake;
    BridgedWindow bench;
    QVERIFY(bench.open_both());
    bench.window->set_air_settings(air_of(QStringLiteral("19.2")));
    bench.tab()->save_dir_field()->setText(_dir.path(QStringLiteral("saved")));
    const QString path = write_file(_dir.path(), QStringLiteral("a.bin"), file_content(300));
    bench.start_sending(*fake, path, QStringLiteral("32"), QStringLiteral("20"));
    QTRY_COMPARE_WITH_TIMEOUT(bench.tab()->send_status()->text(), SEND_VERIFIED, WAIT_MS);
    QTRY_VERIFY(!bench.tab()->findings_pending());
    const QString goodput = bench.tab()->goodput_label()->text();
    // The part with " of " is there only when the air settings are known. Without it the label
    // would hold nothing that a change of settings could alter, and the comparison below would
    // prove little.
    QVERIFY2(goodput.contains(QStringLiteral(" of ")), qPrintable(goodput));

    bench.window->set_air_settings(air_of(QStringLiteral("0.3")));
    // First the advice has to show the new rate. That makes certain the change has arrived in the
    // tab before the goodput is checked for having stayed the same.
    QVERIFY(wait_for_advice(bench.tab()));
    QVERIFY(
        bench.tab()->advice_view()->advice_label()->text().contains(QStringLiteral("0.3 kbit/s")));
    // The change could have set off a new calculation, so it is given the chance to finish before
    // the text is compared.
    QTRY_VERIFY(!bench.tab()->findings_pending());
    QCOMPARE(bench.tab()->goodput_label()->text(), goodput);

    const QString report = _dir.path(QStringLiteral("own.html"));
    fake->save_file_answer = report;
    bench.tab()->save_report();
    const QString html = QString::fromUtf8(read_file(report));
    // The report is written after the change, so it must use the settings kept with the transfer
    // and not those now chosen in the window.
    QVERIFY(html.contains(QStringLiteral("19.2 kbit/s (SF7")));
    QVERIFY(!html.contains(QStringLiteral("0.3 kbit/s")));
}

// The emulated module appends 0xA5 (-91 dBm) after every frame, the file
// packets' magic being 0x5A: with "RSSI byte" ticked the file arrives whole,
// every received packet's row says -91 dBm, and the signal sits under the goodput.
void TestFileTransferTab::reads_the_rssi_byte_after_each_frame() {
    ScopedFakeDialogs fake;
    // Declared before the window, so it is destroyed after it. The options go through the same
    // parsing as on the command line, and the fixed seed makes the emulated link behave alike from
    // run to run.
    EmulatorThread emulator(link_from_command_line(
        {"--air-rate", "19.2", "--seed", "7", "--rssi", "-91", "--rssi-byte"}));
    MainWindow window;
    QVERIFY(open_panel(window.panel_a(), emulator.port_path(Side::a), QStringLiteral("TX")));
    QVERIFY(open_panel(window.panel_b(), emulator.port_path(Side::b), QStringLiteral("RX")));
    // The emulator has to notice that both ends are open before anything is sent; otherwise the
    // first packet could come too early for it.
    QVERIFY(emulator.wait_for_port_open(Side::a) && emulator.wait_for_port_open(Side::b));
    // Ticked before the send, so that the extra byte is expected from the first frame on. Taken as
    // data instead, it would stand between the packets as a foreign byte.
    window.air_settings_bar()->rssi_byte_field()->setChecked(true);
    FileTransferTab* tab = window.file_transfer_tab();
    const QString save_dir = _dir.path(QStringLiteral("saved"));
    tab->save_dir_field()->setText(save_dir);
    const QByteArray content = file_content(600);
    const QString path = write_file(_dir.path(), QStringLiteral("firmware.bin"), content);

    // 600 bytes in 32-byte chunks: META, 19 DATA, END, each ~20 ms on the air,
    // 60 ms apart: far more silence between frames than the frame gap.
    fake->open_file_answer = path;
    tab->_choose_file();
    tab->chunk_field()->setCurrentText(QStringLiteral("32"));
    tab->interval_field()->setText(QStringLiteral("60"));
    // The steps of start_sending() are repeated here because BridgedWindow brings a plain bridge
    // of its own, and this test needs the emulated modules between the ports.
    tab->start_send();
    const QString received_path = save_dir + QStringLiteral("/recv_firmware.bin");
    QTRY_COMPARE_WITH_TIMEOUT(tab->recv_status()->text(),
                              complete_status(received_path, VERDICT_OK), WAIT_MS);
    QCOMPARE(read_file(received_path), content);

    int received_rows = 0;
    for (const LogEvent& event : window.debug_logger().events()) {
        if (event.direction != QLatin1String("RX"))
            continue;
        ++received_rows;
        // A failed row here would mean that a signal byte had been taken for part of a packet, or
        // a packet's byte for the signal.
        QVERIFY2(event.ok, qPrintable(event.note));
        QCOMPARE(event.rssi_dbm, std::optional<double>(-91.0));
    }
    // META, 19 DATA (600 / 32 = 18.75, rounded up) and END. An extra row would point to a signal
    // byte logged as traffic of its own.
    QCOMPARE(received_rows, 21);
    QTRY_VERIFY_WITH_TIMEOUT(
        tab->goodput_label()->text().contains(QStringLiteral("\nRSSI -91 dBm median (min -91, "
                                                             "max -91)")),
        WAIT_MS);
    // Closed by hand, as there is no BridgedWindow here to do it: the readers must have stopped
    // before the window and then the emulator are destroyed.
    for (PortPanel* panel : {window.panel_a(), window.panel_b()})
        panel->close();
}

// Supplies main() with the application object that the widgets need. The class is declared in a
// .cpp file with Q_OBJECT, so the code moc generates for it has to be included after the class;
// without it the program wouldn't link.
QTEST_MAIN(TestFileTransferTab)
#include "test_file_transfer_tab.moc"
