// The main window and its device panels, driven as a user would, over real
// pseudo-terminals.

#include "debug_log_tab.h"
#include "fake_dialogs.h"
#include "file_transfer_tab.h"
#include "incoming_handler.h"
#include "main_window.h"
#include "packet_test_tab.h"
#include "port_panel.h"
#include "pty_pair.h"
#include "run_summary.h"
#include "sweep_tab.h"
#include "version.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>
#include <vector>

namespace {

// One chunk as a handler got it. The panel pointer is used only to tell the two sources apart.
struct Received {
    PortPanel* panel;
    QByteArray data;
};

// Keeps the chunks apart, in the order they came, so that a test can check the size and order of
// chunks as well as the bytes. It takes no lock: the tests read the list from the thread that runs
// the event loop, and rely on handlers being called there too.
class RecordingHandler : public IncomingHandler {
public:
    std::vector<Received> chunks;
    void handle_incoming(PortPanel* panel, const QByteArray& data, Clock::time_point) override {
        chunks.push_back({panel, data});
    }
    // Joins one panel's chunks in arrival order, skipping the other panel's. Where a serial read
    // splits the data isn't predictable, so tests compare this joined text rather than single
    // chunks. A panel that has received nothing gives an empty array.
    QByteArray bytes_from(PortPanel* panel) const {
        QByteArray all;
        for (const auto& chunk : chunks)
            if (chunk.panel == panel)
                all += chunk.data;
        return all;
    }
};

// Throws on every chunk it is given. Its message is what the window is later expected to show, so
// the two texts must stay the same.
class ThrowingHandler : public IncomingHandler {
public:
    void handle_incoming(PortPanel*, const QByteArray&, Clock::time_point) override {
        throw std::runtime_error("tab exploded");
    }
};

// Counts the timer events of the whole application but one timer, and remembers
// who got them. One-shot timers armed with QTimer::singleShot belong to Qt's event
// dispatcher, not to the object that armed them, so nothing narrower would see them.
class TimerEventCounter : public QObject {
public:
    // A filter on the application object sees the events of all objects in the main thread,
    // whatever window they belong to. The ignored object is only compared by address.
    explicit TimerEventCounter(const QObject* ignored) : _ignored(ignored) {
        qApp->installEventFilter(this);
    }
    ~TimerEventCounter() override { qApp->removeEventFilter(this); }

    int count() const { return int(_receivers.size()); }
    // One entry per event, not per object: a timer that fired three times is listed three times.
    // Meant for the failure message.
    QString receivers() const { return _receivers.join(QStringLiteral(", ")); }

protected:
    // Stores names as text at once, since the receiver may be gone by the time the list is read.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Timer && watched != _ignored) {
            // The class name alone may be a plain QTimer; the parent's class hints at who owns it.
            const QObject* parent = watched->parent();
            _receivers << QStringLiteral("%1 (in %2)")
                              .arg(QString::fromLatin1(watched->metaObject()->className()),
                                   parent ? QString::fromLatin1(parent->metaObject()->className())
                                          : QStringLiteral("nothing"));
        }
        // False lets the event go on to its receiver, so counting doesn't alter what the window
        // does.
        return false;
    }

private:
    const QObject* _ignored;
    QStringList _receivers;
};

} // namespace

// Qt Test runs each private slot as a test; where a slot has a twin ending in _data, that one
// fills a table first and the test runs once per row. Each test declares its ScopedFakeDialogs
// before any window or panel, so the fake is destroyed last and is still in place while they are
// torn down.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void starts_with_both_panels_closed();
    void panel_rejects_bad_input_data();
    void panel_rejects_bad_input();
    void panel_open_and_close_update_the_controls();
    void role_lookup_data();
    void role_lookup();
    void port_held_by_the_other_panel_is_named_data();
    void port_held_by_the_other_panel_is_named();
    void chunks_reach_handlers_in_order_tagged_with_their_panel();
    void failing_handler_does_not_stop_dispatch();
    void full_incoming_queue_drops_with_a_count_the_debug_log_shows();
    void a_backlog_of_chunks_leaves_the_event_loop_its_turns();
    void counter_line_follows_bytes_sent_and_received();
    void idle_window_wakes_for_nothing();
    void closing_the_window_closes_both_ports();
    void destroying_the_window_mid_run_is_safe();
    void about_box_names_the_version();
    void enter_presses_a_focused_start_button_data();
    void enter_presses_a_focused_start_button();
    void refresh_stays_put_as_the_status_changes();
    void every_text_is_whole_data();
    void every_text_is_whole();
};

void TestMainWindow::starts_with_both_panels_closed() {
    ScopedFakeDialogs fake;
    MainWindow window;
    QCOMPARE(window.windowTitle(),
             QStringLiteral("LoRa UART Send/Receive Test Tool - Quorvane co."));
    // Read before any show(), so these are the sizes the constructor sets.
    // every_text_is_whole_data() uses the same two as its smallest and middle size.
    QCOMPARE(window.size(), QSize(920, 700));
    QCOMPARE(window.minimumSize(), QSize(820, 600));
    QCOMPARE(window.panel_a()->title(), QStringLiteral("Device A"));
    QCOMPARE(window.panel_b()->title(), QStringLiteral("Device B"));
    // The order counts, not just the names: other tests pick a tab by its index, such as 3 for
    // Sweep.
    const QStringList tabs{"Packet Test", "File Transfer", "Debug Log", "Sweep"};
    QCOMPARE(window.notebook()->count(), tabs.size());
    for (int tab = 0; tab < tabs.size(); ++tab)
        QCOMPARE(window.notebook()->tabText(tab), tabs[tab]);
    // One device sends, the other receives.
    QCOMPARE(window.panel_a()->role(), QStringLiteral("TX"));
    QCOMPARE(window.panel_b()->role(), QStringLiteral("RX"));
    for (PortPanel* panel : {window.panel_a(), window.panel_b()}) {
        QVERIFY(!panel->is_open());
        QCOMPARE(panel->baud_field()->currentText(), QStringLiteral("115200"));
        QCOMPARE(panel->status_label()->text(), QStringLiteral("● Disconnected"));
        QCOMPARE(panel->counter_label()->text(),
                 QStringLiteral("Sent: 0 bytes / Received: 0 bytes"));
    }
    // The roles are already TX and RX, yet neither lookup finds a panel, because both are closed.
    QCOMPARE(window.get_tx_panel(), nullptr);
    QCOMPARE(window.get_rx_panel(), nullptr);
    QVERIFY(fake->boxes.empty());
}

void TestMainWindow::panel_rejects_bad_input_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    // The whole text of a warning; the beginning of an error, which ends with the
    // system's reason.
    QTest::addColumn<QString>("text_prefix");
    // Shared by the rows whose rate is a whole number outside the limits. Text that isn't a whole
    // number gets the shorter message instead.
    const QString out_of_range = QStringLiteral("Baud rate must be a number from 50 to 12000000");

    // Spaces alone count as no port. The rate is a good one, so only the port can cause the
    // warning.
    QTest::newRow("no port") << "   "
                             << "115200"
                             << "warning"
                             << "Notice"
                             << "Please select a COM Port first";
    // The port field is filled in and a warning is expected, not an error, so the rate has to be
    // refused before the port is tried.
    QTest::newRow("baud not a number") << "/dev/null"
                                       << "fast"
                                       << "warning"
                                       << "Notice"
                                       << "Baud rate must be a number";
    QTest::newRow("baud with a fraction") << "/dev/null"
                                          << "9600.5"
                                          << "warning"
                                          << "Notice"
                                          << "Baud rate must be a number";
    // 4294967296 is 2 to the 32nd: cut to 32 bits it would become 0. The message must come from
    // the value as typed.
    QTest::newRow("baud past 32 bits") << "/dev/null"
                                       << "4294967296"
                                       << "warning"
                                       << "Notice" << out_of_range;
    // Twenty digits, more than even an unsigned 64-bit integer holds (18446744073709551615). A
    // conversion that overflows must still be told apart from text that is no number.
    QTest::newRow("baud past 64 bits") << "/dev/null"
                                       << "99999999999999999999"
                                       << "warning"
                                       << "Notice" << out_of_range;
    QTest::newRow("baud far too high") << "/dev/null"
                                       << "99999999999"
                                       << "warning"
                                       << "Notice" << out_of_range;
    QTest::newRow("baud zero") << "/dev/null"
                               << "0"
                               << "warning"
                               << "Notice" << out_of_range;
    // The minus sign is read as part of a number, so this is a range matter and not "must be a
    // number".
    QTest::newRow("baud negative") << "/dev/null"
                                   << "-9600"
                                   << "warning"
                                   << "Notice" << out_of_range;
    // Spaces around both fields are dropped and a leading plus is accepted: " +9600 " passes the
    // rate check, and what fails is the opening. The message shows the path without its spaces.
    QTest::newRow("missing device")
        << " /nonexistent/ttyX "
        << " +9600 "
        << "error"
        << "Failed to Open" << QStringLiteral("開啟 /nonexistent/ttyX 失敗: ");
}

void TestMainWindow::panel_rejects_bad_input() {
    QFETCH(QString, port);
    QFETCH(QString, baud);
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(QString, text_prefix);

    ScopedFakeDialogs fake;
    PortPanel panel(nullptr, QStringLiteral("Device A"));
    panel.port_field()->setCurrentText(port);
    panel.baud_field()->setCurrentText(baud);
    panel.open();

    // Exactly one box: a refusal that went on to try the port would add a second.
    QCOMPARE(fake->boxes.size(), std::size_t(1));
    QCOMPARE(fake->last_box()->kind, kind);
    QCOMPARE(fake->last_box()->title, title);
    if (kind == "warning") {
        QCOMPARE(fake->last_box()->text, text_prefix);
    } else {
        // The system's reason differs between machines, so only the beginning is compared; the
        // size check below makes sure that some reason follows it.
        QVERIFY2(fake->last_box()->text.startsWith(text_prefix),
                 qPrintable(fake->last_box()->text));
        QVERIFY(fake->last_box()->text.size() > text_prefix.size());
    }
    QVERIFY(!panel.is_open());
    // A first open that fails leaves no endpoint behind, unlike a close after a good open, which
    // keeps it.
    QCOMPARE(panel.serial_pair(), nullptr);
    QCOMPARE(panel.open_button()->text(), QStringLiteral("Open"));
}

void TestMainWindow::panel_open_and_close_update_the_controls() {
    ScopedFakeDialogs fake;
    PtyPair device;
    PortPanel panel(nullptr, QStringLiteral("Device A"));
    // The padded rate and path must come out trimmed in the status line below.
    panel.baud_field()->setCurrentText(QStringLiteral(" 57600 "));
    open_panel(&panel, QStringLiteral("  ") + device.slave_path() + QStringLiteral(" "),
               QStringLiteral("RX"));

    QVERIFY(fake->boxes.empty());
    QVERIFY(panel.is_open());
    QCOMPARE(panel.status_label()->text(),
             QStringLiteral("● Connected: %1 @ 57600 (RX)").arg(device.slave_path()));
    QCOMPARE(panel.open_button()->text(), QStringLiteral("Close"));
    QVERIFY(!panel.port_field()->isEnabled());
    QVERIFY(!panel.role_field()->isEnabled());
    // A rate typed while open would do nothing until a reopen.
    QVERIFY(!panel.baud_field()->isEnabled());

    // A shared pointer of the test's own, so the endpoint can still be asked about its state after
    // the panel has closed it.
    auto endpoint = panel.serial_pair();
    // The panel is open, so the toggle closes it.
    panel.toggle_open();
    QVERIFY(!panel.is_open());
    QVERIFY(!endpoint->is_open());
    QCOMPARE(panel.serial_pair(), endpoint); // kept, so the counters stay visible
    QCOMPARE(panel.status_label()->text(), QStringLiteral("● Disconnected"));
    QCOMPARE(panel.open_button()->text(), QStringLiteral("Open"));
    QVERIFY(panel.port_field()->isEnabled());
    QVERIFY(panel.baud_field()->isEnabled());
    QVERIFY(panel.role_field()->isEnabled());
}

// The panels are given by letter because no window exists yet when the table is built; an empty
// string stands for "no panel".
void TestMainWindow::role_lookup_data() {
    QTest::addColumn<QString>("role_a");
    QTest::addColumn<bool>("open_a");
    QTest::addColumn<QString>("role_b");
    QTest::addColumn<bool>("open_b");
    QTest::addColumn<QString>("expected_tx");
    QTest::addColumn<QString>("expected_rx");

    QTest::newRow("A TX, B RX") << "TX" << true << "RX" << true << "A"
                                << "B";
    QTest::newRow("A RX, B TX") << "RX" << true << "TX" << true << "B"
                                << "A";
    // A is looked at first, and B isn't pressed into the missing role: two TX panels give a sender
    // and no receiver.
    QTest::newRow("both TX: A wins, no RX") << "TX" << true << "TX" << true << "A"
                                            << "";
    QTest::newRow("both RX: A wins, no TX") << "RX" << true << "RX" << true << ""
                                            << "A";
    // A has the role TX but is closed, so there is no sender, while B is still found as the
    // receiver.
    QTest::newRow("closed panel never counts") << "TX" << false << "RX" << true << ""
                                               << "B";
}

void TestMainWindow::role_lookup() {
    QFETCH(QString, role_a);
    QFETCH(bool, open_a);
    QFETCH(QString, role_b);
    QFETCH(bool, open_b);
    QFETCH(QString, expected_tx);
    QFETCH(QString, expected_rx);

    ScopedFakeDialogs fake;
    PtyPair device_a, device_b;
    MainWindow window;
    // Turns a letter from the table into this window's panel; any other text, such as the empty
    // one, gives null, which is what a lookup without a match returns.
    auto panel_named = [&](const QString& name) -> PortPanel* {
        return name == "A" ? window.panel_a() : name == "B" ? window.panel_b() : nullptr;
    };
    // Set for both panels, open or not, so that the row with a closed panel tests its being closed
    // and not a role left at its default.
    window.panel_a()->role_field()->setCurrentText(role_a);
    window.panel_b()->role_field()->setCurrentText(role_b);
    if (open_a)
        open_panel(window.panel_a(), device_a.slave_path(), role_a);
    if (open_b)
        open_panel(window.panel_b(), device_b.slave_path(), role_b);

    QCOMPARE(window.get_tx_panel(), panel_named(expected_tx));
    QCOMPARE(window.get_rx_panel(), panel_named(expected_rx));
}

void TestMainWindow::port_held_by_the_other_panel_is_named_data() {
    QTest::addColumn<bool>("a_holds_it"); // else B holds it and A tries
    QTest::addColumn<bool>("through_a_link");
    QTest::newRow("B tries A's port") << true << false;
    QTest::newRow("A tries B's port") << false << false;
    QTest::newRow("B tries A's port through a link") << true << true;
}

// The system's own words ("Permission error while locking the device") don't tell
// that the port is merely open in the other panel.
void TestMainWindow::port_held_by_the_other_panel_is_named() {
    QFETCH(bool, a_holds_it);
    QFETCH(bool, through_a_link);
    ScopedFakeDialogs fake;
    PtyPair device;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ttyLORA"));
    // The link and the device path differ as text but lead to the same terminal, so comparing the
    // two strings wouldn't notice that the port is taken.
    QVERIFY(QFile::link(device.slave_path(), link));
    MainWindow window;
    PortPanel* holder = a_holds_it ? window.panel_a() : window.panel_b();
    PortPanel* other = a_holds_it ? window.panel_b() : window.panel_a();
    QVERIFY(open_panel(holder, device.slave_path(), QStringLiteral("TX")));
    const QString tried = through_a_link ? link : device.slave_path();

    QVERIFY(!open_panel(other, tried, QStringLiteral("RX")));

    QCOMPARE(fake->boxes.size(), std::size_t(1));
    QCOMPARE(fake->last_box()->kind, QStringLiteral("error"));
    QCOMPARE(fake->last_box()->title, QStringLiteral("Failed to Open"));
    // The message repeats the path as the user typed it: the link's name in the link row, not the
    // device behind it.
    QCOMPARE(fake->last_box()->text,
             QStringLiteral("開啟 %1 失敗: already open in %2")
                 .arg(tried, a_holds_it ? QStringLiteral("Device A") : QStringLiteral("Device B")));
    QVERIFY(holder->is_open());

    // Once the holder lets go, the other panel gets the port.
    holder->close();
    QVERIFY(open_panel(other, tried, QStringLiteral("RX")));
    QCOMPARE(fake->boxes.size(), std::size_t(1));
}

void TestMainWindow::chunks_reach_handlers_in_order_tagged_with_their_panel() {
    ScopedFakeDialogs fake;
    PtyPair device_a, device_b;
    MainWindow window;
    RecordingHandler recorder;
    window.add_incoming_handler(&recorder);
    open_panel(window.panel_a(), device_a.slave_path(), QStringLiteral("TX"));
    open_panel(window.panel_b(), device_b.slave_path(), QStringLiteral("RX"));

    QByteArray expected;
    // Numbers with commas, "0,1,2," and so on, 690 bytes in all: a lost, doubled or swapped piece
    // changes the joined text.
    for (int i = 0; i < 200; ++i) {
        const QByteArray piece = QByteArray::number(i) + ',';
        device_b.write_master(piece);
        expected += piece;
    }
    // Sent while B's data may still be under way, so a chunk tagged with the wrong panel would
    // spoil one of the two comparisons below.
    device_a.write_master("from A");

    // The macro runs the event loop while it waits; without that no chunk would be dispatched.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.bytes_from(window.panel_b()), expected, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.bytes_from(window.panel_a()), QByteArray("from A"), 5000);
    for (const auto& chunk : recorder.chunks)
        QVERIFY(chunk.data.size() >= 1 && chunk.data.size() <= 1024);
}

void TestMainWindow::failing_handler_does_not_stop_dispatch() {
    ScopedFakeDialogs fake;
    PtyPair device;
    MainWindow window;
    ThrowingHandler thrower;
    RecordingHandler recorder;
    // The throwing handler is registered ahead of the recorder, so that its exception comes up
    // before the recorder's turn.
    window.add_incoming_handler(&thrower);
    window.add_incoming_handler(&recorder);
    // A label inside a hidden window is never visible, so without this the visibility checks would
    // tell nothing.
    window.show();
    open_panel(window.panel_b(), device.slave_path(), QStringLiteral("RX"));
    QVERIFY(!window.dispatch_error_label()->isVisible());

    device.write_master("first");
    QTRY_COMPARE_WITH_TIMEOUT(recorder.bytes_from(window.panel_b()), QByteArray("first"), 5000);
    // The second chunk shows that dispatch goes on after an exception, not just that the other
    // handler got the same chunk.
    device.write_master("second");
    QTRY_COMPARE_WITH_TIMEOUT(recorder.bytes_from(window.panel_b()), QByteArray("firstsecond"),
                              5000);
    QCOMPARE(window.last_dispatch_error(), QStringLiteral("tab exploded"));
    QCOMPARE(window.dispatch_error_label()->text(),
             QStringLiteral("Error while handling received data: tab exploded"));
    QVERIFY(window.dispatch_error_label()->isVisible());
}

// The UI thread doesn't take its chunks (it is busy here): the queue stops at its
// capacity, the reader's call returns at once, and the Debug Log shows the bytes dropped.
void TestMainWindow::full_incoming_queue_drops_with_a_count_the_debug_log_shows() {
    ScopedFakeDialogs fake;
    MainWindow window;
    RecordingHandler recorder;
    window.add_incoming_handler(&recorder);
    const int extra = 100;
    // Called directly and without returning to the event loop, so nothing is taken out of the
    // queue meanwhile. Each chunk is its number padded with dots to 1000 bytes, for example
    // "7......", so it can be recognised later.
    for (int i = 0; i < int(INCOMING_QUEUE_CAPACITY) + extra; ++i)
        window._on_raw_data(window.panel_b(), QByteArray::number(i).leftJustified(1000, '.'));

    QCOMPARE(window.incoming_queue().size(), INCOMING_QUEUE_CAPACITY);
    // The 100 chunks past the capacity are dropped whole: 100 times 1000 bytes is the 100000 in
    // the summary line below.
    QCOMPARE(window.debug_logger().stats().dropped_bytes, std::int64_t(extra * 1000));
    // Asked for by hand, because the tab's own timer can't fire while the test keeps the event
    // loop waiting.
    window.debug_log_tab()->refresh(true);
    QVERIFY2(window.debug_log_tab()->summary_label()->text().endsWith(
                 QStringLiteral("  |  Dropped 100000 bytes")),
             qPrintable(window.debug_log_tab()->summary_label()->text()));

    // The chunks kept are the first ones, in order.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.chunks.size(), std::size_t(INCOMING_QUEUE_CAPACITY), 10000);
    // The dot ends the number: "0." can only be chunk 0.
    QCOMPARE(recorder.chunks.front().data.left(2), QByteArray("0."));
    // The last chunk kept is the one numbered capacity less one. Five characters are a four-digit
    // number and its dot, so this comparison holds only while that number lies between 1000 and
    // 9999.
    QCOMPARE(recorder.chunks.back().data.left(5),
             QByteArray::number(int(INCOMING_QUEUE_CAPACITY) - 1) + '.');
    QVERIFY(window.incoming_queue().empty());

    // Clear Log starts the count again.
    window.debug_log_tab()->clear_log();
    QCOMPARE(window.debug_logger().stats().dropped_bytes, std::int64_t(0));
    QVERIFY(!window.debug_log_tab()->summary_label()->text().contains(QStringLiteral("Dropped")));
}

// A handler slower than the reader: the UI thread takes the chunks a slice at a
// time, and work posted after the chunks arrived (a click, a redraw) runs before
// the last of them is handled.
void TestMainWindow::a_backlog_of_chunks_leaves_the_event_loop_its_turns() {
    ScopedFakeDialogs fake;
    MainWindow window;
    // Sleeps on the UI thread itself, 2 ms a chunk, which is what would hold up clicks and redraws
    // if the whole backlog were handled in one go.
    class SlowHandler : public IncomingHandler {
    public:
        int handled = 0;
        void handle_incoming(PortPanel*, const QByteArray&, Clock::time_point) override {
            QThread::msleep(2);
            ++handled;
        }
    } slow;
    window.add_incoming_handler(&slow);
    const int chunks = 200; // 400 ms of work at least
    // The whole backlog is queued before the event loop gets a turn, so the work posted below is
    // behind all of it.
    for (int i = 0; i < chunks; ++i)
        window._on_raw_data(window.panel_b(), "x");
    // Stays -1 if the posted work doesn't run at all, which the first check after the wait tells
    // apart from "ran before any chunk was handled" (0).
    int handled_when_posted_work_ran = -1;
    // A queued call waits in the event queue even though it is made from the window's own thread;
    // a direct one would run right here and prove nothing.
    QMetaObject::invokeMethod(
        &window, [&] { handled_when_posted_work_ran = slow.handled; }, Qt::QueuedConnection);

    QTRY_COMPARE_WITH_TIMEOUT(slow.handled, chunks, 20000);
    QVERIFY(handled_when_posted_work_ran >= 0);
    QVERIFY2(handled_when_posted_work_ran < chunks,
             qPrintable(QString::number(handled_when_posted_work_ran)));
}

void TestMainWindow::counter_line_follows_bytes_sent_and_received() {
    ScopedFakeDialogs fake;
    PtyPair device;
    MainWindow window;
    open_panel(window.panel_a(), device.slave_path(), QStringLiteral("TX"));

    // The count send() returns is what the "Sent" figure has to show.
    QCOMPARE(window.panel_a()->serial_pair()->send(QByteArray(7, 'x')), qint64(7));
    device.write_master(QByteArray(300, 'y'));
    QTRY_COMPARE_WITH_TIMEOUT(window.panel_a()->counter_label()->text(),
                              QStringLiteral("Sent: 7 bytes / Received: 300 bytes"), 5000);

    // After a close the last counts stay; a fresh open starts again from zero.
    window.panel_a()->close();
    // Two refresh periods give a late update the time to overwrite the line, should one still be
    // pending.
    QTest::qWait(2 * PortPanel::COUNTER_REFRESH_MS);
    QCOMPARE(window.panel_a()->counter_label()->text(),
             QStringLiteral("Sent: 7 bytes / Received: 300 bytes"));
    // The port, rate and role are still in the fields from the first open.
    window.panel_a()->open();
    // Compared without waiting: the line is reset by the open itself, not by a later refresh.
    QCOMPARE(window.panel_a()->counter_label()->text(),
             QStringLiteral("Sent: 0 bytes / Received: 0 bytes"));
    device.write_master(QByteArray(12, 'z'));
    QTRY_COMPARE_WITH_TIMEOUT(window.panel_a()->counter_label()->text(),
                              QStringLiteral("Sent: 0 bytes / Received: 12 bytes"), 5000);
}

// Both ports open and nothing arriving: no poll, no refresh, no timer of the
// window's wakes the program (the Debug Log tab's own refresh aside).
void TestMainWindow::idle_window_wakes_for_nothing() {
    ScopedFakeDialogs fake;
    PtyPair device_a, device_b;
    MainWindow window;
    RecordingHandler recorder;
    window.add_incoming_handler(&recorder);
    open_panel(window.panel_a(), device_a.slave_path(), QStringLiteral("TX"));
    open_panel(window.panel_b(), device_b.slave_path(), QStringLiteral("RX"));
    QVERIFY(window.panel_a()->is_open() && window.panel_b()->is_open());
    // Proof that the window is listening: a chunk gets through and is drawn.
    device_b.write_master("hello");
    QTRY_COMPARE_WITH_TIMEOUT(recorder.bytes_from(window.panel_b()), QByteArray("hello"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(window.panel_b()->counter_label()->text(),
                              QStringLiteral("Sent: 0 bytes / Received: 5 bytes"), 5000);
    // The chunk above may have armed a counter refresh. Letting it run out first keeps it from
    // being counted as an idle wake-up.
    QTest::qWait(2 * PortPanel::COUNTER_REFRESH_MS);

    // Made only after the window has settled, because it counts from the moment it exists. The
    // Debug Log tab's refresh timer is the one it leaves out.
    const TimerEventCounter timers(window.debug_log_tab()->refresh_timer());
    QTest::qWait(1000);

    QVERIFY2(timers.count() == 0, qPrintable(timers.receivers()));
}

void TestMainWindow::closing_the_window_closes_both_ports() {
    ScopedFakeDialogs fake;
    PtyPair device_a, device_b;
    MainWindow window;
    window.show();
    open_panel(window.panel_a(), device_a.slave_path(), QStringLiteral("TX"));
    open_panel(window.panel_b(), device_b.slave_path(), QStringLiteral("RX"));
    // Kept beyond the close, so the endpoints themselves can be asked and not just the panels.
    auto endpoint_a = window.panel_a()->serial_pair();
    auto endpoint_b = window.panel_b()->serial_pair();
    QVERIFY(endpoint_a->is_open() && endpoint_b->is_open());

    // True means the window accepted the close and didn't refuse it.
    QVERIFY(window.close());

    QVERIFY(!endpoint_a->is_open());
    QVERIFY(!endpoint_b->is_open());
    // Sending through a closed endpoint raises an error; it doesn't quietly report zero bytes.
    QVERIFY_THROWS_EXCEPTION(SerialPairError, endpoint_a->send("late"));
}

// Without a close request first (as when a test or an embedding program drops
// the window), a running sender must still stop before the log and ports go.
void TestMainWindow::destroying_the_window_mid_run_is_safe() {
    ScopedFakeDialogs fake;
    // Declared outside the inner block, so it outlives the window and can show that the port was
    // closed as the window went.
    std::shared_ptr<SerialPair> endpoint;
    {
        LinkedWindow linked;
        QVERIFY(linked.both_open());
        PacketTestTab* tab = linked.window.packet_test_tab();
        endpoint = linked.window.panel_a()->serial_pair();
        // Far more packets than the wait below needs, so the run is still going when the block
        // ends.
        tab->count_field()->setText(QStringLiteral("100000"));
        tab->interval_field()->setText(QStringLiteral("1"));
        tab->start_test();
        // The snapshot can be null, hence the first test. More than 10 packets sent means that the
        // sender is truly at work, not merely started.
        QTRY_VERIFY_WITH_TIMEOUT(tab->snapshot() && tab->snapshot()->counts.sent > 10, 5000);
    }
    QVERIFY(!endpoint->is_open());
}

// What a user copies into a bug report: the program and the version it runs.
void TestMainWindow::about_box_names_the_version() {
    ScopedFakeDialogs fake;
    MainWindow window;
    QVERIFY(fake->boxes.empty());
    // A real click on the button, so its connection to the box is tested too.
    QTest::mouseClick(window.about_button(), Qt::LeftButton);
    QCOMPARE(fake->boxes.size(), std::size_t(1));
    QCOMPARE(fake->last_box()->kind, QStringLiteral("information"));
    QCOMPARE(fake->last_box()->title, QStringLiteral("About"));
    const QString text = fake->last_box()->text;
    QVERIFY2(text.contains(QStringLiteral("Version ") + QString::fromLatin1(BENCH_VERSION)),
             qPrintable(text));
    QVERIFY2(text.startsWith(window.windowTitle()), qPrintable(text));
}

// The number is the tab's index in the notebook. Debug Log, index 2, has no row because it has no
// start button.
void TestMainWindow::enter_presses_a_focused_start_button_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<int>("key");
    QTest::newRow("Packet Test, Return") << 0 << int(Qt::Key_Return);
    QTest::newRow("Packet Test, keypad Enter") << 0 << int(Qt::Key_Enter);
    QTest::newRow("File Transfer, Return") << 1 << int(Qt::Key_Return);
    QTest::newRow("Sweep, Return") << 3 << int(Qt::Key_Return);
}

// With no device open, a start that happens says so in a box.
void TestMainWindow::enter_presses_a_focused_start_button() {
    QFETCH(int, tab);
    QFETCH(int, key);
    ScopedFakeDialogs fake;
    MainWindow window;
    // In the notebook's order, with null holding the place of Debug Log so that Sweep stays at
    // index 3.
    QPushButton* buttons[] = {window.packet_test_tab()->start_button(),
                              window.file_transfer_tab()->start_button(), nullptr,
                              window.sweep_tab()->start_button()};
    QPushButton* start = buttons[tab];
    // The tab has to be the current one: a button on a hidden page can't hold the keyboard focus.
    window.notebook()->setCurrentIndex(tab);
    window.show();
    window.activateWindow();
    // Widgets get the focus only in an active window, and activation comes from the window system
    // some time after it is asked for.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    start->setFocus();
    QTRY_VERIFY(start->hasFocus());

    QTest::keyClick(start, Qt::Key(key));

    // Exactly one box, so the key press started the action once.
    QTRY_COMPARE(fake->boxes.size(), std::size_t(1));
    QCOMPARE(fake->last_box()->text,
             QStringLiteral("Please open a device with role set to TX first"));
}

// A status longer than the fields above it wraps; the Refresh button keeps its place.
void TestMainWindow::refresh_stays_put_as_the_status_changes() {
    ScopedFakeDialogs fake;
    PtyPair device;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A link with a long name gives a long status text without needing a device of that name.
    const QString link = dir.filePath(QStringLiteral("ttyUSB-lora-module-on-the-bench-%1").arg(7));
    QVERIFY(QFile::link(device.slave_path(), link));
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    PortPanel* panel = window.panel_a();
    auto* refresh = panel->findChild<QPushButton*>(); // the panel's first button
    QVERIFY(refresh);
    QCOMPARE(refresh->text(), QStringLiteral("Refresh"));
    // Measured in the window's coordinates, so a shift of the whole panel would show as well as
    // one inside it.
    const QPoint before = refresh->mapTo(&window, QPoint(0, 0));

    QVERIFY(open_panel(panel, link, QStringLiteral("TX")));
    // Lets the layout changes that the new text posted take effect; otherwise the comparison could
    // pass on the old positions.
    QCoreApplication::processEvents();
    QTRY_COMPARE(refresh->mapTo(&window, QPoint(0, 0)), before);
    QLabel* status = panel->status_label();
    QCOMPARE(status->text(), QStringLiteral("● Connected: %1 @ 115200 (TX)").arg(link));
    // Once wrapped, the label must be at least as tall as its text needs at its present width.
    QTRY_VERIFY(status->height() >= status->heightForWidth(status->width()));
    // The label's right edge, in the panel's coordinates, must lie inside the panel: a long path
    // has to wrap, not widen the label.
    QVERIFY(status->mapTo(panel, QPoint(status->width(), 0)).x() <= panel->width());

    // The status gets short again, and the button must not move on the way back either.
    panel->close();
    QCoreApplication::processEvents();
    QTRY_COMPARE(refresh->mapTo(&window, QPoint(0, 0)), before);
}

void TestMainWindow::every_text_is_whole_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("tab");
    // The smallest size the window allows, the one it starts with, and a large screen. With four
    // tabs that makes 12 rows.
    const QList<QSize> sizes = {QSize(820, 600), QSize(920, 700), QSize(1920, 1080)};
    const QStringList tabs{"Packet Test", "File Transfer", "Debug Log", "Sweep"};
    for (const QSize& size : sizes) {
        for (int tab = 0; tab < tabs.size(); ++tab)
            QTest::addRow("%dx%d %s", size.width(), size.height(), qPrintable(tabs[tab]))
                << size << tab;
    }
}

// No label of the shown tab, nor of the window around it, cuts its text: a
// wrapped label is as tall as its lines, any other as wide as its text.
void TestMainWindow::every_text_is_whole() {
    QFETCH(QSize, size);
    QFETCH(int, tab);
    ScopedFakeDialogs fake;
    MainWindow window;
    // The widest figures a long run shows.
    window.set_run_summary_source([] {
        return RunSummary{.sent = 1000000,
                          .received_ok = 999999,
                          .damaged = 0,
                          .lost = 1,
                          .success_rate = 99.9999};
    });
    window.debug_log_tab()->refresh(true);
    window.notebook()->setCurrentIndex(tab);
    window.resize(size);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A window system or a layout that forced another size would make the row test something else
    // than its name says.
    QCOMPARE(window.size(), size);

    int checked = 0;
    // This finds the labels of the hidden tabs too; the visibility check passes over them, and
    // each has its turn in another row.
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty())
            continue;
        // The first 40 characters name the label in a failure message.
        const QString name = label->text().left(40);
        if (label->wordWrap()) {
            // Retried, because a wrapped label gets its final height only after the layout has
            // settled on a width.
            QTRY_VERIFY2(label->height() >= label->heightForWidth(label->width()),
                         qPrintable(name));
        } else {
            // Without wrapping the size hint is what the whole text needs, and less width would
            // cut it.
            QTRY_VERIFY2(label->width() >= label->sizeHint().width(), qPrintable(name));
            QVERIFY2(label->height() >= label->sizeHint().height(), qPrintable(name));
        }
        // Nothing pokes out past the window's right edge.
        QVERIFY2(label->mapTo(&window, QPoint(label->width(), 0)).x() <= window.width(),
                 qPrintable(name));
        ++checked;
    }
    // Guards against a pass in which the loop skipped nearly everything, for instance because the
    // labels weren't visible.
    QVERIFY(checked > 10);
}

// Supplies main() with a QApplication. The moc file is included below because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
