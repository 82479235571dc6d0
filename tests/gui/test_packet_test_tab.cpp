// The Packet Test tab driven through the real window, over two pseudo-terminals
// joined like a pair of radio modules: Device A sends, Device B receives.

#include "debug_log_model.h"
#include "debug_log_tab.h"
#include "fake_dialogs.h"
#include "main_window.h"
#include "packet_test_tab.h"
#include "port_panel.h"
#include "test_packet.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

constexpr int RUN_WAIT_MS = 60000;
constexpr int DATA_WAIT_MS = 10000;

const QString BELOW_100_ADVICE = QStringLiteral(
    "Success rate is below 100%. Check the \"Debug Log\" tab for a packet-by-packet comparison.");
const QString ALL_RECEIVED = QStringLiteral("All packets received correctly.");

QString summary(qint64 sent, qint64 ok, qint64 errors, qint64 lost, const char* rate) {
    return QStringLiteral("Sent %1  |  Received OK %2  |  CRC/Content Errors %3  |  Est. Lost %4  "
                          "|  Success Rate %5%")
        .arg(sent)
        .arg(ok)
        .arg(errors)
        .arg(lost)
        .arg(QLatin1StringView(rate));
}

// Passes the A-to-B stream on, except the bytes of packets for which `drop` says so.
PtyBridge::Filter drop_packets(int size, std::function<bool(quint64 index)> drop) {
    return [size, drop](PtyBridge::Direction direction, const QByteArray& chunk, quint64 offset) {
        if (direction != PtyBridge::Direction::AtoB)
            return chunk;
        QByteArray kept;
        for (qsizetype i = 0; i < chunk.size(); ++i) {
            if (!drop((offset + quint64(i)) / quint64(size)))
                kept += chunk[i];
        }
        return kept;
    };
}

std::vector<LogEvent> events_of(const DebugLogger& logger, const QString& direction) {
    std::vector<LogEvent> matching;
    for (const LogEvent& event : logger.events()) {
        if (event.direction == direction)
            matching.push_back(event);
    }
    return matching;
}

} // namespace

class TestPacketTestTab : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void starts_idle_with_its_defaults();
    void all_packets_received();
    void losses_and_damage_data();
    void losses_and_damage();
    void stop_ends_the_run_within_a_fifth_of_a_second();
    void closing_the_tx_device_ends_the_run_naming_it();
    void refuses_to_start_data();
    void refuses_to_start();
    void count_and_interval_values_data();
    void count_and_interval_values();
    void closing_the_window_stops_a_run_at_once();
    void bytes_outside_a_run_are_ignored();
    void picking_a_size_resets_the_figures();
    void the_debug_log_summarises_the_same_run();
    void the_summary_wraps_at_the_smallest_window();

private:
    MainWindow* window() const { return &_linked->window; }
    PtyBridge* link() const { return &_linked->link; }
    PacketTestTab* tab() const { return window()->packet_test_tab(); }
    DebugLogger& logger() const { return window()->debug_logger(); }
    void start(qint64 count, qint64 interval_ms, int size = 4);
    bool wait_until_idle();
    qint64 sent() const { return tab()->snapshot() ? tab()->snapshot()->counts.sent : 0; }

    std::unique_ptr<ScopedFakeDialogs> _dialogs;
    std::unique_ptr<LinkedWindow> _linked;
};

void TestPacketTestTab::init() {
    _dialogs = std::make_unique<ScopedFakeDialogs>();
    _linked = std::make_unique<LinkedWindow>();
    QVERIFY(_linked->both_open());
    QCOMPARE(window()->get_tx_panel(), window()->panel_a());
    QCOMPARE(window()->get_rx_panel(), window()->panel_b());
}

void TestPacketTestTab::cleanup() {
    // As the program does: a close request first, then the window goes away.
    if (_linked)
        _linked->window.close();
    _linked.reset();
    _dialogs.reset();
}

void TestPacketTestTab::start(qint64 count, qint64 interval_ms, int size) {
    tab()->size_field()->setCurrentText(QString::number(size));
    tab()->count_field()->setText(QString::number(count));
    tab()->interval_field()->setText(QString::number(interval_ms));
    QTest::mouseClick(tab()->start_button(), Qt::LeftButton);
}

bool TestPacketTestTab::wait_until_idle() {
    return QTest::qWaitFor([this] { return !tab()->is_running(); }, RUN_WAIT_MS);
}

void TestPacketTestTab::starts_idle_with_its_defaults() {
    QComboBox* size = tab()->size_field();
    QCOMPARE(size->count(), 4);
    QCOMPARE(
        QStringList({size->itemText(0), size->itemText(1), size->itemText(2), size->itemText(3)}),
        QStringList({"4", "8", "16", "32"}));
    QVERIFY(!size->isEditable());
    QCOMPARE(size->currentText(), QStringLiteral("4"));
    QCOMPARE(tab()->count_field()->text(), QStringLiteral("50"));
    QCOMPARE(tab()->interval_field()->text(), QStringLiteral("100"));
    QCOMPARE(tab()->start_button()->text(), QStringLiteral("Start Test"));
    QVERIFY(tab()->start_button()->isEnabled());
    QCOMPARE(tab()->summary_label()->text(), QStringLiteral("Test not started yet"));
    QVERIFY(tab()->detail_label()->text().isEmpty());
    QVERIFY(tab()->summary_label()->font().bold());
    QCOMPARE(tab()->summary_label()->font().pointSize(), 12);
    auto* group = qobject_cast<QGroupBox*>(tab()->summary_label()->parentWidget());
    QVERIFY(group);
    QCOMPARE(group->title(), QStringLiteral("Live Statistics"));

    const QString hint = QStringLiteral(
        "Start with 4 bytes to test the basic link, then step up to 8/16/32 bytes if the success "
        "rate is poor -- this helps identify whether the issue is packet size "
        "(airtime/fragmentation) or the overall link.\nNote: Packet Test and File Transfer share "
        "the same physical link -- please don't run them at the same time, or the two data "
        "streams will interfere with each other.");
    bool hint_found = false;
    for (const QLabel* label : tab()->findChildren<QLabel*>())
        hint_found = hint_found || (label->text() == hint && label->wordWrap());
    QVERIFY(hint_found);
    QVERIFY(!tab()->is_running());
    QVERIFY(!tab()->snapshot());
}

void TestPacketTestTab::all_packets_received() {
    logger().log(QStringLiteral("TX"), 99, 4, true, QStringLiteral("from before the run"));
    start(50, 5, 8);
    QVERIFY(tab()->is_running());
    QCOMPARE(tab()->start_button()->text(), QStringLiteral("Stop Test"));
    QVERIFY(tab()->start_button()->isEnabled());
    QVERIFY(!tab()->count_field()->isEnabled());
    QVERIFY(wait_until_idle());

    QCOMPARE(tab()->start_button()->text(), QStringLiteral("Start Test"));
    QCOMPARE(tab()->summary_label()->text(), summary(50, 50, 0, 0, "100.0"));
    QCOMPARE(tab()->detail_label()->text(), ALL_RECEIVED);
    QCOMPARE(tab()->phase_label()->text(), QStringLiteral("Finished: every packet accounted for."));
    QVERIFY2(tab()->metrics_label()->text().startsWith("Latency min / median / p95 / max: "),
             qPrintable(tab()->metrics_label()->text()));

    // The log starts empty with the run and holds both sides of every packet.
    const std::vector<LogEvent> sent = events_of(logger(), QStringLiteral("TX"));
    const std::vector<LogEvent> received = events_of(logger(), QStringLiteral("RX"));
    QCOMPARE(sent.size(), std::size_t{50});
    QCOMPARE(received.size(), std::size_t{50});
    for (int seq = 0; seq < 50; ++seq) {
        const LogEvent& tx = sent[std::size_t(seq)];
        const LogEvent& rx = received[std::size_t(seq)];
        QCOMPARE(tx.seq, std::optional<std::int64_t>(seq));
        QCOMPARE(tx.raw, build_test_packet(seq, 8));
        QCOMPARE(rx.seq, std::optional<std::int64_t>(seq));
        QVERIFY(rx.ok && rx.note.isEmpty() && rx.latency_ms);
        QCOMPARE(rx.raw, tx.raw);
    }

    DebugLogTab* log_tab = window()->debug_log_tab();
    log_tab->refresh();
    const std::vector<LogEvent> all = logger().events();
    QCOMPARE(log_tab->model()->rowCount(), int(all.size()));
    for (int row = 0; row < log_tab->model()->rowCount(); ++row)
        QCOMPARE(log_tab->model()->row_cells(row), all[std::size_t(row)].as_row());
}

void TestPacketTestTab::losses_and_damage_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<std::function<PtyBridge::Filter()>>("filter");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("advice");

    QTest::newRow("nothing received")
        << 50 << std::function([] { return drop_packets(8, [](quint64) { return true; }); })
        << summary(50, 0, 0, 50, "0.0") << BELOW_100_ADVICE;
    QTest::newRow("every tenth dropped, the last one too") << 50 << std::function([] {
        return drop_packets(8, [](quint64 i) { return i % 10 == 9; });
    }) << summary(50, 45, 0, 5, "90.0") << BELOW_100_ADVICE;
    QTest::newRow("one altered byte is one content error") << 50 << std::function([] {
        return PtyBridge::Filter(
            [](PtyBridge::Direction direction, const QByteArray& chunk, quint64 offset) {
                constexpr quint64 ALTERED = 20 * 8 + 4; // a payload byte of packet 20
                QByteArray passed = chunk;
                if (direction == PtyBridge::Direction::AtoB && offset <= ALTERED &&
                    ALTERED < offset + quint64(chunk.size()))
                    passed[qsizetype(ALTERED - offset)] ^= char(0x40);
                return passed;
            });
    }) << summary(50, 49, 1, 0, "98.0") << BELOW_100_ADVICE;
    // 1999 of 2000 is 99.95%: shown rounded as 100.0, yet not every packet arrived.
    QTest::newRow("a rate just under 100 still gets the advice") << 2000 << std::function([] {
        return drop_packets(8, [](quint64 i) { return i == 1000; });
    }) << summary(2000, 1999, 0, 1, "100.0") << BELOW_100_ADVICE;
}

void TestPacketTestTab::losses_and_damage() {
    QFETCH(int, count);
    QFETCH(std::function<PtyBridge::Filter()>, filter);
    QFETCH(QString, summary);
    QFETCH(QString, advice);
    link()->set_filter(filter());
    start(count, count > 100 ? 0 : 2, 8);
    QVERIFY(wait_until_idle());
    QCOMPARE(tab()->summary_label()->text(), summary);
    QCOMPARE(tab()->detail_label()->text(), advice);
    QCOMPARE(window()->debug_log_tab()->summary_label()->text(), summary);
}

void TestPacketTestTab::stop_ends_the_run_within_a_fifth_of_a_second() {
    start(100, 60'000, 4);
    QTRY_COMPARE_WITH_TIMEOUT(sent(), 1, DATA_WAIT_MS);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(tab()->start_button(), Qt::LeftButton);
    QVERIFY(!tab()->is_running());
    QVERIFY2(clock.elapsed() < 200, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(tab()->start_button()->text(), QStringLiteral("Start Test"));
    QCOMPARE(tab()->phase_label()->text(),
             QStringLiteral("Stopped: counted up to the moment Stop was pressed."));
    QCOMPARE(sent(), 1);
}

void TestPacketTestTab::closing_the_tx_device_ends_the_run_naming_it() {
    start(200, 60'000, 4);
    QTRY_COMPARE_WITH_TIMEOUT(sent(), 1, DATA_WAIT_MS);
    const QString port = window()->panel_a()->serial_pair()->port();
    window()->panel_a()->close();
    QTRY_VERIFY_WITH_TIMEOUT(!tab()->is_running(), 1000);
    QCOMPARE(tab()->phase_label()->text(),
             QStringLiteral("Run ended: TX device %1 was closed").arg(port));
    QCOMPARE(tab()->start_button()->text(), QStringLiteral("Start Test"));
    QCOMPARE(sent(), 1);
}

void TestPacketTestTab::refuses_to_start_data() {
    QTest::addColumn<QString>("closed_panel"); // "A", "B" or none
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QString>("warning");

    const QString no_tx = QStringLiteral("Please open a device with role set to TX first");
    const QString no_rx = QStringLiteral(
        "Please open a device with role set to RX first (the other device on this PC)");
    const QString not_numbers = QStringLiteral("Count/Interval must be numbers");
    const QString count_range = QStringLiteral("Count must be a number from 0 to 1000000000");
    const QString interval_range =
        QStringLiteral("Interval must be a number from 0 to 86400000 ms");
    QTest::newRow("no TX device") << "A"
                                  << "50"
                                  << "100" << no_tx;
    QTest::newRow("no RX device") << "B"
                                  << "50"
                                  << "100" << no_rx;
    QTest::newRow("no device checked before bad numbers") << "A"
                                                          << "x"
                                                          << "y" << no_tx;
    QTest::newRow("count is text") << ""
                                   << "fifty"
                                   << "100" << not_numbers;
    QTest::newRow("count is empty") << ""
                                    << ""
                                    << "100" << not_numbers;
    QTest::newRow("interval has a fraction") << ""
                                             << "50"
                                             << "1.5" << not_numbers;
    QTest::newRow("count has an inner blank") << ""
                                              << "5 0"
                                              << "100" << not_numbers;
    QTest::newRow("count too large") << ""
                                     << "99999999999"
                                     << "100" << count_range;
    QTest::newRow("count beyond 64 bits") << ""
                                          << "9223372036854775808"
                                          << "100" << count_range;
    QTest::newRow("negative count") << ""
                                    << "-3"
                                    << "100" << count_range;
    QTest::newRow("interval too large") << ""
                                        << "5"
                                        << "99999999999" << interval_range;
    QTest::newRow("negative interval") << ""
                                       << "5"
                                       << "-250" << interval_range;
}

void TestPacketTestTab::refuses_to_start() {
    QFETCH(QString, closed_panel);
    QFETCH(QString, count);
    QFETCH(QString, interval);
    QFETCH(QString, warning);
    if (closed_panel == QLatin1StringView("A"))
        window()->panel_a()->close();
    if (closed_panel == QLatin1StringView("B"))
        window()->panel_b()->close();
    logger().log(QStringLiteral("TX"), 7, 4, true, QStringLiteral("kept"));
    tab()->count_field()->setText(count);
    tab()->interval_field()->setText(interval);

    QTest::mouseClick(tab()->start_button(), Qt::LeftButton);

    QCOMPARE((*_dialogs)->boxes.size(), std::size_t{1});
    QCOMPARE((*_dialogs)->boxes[0].kind, QStringLiteral("warning"));
    QCOMPARE((*_dialogs)->boxes[0].title, QStringLiteral("Notice"));
    QCOMPARE((*_dialogs)->boxes[0].text, warning);
    QVERIFY(!tab()->is_running());
    QCOMPARE(tab()->start_button()->text(), QStringLiteral("Start Test"));
    QCOMPARE(tab()->summary_label()->text(), QStringLiteral("Test not started yet"));
    QCOMPARE(logger().events().size(), std::size_t{1}); // nothing started, nothing cleared
}

void TestPacketTestTab::count_and_interval_values_data() {
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<qint64>("sent");

    QTest::newRow("count 0 sends nothing") << "0"
                                           << "100" << qint64(0);
    QTest::newRow("blanks and a plus sign") << "  +3 "
                                            << " 10  " << qint64(3);
    QTest::newRow("no pause") << "3"
                              << "0" << qint64(3);
}

void TestPacketTestTab::count_and_interval_values() {
    QFETCH(QString, count);
    QFETCH(QString, interval);
    QFETCH(qint64, sent);
    tab()->count_field()->setText(count);
    tab()->interval_field()->setText(interval);

    QTest::mouseClick(tab()->start_button(), Qt::LeftButton);
    QVERIFY(tab()->is_running());
    QVERIFY(wait_until_idle());

    QVERIFY((*_dialogs)->boxes.empty());
    QCOMPARE(this->sent(), sent);
    QCOMPARE(events_of(logger(), QStringLiteral("TX")).size(), std::size_t(sent));
    QCOMPARE(tab()->summary_label()->text(), summary(sent, sent, 0, 0, sent > 0 ? "100.0" : "0.0"));
    QCOMPARE(tab()->detail_label()->text(), sent > 0 ? ALL_RECEIVED : QString());
}

void TestPacketTestTab::closing_the_window_stops_a_run_at_once() {
    start(5, 86'400'000, 4);
    QTRY_COMPARE_WITH_TIMEOUT(sent(), 1, DATA_WAIT_MS);

    window()->close();

    QVERIFY(!tab()->is_running());
    QCOMPARE(tab()->start_button()->text(), QStringLiteral("Start Test"));
    QCOMPARE(tab()->snapshot()->end, std::optional(PacketTestEnd::stopped));
    QCOMPARE(sent(), 1);
}

void TestPacketTestTab::bytes_outside_a_run_are_ignored() {
    const auto receiver = window()->panel_b()->serial_pair();
    const QByteArray packets = build_test_packet(0, 4) + build_test_packet(1, 4);
    window()->panel_a()->serial_pair()->send(packets);
    QTRY_COMPARE_WITH_TIMEOUT(receiver->bytes_received(), std::uint64_t(packets.size()),
                              DATA_WAIT_MS);
    QTest::qWait(50);
    QCOMPARE(tab()->summary_label()->text(), QStringLiteral("Test not started yet"));
    QVERIFY(events_of(logger(), QStringLiteral("RX")).empty());
}

void TestPacketTestTab::picking_a_size_resets_the_figures() {
    start(5, 5, 4);
    QVERIFY(wait_until_idle());
    QCOMPARE(tab()->summary_label()->text(), summary(5, 5, 0, 0, "100.0"));

    // Picking the size already shown resets as well.
    QComboBox* size = tab()->size_field();
    emit size->activated(size->currentIndex());
    QCOMPARE(tab()->summary_label()->text(), summary(0, 0, 0, 0, "0.0"));
    QVERIFY(tab()->detail_label()->text().isEmpty());
    QVERIFY(tab()->metrics_label()->text().isEmpty());
    QVERIFY(!tab()->snapshot());
}

// One set of numbers for one run, whatever else the log has seen.
void TestPacketTestTab::the_debug_log_summarises_the_same_run() {
    link()->set_filter(drop_packets(4, [](quint64 i) { return i >= 20; }));
    start(25, 2, 4);
    QVERIFY(wait_until_idle());
    const QString expected = summary(25, 20, 0, 5, "80.0");
    QCOMPARE(tab()->summary_label()->text(), expected);
    // Bytes of another tool in the same log change nothing in the summary.
    logger().log(QStringLiteral("RX"), 1, 40, true, QStringLiteral("FILE-DATA"));
    window()->debug_log_tab()->refresh();
    QCOMPARE(window()->debug_log_tab()->summary_label()->text(), expected);
}

void TestPacketTestTab::the_summary_wraps_at_the_smallest_window() {
    window()->resize(window()->minimumSize());
    window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(window()));
    start(3, 0, 4);
    QVERIFY(wait_until_idle());
    QLabel* line = tab()->summary_label();
    QVERIFY(line->wordWrap());
    // All of the text fits the label's room: its height grows instead of the text being cut.
    QVERIFY(line->height() >= line->heightForWidth(line->width()));
    QVERIFY(line->width() <= tab()->width());
}

QTEST_MAIN(TestPacketTestTab)
#include "test_packet_test_tab.moc"
