/*
 * Follows log events from the window's logger through the tab's model into its table, summary line
 * and exported CSV file. The logger holds a limited number of events and drops the oldest, and the
 * model catches up by event number, so most checks compare the model's rows with the events the
 * logger still holds. Tests that call refresh() themselves need no visible window; those on the
 * timer and on scrolling show it first. The export tests answer the file dialog through a fake and
 * then read the message boxes it recorded.
 */
#include "debug_log_model.h"
#include "debug_log_tab.h"
#include "fake_dialogs.h"
#include "main_window.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>

namespace {

// Shared by the fresh and the cleared log. With nothing sent the success rate has to read 0.0%,
// not the result of a division by zero.
const QString EMPTY_SUMMARY =
    QStringLiteral("Sent 0  |  Received OK 0  |  CRC/Content Errors 0  |  "
                   "Est. Lost 0  |  Success Rate 0.0%");

// Logs `count` events, alternating TX and RX and now and then a failed one,
// numbered from `first` so that every row differs from its neighbours.
void log_events(DebugLogger& logger, int first, int count) {
    // Even numbers are TX and odd ones RX; multiples of 7 have failed. From 0 to 7 that makes four
    // TX and four RX, with 0 (TX) and 7 (RX) failed. The size is given as 8 whatever the payload,
    // which is just the number in digits.
    for (int i = first; i < first + count; ++i) {
        const bool tx = i % 2 == 0;
        logger.log(tx ? QStringLiteral("TX") : QStringLiteral("RX"), i, 8, i % 7 != 0,
                   QStringLiteral("event %1").arg(i), QByteArray::number(i));
    }
}

// The model's rows must be the logger's events, cell for cell and in order.
void compare_rows(const DebugLogModel& model, const std::vector<LogEvent>& events) {
    // The count comes first because the loop uses the row number as an index into the events. A
    // failed check returns from this helper only, not from the test that called it, so the
    // caller's next lines still run.
    QCOMPARE(model.rowCount(), static_cast<int>(events.size()));
    for (int row = 0; row < model.rowCount(); ++row) {
        const LogEvent& event = events[static_cast<std::size_t>(row)];
        // Status is compared apart from the cells, as it also decides how a row is coloured. The
        // loop stops at the first row that differs.
        if (model.row_cells(row) != event.as_row() || model.row_ok(row) != event.ok)
            QFAIL(qPrintable(QStringLiteral("row %1 shows %2, the logger holds %3")
                                 .arg(row)
                                 .arg(model.row_cells(row).join(QLatin1Char(',')),
                                      event.as_row().join(QLatin1Char(',')))));
    }
}

// Opened without text mode, so line ends come back as they are in the file. A file that can't be
// opened reads as empty, which fails a comparison with any real content.
QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each test and data row has a new window and with it a new, empty logger.
class TestDebugLogTab : public QObject {
    Q_OBJECT

private slots:
    // No fake dialogs here: a test that exports has to create its own before it opens the file
    // dialog.
    void init() { _window = std::make_unique<MainWindow>(); }
    void cleanup() { _window.reset(); }

    void model_passes_the_model_tester_through_appends_drops_and_resets();
    void table_has_the_log_columns();
    void cells_show_the_time_of_day_and_the_latency();
    void refreshes_only_when_the_log_changes();
    void empty_log_summary_replaces_no_data_yet();
    void summary_shows_the_logger_statistics();
    void incremental_refresh_lists_exactly_the_held_events_data();
    void incremental_refresh_lists_exactly_the_held_events();
    void view_follows_the_newest_row();
    void forced_refresh_rebuilds_the_rows();
    void clear_log_empties_table_and_zeroes_summary();
    void clear_log_forgets_the_last_run();
    void failed_event_row_is_pale_red_with_fail_and_no_hex();
    void export_writes_the_file_and_says_done();
    void cancelled_export_shows_no_box();
    void failed_export_shows_an_error_box_and_leaves_nothing_behind_data();
    void failed_export_shows_an_error_box_and_leaves_nothing_behind();
    void export_to_a_full_disk_says_so();

private:
    // Both helpers go through the current window; what they return is gone after cleanup().
    DebugLogTab* tab() const { return _window->debug_log_tab(); }
    DebugLogger& logger() const { return _window->debug_logger(); }

    std::unique_ptr<MainWindow> _window;
};

void TestDebugLogTab::model_passes_the_model_tester_through_appends_drops_and_resets() {
    // A capacity of 10 lets a few events reach every case of dropping.
    DebugLogger small_logger(10);
    DebugLogModel model;
    // Attached before the first change, so it sees every signal of the model. In this mode, rows
    // announced wrongly or not at all are reported as test failures.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Asks the logger only for what is new since the model's last look, the way a normal refresh
    // adds rows.
    auto follow = [&] { model.follow(small_logger.snapshot_since(model.next_event_number())); };

    log_events(small_logger, 0, 4);
    follow();
    compare_rows(model, small_logger.events());
    // The model holds 0 to 3 and the logger now 3 to 12, so three rows must leave at the top while
    // nine are added below.
    log_events(small_logger, 4, 9); // 13 logged: 3 dropped
    follow();
    compare_rows(model, small_logger.events());
    // 38 events so far, of which the logger holds 28 to 37. None of the model's rows, 3 to 12, is
    // left, and 13 to 27 were dropped before the model saw them.
    log_events(small_logger, 13, 25); // more than the capacity between two looks
    follow();
    compare_rows(model, small_logger.events());
    // A clear adds no event, so the model has to notice from the snapshot alone that its rows are
    // gone.
    small_logger.clear();
    follow();
    QCOMPARE(model.rowCount(), 0);
    // Numbered on from the 38 already logged (4 + 9 + 25), so that the contents stay different
    // from all earlier rows.
    log_events(small_logger, 38, 2);
    follow();
    compare_rows(model, small_logger.events());
    // From 0 means everything still held. The rows are replaced, so the two already shown must not
    // appear twice.
    model.rebuild(small_logger.snapshot_since(0));
    compare_rows(model, small_logger.events());
    // After a rebuild the model must know where to go on: a wrong next number would repeat a row
    // or skip this one.
    log_events(small_logger, 40, 1);
    follow();
    compare_rows(model, small_logger.events());
}

void TestDebugLogTab::table_has_the_log_columns() {
    QTableView* table = tab()->table();
    // The order of the columns is part of the check; the other tests reach them through the
    // model's column names.
    const QStringList headings{"Time",         "Dir",        "SEQ",  "Size",    "Status",
                               "Latency (ms)", "RSSI (dBm)", "Note", "Hex Dump"};
    const QList<int> widths{90, 45, 50, 45, 55, 85, 75, 160, 260};
    QCOMPARE(table->model()->columnCount(), headings.size());
    for (int column = 0; column < headings.size(); ++column) {
        QCOMPARE(table->model()->headerData(column, Qt::Horizontal).toString(), headings[column]);
        QCOMPARE(table->model()
                     ->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole)
                     .value<Qt::Alignment>(),
                 Qt::Alignment(Qt::AlignCenter));
        // Exact widths can be expected because the window isn't shown here; on screen the last
        // column may grow.
        QCOMPARE(table->columnWidth(column), widths[column]);
    }
    QVERIFY(table->verticalHeader()->isHidden());
    QCOMPARE(table->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    // The alignment of a cell can be asked only once there is a row.
    logger().log(QStringLiteral("TX"), 1, 4, true);
    tab()->refresh();
    const QModelIndex cell = table->model()->index(0, DebugLogModel::Note);
    // Tests the one flag, since a vertical alignment may be combined with it.
    QVERIFY(table->model()->data(cell, Qt::TextAlignmentRole).value<Qt::Alignment>() &
            Qt::AlignLeft);
}

// The table shows the time of day with milliseconds, and the latency and the
// frame's RSSI in columns of their own; the other cells are the event's row as
// the CSV has it.
void TestDebugLogTab::cells_show_the_time_of_day_and_the_latency() {
    // 12.3456 ms has one decimal more than the column shows, so the expected 12.346 proves
    // rounding and not cutting.
    logger().log(QStringLiteral("RX"), 7, 8, true, QStringLiteral("note"), QByteArray("\xa5", 1),
                 12.3456, LogKind::packet, -90.5);
    // Logged without latency and RSSI, for the two empty cells checked at the end.
    logger().log(QStringLiteral("TX"), 8, 8, true);
    tab()->refresh();
    const QAbstractItemModel* model = tab()->table()->model();
    const LogEvent event = logger().events().front();
    // The event's time is in seconds with a fraction. Rounding to the nearest millisecond has to
    // match what the model does: 10.0006 s is 10001 ms, while cutting would give 10000 and a time
    // one millisecond off.
    const QString time_of_day =
        QDateTime::fromMSecsSinceEpoch(qint64(std::llround(event.ts * 1000.0)))
            .toString(QStringLiteral("HH:mm:ss.zzz"));
    QCOMPARE(model->data(model->index(0, DebugLogModel::Time)).toString(), time_of_day);
    QCOMPARE(model->data(model->index(0, DebugLogModel::Latency)).toString(),
             QStringLiteral("12.346"));
    QCOMPARE(model->data(model->index(0, DebugLogModel::Note)).toString(), QStringLiteral("note"));
    QCOMPARE(model->data(model->index(0, DebugLogModel::Hex)).toString(), QStringLiteral("a5"));
    QCOMPARE(model->data(model->index(0, DebugLogModel::Rssi)).toString(), QStringLiteral("-90.5"));
    // A value that wasn't measured leaves its cell empty; a 0 would look like a measurement.
    QCOMPARE(model->data(model->index(1, DebugLogModel::Latency)).toString(), QString());
    QCOMPARE(model->data(model->index(1, DebugLogModel::Rssi)).toString(), QString());
}

// Nothing wakes the tab while nothing is logged; a burst of events is taken in
// one batch after a short wait.
void TestDebugLogTab::refreshes_only_when_the_log_changes() {
    // The tab takes in rows by itself only while it is the one shown, so it has to be current and
    // on screen.
    _window->show();
    _window->notebook()->setCurrentWidget(tab());
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    QTimer* timer = tab()->refresh_timer();
    // With an empty log there is nothing to wait for.
    QVERIFY(!timer->isActive());
    // A single-shot timer runs once per burst and stops; a repeating one would go on waking the
    // tab.
    QVERIFY(timer->isSingleShot());
    // Searches all widgets below the tab, so a second timer in one of them would be found too.
    QCOMPARE(tab()->findChildren<QTimer*>().size(), 1);

    // Logged in one go, without returning to the event loop. The QTRY checks below run that loop
    // while they wait, which lets the timer start and fire.
    log_events(logger(), 0, 300);
    QTRY_VERIFY(timer->isActive());
    QTRY_COMPARE_WITH_TIMEOUT(tab()->model()->rowCount(), 300, 5000);
    QTRY_VERIFY(!timer->isActive());
    // Once the batch is shown, an idle log leaves the timer off.
    QTest::qWait(2 * DebugLogTab::REFRESH_INTERVAL_MS);
    // Two intervals have passed, long enough for a timer that had started itself again to be
    // noticed.
    QVERIFY(!timer->isActive());
    // One event after the pause must wake the tab again, so the end of a batch may not switch the
    // waiting off for good.
    logger().log(QStringLiteral("TX"), 300, 4, true);
    QTRY_COMPARE_WITH_TIMEOUT(tab()->model()->rowCount(), 301, 5000);

    // While another tab is shown the table is left alone, and catches up when shown.
    _window->notebook()->setCurrentIndex(0);
    log_events(logger(), 301, 50);
    QTest::qWait(2 * DebugLogTab::REFRESH_INTERVAL_MS);
    // Still the old count: the 50 new events are in the logger but not yet in the table.
    QCOMPARE(tab()->model()->rowCount(), 301);
    _window->notebook()->setCurrentWidget(tab());
    // No waiting here: the rows must be there by the time the tab change returns, so the user
    // doesn't see an outdated table first.
    QCOMPARE(tab()->model()->rowCount(), 351);
}

void TestDebugLogTab::empty_log_summary_replaces_no_data_yet() {
    // No refresh has been called, so the text must be there from the start.
    QCOMPARE(tab()->summary_label()->text(), EMPTY_SUMMARY);
    QCOMPARE(tab()->model()->rowCount(), 0);
    const QFont font = tab()->summary_label()->font();
    QVERIFY(font.bold());
    // pointSize() gives -1 for a font sized in pixels, so this also checks that the size is set in
    // points.
    QCOMPARE(font.pointSize(), 11);
}

void TestDebugLogTab::summary_shows_the_logger_statistics() {
    // Ten sent, seven received well and one received damaged: 10 - 7 - 1 leaves 2 lost, and 7 of
    // 10 is 70.0%. The damaged frame counts neither as lost nor as a success.
    for (int i = 0; i < 10; ++i)
        logger().log(QStringLiteral("TX"), i, 8, true);
    for (int i = 0; i < 7; ++i)
        logger().log(QStringLiteral("RX"), i, 8, true);
    logger().log(QStringLiteral("RX"), 9, 8, false);
    tab()->refresh();
    QCOMPARE(tab()->summary_label()->text(),
             QStringLiteral("Sent 10  |  Received OK 7  |  CRC/Content Errors 1  |  Est. Lost 2  "
                            "|  Success Rate 70.0%"));
}

void TestDebugLogTab::incremental_refresh_lists_exactly_the_held_events_data() {
    QTest::addColumn<QList<int>>("batches"); // events logged before each refresh

    QTest::newRow("under the cap") << QList<int>{10, 20, 30};
    // Holds 4999, then 5000, then 5001 events: the cap itself drops nothing, the next event drops
    // exactly one.
    QTest::newRow("reaching the cap exactly") << QList<int>{4999, 1, 1};
    // One refresh has to do both: 5010 events logged means the 10 oldest rows go while 20 arrive.
    QTest::newRow("4990 then 20 across the cap") << QList<int>{4990, 20};
    // The second refresh passes the cap: 6000 logged, 1000 dropped. Each later one replaces 3000
    // rows.
    QTest::newRow("12000 in several refreshes") << QList<int>{3000, 3000, 3000, 3000};
    // The table is still empty when the first 7000 events have already been dropped, so its first
    // row is event 7000.
    QTest::newRow("12000 in one refresh") << QList<int>{12000};
    // The 7000 push out all 5000 rows shown and 2000 events that were not shown at all; the 3
    // after them check that the model goes on from the right place.
    QTest::newRow("cap, then more than the cap") << QList<int>{5000, 7000, 3};
}

void TestDebugLogTab::incremental_refresh_lists_exactly_the_held_events() {
    QFETCH(QList<int>, batches);
    QAbstractItemModelTester tester(tab()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Spies on the model as the table sees it. A reset would make the view forget its selection
    // and place, so the batches must get by with adding and removing rows.
    QSignalSpy resets(tab()->model(), &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy removals(tab()->model(), &QAbstractItemModel::rowsAboutToBeRemoved);

    int logged = 0;
    for (int batch : batches) {
        // Numbered on from the last batch, so a repeated or skipped row can't pass for the right
        // one.
        log_events(logger(), logged, batch);
        logged += batch;
        tab()->refresh();
        compare_rows(*tab()->model(), logger().events());
    }
    QCOMPARE(resets.count(), 0);
    // The signal carries the parent, the first row and the last row; at(1) is the first row
    // removed.
    for (const QList<QVariant>& removal : removals)
        QCOMPARE(removal.at(1).toInt(), 0); // dropped rows always leave from the top
}

void TestDebugLogTab::view_follows_the_newest_row() {
    _window->show();
    _window->notebook()->setCurrentWidget(tab());
    // Until the window is on screen the viewport has no real size, and what is visible in it can't
    // be judged.
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    QTableView* table = tab()->table();
    for (int batch = 0; batch < 3; ++batch) {
        log_events(logger(), batch * 200, 200);
        tab()->refresh();
        // Lets pending layout and scrolling finish before the position of the last row is read.
        QCoreApplication::processEvents();
        const QModelIndex last = table->model()->index(table->model()->rowCount() - 1, 0);
        // The whole first cell of the last row has to be inside the viewport; a row cut off at the
        // bottom edge doesn't count.
        QVERIFY(table->viewport()->rect().contains(table->visualRect(last)));
    }
    // Makes sure the rows really overflow the view, since otherwise the last one would be visible
    // without any scrolling.
    QVERIFY(table->verticalScrollBar()->value() > 0);
    // The hex dump keeps at least its initial width and takes what the window has to spare.
    QVERIFY(table->columnWidth(DebugLogModel::Hex) >= 260);

    // Scrolled up to read, the view stays where the user put it while rows come in.
    table->verticalScrollBar()->setValue(10);
    // At 800 events the log is still below its cap of 5000, so no row leaves at the top and the
    // same scroll value means the same rows.
    log_events(logger(), 600, 200);
    tab()->refresh();
    QCoreApplication::processEvents();
    QCOMPARE(table->verticalScrollBar()->value(), 10);
    // Back at the bottom, it follows again.
    table->scrollToBottom();
    log_events(logger(), 800, 50);
    tab()->refresh();
    QCoreApplication::processEvents();
    // The maximum has grown with the 50 new rows, so being equal to it means the view moved along.
    QCOMPARE(table->verticalScrollBar()->value(), table->verticalScrollBar()->maximum());
}

void TestDebugLogTab::forced_refresh_rebuilds_the_rows() {
    QAbstractItemModelTester tester(tab()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    log_events(logger(), 0, 30);
    tab()->refresh();
    // Made after the first, ordinary refresh, so it counts only the forced one.
    QSignalSpy resets(tab()->model(), &QAbstractItemModel::modelReset);
    log_events(logger(), 30, 5);
    // Five events are still waiting. The forced refresh has to take them in with the rebuild, in
    // one reset, and end with 35 rows rather than adding them a second time.
    tab()->refresh(true);
    QCOMPARE(resets.count(), 1);
    compare_rows(*tab()->model(), logger().events());
}

void TestDebugLogTab::clear_log_empties_table_and_zeroes_summary() {
    log_events(logger(), 0, 40);
    tab()->refresh();
    // Shows that the summary had changed before, so that the check after the clear proves
    // something.
    QVERIFY(tab()->summary_label()->text() != EMPTY_SUMMARY);

    // No refresh follows the click: the button itself has to empty the logger, the table and the
    // summary.
    QTest::mouseClick(tab()->clear_button(), Qt::LeftButton);
    QCOMPARE(tab()->model()->rowCount(), 0);
    QVERIFY(logger().events().empty());
    QCOMPARE(tab()->summary_label()->text(), EMPTY_SUMMARY);

    // The numbering goes on after a clear: new events still show up, and only they.
    log_events(logger(), 40, 3);
    tab()->refresh();
    // Exactly three rows: the model must neither wait for a number already past nor bring back
    // what was cleared.
    compare_rows(*tab()->model(), logger().events());
}

// The summary of the run before a clear would describe rows no longer there.
void TestDebugLogTab::clear_log_forgets_the_last_run() {
    // While a source is set, the summary line takes its figures from there instead of counting the
    // log.
    _window->set_run_summary_source([] {
        return RunSummary{
            .sent = 5, .received_ok = 4, .damaged = 0, .lost = 1, .success_rate = 80.0};
    });
    // Three TX and two RX events, so "Sent 5" below can't have come from the log's own statistics.
    log_events(logger(), 0, 5);
    tab()->refresh(true);
    QCOMPARE(tab()->summary_label()->text(),
             QStringLiteral("Sent 5  |  Received OK 4  |  CRC/Content Errors 0  |  "
                            "Est. Lost 1  |  Success Rate 80.0%"));

    QTest::mouseClick(tab()->clear_button(), Qt::LeftButton);

    QCOMPARE(tab()->summary_label()->text(), EMPTY_SUMMARY);
    // The source itself is removed; if only the text were reset, the next refresh would bring the
    // old run back.
    QVERIFY(!_window->run_summary_source());
}

void TestDebugLogTab::failed_event_row_is_pale_red_with_fail_and_no_hex() {
    // The payload has a zero byte, which must appear as "00" in the hex dump and not end it. This
    // event went well and is the one to compare the failed row with.
    logger().log(QStringLiteral("TX"), 0, 8, true, {}, QByteArray::fromHex("a500"));
    // Logged without a payload, so its hex cell has to stay empty.
    logger().log(QStringLiteral("TX"), 1, 8, false,
                 QStringLiteral("Send failed: device is not open"));
    tab()->refresh();
    const QAbstractItemModel* model = tab()->table()->model();

    const QModelIndex failed_status = model->index(1, DebugLogModel::Status);
    QCOMPARE(model->data(failed_status).toString(), QStringLiteral("FAIL"));
    QCOMPARE(model->data(model->index(1, DebugLogModel::Hex)).toString(), QString());
    // The colour must cover the row in every column, not just the status cell.
    for (int column = 0; column < model->columnCount(); ++column) {
        const QVariant background = model->data(model->index(1, column), Qt::BackgroundRole);
        QCOMPARE(background.value<QBrush>().color(), QColor(QStringLiteral("#fdecea")));
    }

    QCOMPARE(model->data(model->index(0, DebugLogModel::Status)).toString(), QStringLiteral("OK"));
    QCOMPARE(model->data(model->index(0, DebugLogModel::Hex)).toString(), QStringLiteral("a500"));
    // An invalid value leaves the background to the view; a white brush would override the user's
    // colours.
    QVERIFY(!model->data(model->index(0, DebugLogModel::Status), Qt::BackgroundRole).isValid());
}

void TestDebugLogTab::export_writes_the_file_and_says_done() {
    // Takes the place of the file dialog and the message boxes for as long as it is in scope: it
    // hands out the answer set below and records what was asked and shown.
    ScopedFakeDialogs fake;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    fake->save_file_answer = path;
    // The comma in the note forces quotes in the CSV; without them the line would have one field
    // too many.
    logger().log(QStringLiteral("TX"), 1, 4, true, QStringLiteral("a,b"),
                 QByteArray("\xa5\x01", 2));

    // The table hasn't been refreshed, so the event has to reach the file even though no row has
    // been shown yet.
    QTest::mouseClick(tab()->export_button(), Qt::LeftButton);

    QCOMPARE(fake->file_dialog_titles, QStringList{QStringLiteral("Export Debug Log")});
    QCOMPARE(fake->last_save_filter, QStringLiteral("CSV Files (*.csv)"));
    QCOMPARE(fake->last_save_suffix, QStringLiteral("csv"));
    // The file starts with a UTF-8 byte order mark and ends its lines with CR LF. The timestamp is
    // taken from the event because it can't be known beforehand. The two commas at the end stand
    // for the empty latency and RSSI.
    const QByteArray expected =
        "\xEF\xBB\xBF"
        "timestamp,direction,seq,size,status,note,raw_hex,latency_ms,rssi_dbm\r\n" +
        logger().events().front().as_row().first().toUtf8() + ",TX,1,4,OK,\"a,b\",a501,,\r\n";
    QCOMPARE(read_all(path), expected);
    // The box count is written as std::size_t because QCOMPARE wants both sides to have the same
    // type.
    QCOMPARE(fake->boxes.size(), std::size_t{1});
    QCOMPARE(fake->boxes[0].kind, QStringLiteral("information"));
    QCOMPARE(fake->boxes[0].title, QStringLiteral("Done"));
    QCOMPARE(fake->boxes[0].text, QStringLiteral("Exported to:\n") + path);
}

void TestDebugLogTab::cancelled_export_shows_no_box() {
    ScopedFakeDialogs fake;
    // An empty path is how the dialog reports that the user cancelled.
    fake->save_file_answer = QString();
    logger().log(QStringLiteral("TX"), 1, 4, true);

    tab()->export_log();

    // The dialog did open, so the missing box comes from the cancel and not from an export that
    // never began.
    QCOMPARE(fake->file_dialog_titles.size(), 1);
    QVERIFY(fake->boxes.empty());
}

void TestDebugLogTab::failed_export_shows_an_error_box_and_leaves_nothing_behind_data() {
    QTest::addColumn<QString>("target"); // relative to a scratch folder
    QTest::newRow("a folder where the file should go") << "taken";
    // Here the parent folders are missing as well; the export must fail and not create them.
    QTest::newRow("a folder that doesn't exist") << "no/such/folder/log.csv";
}

void TestDebugLogTab::failed_export_shows_an_error_box_and_leaves_nothing_behind() {
    QFETCH(QString, target);
    ScopedFakeDialogs fake;
    QTemporaryDir dir;
    // Made for both rows, so the folder's expected content at the end is the same in each.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("taken")));
    const QString path = dir.filePath(target);
    fake->save_file_answer = path;
    logger().log(QStringLiteral("TX"), 1, 4, true);

    tab()->export_log();

    QCOMPARE(fake->boxes.size(), std::size_t{1});
    QCOMPARE(fake->boxes[0].kind, QStringLiteral("error"));
    QCOMPARE(fake->boxes[0].title, QStringLiteral("Export Failed"));
    // The box has to name the file, so the user can tell which place was refused.
    QVERIFY(fake->boxes[0].text.contains(path));
    // No half-written or temporary file anywhere in the folder, the folder in the
    // way untouched, and the log as it was.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("taken")});
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("taken"))).isDir());
    // A temporary file could also have been left inside the folder that stood in the way.
    QVERIFY(QDir(dir.filePath(QStringLiteral("taken"))).isEmpty());
    QCOMPARE(logger().events().size(), std::size_t{1});

    // Logging and refreshing have to go on as usual after the failure.
    logger().log(QStringLiteral("RX"), 1, 4, true);
    tab()->refresh();
    compare_rows(*tab()->model(), logger().events());
}

// Every byte is checked, the last flush included: a full disk is no "Done", and
// the device written to stays a device.
void TestDebugLogTab::export_to_a_full_disk_says_so() {
    // A Linux device that accepts being opened but answers writes with "no space left". A line
    // this short can stay in a buffer, so the error may not show before the flush.
    const QString full = QStringLiteral("/dev/full");
    if (!QFileInfo::exists(full))
        QSKIP("this system has no /dev/full");
    ScopedFakeDialogs fake;
    fake->save_file_answer = full;
    logger().log(QStringLiteral("TX"), 1, 4, true);

    tab()->export_log();

    QCOMPARE(fake->boxes.size(), std::size_t{1});
    QCOMPARE(fake->boxes[0].kind, QStringLiteral("error"));
    // The system's own reason has to be in the box; if it isn't, the failure message prints the
    // text that was shown.
    QVERIFY2(fake->boxes[0].text.contains(QStringLiteral("No space left on device")),
             qPrintable(fake->boxes[0].text));
    // An export that puts a finished temporary file in the target's place would turn the device
    // into a regular file.
    QVERIFY(QFileInfo::exists(full) && !QFileInfo(full).isFile());
}

// The tests run in the order in which the slots are declared in the class. As the class is defined
// in this .cpp, its moc output has to be included below.
QTEST_MAIN(TestDebugLogTab)
#include "test_debug_log_tab.moc"
