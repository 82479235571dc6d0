// The Packet Test tab driven through the real window, over two pseudo-terminals
// joined like a pair of radio modules: Device A sends, Device B receives.

#include "debug_log_model.h"
#include "debug_log_tab.h"
#include "fake_dialogs.h"
#include "main_window.h"
#include "packet.h"
#include "packet_test_tab.h"
#include "port_panel.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <limits>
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
    void nothing_received();
    void every_tenth_packet_dropped();
    void one_altered_byte_is_one_content_error();
    void rate_just_under_100_still_gets_the_advice();
    void closing_the_tx_device_mid_run_ends_it_with_one_failed_send();
    void reopening_the_tx_device_within_an_interval_carries_on();
    void refuses_to_start_data();
    void refuses_to_start();
    void count_and_interval_values_data();
    void count_and_interval_values();
    void oversized_and_negative_intervals_are_clamped();
    void closing_the_window_stops_a_run_at_once();
    void bytes_outside_a_run_are_ignored();
    void sequence_gaps_data();
    void sequence_gaps();
    void picking_a_size_resets_the_counters();

private:
    MainWindow* window() const { return &_linked->window; }
    PtyBridge* link() const { return &_linked->link; }
    PacketTestTab* tab() const { return window()->packet_test_tab(); }
    DebugLogger& logger() const { return window()->debug_logger(); }
    void start(qint64 count, qint64 interval_ms, int size = 4);
    bool wait_until_idle();
    bool send_raw_on_tx(const QByteArray& bytes);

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
    return QTest::qWaitFor(
        [this] { return !tab()->is_testing() && tab()->start_button()->isEnabled(); }, RUN_WAIT_MS);
}

// Puts bytes on the link as the TX device would send them, outside the tab's sender.
bool TestPacketTestTab::send_raw_on_tx(const QByteArray& bytes) {
    const auto receiver = window()->panel_b()->serial_pair();
    const std::uint64_t expected = receiver->bytes_received() + std::uint64_t(bytes.size());
    if (window()->panel_a()->serial_pair()->send(bytes) != bytes.size())
        return false;
    if (!QTest::qWaitFor([&] { return receiver->bytes_received() == expected; }, DATA_WAIT_MS))
        return false;
    // The reader queues a chunk right after counting it, and the poll that takes
    // it out of the queue hands it to the tabs in the same go.
    QTest::qWait(100);
    return QTest::qWaitFor([this] { return window()->incoming_queue().empty(); }, DATA_WAIT_MS);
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

    QCOMPARE(tab()->sent_count(), 0);
    QVERIFY(!tab()->is_listening());
    QVERIFY(!tab()->last_seq().has_value());
    QCOMPARE(tab()->parser().size(), 4);
}

void TestPacketTestTab::all_packets_received() {
    logger().log(QStringLiteral("TX"), 99, 4, true, QStringLiteral("from before the run"));
    start(50, 5, 8);
    QCOMPARE(tab()->start_button()->text(), QStringLiteral("Testing..."));
    QVERIFY(!tab()->start_button()->isEnabled());
    QVERIFY(tab()->is_listening());
    QVERIFY(wait_until_idle());

    QCOMPARE(tab()->start_button()->text(), QStringLiteral("Start Test"));
    QVERIFY(!tab()->is_listening());
    QCOMPARE(tab()->summary_label()->text(), summary(50, 50, 0, 0, "100.0"));
    QCOMPARE(tab()->detail_label()->text(), ALL_RECEIVED);

    // The log starts empty with the run and holds both sides of every packet.
    const std::vector<LogEvent> sent = events_of(logger(), QStringLiteral("TX"));
    const std::vector<LogEvent> received = events_of(logger(), QStringLiteral("RX"));
    QCOMPARE(sent.size(), std::size_t{50});
    QCOMPARE(received.size(), std::size_t{50});
    for (int seq = 0; seq < 50; ++seq) {
        const LogEvent& tx = sent[std::size_t(seq)];
        const LogEvent& rx = received[std::size_t(seq)];
        QCOMPARE(tx.seq, std::optional<std::int64_t>(seq));
        QCOMPARE(tx.size, 8);
        QVERIFY(tx.ok);
        QCOMPARE(tx.raw, build_test_packet(seq, 8));
        QCOMPARE(rx.seq, std::optional<std::int64_t>(seq));
        QVERIFY(rx.ok);
        QVERIFY(rx.note.isEmpty());
        QCOMPARE(rx.raw, tx.raw);
    }

    DebugLogTab* log_tab = window()->debug_log_tab();
    log_tab->refresh();
    const std::vector<LogEvent> all = logger().events();
    QCOMPARE(log_tab->model()->rowCount(), int(all.size()));
    for (int row = 0; row < log_tab->model()->rowCount(); ++row)
        QCOMPARE(log_tab->model()->row_cells(row), all[std::size_t(row)].as_row());
}

void TestPacketTestTab::nothing_received() {
    link()->set_filter(drop_packets(8, [](quint64) { return true; }));
    start(50, 5, 8);
    QVERIFY(wait_until_idle());
    QCOMPARE(tab()->summary_label()->text(), summary(50, 0, 0, 0, "0.0"));
    QCOMPARE(tab()->detail_label()->text(), BELOW_100_ADVICE);
}

void TestPacketTestTab::every_tenth_packet_dropped() {
    // Packets 9, 19, 29, 39 and 49 go missing; the last of them has no
    // successor, so the gap estimate sees only the first four.
    link()->set_filter(drop_packets(8, [](quint64 index) { return index % 10 == 9; }));
    start(50, 5, 8);
    QVERIFY(wait_until_idle());
    QCOMPARE(tab()->ok_count(), 45);
    QCOMPARE(tab()->lost_count(), 4);
    QCOMPARE(tab()->summary_label()->text(), summary(50, 45, 0, 4, "90.0"));
    QCOMPARE(tab()->detail_label()->text(), BELOW_100_ADVICE);
}

void TestPacketTestTab::one_altered_byte_is_one_content_error() {
    constexpr quint64 ALTERED = 20 * 8 + 4; // a payload byte of packet 20
    link()->set_filter([](PtyBridge::Direction direction, const QByteArray& chunk, quint64 offset) {
        QByteArray passed = chunk;
        if (direction == PtyBridge::Direction::AtoB && offset <= ALTERED &&
            ALTERED < offset + quint64(chunk.size()))
            passed[qsizetype(ALTERED - offset)] = char(passed[qsizetype(ALTERED - offset)] ^ 0x40);
        return passed;
    });
    start(50, 5, 8);
    QVERIFY(wait_until_idle());
    QCOMPARE(tab()->summary_label()->text(), summary(50, 49, 1, 0, "98.0"));

    const std::vector<LogEvent> received = events_of(logger(), QStringLiteral("RX"));
    QCOMPARE(received.size(), std::size_t{50});
    const LogEvent& damaged = received[20];
    QVERIFY(!damaged.ok);
    QCOMPARE(damaged.seq, std::optional<std::int64_t>(20));
    QCOMPARE(damaged.note, QStringLiteral("CRC or content mismatch"));
    QCOMPARE(damaged.raw.size(), 8);
    QVERIFY(damaged.raw != build_test_packet(20, 8));
}

void TestPacketTestTab::rate_just_under_100_still_gets_the_advice() {
    // 1999 of 2000 is 99.95%: shown rounded as 100.0, yet not every packet arrived.
    link()->set_filter(drop_packets(4, [](quint64 index) { return index == 1000; }));
    start(2000, 0, 4);
    QVERIFY(wait_until_idle());
    QCOMPARE(tab()->summary_label()->text(), summary(2000, 1999, 0, 1, "100.0"));
    QCOMPARE(tab()->detail_label()->text(), BELOW_100_ADVICE);
}

void TestPacketTestTab::closing_the_tx_device_mid_run_ends_it_with_one_failed_send() {
    start(200, 20, 4);
    QTRY_VERIFY_WITH_TIMEOUT(tab()->sent_count() >= 3, DATA_WAIT_MS);
    window()->panel_a()->close();
    QVERIFY(wait_until_idle());

    QCOMPARE(tab()->start_button()->text(), QStringLiteral("Start Test"));
    const qint64 sent = tab()->sent_count();
    QVERIFY(sent < 200);
    std::vector<LogEvent> failed;
    for (const LogEvent& event : events_of(logger(), QStringLiteral("TX"))) {
        if (!event.ok)
            failed.push_back(event);
    }
    QCOMPARE(failed.size(), std::size_t{1});
    QVERIFY2(failed[0].note.startsWith(QStringLiteral("Send failed: ")),
             qPrintable(failed[0].note));
    QCOMPARE(failed[0].seq, std::optional<std::int64_t>(sent));
    QVERIFY(failed[0].raw.isEmpty());
    QCOMPARE(events_of(logger(), QStringLiteral("TX")).size(), std::size_t(sent + 1));
}

void TestPacketTestTab::reopening_the_tx_device_within_an_interval_carries_on() {
    start(4, 800, 4);
    QTRY_VERIFY_WITH_TIMEOUT(tab()->sent_count() >= 2, DATA_WAIT_MS);
    PortPanel* panel_a = window()->panel_a();
    const auto first_endpoint = panel_a->serial_pair();
    panel_a->close();
    panel_a->open();
    QVERIFY(panel_a->is_open());
    QVERIFY(panel_a->serial_pair() != first_endpoint);
    QVERIFY(wait_until_idle());

    QCOMPARE(tab()->sent_count(), 4);
    for (const LogEvent& event : events_of(logger(), QStringLiteral("TX")))
        QVERIFY2(event.ok, qPrintable(event.note));
    QCOMPARE(tab()->summary_label()->text(), summary(4, 4, 0, 0, "100.0"));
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
    QTest::newRow("count beyond 64 bits") << ""
                                          << "9223372036854775808"
                                          << "100" << not_numbers;
    QTest::newRow("interval beyond 64 bits") << ""
                                             << "5"
                                             << "-99999999999999999999" << not_numbers;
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
    QVERIFY(!tab()->is_testing());
    QVERIFY(tab()->start_button()->isEnabled());
    QCOMPARE(tab()->summary_label()->text(), QStringLiteral("Test not started yet"));
    QCOMPARE(logger().events().size(), std::size_t{1}); // nothing started, nothing cleared
}

void TestPacketTestTab::count_and_interval_values_data() {
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<qint64>("sent");

    QTest::newRow("count 0 sends nothing") << "0"
                                           << "100" << qint64(0);
    QTest::newRow("negative count sends nothing") << "-3"
                                                  << "100" << qint64(0);
    QTest::newRow("blanks and a plus sign") << "  +3 "
                                            << " 10  " << qint64(3);
    QTest::newRow("negative interval means no pause") << "3"
                                                      << "-250" << qint64(3);
}

void TestPacketTestTab::count_and_interval_values() {
    QFETCH(QString, count);
    QFETCH(QString, interval);
    QFETCH(qint64, sent);
    tab()->count_field()->setText(count);
    tab()->interval_field()->setText(interval);

    QTest::mouseClick(tab()->start_button(), Qt::LeftButton);
    QVERIFY(tab()->is_testing());
    QVERIFY(wait_until_idle());

    QVERIFY((*_dialogs)->boxes.empty());
    QCOMPARE(tab()->start_button()->text(), QStringLiteral("Start Test"));
    QCOMPARE(tab()->sent_count(), sent);
    QCOMPARE(events_of(logger(), QStringLiteral("TX")).size(), std::size_t(sent));
    QCOMPARE(tab()->summary_label()->text(), summary(sent, sent, 0, 0, sent > 0 ? "100.0" : "0.0"));
    QCOMPARE(tab()->detail_label()->text(), sent > 0 ? ALL_RECEIVED : QString());
}

void TestPacketTestTab::oversized_and_negative_intervals_are_clamped() {
    using std::chrono::milliseconds;
    constexpr qint64 HUGE_MS = std::numeric_limits<qint64>::max();
    QCOMPARE(PacketTestTab::pause_for_interval(HUGE_MS), PacketTestTab::MAX_PAUSE);
    QCOMPARE(PacketTestTab::pause_for_interval(std::numeric_limits<qint64>::min()),
             milliseconds(0));
    QCOMPARE(PacketTestTab::pause_for_interval(-1), milliseconds(0));
    QCOMPARE(PacketTestTab::pause_for_interval(250), milliseconds(250));
    QCOMPARE(PacketTestTab::grace_after(milliseconds(0)), milliseconds(300));
    QCOMPARE(PacketTestTab::grace_after(milliseconds(100)), milliseconds(300));
    QCOMPARE(PacketTestTab::grace_after(milliseconds(250)), milliseconds(750));
    QCOMPARE(PacketTestTab::grace_after(PacketTestTab::MAX_PAUSE), PacketTestTab::MAX_PAUSE);
}

void TestPacketTestTab::closing_the_window_stops_a_run_at_once() {
    tab()->count_field()->setText(QStringLiteral("5"));
    tab()->interval_field()->setText(QStringLiteral("9223372036854775807"));
    QTest::mouseClick(tab()->start_button(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(tab()->sent_count(), 1, DATA_WAIT_MS);

    window()->close();

    QVERIFY(!tab()->is_testing());
    QVERIFY(!tab()->is_listening());
    QVERIFY(tab()->start_button()->isEnabled());
    QCOMPARE(tab()->sent_count(), 1);
}

void TestPacketTestTab::bytes_outside_a_run_are_ignored() {
    QVERIFY(send_raw_on_tx(build_test_packet(0, 4) + build_test_packet(1, 4)));
    QCOMPARE(tab()->ok_count(), 0);
    QCOMPARE(tab()->summary_label()->text(), QStringLiteral("Test not started yet"));
    QVERIFY(events_of(logger(), QStringLiteral("RX")).empty());
    QVERIFY(tab()->parser().buf().isEmpty());
}

void TestPacketTestTab::sequence_gaps_data() {
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<qint64>("lost");

    QTest::newRow("3 then 6 misses two") << 3 << 6 << qint64(2);
    QTest::newRow("255 then 1 wraps and misses one") << 255 << 1 << qint64(1);
    QTest::newRow("7 then 7 counts a full wrap") << 7 << 7 << qint64(255);
    QTest::newRow("in order misses nothing") << 41 << 42 << qint64(0);
}

void TestPacketTestTab::sequence_gaps() {
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(qint64, lost);
    // A run with nothing to send still listens through its final wait (3 × 2 s).
    start(0, 2000, 4);
    QVERIFY(tab()->is_listening());

    const QByteArray packets = build_test_packet(first, 4) + build_test_packet(second, 4);
    QCOMPARE(window()->panel_a()->serial_pair()->send(packets), qint64(packets.size()));
    QTRY_COMPARE_WITH_TIMEOUT(tab()->ok_count(), 2, DATA_WAIT_MS);

    QVERIFY(tab()->is_listening());
    QCOMPARE(tab()->lost_count(), lost);
    QCOMPARE(tab()->last_seq(), std::optional<int>(second));
    const std::vector<LogEvent> received = events_of(logger(), QStringLiteral("RX"));
    QCOMPARE(received.size(), std::size_t{2});
    QCOMPARE(received[1].seq, std::optional<std::int64_t>(second));
}

void TestPacketTestTab::picking_a_size_resets_the_counters() {
    start(5, 5, 4);
    QVERIFY(wait_until_idle());
    QCOMPARE(tab()->ok_count(), 5);

    // Picking the size already shown resets as well.
    QComboBox* size = tab()->size_field();
    emit size->activated(size->currentIndex());
    QCOMPARE(tab()->sent_count(), 0);
    QCOMPARE(tab()->ok_count(), 0);
    QVERIFY(!tab()->last_seq().has_value());
    QCOMPARE(tab()->summary_label()->text(), summary(0, 0, 0, 0, "0.0"));
    QVERIFY(tab()->detail_label()->text().isEmpty());

    size->setCurrentIndex(3);
    emit size->activated(3);
    QCOMPARE(tab()->parser().size(), 32);
}

QTEST_MAIN(TestPacketTestTab)
#include "test_packet_test_tab.moc"
