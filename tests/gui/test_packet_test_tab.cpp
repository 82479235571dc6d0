// The Packet Test tab driven through the real window, over two pseudo-terminals
// joined like a pair of radio modules: Device A sends, Device B receives.

#include "air_of_preset.h"
#include "air_settings_bar.h"
#include "charts/fate_chart.h"
#include "charts/latency_chart.h"
#include "charts/rssi_chart.h"
#include "debug_log_model.h"
#include "debug_log_tab.h"
#include "fake_dialogs.h"
#include "main_window.h"
#include "pacing_advice_view.h"
#include "packet_test_tab.h"
#include "port_panel.h"
#include "test_packet.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <utility>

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

// Plays a link that does a little of everything to a run of 30 8-byte packets,
// each in its own way so that every figure differs: loses packets 3, 4 and 12,
// damages 7 and 17 (a payload bit), delivers 9 twice, 21 after 22 and 25 after
// 26, slips in three packets of no packet of the run (SEQ 200 to 202) after 14
// and five noise bytes after 16.
PtyBridge::Filter everything_once() {
    constexpr int SIZE = 8;
    struct State {
        QByteArray packet; // the bytes of the packet being read
        QByteArray held;   // a packet held back to come after the next
    };
    auto state = std::make_shared<State>();
    return [state](PtyBridge::Direction direction, const QByteArray& chunk, quint64 offset) {
        if (direction != PtyBridge::Direction::AtoB)
            return chunk;
        QByteArray out;
        for (qsizetype i = 0; i < chunk.size(); ++i) {
            state->packet += chunk[i];
            if (state->packet.size() < SIZE)
                continue;
            const quint64 index = (offset + quint64(i)) / SIZE;
            QByteArray packet = std::exchange(state->packet, QByteArray());
            if (index == 3 || index == 4 || index == 12)
                continue;
            if (index == 7 || index == 17)
                packet[4] = char(packet[4] ^ 0x10);
            if (index == 21 || index == 25) {
                state->held = packet;
                continue;
            }
            out += packet;
            if (index == 9)
                out += packet;
            if (index == 22 || index == 26)
                out += std::exchange(state->held, QByteArray());
            if (index == 14)
                out += build_test_packet(200, SIZE) + build_test_packet(201, SIZE) +
                       build_test_packet(202, SIZE);
            if (index == 16)
                out += QByteArray(5, '\0');
        }
        return out;
    };
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::Paint;
        return false;
    }
};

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
    void every_figure_has_its_own_label();
    void stop_waits_for_what_is_on_the_way();
    void a_second_stop_ends_at_once_counting_the_rest_in_flight();
    void a_busy_rx_device_is_a_question_data();
    void a_busy_rx_device_is_a_question();
    void closing_the_tx_device_ends_the_run_naming_it();
    void refuses_to_start_data();
    void refuses_to_start();
    void count_and_interval_values_data();
    void count_and_interval_values();
    void closing_the_window_stops_a_run_at_once();
    void bytes_outside_a_run_are_ignored();
    void picking_a_size_keeps_the_finished_run();
    void the_debug_log_summarises_the_same_run();
    void the_summary_wraps_at_the_smallest_window();
    void advice_follows_the_settings_data();
    void advice_follows_the_settings();
    void warns_below_the_smallest_interval_only();
    void advice_follows_the_tx_device_baud_rate();
    void the_run_listens_longer_than_a_frame_data();
    void the_run_listens_longer_than_a_frame();
    void after_a_run_goodput_cause_and_charts_data();
    void after_a_run_goodput_cause_and_charts();
    void a_finished_run_keeps_its_air_settings();
    void charts_redraw_only_while_a_run_goes_on();
    void the_rssi_chart_shows_each_frames_signal();
    void save_report_writes_the_finished_run();
    void save_report_failure_says_why();
    void every_part_is_usable_at_the_smallest_window();
    void a_finished_run_shows_its_charts_at_the_default_size();

private:
    MainWindow* window() const { return &_linked->window; }
    PtyBridge* link() const { return &_linked->link; }
    PacketTestTab* tab() const { return window()->packet_test_tab(); }
    DebugLogger& logger() const { return window()->debug_logger(); }
    void start(qint64 count, qint64 interval_ms, int size = 4);
    bool wait_until_idle();
    bool wait_for_advice() const {
        return QTest::qWaitFor([this] { return !tab()->advice_view()->busy(); }, DATA_WAIT_MS);
    }
    bool wait_for_findings() const {
        return QTest::qWaitFor([this] { return !tab()->findings_pending(); }, DATA_WAIT_MS);
    }
    PacingQuestion question(int size, qint64 count, qint64 interval_ms, int baud = 115200) const {
        return {size, count, std::chrono::milliseconds(interval_ms), baud};
    }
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

// Counts that all differ, so that no two labels can trade figures unnoticed.
void TestPacketTestTab::every_figure_has_its_own_label() {
    link()->set_filter(everything_once());
    start(30, 5, 8);
    QVERIFY(wait_until_idle());
    // 30 sent, 3 lost, 2 damaged: 25 intact, 83.3 %. The noise is the 5 stray
    // bytes after packet 16, not the damaged packet 17 beside them.
    const QString expected = summary(30, 25, 2, 3, "83.3");
    QCOMPARE(tab()->summary_label()->text(), expected);
    QCOMPARE(window()->debug_log_tab()->summary_label()->text(), expected);
    const QStringList metrics = tab()->metrics_label()->text().split(QLatin1Char('\n'));
    QVERIFY(metrics.size() >= 3);
    QCOMPARE(metrics[1], QStringLiteral("Duplicates 1  ·  Out of order 2  ·  Ambiguous 0  ·  "
                                        "Stale 3  ·  Noise 5 bytes"));
    // Wilson score interval of 25 of 30 at z = 1.96, by hand: centre 0.7955,
    // half-width 0.1311, so 66.4 % to 92.7 %.
    QCOMPARE(metrics[2], QStringLiteral("Success rate 83.3 % (66.4–92.7 % at 95 %)"));
}

// Stop while sending ends the sending; with everything sent received the run
// then ends at once as stopped.
void TestPacketTestTab::stop_waits_for_what_is_on_the_way() {
    start(100, 60'000, 4);
    QTRY_COMPARE_WITH_TIMEOUT(tab()->snapshot()->counts.received_ok, 1, DATA_WAIT_MS);
    QTest::mouseClick(tab()->start_button(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!tab()->is_running(), DATA_WAIT_MS);
    QCOMPARE(tab()->start_button()->text(), QStringLiteral("Start Test"));
    QCOMPARE(tab()->phase_label()->text(),
             QStringLiteral("Stopped after 1 packet(s); what was on the way was waited for."));
    QCOMPARE(sent(), 1);
}

// Nothing gets through: after the first Stop the run waits for the packet on its
// way; the second ends the run at once and counts it in flight at stop, not lost.
void TestPacketTestTab::a_second_stop_ends_at_once_counting_the_rest_in_flight() {
    link()->set_filter([](PtyBridge::Direction direction, const QByteArray& chunk, quint64) {
        return direction == PtyBridge::Direction::AtoB ? QByteArray() : chunk;
    });
    start(100, 60'000, 4);
    QTRY_COMPARE_WITH_TIMEOUT(sent(), 1, DATA_WAIT_MS);
    QTest::mouseClick(tab()->start_button(), Qt::LeftButton);
    QVERIFY(tab()->is_running());
    QCOMPARE(tab()->phase_label()->text(),
             QStringLiteral("Stopped sending after 1 packet(s): waiting for 1 still on the way... "
                            "(press Stop Test again to end now)"));
    QTest::mouseClick(tab()->start_button(), Qt::LeftButton);
    QVERIFY(!tab()->is_running());
    QCOMPARE(tab()->start_button()->text(), QStringLiteral("Start Test"));
    QCOMPARE(tab()->phase_label()->text(),
             QStringLiteral("Stopped after 1 packet(s). 1 packet(s) still on the way were not "
                            "waited for: counted as in flight at stop, not as lost."));
    QCOMPARE(tab()->snapshot()->in_flight_at_stop, 1);
    QCOMPARE(tab()->snapshot()->counts.lost, 0);
    QCOMPARE(sent(), 1);
}

void TestPacketTestTab::a_busy_rx_device_is_a_question_data() {
    QTest::addColumn<int>("answer"); // the index of "Wait", "Start Anyway", "Cancel"; -1: closed
    QTest::newRow("wait") << 0;
    QTest::newRow("start anyway") << 1;
    QTest::newRow("cancel") << 2;
    QTest::newRow("closed") << -1;
}

// Earlier traffic keeps arriving past the drain's bound (about 3 s at 19.2 kbit/s
// for 4-byte packets): the run holds and the user is asked.
void TestPacketTestTab::a_busy_rx_device_is_a_question() {
    QFETCH(int, answer);
    window()->set_air_settings(air_of(QStringLiteral("19.2")));
    const auto sender = window()->panel_a()->serial_pair();
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, [&sender] { sender->send("earlier traffic"); });
    trickle.start(40);
    (*_dialogs)->choice_answer = answer;
    start(5, 10, 4);
    QTRY_VERIFY_WITH_TIMEOUT(!(*_dialogs)->boxes.empty(), RUN_WAIT_MS);
    const FakeDialogs::Box& box = (*_dialogs)->boxes.front();
    QCOMPARE(box.kind, QStringLiteral("choice"));
    QCOMPARE(box.title, QStringLiteral("RX device still receiving"));
    QVERIFY2(box.text.startsWith(QStringLiteral("The RX device is still receiving: ")),
             qPrintable(box.text));
    QCOMPARE(box.choices, (QStringList{"Wait", "Start Anyway", "Cancel"}));
    if (answer != 1) // started anyway, it may be sending already
        QCOMPARE(sent(), 0);
    if (answer == 0)
        trickle.stop(); // the earlier traffic ends while the run waits on
    QVERIFY(wait_until_idle());
    trickle.stop();
    QCOMPARE((*_dialogs)->boxes.size(), std::size_t{1});
    const PacketTestSnapshot snapshot = *tab()->snapshot();
    if (answer == 0 || answer == 1) {
        QCOMPARE(snapshot.counts.sent, 5);
        QCOMPARE(snapshot.possibly_mixed, answer == 1);
        QCOMPARE(tab()->detail_label()->text().contains(QStringLiteral("may be mixed")),
                 answer == 1);
    } else {
        QCOMPARE(snapshot.counts.sent, 0);
        QCOMPARE(snapshot.end, std::optional(PacketTestEnd::stopped));
        QCOMPARE(tab()->phase_label()->text(),
                 QStringLiteral("Stopped before the first packet: nothing tested."));
    }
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
    const QString count_range = QStringLiteral("Count must be a number from 1 to 1000000000");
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
    // A run of no packets would test nothing.
    QTest::newRow("count 0") << ""
                             << "0"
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

// A finished run stays until the next one starts: a pick in the size list, of the
// size shown or another, must not cost the user its figures or its report.
void TestPacketTestTab::picking_a_size_keeps_the_finished_run() {
    start(5, 5, 4);
    QVERIFY(wait_until_idle());
    const QString finished = summary(5, 5, 0, 0, "100.0");
    QCOMPARE(tab()->summary_label()->text(), finished);
    const QString metrics = tab()->metrics_label()->text();
    QVERIFY(!metrics.isEmpty());
    QVERIFY(tab()->save_report_button()->isEnabled());

    QComboBox* size = tab()->size_field();
    emit size->activated(size->currentIndex());
    size->setCurrentIndex(size->findText(QStringLiteral("16")));
    emit size->activated(size->currentIndex());

    QCOMPARE(tab()->summary_label()->text(), finished);
    QCOMPARE(tab()->metrics_label()->text(), metrics);
    QVERIFY(tab()->save_report_button()->isEnabled());
    QVERIFY(tab()->snapshot());
    QCOMPARE(tab()->snapshot()->counts.sent, 5);

    // The next run is of the size now shown.
    start(3, 5, 16);
    QVERIFY(wait_until_idle());
    QCOMPARE(tab()->summary_label()->text(), summary(3, 3, 0, 0, "100.0"));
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

void TestPacketTestTab::advice_follows_the_settings_data() {
    QTest::addColumn<QString>("preset"); // empty: unknown
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("interval");
    QTest::addColumn<QString>("advice"); // worked out by hand, below

    // Time on air = (preamble 8 + 4.25 + 8 + ceil((8·bytes − 4·SF + 28 + 16) / (4·(SF − 2·DE)))
    // · 5) symbols of 2^SF / BW. With every packet a frame of its own and the air busy,
    // the last packet (index n − 1) finds floor(((n − 1)·I − idle) / airtime) + 1 frames
    // gone on air; it fits while the ones still waiting, plus itself, hold at most 512
    // bytes. idle = 3 characters at 115200 baud = 0.26 ms. The smallest whole I where
    // the last packet fits is found by halving between 0 and the sustained interval.
    QTest::newRow("unknown air settings")
        << "" << 8 << qint64(200) << qint64(80)
        << "Air settings unknown: choose the modules' air data rate to see the time on air and "
           "the smallest safe interval.";
    // SF11, BW 500 kHz: 4.096 ms a symbol; 8 bytes: ceil(64 / 44) = 2 blocks, 8 + 4.25 + 18
    // = 30.25 symbols = 123.904 ms, sustained 124 ms. 200 packets: the last fits when at
    // most 63 wait, so 136 have left: 199·I − 0.26 ≥ 135 × 123.904 = 16727.04, I ≥ 84.06:
    // 85 ms (84 leaves 65 × 8 = 520 bytes).
    QTest::newRow("2.4 kbit/s, the buffer absorbs a short run")
        << "2.4" << 8 << qint64(200) << qint64(90)
        << "Time on air: 123.9 ms per 8-byte packet at 2.4 kbit/s (SF11, BW 500 kHz, CR 4/5, "
           "preamble 8). The air keeps up at an interval of 124 ms or more; 200 packets fit the "
           "module's buffer down to 85 ms.";
    // 16 bytes: ceil(128 / 44) = 3 blocks, 35.25 symbols = 144.384 ms, sustained 145 ms.
    // 1000 packets: at most 31 may wait, so 969 have left: 999·I − 0.26 ≥ 967 × 144.384
    // = 139619.33, I ≥ 139.76: 140 ms.
    QTest::newRow("2.4 kbit/s, too fast for a long run")
        << "2.4" << 16 << qint64(1000) << qint64(100)
        << "Time on air: 144.4 ms per 16-byte packet at 2.4 kbit/s (SF11, BW 500 kHz, CR 4/5, "
           "preamble 8). The air keeps up at an interval of 145 ms or more; 1000 packets fit "
           "the module's buffer down to 140 ms.";
    // SF7, BW 500 kHz: 0.256 ms a symbol; 32 bytes: ceil(272 / 28) = 10 blocks, 70.25
    // symbols = 17.984 ms, sustained 18 ms. 50 packets: at most 15 may wait, so 35 have
    // left: 49·I − 0.26 ≥ 33 × 17.984 = 593.47, I ≥ 12.12: 13 ms (halving tries 9, 14,
    // 12, 13).
    QTest::newRow("19.2 kbit/s, back to back")
        << "19.2" << 32 << qint64(50) << qint64(0)
        << "Time on air: 18.0 ms per 32-byte packet at 19.2 kbit/s (SF7, BW 500 kHz, CR 4/5, "
           "preamble 8). The air keeps up at an interval of 18 ms or more; 50 packets fit the "
           "module's buffer down to 13 ms.";
    // SF12, BW 125 kHz: 32.768 ms a symbol, low data rate optimisation on; 4 bytes:
    // ceil(28 / 40) = 1 block, 25.25 symbols = 827.392 ms, sustained 828 ms. Ten packets
    // are 40 bytes: they fit the buffer even back to back, down to 0 ms.
    QTest::newRow("0.3 kbit/s, slow and safe")
        << "0.3" << 4 << qint64(10) << qint64(2000)
        << "Time on air: 827.4 ms per 4-byte packet at 0.3 kbit/s (SF12, BW 125 kHz, CR 4/5, "
           "preamble 8). The air keeps up at an interval of 828 ms or more; 10 packets fit the "
           "module's buffer down to 0 ms.";
}

// Each field changes the advice on its own, after the air settings are given.
void TestPacketTestTab::advice_follows_the_settings() {
    QFETCH(QString, preset);
    QFETCH(int, size);
    QFETCH(qint64, count);
    QFETCH(qint64, interval);
    QFETCH(QString, advice);
    const AirSettings air = air_of(preset);
    window()->set_air_settings(air);
    QVERIFY(wait_for_advice());
    // The question of the tab's defaults first (4-byte packets, 50 of them), then
    // of each field as it changes; the answer's figures are pinned below.
    const auto asks_about = [&](int bytes, qint64 packets) {
        const QString shown = tab()->advice_view()->advice_label()->text();
        return !air.known() || (shown.contains(QStringLiteral(" per %1-byte packet ").arg(bytes)) &&
                                shown.contains(QStringLiteral("; %1 packets fit").arg(packets)));
    };
    QVERIFY2(asks_about(4, 50), qPrintable(tab()->advice_view()->advice_label()->text()));

    tab()->size_field()->setCurrentText(QString::number(size));
    QVERIFY(wait_for_advice());
    QVERIFY2(asks_about(size, 50), qPrintable(tab()->advice_view()->advice_label()->text()));
    tab()->count_field()->setText(QString::number(count));
    tab()->interval_field()->setText(QString::number(interval));
    QVERIFY(wait_for_advice());

    // The advice, then the line on this run's airtime (pinned in the region tests).
    const QString shown = tab()->advice_view()->advice_label()->text();
    if (air.known())
        QVERIFY2(shown.startsWith(advice + QStringLiteral("\nThis run: ")), qPrintable(shown));
    else
        QCOMPARE(shown, advice);
    if (!air.known()) {
        QVERIFY(tab()->advice_view()->advice_label()->text().startsWith("Air settings unknown"));
        QVERIFY(!tab()->advice_view()->advice());
    } else {
        QVERIFY(tab()->advice_view()->advice_label()->text().startsWith(
            QStringLiteral("Time on air: ")));
        QVERIFY(tab()->advice_view()->advice());
    }

    tab()->count_field()->setText(QStringLiteral("many"));
    QVERIFY(wait_for_advice());
    QCOMPARE(tab()->advice_view()->advice_label()->text(),
             QStringLiteral("Pacing advice: enter the count and the interval as whole numbers to "
                            "see it."));
    QVERIFY(tab()->advice_view()->warning_label()->isHidden());
}

// 200 packets of 8 bytes at 2.4 kbit/s: the buffer model puts the smallest
// interval near 85 ms. One millisecond below it the warning shows, in orange;
// at it, none.
void TestPacketTestTab::warns_below_the_smallest_interval_only() {
    const AirSettings air = air_of(QStringLiteral("2.4"));
    const PacingAdvice advice = advise_pacing(*air.lora, ModuleModel{}, question(8, 200, 100));
    const qint64 smallest = advice.run_interval.count();
    QVERIFY2(smallest > 70 && smallest < 100, qPrintable(QString::number(smallest)));
    window()->set_air_settings(air);
    tab()->size_field()->setCurrentText(QStringLiteral("8"));
    tab()->count_field()->setText(QStringLiteral("200"));
    tab()->show();
    QLabel* warning = tab()->advice_view()->warning_label();

    tab()->interval_field()->setText(QString::number(smallest - 1));
    QVERIFY(wait_for_advice());
    QVERIFY(!warning->isHidden());
    QVERIFY(warning->text().startsWith(
        QStringLiteral("⚠️ At %1 ms the module's buffer overflows from about packet ")
            .arg(smallest - 1)));
    QCOMPARE(warning->styleSheet(), PacingAdviceView::WARNING_STYLE);
    QVERIFY(!tab()->advice_view()->advice_label()->text().contains(warning->text()));

    tab()->interval_field()->setText(QString::number(smallest));
    QVERIFY(wait_for_advice());
    QVERIFY(warning->isHidden());
    QVERIFY(warning->text().isEmpty());
    QVERIFY(tab()->advice_view()->advice_label()->text().contains(
        QStringLiteral("200 packets fit the module's buffer down to %1 ms").arg(smallest)));
}

// 32 bytes take 33 ms through a 9600-baud UART but 18 ms on the air at 19.2
// kbit/s: the UART paces them slower than the air carries them, so even back
// to back nothing overflows (1000 × 33.33 ms = 33.3 s, 1000 × 17.984 ms =
// 18.0 s on air: 54 %); at 115200 baud it does: at most 15 may wait, so 985
// must have left, 999·I − 0.26 ≥ 983 × 17.984 = 17678.3, I ≥ 17.7: 18 ms, the
// air's own interval; back to back the run goes at the air's pace, 100 %.
void TestPacketTestTab::advice_follows_the_tx_device_baud_rate() {
    const QString paced_by_the_uart = QStringLiteral(
        "Time on air: 18.0 ms per 32-byte packet at 19.2 kbit/s (SF7, BW 500 kHz, CR 4/5, "
        "preamble 8). The air keeps up at an interval of 18 ms or more; 1000 packets fit the "
        "module's buffer down to 0 ms.\nThis run: 18.0 s on air in 33.3 s (54 % duty cycle).");
    window()->set_air_settings(air_of(QStringLiteral("19.2")));
    tab()->size_field()->setCurrentText(QStringLiteral("32"));
    tab()->count_field()->setText(QStringLiteral("1000"));
    tab()->interval_field()->setText(QStringLiteral("0"));
    QVERIFY(wait_for_advice());
    QVERIFY(!tab()->advice_view()->warning_label()->text().isEmpty());

    window()->panel_a()->close();
    window()->panel_a()->baud_field()->setCurrentText(QStringLiteral("9600"));
    QVERIFY(open_panel(window()->panel_a(), link()->port_a(), QStringLiteral("TX")));
    QVERIFY(wait_for_advice());
    QCOMPARE(tab()->advice_view()->advice_label()->text(), paced_by_the_uart);
    QVERIFY(tab()->advice_view()->warning_label()->text().isEmpty());

    // Closed, the TX panel's rate is still the one the run will have, as the
    // Sweep tab plans with it.
    window()->panel_a()->close();
    QVERIFY(wait_for_advice());
    QCOMPARE(tab()->advice_view()->advice_label()->text(), paced_by_the_uart);
    QVERIFY(tab()->advice_view()->warning_label()->text().isEmpty());

    // Its baud field followed as typed.
    window()->panel_a()->baud_field()->setCurrentText(QStringLiteral("115200"));
    QVERIFY(wait_for_advice());
    // The buffer's interval is the air's own: the advice names it once.
    QCOMPARE(tab()->advice_view()->advice_label()->text(),
             QStringLiteral("Time on air: 18.0 ms per 32-byte packet at 19.2 kbit/s (SF7, BW 500 "
                            "kHz, CR 4/5, preamble 8). The air keeps up at an interval of 18 ms or "
                            "more.\nThis run: 18.0 s on air in 18.0 s (100 % duty cycle)."));
    QVERIFY(!tab()->advice_view()->warning_label()->text().isEmpty());

    // No panel set to TX: the modules' factory rate.
    window()->panel_a()->baud_field()->setCurrentText(QStringLiteral("9600"));
    window()->panel_a()->role_field()->setCurrentText(QStringLiteral("RX"));
    QVERIFY(wait_for_advice());
    QVERIFY(!tab()->advice_view()->warning_label()->text().isEmpty());
}

void TestPacketTestTab::the_run_listens_longer_than_a_frame_data() {
    QTest::addColumn<QString>("preset");
    QTest::addColumn<int>("size");

    QTest::newRow("unknown air settings") << "" << 32;
    QTest::newRow("0.3 kbit/s, 4 bytes") << "0.3" << 4;
    QTest::newRow("0.3 kbit/s, 32 bytes") << "0.3" << 32;
    QTest::newRow("19.2 kbit/s, 16 bytes") << "19.2" << 16;
}

// The run's quiet time must outlast the longest frame it puts on the air.
void TestPacketTestTab::the_run_listens_longer_than_a_frame() {
    QFETCH(QString, preset);
    QFETCH(int, size);
    const AirSettings air = air_of(preset);
    window()->set_air_settings(air);
    start(1, 0, size);
    QVERIFY(tab()->run());
    const std::optional<std::chrono::milliseconds> frame = tab()->run()->settings().frame_airtime;
    if (!air.known()) {
        QVERIFY(!frame);
    } else {
        const std::chrono::nanoseconds on_air = message_time_on_air(*air.lora, ModuleModel{}, size);
        QVERIFY(frame);
        QVERIFY(*frame >= on_air);
        QVERIFY(*frame - on_air < std::chrono::milliseconds(1));
        QVERIFY(PacketTestTiming::of(tab()->run()->settings()).settle_quiet > *frame);
    }
    tab()->stop_test();
}

void TestPacketTestTab::after_a_run_goodput_cause_and_charts_data() {
    QTest::addColumn<QString>("preset");
    QTest::addColumn<std::function<bool(quint64)>>("lose");
    QTest::addColumn<LossCause>("cause");
    QTest::addColumn<qint64>("lost");

    const std::function<bool(quint64)> filling_buffer = [](quint64 i) { return i >= 30 && i % 2; };
    const std::function<bool(quint64)> tail = [](quint64 i) { return i >= 40; };
    const std::function<bool(quint64)> every_tenth = [](quint64 i) { return i % 10 == 3; };
    const std::function<bool(quint64)> none = [](quint64) { return false; };
    // A clean start, then every other packet lost: what an overflowing buffer
    // does. Only the air settings tell that this interval keeps up, so that
    // the channel lost them rather than the buffer.
    QTest::newRow("unknown air, losses like a filling buffer")
        << "" << filling_buffer << LossCause::sending_too_fast << qint64(15);
    QTest::newRow("19.2 kbit/s, losses like a filling buffer")
        << "19.2" << filling_buffer << LossCause::random_loss << qint64(15);
    QTest::newRow("19.2 kbit/s, the tail lost")
        << "19.2" << tail << LossCause::burst_loss << qint64(20);
    QTest::newRow("19.2 kbit/s, every tenth lost")
        << "19.2" << every_tenth << LossCause::random_loss << qint64(6);
    QTest::newRow("19.2 kbit/s, nothing lost") << "19.2" << none << LossCause::none << qint64(0);
}

// 60 packets of 8 bytes every 12 ms, which the air keeps up with at 19.2 kbit/s.
void TestPacketTestTab::after_a_run_goodput_cause_and_charts() {
    QFETCH(QString, preset);
    QFETCH(std::function<bool(quint64)>, lose);
    QFETCH(LossCause, cause);
    QFETCH(qint64, lost);
    const AirSettings air = air_of(preset);
    window()->set_air_settings(air);
    link()->set_filter(drop_packets(8, lose));
    start(60, 12, 8);
    QVERIFY(tab()->goodput_label()->text().isEmpty());
    QVERIFY(wait_until_idle());
    QVERIFY(wait_for_findings());

    const PacketTestRun* run = tab()->run();
    const PacketTestSnapshot snapshot = run->snapshot();
    const PacingQuestion asked = question(8, 60, 12);
    const LossDiagnosis diagnosis = explain_losses(
        fate_record_of(run->timeline(), run->loss_runs()), air, ModuleModel{}, asked);
    QCOMPARE(diagnosis.cause, cause);
    QCOMPARE(tab()->cause_label()->text(),
             cause == LossCause::none ? QString() : "Likely cause: " + diagnosis.explanation);

    Goodput goodput{snapshot.goodput_bytes_per_second(), std::nullopt};
    if (air.known())
        goodput.possible_bytes_per_second =
            advise_pacing(*air.lora, ModuleModel{}, asked).air_bytes_per_second;
    QVERIFY(goodput.achieved_bytes_per_second > 0.0);
    QCOMPARE(tab()->goodput_label()->text(), goodput_text(goodput));
    QCOMPARE(tab()->goodput_label()->text().contains(QStringLiteral(" the air carries ")),
             air.known());

    // The charts show the run's timeline, every packet with its fate.
    const std::vector<TimelineBin> bins = run->timeline().bins();
    for (TimelineChart* chart : {static_cast<TimelineChart*>(tab()->fate_chart()),
                                 static_cast<TimelineChart*>(tab()->latency_chart())}) {
        QCOMPARE(chart->bins().size(), bins.size());
        QCOMPARE(chart->packets_per_bin(), run->timeline().width());
        QCOMPARE(chart->axis_packets(), 60);
        for (std::size_t i = 0; i < bins.size(); ++i) {
            QCOMPARE(chart->bins()[i].ok, bins[i].ok);
            QCOMPARE(chart->bins()[i].lost, bins[i].lost);
            QCOMPARE(chart->bins()[i].latency_count, bins[i].latency_count);
        }
    }
    const FateChart::Totals totals = tab()->fate_chart()->totals();
    QCOMPARE(totals.ok, snapshot.counts.received_ok);
    QCOMPARE(totals.damaged, snapshot.counts.damaged);
    QCOMPARE(totals.lost, snapshot.counts.lost);
    QCOMPARE(totals.ok + totals.damaged + totals.lost, qint64(60));
    QCOMPARE(totals.lost, lost);

    // Picking a size keeps the finished run: its findings, its charts, its report.
    const QString goodput_shown = tab()->goodput_label()->text();
    const QString cause_shown = tab()->cause_label()->text();
    QVERIFY(!goodput_shown.isEmpty());
    emit tab()->size_field()->activated(tab()->size_field()->currentIndex());
    QCOMPARE(tab()->goodput_label()->text(), goodput_shown);
    QCOMPARE(tab()->cause_label()->text(), cause_shown);
    QCOMPARE(tab()->fate_chart()->bins().size(), bins.size());
    QVERIFY(tab()->save_report_button()->isEnabled());
}

// A finished run is explained with the air settings it ran with: changing them
// afterwards is advice for the next run, and rewrites nothing about this one.
void TestPacketTestTab::a_finished_run_keeps_its_air_settings() {
    window()->set_air_settings(air_of(QStringLiteral("19.2")));
    link()->set_filter(drop_packets(8, [](quint64 i) { return i >= 30 && i % 2; }));
    start(60, 12, 8);
    QVERIFY(wait_until_idle());
    QVERIFY(wait_for_findings());
    const QString cause = tab()->cause_label()->text();
    const QString goodput = tab()->goodput_label()->text();
    QVERIFY2(cause.contains(QStringLiteral("although the air keeps up")), qPrintable(cause));
    QVERIFY(goodput.contains(QStringLiteral(" the air carries ")));

    // At 0.3 kbit/s every 12 ms would be far faster than the air: were the run
    // re-explained, its cause would turn to sending too fast.
    window()->set_air_settings(air_of(QStringLiteral("0.3")));
    QVERIFY(wait_for_findings());
    QCOMPARE(tab()->cause_label()->text(), cause);
    QCOMPARE(tab()->goodput_label()->text(), goodput);

    // Its report records the settings it ran at, too.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.html"));
    (*_dialogs)->save_file_answer = path;
    QTest::mouseClick(tab()->save_report_button(), Qt::LeftButton);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    QVERIFY(html.contains(QStringLiteral("19.2 kbit/s")));
    QVERIFY(!html.contains(QStringLiteral("0.3 kbit/s")));
}

void TestPacketTestTab::charts_redraw_only_while_a_run_goes_on() {
    window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(window()));
    tab()->scroll_area()->ensureWidgetVisible(tab()->fate_chart());
    QTRY_VERIFY(!tab()->fate_chart()->visibleRegion().isEmpty());
    PaintCounter fates(tab()->fate_chart());
    PaintCounter latency(tab()->latency_chart());

    start(40, 25, 4);
    QVERIFY(wait_until_idle());
    QVERIFY(wait_for_findings());
    QVERIFY2(fates.count > 1 && latency.count > 1,
             qPrintable(QStringLiteral("%1 %2").arg(fates.count).arg(latency.count)));

    QTest::qWait(200); // the last redraw of the finished run
    fates.count = 0;
    latency.count = 0;
    QTest::qWait(1000);
    QCOMPARE(fates.count, 0);
    QCOMPARE(latency.count, 0);
}

void TestPacketTestTab::save_report_writes_the_finished_run() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.html"));
    QVERIFY(!tab()->save_report_button()->isEnabled());
    link()->set_filter(drop_packets(4, [](quint64 i) { return i == 5; }));
    start(20, 2, 4);
    QVERIFY(!tab()->save_report_button()->isEnabled());
    QVERIFY(wait_until_idle());
    QVERIFY(tab()->save_report_button()->isEnabled());

    (*_dialogs)->save_file_answer = QString();
    QTest::mouseClick(tab()->save_report_button(), Qt::LeftButton);
    QVERIFY((*_dialogs)->boxes.empty());
    QVERIFY(!QFile::exists(path));

    (*_dialogs)->save_file_answer = path;
    QTest::mouseClick(tab()->save_report_button(), Qt::LeftButton);
    QCOMPARE((*_dialogs)->last_save_filter, QStringLiteral("HTML files (*.html)"));
    QCOMPARE((*_dialogs)->last_save_suffix, QStringLiteral("html"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    QVERIFY(html.contains(QStringLiteral("<svg")));
    QVERIFY(html.contains(window()->panel_a()->serial_pair()->port()));
    QVERIFY(html.contains(summary_line(tab()->snapshot()->summary()).toHtmlEscaped()));
    QCOMPARE((*_dialogs)->last_box()->kind, QStringLiteral("information"));
    QCOMPARE((*_dialogs)->last_box()->text, "Report saved to:\n" + path);
}

void TestPacketTestTab::save_report_failure_says_why() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("no such folder/run.html"));
    start(3, 0, 4);
    QVERIFY(wait_until_idle());
    (*_dialogs)->save_file_answer = path;
    tab()->save_report();
    QCOMPARE((*_dialogs)->boxes.size(), std::size_t{1});
    QCOMPARE((*_dialogs)->boxes[0].kind, QStringLiteral("error"));
    QCOMPARE((*_dialogs)->boxes[0].title, QStringLiteral("Save Failed"));
    QVERIFY2((*_dialogs)->boxes[0].text.contains(path), qPrintable((*_dialogs)->boxes[0].text));
    QVERIFY(!QFile::exists(path));
}

// At 820 x 600 the tab is shorter than its parts: each keeps its size and can
// be scrolled into view, and nothing is wider than the tab.
void TestPacketTestTab::every_part_is_usable_at_the_smallest_window() {
    window()->set_air_settings(air_of(QStringLiteral("2.4")));
    tab()->count_field()->setText(QStringLiteral("500"));
    tab()->interval_field()->setText(QStringLiteral("5"));
    window()->resize(window()->minimumSize());
    window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(window()));
    QVERIFY(wait_for_advice());
    QVERIFY(!tab()->advice_view()->warning_label()->text().isEmpty());

    const QList<QWidget*> parts = {tab()->start_button(),
                                   tab()->advice_view()->advice_label(),
                                   tab()->advice_view()->warning_label(),
                                   tab()->summary_label(),
                                   tab()->save_report_button(),
                                   tab()->fate_chart(),
                                   tab()->latency_chart()};
    QWidget* content = tab()->scroll_area()->widget();
    for (QWidget* part : parts) {
        const auto* label = qobject_cast<QLabel*>(part);
        const int needed = label && label->wordWrap() ? label->heightForWidth(label->width())
                                                      : part->minimumSizeHint().height();
        QTRY_VERIFY2(part->height() >= needed, part->metaObject()->className());
        QVERIFY(part->width() >= part->minimumSizeHint().width());
        QVERIFY(part->mapTo(content, QPoint(part->width(), 0)).x() <=
                tab()->scroll_area()->viewport()->width());
        tab()->scroll_area()->ensureWidgetVisible(part, 0, 0);
        QTRY_VERIFY(!part->visibleRegion().isEmpty());
    }
}

// The charts sit below the fold at 920 x 700: a finished run brings them into view.
void TestPacketTestTab::a_finished_run_shows_its_charts_at_the_default_size() {
    window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(window()));
    QCOMPARE(window()->size(), QSize(920, 700));
    QWidget* viewport = tab()->scroll_area()->viewport();
    const auto charts_in_view = [&] {
        QWidget* charts = tab()->fate_chart()->parentWidget(); // the charts' group
        const QRect shown(charts->mapTo(viewport, QPoint(0, 0)), charts->size());
        return viewport->rect().contains(shown);
    };
    QVERIFY(!charts_in_view());

    start(5, 5, 4);
    QVERIFY(wait_until_idle());
    QVERIFY(wait_for_findings());

    QTRY_VERIFY(charts_in_view());
    QVERIFY(!tab()->fate_chart()->visibleRegion().isEmpty());
    QCOMPARE(tab()->summary_label()->text(), summary(5, 5, 0, 0, "100.0"));
}

QTEST_MAIN(TestPacketTestTab)
// A module that appends the RSSI byte: -91 dBm (0xA5) after even packets, -96
// (0xA0) after odd ones, each packet its own frame 60 ms apart. At 19.2 kbit/s
// (SF7/500 kHz) the sensitivity is -174 + 10 log10(500000) + 6 - 7.5 =
// -118.51 dBm: the axis runs from -120 to -90 dBm in whole tens.
void TestPacketTestTab::the_rssi_chart_shows_each_frames_signal() {
    QVERIFY(tab()->rssi_chart()->isHidden());
    window()->set_air_settings(air_of(QStringLiteral("19.2")));
    window()->air_settings_bar()->rssi_byte_field()->setChecked(true);
    constexpr int SIZE = 8;
    link()->set_filter([](PtyBridge::Direction direction, const QByteArray& chunk, quint64 offset) {
        if (direction != PtyBridge::Direction::AtoB)
            return chunk;
        QByteArray out;
        for (qsizetype i = 0; i < chunk.size(); ++i) {
            out += chunk[i];
            const quint64 position = offset + quint64(i);
            if ((position + 1) % SIZE == 0)
                out += char((position / SIZE) % 2 ? 0xA0 : 0xA5);
        }
        return out;
    });
    start(6, 60, SIZE);
    QVERIFY(wait_until_idle());
    QVERIFY(wait_for_findings());
    QCOMPARE(tab()->snapshot()->counts.received_ok, 6);

    const RssiChart* chart = tab()->rssi_chart();
    QVERIFY(!chart->isHidden());
    double strongest = -200.0;
    double weakest = 0.0;
    qint64 frames = 0;
    for (const TimelineBin& bin : chart->bins()) {
        if (bin.rssi_count == 0)
            continue;
        frames += bin.rssi_count;
        strongest = std::max(strongest, bin.rssi_max_dbm);
        weakest = std::min(weakest, bin.rssi_min_dbm);
    }
    QCOMPARE(frames, 6);
    QCOMPARE(strongest, -91.0);
    QCOMPARE(weakest, -96.0);
    QCOMPARE(chart->axis().bottom_dbm, -120.0);
    QCOMPARE(chart->axis().top_dbm, -90.0);
    QVERIFY(chart->captions().contains(QStringLiteral("sensitivity")));

    // Without the byte the chart steps aside.
    window()->air_settings_bar()->rssi_byte_field()->setChecked(false);
    link()->set_filter({});
    start(2, 60, SIZE);
    QVERIFY(wait_until_idle());
    QVERIFY(tab()->rssi_chart()->isHidden());
}

#include "test_packet_test_tab.moc"
