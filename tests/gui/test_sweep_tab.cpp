// The Sweep tab driven through the real window over the link emulator: Device
// A sends on one emulated module, Device B receives on the other.

#include "air_settings.h"
#include "debug_log_tab.h"
#include "emulator_fixture.h"
#include "fake_dialogs.h"
#include "file_transfer_tab.h"
#include "main_window.h"
#include "packet_test_tab.h"
#include "port_panel.h"
#include "sweep_results_model.h"
#include "sweep_tab.h"
#include "test_files.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int SWEEP_WAIT_MS = 120000;
constexpr int DATA_WAIT_MS = 10000;
constexpr int SHORT_COUNT = 30;
// Small enough that 30 packets sent back to back overflow it: a far too short
// interval then loses packets, as it does on a real module with a long run.
constexpr int SMALL_BUFFER_BYTES = 64;

const QString FAST_AIR_RATE = QStringLiteral("19.2");
const QString SMALLEST = QStringLiteral("Smallest interval at 100 %: ");
const QString NO_TX = QStringLiteral("Please open a device with role set to TX first");
const QString NO_RX =
    QStringLiteral("Please open a device with role set to RX first (the other device on this PC)");

AirSettings fast_air() {
    return *AirSettings::from_preset(FAST_AIR_RATE);
}

// An interval at which every packet of `size` leaves as a frame of its own
// long before the next one comes: nothing can be lost.
std::int64_t generous_interval(int size) {
    const auto on_air = message_time_on_air(*fast_air().lora, ModuleModel{}, size);
    return 3 * std::chrono::ceil<std::chrono::milliseconds>(on_air).count();
}

bool is_green(const QColor& colour) {
    return colour.hue() > 90 && colour.hue() < 150;
}

} // namespace

class TestSweepTab : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void starts_idle_as_the_fourth_tab();
    void a_short_sweep_finds_the_smallest_safe_interval();
    void colours_follow_the_success_rate_data();
    void colours_follow_the_success_rate();
    void use_in_file_transfer_data();
    void use_in_file_transfer();
    void the_recommended_transfer_completes();
    void stop_ends_the_sweep_within_a_fifth_of_a_second();
    void closing_the_window_stops_a_sweep_at_once();
    void closing_the_tx_device_ends_the_sweep_naming_it();
    void refuses_to_start_data();
    void refuses_to_start();
    void the_plan_line_follows_the_settings_data();
    void the_plan_line_follows_the_settings();
    void the_plan_line_follows_the_air_settings();
    void save_report_data();
    void save_report();
    void usable_at_the_smallest_window();

private:
    // The emulator first, then the window with Device A (TX) and B (RX) open on it.
    void open_link(const lora_sim::LinkConfig& link);
    MainWindow* window() const { return _window.get(); }
    SweepTab* tab() const { return _window->sweep_tab(); }
    SweepResultsModel* model() const { return tab()->model(); }
    void start(const QString& sizes, qint64 count, const QString& intervals);
    bool wait_until_idle() const;
    // A quick sweep over a lossless instant wire: every point gets every packet through.
    void run_lossless_sweep(const QString& sizes);
    qint64 sent_in_current_point() const;
    // Shows the window with the Sweep tab in front, as a user clicks in it.
    void show_the_tab();

    std::unique_ptr<ScopedFakeDialogs> _dialogs;
    std::unique_ptr<EmulatorThread> _emulator;
    std::unique_ptr<MainWindow> _window;
};

void TestSweepTab::open_link(const lora_sim::LinkConfig& link) {
    _emulator = std::make_unique<EmulatorThread>(link);
    _window = std::make_unique<MainWindow>();
    QVERIFY(open_panel(window()->panel_a(), _emulator->port_path(Side::a), QStringLiteral("TX")));
    QVERIFY(open_panel(window()->panel_b(), _emulator->port_path(Side::b), QStringLiteral("RX")));
}

void TestSweepTab::init() {
    _dialogs = std::make_unique<ScopedFakeDialogs>();
}

void TestSweepTab::cleanup() {
    // As the program does: a close request first, then the window goes, then the link.
    if (_window)
        _window->close();
    _window.reset();
    _emulator.reset();
    _dialogs.reset();
}

void TestSweepTab::start(const QString& sizes, qint64 count, const QString& intervals) {
    tab()->sizes_field()->setText(sizes);
    tab()->count_field()->setText(QString::number(count));
    tab()->intervals_field()->setText(intervals);
    QTest::mouseClick(tab()->start_button(), Qt::LeftButton);
}

bool TestSweepTab::wait_until_idle() const {
    return QTest::qWaitFor([this] { return !tab()->is_running(); }, SWEEP_WAIT_MS);
}

void TestSweepTab::run_lossless_sweep(const QString& sizes) {
    open_link(ideal_config());
    start(sizes, 3, QStringLiteral("0"));
    QVERIFY(tab()->is_running());
    QVERIFY(wait_until_idle());
    QVERIFY((*_dialogs)->boxes.empty());
}

qint64 TestSweepTab::sent_in_current_point() const {
    const auto snapshot = tab()->snapshot();
    return snapshot && snapshot->current ? snapshot->current->snapshot.counts.sent : 0;
}

void TestSweepTab::show_the_tab() {
    window()->notebook()->setCurrentWidget(tab());
    window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(window()));
}

void TestSweepTab::starts_idle_as_the_fourth_tab() {
    MainWindow window;
    QTabWidget* notebook = window.notebook();
    QCOMPARE(notebook->count(), 4);
    QCOMPARE(notebook->tabText(0), QStringLiteral("Packet Test"));
    QCOMPARE(notebook->tabText(1), QStringLiteral("File Transfer"));
    QCOMPARE(notebook->tabText(2), QStringLiteral("Debug Log"));
    QCOMPARE(notebook->tabText(3), QStringLiteral("Sweep"));
    SweepTab* tab = window.sweep_tab();
    QCOMPARE(notebook->widget(3), tab);

    QCOMPARE(tab->sizes_field()->text(), QStringLiteral("4,8,16,32"));
    QCOMPARE(tab->count_field()->text(), QStringLiteral("100"));
    QCOMPARE(tab->intervals_field()->text(), QStringLiteral("auto"));
    QCOMPARE(tab->start_button()->text(), QStringLiteral("Start Sweep"));
    QCOMPARE(tab->status_label()->text(), QStringLiteral("Sweep not started yet"));
    QCOMPARE(tab->save_report_button()->text(), QStringLiteral("Save Report..."));
    QVERIFY(!tab->save_report_button()->isEnabled());
    QVERIFY(!tab->is_running());
    QVERIFY(!tab->snapshot());
    QCOMPARE(tab->model()->rowCount(), 0);
    QCOMPARE(tab->smallest_interval_label(4), nullptr);

    const QStringList headers = {"Size",        "Interval (ms)", "Sent",
                                 "Received OK", "Success %",     "Latency median",
                                 "Latency p95", "95 % interval", "Queue"};
    QCOMPARE(tab->model()->columnCount(), int(headers.size()));
    for (int column = 0; column < headers.size(); ++column)
        QCOMPARE(tab->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(),
                 headers[column]);
    // Unknown air settings: six intervals from 10 to 500 ms at each of the four sizes.
    QVERIFY2(QRegularExpression(QStringLiteral("^24 points, about \\d+ (s|min)$"))
                 .match(tab->plan_label()->text())
                 .hasMatch(),
             qPrintable(tab->plan_label()->text()));
}

// Two sizes at three intervals over a fast link whose module buffer a burst
// overflows: back to back loses packets, a generous interval none.
void TestSweepTab::a_short_sweep_finds_the_smallest_safe_interval() {
    open_link(fast_lora_config(0.0, 11, SMALL_BUFFER_BYTES));
    window()->set_air_settings(fast_air());
    const std::int64_t generous = std::max(generous_interval(8), generous_interval(16));
    window()->debug_logger().log(QStringLiteral("TX"), 99, 4, true, QStringLiteral("before"));

    start(QStringLiteral("8,16"), SHORT_COUNT,
          QStringLiteral("%1, 0 ,%2").arg(2 * generous).arg(generous));
    QVERIFY(tab()->is_running());
    QCOMPARE(tab()->start_button()->text(), QStringLiteral("Stop Sweep"));
    QVERIFY(!tab()->sizes_field()->isEnabled());
    QVERIFY(!tab()->save_report_button()->isEnabled());
    // The point under way is shown live, as the last row.
    QTRY_VERIFY_WITH_TIMEOUT(model()->rowCount() == 1 && model()->is_running_row(0), DATA_WAIT_MS);
    QCOMPARE(model()->cell(0, SweepResultsModel::INTERVAL_COLUMN), QStringLiteral("0"));
    QVERIFY(!model()->data(model()->index(0, 0), Qt::BackgroundRole).isValid());
    QVERIFY(wait_until_idle());

    // One row per point, sizes in the order given, intervals smallest first.
    const SweepSnapshot done = *tab()->snapshot();
    QCOMPARE(done.results.size(), std::size_t{6});
    QCOMPARE(model()->rowCount(), 6);
    const std::int64_t intervals[] = {0, generous, 2 * generous};
    for (int row = 0; row < 6; ++row) {
        const int size = row < 3 ? 8 : 16;
        const std::int64_t interval = intervals[row % 3];
        const LedgerCounts& counts = done.results[std::size_t(row)].snapshot.counts;
        QVERIFY(!model()->is_running_row(row));
        QCOMPARE(model()->cell(row, SweepResultsModel::SIZE_COLUMN),
                 QStringLiteral("%1 B").arg(size));
        QCOMPARE(model()->cell(row, SweepResultsModel::INTERVAL_COLUMN), QString::number(interval));
        QCOMPARE(model()->cell(row, SweepResultsModel::SENT_COLUMN), QString::number(SHORT_COUNT));
        QCOMPARE(model()->cell(row, SweepResultsModel::RECEIVED_OK_COLUMN),
                 QString::number(counts.received_ok));
        const auto background =
            model()->data(model()->index(row, 0), Qt::BackgroundRole).value<QBrush>().color();
        if (interval == 0) {
            QVERIFY2(counts.received_ok < SHORT_COUNT, "back to back must overflow the buffer");
            QVERIFY(model()->cell(row, SweepResultsModel::SUCCESS_COLUMN).toDouble() < 100.0);
            QVERIFY(!is_green(background));
        } else {
            QCOMPARE(counts.received_ok, qint64(SHORT_COUNT));
            QCOMPARE(model()->cell(row, SweepResultsModel::SUCCESS_COLUMN),
                     QStringLiteral("100.0"));
            // 1 - 0.05^(1/30) = 1 - e^(-0.09986) = 0.0950.
            QCOMPARE(model()->cell(row, SweepResultsModel::CONFIDENCE_COLUMN),
                     QStringLiteral("0 lost of 30: loss below 9.5 % at 95 %"));
            QVERIFY(is_green(background));
            QVERIFY(model()->cell(row, SweepResultsModel::LATENCY_MEDIAN_COLUMN).endsWith(" ms"));
            QVERIFY(model()->cell(row, SweepResultsModel::LATENCY_P95_COLUMN).endsWith(" ms"));
        }
    }

    QCOMPARE(tab()->status_label()->text(), QStringLiteral("Sweep finished: 6 points."));
    QCOMPARE(tab()->start_button()->text(), QStringLiteral("Start Sweep"));
    QVERIFY(tab()->save_report_button()->isEnabled());
    for (int size : {8, 16}) {
        QCOMPARE(tab()->smallest_interval_label(size)->text(),
                 SMALLEST + QStringLiteral("%1 ms").arg(generous));
        QVERIFY(tab()->use_button(size)->isEnabled());
    }
    // The log started empty with the sweep; its summary is the last point's.
    for (const LogEvent& event : window()->debug_logger().events())
        QVERIFY(event.note != QStringLiteral("before"));
    window()->debug_log_tab()->refresh(true);
    QCOMPARE(window()->debug_log_tab()->summary_label()->text(),
             summary_line(done.results.back().snapshot.summary()));
    QVERIFY((*_dialogs)->boxes.empty());
}

void TestSweepTab::colours_follow_the_success_rate_data() {
    QTest::addColumn<qint64>("sent");
    QTest::addColumn<qint64>("received_ok");
    QTest::addColumn<int>("hue"); // -1: no colour

    // Only a point that got every packet through is green: one lost packet in
    // a thousand is already yellow, so a safe point stands out at a glance.
    QTest::newRow("every packet") << qint64(30) << qint64(30) << 120;
    QTest::newRow("one lost in a thousand") << qint64(1000) << qint64(999) << 55;
    QTest::newRow("half") << qint64(30) << qint64(15) << 28;
    QTest::newRow("none") << qint64(30) << qint64(0) << 0;
    QTest::newRow("nothing sent") << qint64(0) << qint64(0) << -1;
}

void TestSweepTab::colours_follow_the_success_rate() {
    QFETCH(qint64, sent);
    QFETCH(qint64, received_ok);
    QFETCH(int, hue);
    PacketTestSnapshot snapshot;
    snapshot.counts.sent = sent;
    snapshot.counts.received_ok = received_ok;
    const std::optional<QColor> colour = SweepResultsModel::colour_of(snapshot);
    QCOMPARE(colour.has_value(), hue >= 0);
    if (colour)
        QCOMPARE(colour->hue(), hue);
}

void TestSweepTab::use_in_file_transfer_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<QString>("tooltip_part");

    const QString framing = QStringLiteral("plus 8 bytes of framing");
    QTest::newRow("a chunk that fills the packet exactly") << 12 << "4" << framing;
    QTest::newRow("the largest chunk that fits") << 16 << "8" << framing;
    QTest::newRow("between two chunks") << 100 << "64" << framing;
    QTest::newRow("beyond the largest chunk") << 255 << "192" << framing;
    QTest::newRow("too small for any chunk: the smallest, with a warning")
        << 8 << "4" << QStringLiteral("even the smallest chunk, 4 bytes, makes 12-byte packets");
}

void TestSweepTab::use_in_file_transfer() {
    QFETCH(int, size);
    QFETCH(QString, chunk);
    QFETCH(QString, tooltip_part);
    run_lossless_sweep(QString::number(size));
    QCOMPARE(tab()->smallest_interval_label(size)->text(), SMALLEST + QStringLiteral("0 ms"));

    QPushButton* use = tab()->use_button(size);
    QCOMPARE(use->text(), QStringLiteral("Use in File Transfer"));
    QVERIFY2(use->toolTip().contains(tooltip_part), qPrintable(use->toolTip()));
    FileTransferTab* file_tab = window()->file_transfer_tab();
    file_tab->interval_field()->setText(QStringLiteral("500"));
    show_the_tab();
    tab()->scroll_area()->ensureWidgetVisible(use);
    QTest::mouseClick(use, Qt::LeftButton);
    QCOMPARE(file_tab->chunk_field()->currentText(), chunk);
    QCOMPARE(file_tab->interval_field()->text(), QStringLiteral("0"));
    QVERIFY(tab()->applied_label()->text().contains(QStringLiteral("%1-byte chunks").arg(chunk)));
}

// A short sweep's 30 packets fit the module's buffer at intervals a long file
// overflows: "Use in File Transfer" must set what the chosen file's own packet
// count sustains, and a 20 KB transfer at it must arrive whole.
void TestSweepTab::the_recommended_transfer_completes() {
    open_link(link_from_command_line({"--air-rate", FAST_AIR_RATE, "--seed", "5"}));
    window()->set_air_settings(fast_air());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray content(20000, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = char((i * 131 + i / 256) & 0xff);
    FileTransferTab* file_tab = window()->file_transfer_tab();
    (*_dialogs)->open_file_answer = write_file(dir.filePath(QStringLiteral("a.bin")), content);
    file_tab->_choose_file();
    file_tab->save_dir_field()->setText(dir.filePath(QStringLiteral("saved")));

    start(QStringLiteral("8,32"), SHORT_COUNT, QStringLiteral("auto"));
    QVERIFY(tab()->is_running());
    QVERIFY(wait_until_idle());
    QPushButton* use = tab()->use_button(32);
    QVERIFY(use->isEnabled());
    tab()->use_in_file_transfer(32);
    QVERIFY2(tab()->applied_label()->text().contains(QStringLiteral("16-byte chunks")),
             qPrintable(tab()->applied_label()->text()));

    file_tab->start_send();
    QVERIFY(file_tab->is_sending());
    QTRY_COMPARE_WITH_TIMEOUT(file_tab->send_status()->text(),
                              QStringLiteral("Send complete: received and verified"),
                              SWEEP_WAIT_MS);
}

void TestSweepTab::stop_ends_the_sweep_within_a_fifth_of_a_second() {
    open_link(fast_lora_config(0.0, 12));
    start(QStringLiteral("8,16"), 100, QStringLiteral("60000"));
    QTRY_COMPARE_WITH_TIMEOUT(sent_in_current_point(), 1, DATA_WAIT_MS);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(tab()->start_button(), Qt::LeftButton);
    QVERIFY(!tab()->is_running());
    QVERIFY(tab()->sweep()->wait_finished(std::chrono::milliseconds(0)));
    QVERIFY2(clock.elapsed() < 200, qPrintable(QString::number(clock.elapsed())));

    QCOMPARE(tab()->start_button()->text(), QStringLiteral("Start Sweep"));
    QVERIFY(tab()->sizes_field()->isEnabled());
    QCOMPARE(tab()->status_label()->text(),
             QStringLiteral("Stopped after 0 of 2 points; the point under way was not counted."));
    QCOMPARE(model()->rowCount(), 0);
    QCOMPARE(tab()->smallest_interval_label(16)->text(), SMALLEST + QStringLiteral("not tried"));
    QVERIFY(!tab()->use_button(8)->isEnabled());
    QVERIFY(!tab()->save_report_button()->isEnabled()); // nothing to report
}

void TestSweepTab::closing_the_window_stops_a_sweep_at_once() {
    open_link(fast_lora_config(0.0, 13));
    start(QStringLiteral("8"), 5, QStringLiteral("86400000"));
    QTRY_COMPARE_WITH_TIMEOUT(sent_in_current_point(), 1, DATA_WAIT_MS);

    window()->close();

    QVERIFY(!tab()->is_running());
    QVERIFY(tab()->sweep()->wait_finished(std::chrono::milliseconds(0)));
    QVERIFY(tab()->status_label()->text().startsWith(QStringLiteral("Stopped after 0 of 1")));
}

void TestSweepTab::closing_the_tx_device_ends_the_sweep_naming_it() {
    open_link(fast_lora_config(0.0, 14));
    start(QStringLiteral("8,16"), 100, QStringLiteral("60000"));
    QTRY_COMPARE_WITH_TIMEOUT(sent_in_current_point(), 1, DATA_WAIT_MS);
    const QString port = window()->panel_a()->serial_pair()->port();
    window()->panel_a()->close();
    QTRY_VERIFY_WITH_TIMEOUT(!tab()->is_running(), DATA_WAIT_MS);
    // The point the device was lost in is counted up to then; the next is never run.
    QCOMPARE(tab()->status_label()->text(),
             QStringLiteral("Sweep ended after 1 of 2 points: TX device %1 was closed").arg(port));
    QCOMPARE(model()->rowCount(), 1);
    QCOMPARE(model()->cell(0, SweepResultsModel::SENT_COLUMN), QStringLiteral("1"));
}

void TestSweepTab::refuses_to_start_data() {
    QTest::addColumn<QString>("situation"); // "A closed", "B closed", "packet test" or none
    QTest::addColumn<QString>("sizes");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("intervals");
    QTest::addColumn<QString>("warning");

    const QString size_range =
        QStringLiteral("Each packet size must be a number from 4 to 255 bytes");
    const QString sizes_format =
        QStringLiteral("Packet sizes must be numbers separated by commas, e.g. 4,8,16,32");
    const QString count_range =
        QStringLiteral("Packets per point must be a number from 1 to 1000000000");
    const QString interval_range =
        QStringLiteral("Each interval must be a number from 0 to 86400000 ms");
    const QString intervals_format = QStringLiteral(
        "Intervals must be \"auto\" or numbers of ms separated by commas, e.g. 20,50,100");

    QTest::newRow("no TX device") << "A closed"
                                  << "4,8"
                                  << "100"
                                  << "auto" << NO_TX;
    QTest::newRow("no RX device") << "B closed"
                                  << "4,8"
                                  << "100"
                                  << "auto" << NO_RX;
    QTest::newRow("devices checked before the settings") << "A closed"
                                                         << "x"
                                                         << "y"
                                                         << "z" << NO_TX;
    QTest::newRow("a packet test on the same link")
        << "packet test"
        << "4,8"
        << "100"
        << "auto" << QStringLiteral("A Packet Test is running: stop it before starting a sweep");
    QTest::newRow("size too small") << ""
                                    << "2,8"
                                    << "100"
                                    << "auto" << size_range + " (not \"2\")";
    QTest::newRow("size too large") << ""
                                    << "4, 256"
                                    << "100"
                                    << "auto" << size_range + " (not \"256\")";
    QTest::newRow("size in words") << ""
                                   << "4,eight"
                                   << "100"
                                   << "auto" << size_range + " (not \"eight\")";
    QTest::newRow("no sizes") << ""
                              << " "
                              << "100"
                              << "auto" << sizes_format;
    QTest::newRow("a trailing comma") << ""
                                      << "4,8,"
                                      << "100"
                                      << "auto" << sizes_format;
    QTest::newRow("count in words") << ""
                                    << "4"
                                    << "many"
                                    << "auto" << count_range;
    QTest::newRow("no packets per point") << ""
                                          << "4"
                                          << "0"
                                          << "auto" << count_range;
    QTest::newRow("negative count") << ""
                                    << "4"
                                    << "-1"
                                    << "auto" << count_range;
    QTest::newRow("count too large") << ""
                                     << "4"
                                     << "1000000001"
                                     << "auto" << count_range;
    QTest::newRow("interval in words") << ""
                                       << "4"
                                       << "100"
                                       << "fast" << interval_range + " (not \"fast\")";
    QTest::newRow("negative interval") << ""
                                       << "4"
                                       << "100"
                                       << "20,-5" << interval_range + " (not \"-5\")";
    QTest::newRow("interval with a fraction") << ""
                                              << "4"
                                              << "100"
                                              << "2.5" << interval_range + " (not \"2.5\")";
    QTest::newRow("no intervals") << ""
                                  << "4"
                                  << "100"
                                  << "" << intervals_format;
}

void TestSweepTab::refuses_to_start() {
    QFETCH(QString, situation);
    QFETCH(QString, sizes);
    QFETCH(QString, count);
    QFETCH(QString, intervals);
    QFETCH(QString, warning);
    open_link(ideal_config());
    if (situation == QLatin1StringView("A closed"))
        window()->panel_a()->close();
    if (situation == QLatin1StringView("B closed"))
        window()->panel_b()->close();
    if (situation == QLatin1StringView("packet test")) {
        PacketTestTab* packet_tab = window()->packet_test_tab();
        packet_tab->count_field()->setText(QStringLiteral("5"));
        packet_tab->interval_field()->setText(QStringLiteral("60000"));
        packet_tab->start_test();
        QVERIFY(packet_tab->is_running());
    }
    window()->debug_logger().log(QStringLiteral("TX"), 7, 4, true, QStringLiteral("kept"));
    const std::size_t logged = window()->debug_logger().events().size();
    tab()->sizes_field()->setText(sizes);
    tab()->count_field()->setText(count);
    tab()->intervals_field()->setText(intervals);

    QTest::mouseClick(tab()->start_button(), Qt::LeftButton);

    QCOMPARE((*_dialogs)->boxes.size(), std::size_t{1});
    QCOMPARE((*_dialogs)->boxes[0].kind, QStringLiteral("warning"));
    QCOMPARE((*_dialogs)->boxes[0].title, QStringLiteral("Notice"));
    QCOMPARE((*_dialogs)->boxes[0].text, warning);
    QVERIFY(!tab()->is_running());
    QVERIFY(!tab()->snapshot());
    QCOMPARE(tab()->start_button()->text(), QStringLiteral("Start Sweep"));
    QCOMPARE(tab()->status_label()->text(), QStringLiteral("Sweep not started yet"));
    QCOMPARE(window()->debug_logger().events().size(), logged); // nothing started, nothing cleared
}

void TestSweepTab::the_plan_line_follows_the_settings_data() {
    QTest::addColumn<QString>("sizes");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("intervals");
    QTest::addColumn<QString>("plan");
    QTest::addColumn<QString>("intervals_per_size");

    // Without air settings a point takes its 0.2 s of listening for quiet and
    // its packets at their interval (at least a packet's time through the UART).
    QTest::newRow("two sizes, two intervals") << "4,8"
                                              << "10"
                                              << "100, 0"
                                              << "4 points, about 3 s"
                                              << "4 B: 0, 100 ms\n8 B: 0, 100 ms";
    QTest::newRow("repeats count once") << "4,4,8"
                                        << "10"
                                        << "100,100"
                                        << "2 points, about 2 s"
                                        << "4 B: 100 ms\n8 B: 100 ms";
    QTest::newRow("minutes") << "16"
                             << "100"
                             << "1000"
                             << "1 point, about 2 min"
                             << "16 B: 1000 ms";
    QTest::newRow("hours and minutes") << "4"
                                       << "1000"
                                       << "5000"
                                       << "1 point, about 1 h 23 min"
                                       << "4 B: 5000 ms";
    QTest::newRow("a bad setting is named instead")
        << "4,300"
        << "10"
        << "100"
        << "Each packet size must be a number from 4 to 255 bytes (not \"300\")"
        << "";
}

void TestSweepTab::the_plan_line_follows_the_settings() {
    QFETCH(QString, sizes);
    QFETCH(QString, count);
    QFETCH(QString, intervals);
    QFETCH(QString, plan);
    QFETCH(QString, intervals_per_size);
    MainWindow window;
    SweepTab* tab = window.sweep_tab();
    tab->sizes_field()->setText(sizes);
    tab->count_field()->setText(count);
    tab->intervals_field()->setText(intervals);
    QCOMPARE(tab->plan_label()->text(), plan);
    QCOMPARE(tab->plan_label()->toolTip(), intervals_per_size);
}

// With known air settings "auto" tries the core's intervals around the
// smallest one the air allows for the run, so the line changes with them.
void TestSweepTab::the_plan_line_follows_the_air_settings() {
    MainWindow window;
    SweepTab* tab = window.sweep_tab();
    const QRegularExpression unknown(QStringLiteral("^24 points, about \\d+ (s|min)$"));
    QVERIFY(unknown.match(tab->plan_label()->text()).hasMatch());

    const AirSettings slow_air = *AirSettings::from_preset(QStringLiteral("2.4"));
    window.set_air_settings(slow_air);
    const SweepPlan plan = default_sweep_plan({4, 8, 16, 32}, 100, slow_air, ModuleModel{}, 115200);
    const QString slow = tab->plan_label()->text();
    QVERIFY2(
        QRegularExpression(QStringLiteral("^%1 points, about \\d+ min$").arg(plan.points.size()))
            .match(slow)
            .hasMatch(),
        qPrintable(slow));
    QVERIFY(tab->plan_label()->toolTip().startsWith(
        QStringLiteral("4 B: %1, ").arg(plan.points.front().interval_ms)));
    window.set_air_settings(fast_air());
    const QString fast = tab->plan_label()->text();
    QVERIFY(fast != slow);
    // Fewer packets per point, a shorter sweep.
    tab->count_field()->setText(QStringLiteral("10"));
    QVERIFY(tab->plan_label()->text() != fast);

    window.set_air_settings(AirSettings::unknown());
    tab->count_field()->setText(QStringLiteral("100"));
    QVERIFY(unknown.match(tab->plan_label()->text()).hasMatch());
}

void TestSweepTab::save_report_data() {
    QTest::addColumn<QString>("answer"); // "" cancels; "{dir}" stands for a writable folder
    QTest::addColumn<QString>("box");    // the box that follows, if any

    QTest::newRow("cancelled") << ""
                               << "";
    QTest::newRow("saved") << "{dir}/sweep.html"
                           << "information";
    QTest::newRow("a folder that isn't there") << "{dir}/missing/sweep.html"
                                               << "error";
}

void TestSweepTab::save_report() {
    QFETCH(QString, answer);
    QFETCH(QString, box);
    run_lossless_sweep(QStringLiteral("8,16"));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = QString(answer).replace(QStringLiteral("{dir}"), dir.path());
    (*_dialogs)->save_file_answer = path;
    QVERIFY(tab()->save_report_button()->isEnabled());

    QTest::mouseClick(tab()->save_report_button(), Qt::LeftButton);

    QCOMPARE((*_dialogs)->file_dialog_titles, QStringList{QStringLiteral("Save Sweep Report")});
    QCOMPARE((*_dialogs)->last_save_suffix, QStringLiteral("html"));
    if (box.isEmpty()) {
        QVERIFY((*_dialogs)->boxes.empty());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{});
        return;
    }
    QCOMPARE((*_dialogs)->boxes.size(), std::size_t{1});
    const FakeDialogs::Box& shown = (*_dialogs)->boxes[0];
    QCOMPARE(shown.kind, box);
    if (box == QLatin1StringView("error")) {
        QCOMPARE(shown.title, QStringLiteral("Save Failed"));
        QVERIFY2(shown.text.contains(path), qPrintable(shown.text));
        return;
    }
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(saved.readAll());
    QVERIFY(html.contains(QStringLiteral("<html"), Qt::CaseInsensitive));
}

// At 820 x 600 the tab is shorter than its contents: each control keeps its
// own size and can be scrolled into view, none is squeezed or overlapped, and
// nothing needs scrolling sideways.
void TestSweepTab::usable_at_the_smallest_window() {
    run_lossless_sweep(QStringLiteral("4,8,16,32"));
    window()->resize(window()->minimumSize());
    show_the_tab();
    QCOMPARE(window()->size(), QSize(820, 600));

    QList<QWidget*> controls = {tab()->sizes_field(),     tab()->count_field(),
                                tab()->intervals_field(), tab()->start_button(),
                                tab()->plan_label(),      tab()->status_label(),
                                tab()->table(),           tab()->save_report_button()};
    for (int size : {4, 8, 16, 32})
        controls << tab()->smallest_interval_label(size) << tab()->use_button(size);
    QWidget* content = tab()->scroll_area()->widget();
    QTRY_COMPARE(tab()->scroll_area()->horizontalScrollBar()->maximum(), 0);
    for (QWidget* control : controls) {
        QTRY_VERIFY2(control->height() >= control->minimumSizeHint().height(),
                     control->metaObject()->className());
        QVERIFY(control->width() >= control->minimumSizeHint().width());
        tab()->scroll_area()->ensureWidgetVisible(control, 0, 0);
        QTRY_VERIFY(!control->visibleRegion().isEmpty());
        const QRect area(control->mapTo(content, QPoint(0, 0)), control->size());
        for (QWidget* other : controls) {
            if (other != control) {
                const QRect other_area(other->mapTo(content, QPoint(0, 0)), other->size());
                QVERIFY(!area.intersects(other_area));
            }
        }
    }
    // The table shows several rows without scrolling its own view.
    QVERIFY(tab()->table()->viewport()->height() >= 4 * tab()->table()->rowHeight(0));
}

QTEST_MAIN(TestSweepTab)
#include "test_sweep_tab.moc"
