#include "packet_test_tab.h"

#include "debug_log_tab.h"
#include "dialogs.h"
#include "main_window.h"
#include "port_panel.h"
#include "whole_number.h"

#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <limits>

namespace {

const QString NOTICE = QStringLiteral("Notice");
const QString START_TEXT = QStringLiteral("Start Test");
const QString TESTING_TEXT = QStringLiteral("Testing...");
const QString NO_ENDPOINT_TEXT = QStringLiteral("device is not open");
const QString HINT_TEXT = QStringLiteral(
    "Start with 4 bytes to test the basic link, then step up to 8/16/32 bytes if the success "
    "rate is poor -- this helps identify whether the issue is packet size "
    "(airtime/fragmentation) or the overall link.\n"
    "Note: Packet Test and File Transfer share the same physical link -- please don't run them "
    "at the same time, or the two data streams will interfere with each other.");
constexpr int HINT_WRAP_WIDTH = 760;

// Widths are given in characters, as a terminal user thinks of them.
int text_width(const QWidget* widget, int characters) {
    return widget->fontMetrics().horizontalAdvance(QString(characters, QLatin1Char('0')));
}

QLineEdit* make_entry(QWidget* parent, const QString& text) {
    auto* entry = new QLineEdit(text, parent);
    entry->setFixedWidth(text_width(entry, 8) + 12);
    return entry;
}

// Gap between two received sequence numbers, wrapping at 256: 3 then 6 misses
// two packets, 255 then 1 misses one, and a repeat counts as a full wrap.
qint64 sequence_gap(int last_seq, int seq) {
    return ((seq - last_seq - 1) % 256 + 256) % 256;
}

} // namespace

PacketTestTab::PacketTestTab(QWidget* parent, MainWindow* app)
    : QWidget(parent), _app(app), _parser(std::make_unique<TestStreamParser>(TEST_MIN_SIZE)) {
    _build_layout();
    // The window closes its ports on a close request; the run must stop first,
    // while the panels and the log it writes to are still there.
    if (_app)
        _app->installEventFilter(this);
}

PacketTestTab::~PacketTestTab() {
    _stop_sender();
}

void PacketTestTab::_build_layout() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);
    layout->addWidget(_build_settings_row());

    auto* hint = new QLabel(HINT_TEXT, this);
    hint->setStyleSheet(QStringLiteral("color: #666;"));
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    hint->setMaximumWidth(HINT_WRAP_WIDTH);
    hint->setContentsMargins(0, 4, 0, 12);
    layout->addWidget(hint);

    layout->addWidget(_build_stats_group());
    layout->addStretch(1);
}

QWidget* PacketTestTab::_build_settings_row() {
    auto* row_widget = new QWidget(this);
    auto* row = new QHBoxLayout(row_widget);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(0);

    _size_field = new QComboBox(row_widget);
    _size_field->addItems({"4", "8", "16", "32"});
    _size_field->setMinimumContentsLength(6);
    _size_field->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _count_field = make_entry(row_widget, QStringLiteral("50"));
    _interval_field = make_entry(row_widget, QStringLiteral("100"));
    _start_button = new QPushButton(START_TEXT, row_widget);

    row->addWidget(new QLabel(QStringLiteral("Packet size (bytes):"), row_widget));
    row->addSpacing(6);
    row->addWidget(_size_field);
    row->addSpacing(6 + 16);
    row->addWidget(new QLabel(QStringLiteral("Count:"), row_widget));
    row->addSpacing(6);
    row->addWidget(_count_field);
    row->addSpacing(6 + 16);
    row->addWidget(new QLabel(QStringLiteral("Interval (ms):"), row_widget));
    row->addSpacing(6);
    row->addWidget(_interval_field);
    row->addSpacing(6 + 16);
    row->addWidget(_start_button);
    row->addSpacing(16);
    row->addStretch(1);

    // activated, not currentIndexChanged: picking the size already shown resets too.
    connect(_size_field, &QComboBox::activated, this, [this] { _reset_counters(); });
    connect(_start_button, &QPushButton::clicked, this, &PacketTestTab::start_test);
    return row_widget;
}

QWidget* PacketTestTab::_build_stats_group() {
    auto* group = new QGroupBox(QStringLiteral("Live Statistics"), this);
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(4);

    _summary_label = new QLabel(QStringLiteral("Test not started yet"), group);
    QFont summary_font = _summary_label->font();
    summary_font.setPointSize(12);
    summary_font.setBold(true);
    _summary_label->setFont(summary_font);
    _detail_label = new QLabel(group);
    _detail_label->setStyleSheet(QStringLiteral("color: #666;"));

    column->addWidget(_summary_label, 0, Qt::AlignLeft);
    column->addWidget(_detail_label, 0, Qt::AlignLeft);
    return group;
}

// ---- Counters and the statistics line (UI thread) ----

void PacketTestTab::_reset_counters() {
    // The size field only offers valid sizes, so the parser can't refuse it.
    _parser = std::make_unique<TestStreamParser>(_size_field->currentText().toInt());
    _sent_count = 0;
    _ok_count = 0;
    _crc_fail_count = 0;
    _lost_count = 0;
    _last_seq.reset();
    _refresh_stat_label();
}

void PacketTestTab::_refresh_stat_label() {
    const qint64 sent = _sent_count.load();
    const double rate =
        sent > 0 ? static_cast<double>(_ok_count) / static_cast<double>(sent) * 100.0 : 0.0;
    _summary_label->setText(
        QStringLiteral("Sent %1  |  Received OK %2  |  CRC/Content Errors %3  |  Est. Lost %4  "
                       "|  Success Rate %5%")
            .arg(sent)
            .arg(_ok_count)
            .arg(_crc_fail_count)
            .arg(_lost_count)
            .arg(QString::number(rate, 'f', 1)));
    if (sent == 0)
        _detail_label->clear();
    else if (rate < 100.0)
        _detail_label->setText(QStringLiteral("Success rate is below 100%. Check the \"Debug Log\" "
                                              "tab for a packet-by-packet comparison."));
    else
        _detail_label->setText(QStringLiteral("All packets received correctly."));
}

// ---- Start (UI thread) ----

std::optional<PacketTestTab::RunSettings> PacketTestTab::_read_settings() const {
    const auto size = parse_whole_number(_size_field->currentText());
    const auto count = parse_whole_number(_count_field->text());
    const auto interval = parse_whole_number(_interval_field->text());
    if (!size || !count || !interval || *size < TEST_MIN_SIZE ||
        *size > std::numeric_limits<int>::max())
        return std::nullopt;
    return RunSettings{static_cast<int>(*size), *count, *interval};
}

void PacketTestTab::start_test() {
    if (_testing)
        return;
    PortPanel* tx_panel = _app->get_tx_panel();
    if (!tx_panel) {
        dialogs().warning(this, NOTICE,
                          QStringLiteral("Please open a device with role set to TX first"));
        return;
    }
    if (!_app->get_rx_panel()) {
        dialogs().warning(this, NOTICE,
                          QStringLiteral("Please open a device with role set to RX first (the "
                                         "other device on this PC)"));
        return;
    }
    const std::optional<RunSettings> settings = _read_settings();
    if (!settings) {
        dialogs().warning(this, NOTICE, QStringLiteral("Count/Interval must be numbers"));
        return;
    }

    _reset_counters();
    _app->debug_logger().clear();
    if (DebugLogTab* log_tab = _app->debug_log_tab())
        log_tab->refresh(true);

    _testing = true;
    _listening = true;
    _start_button->setEnabled(false);
    _start_button->setText(TESTING_TEXT);

    // The previous run has cleared its flags and is at most posting its last update.
    if (_sender.joinable())
        _sender.join();
    _sender = std::thread([this, tx_panel, run = *settings] { _run_sender(tx_panel, run); });
}

// ---- Sender thread ----

std::chrono::milliseconds PacketTestTab::pause_for_interval(qint64 interval_ms) {
    return std::chrono::milliseconds(std::clamp<qint64>(interval_ms, 0, MAX_PAUSE.count()));
}

std::chrono::milliseconds PacketTestTab::grace_after(std::chrono::milliseconds pause) {
    return std::clamp(3 * pause, MIN_GRACE, MAX_PAUSE);
}

void PacketTestTab::_run_sender(PortPanel* tx_panel, RunSettings settings) {
    const std::chrono::milliseconds pause = pause_for_interval(settings.interval_ms);
    try {
        for (qint64 seq = 0; seq < settings.count; ++seq) {
            if (!_send_packet(tx_panel, seq, settings.size) || !_pause(pause))
                break;
        }
        // Packets still on their way are counted while we wait.
        _pause(grace_after(pause));
    } catch (...) {
        // Only the log can fail here (out of memory); the run just ends early.
    }
    _testing = false;
    _listening = false;
    std::lock_guard lock(_wake_mutex);
    if (!_shutdown)
        QMetaObject::invokeMethod(
            this, [this] { _on_run_finished(); }, Qt::QueuedConnection);
}

bool PacketTestTab::_send_packet(PortPanel* tx_panel, qint64 seq, int size) {
    DebugLogger& logger = _app->debug_logger();
    QString failure;
    QByteArray packet;
    try {
        packet = build_test_packet(seq, size);
        // Looked up for every packet: the user may reopen the device mid-run.
        const std::shared_ptr<SerialPair> endpoint = tx_panel->serial_pair();
        if (endpoint)
            endpoint->send(packet);
        else
            failure = NO_ENDPOINT_TEXT;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (!failure.isEmpty()) {
        logger.log(QStringLiteral("TX"), seq, size, false,
                   QStringLiteral("Send failed: %1").arg(failure));
        return false;
    }
    ++_sent_count;
    logger.log(QStringLiteral("TX"), seq, size, true, {}, packet);
    return true;
}

// Sleeps, but wakes at once when the tab shuts down; false then.
bool PacketTestTab::_pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(_wake_mutex);
    return !_wake.wait_for(lock, duration, [this] { return _shutdown; });
}

// ---- End of a run (UI thread) ----

void PacketTestTab::_on_run_finished() {
    // A newer run may have started in the meantime; the button is then its own.
    if (!_testing) {
        if (_sender.joinable())
            _sender.join();
        _start_button->setEnabled(true);
        _start_button->setText(START_TEXT);
    }
    _refresh_stat_label();
}

void PacketTestTab::_stop_sender() {
    if (!_sender.joinable())
        return;
    {
        std::lock_guard lock(_wake_mutex);
        _shutdown = true;
    }
    _wake.notify_all();
    _sender.join();
    std::lock_guard lock(_wake_mutex);
    _shutdown = false;
}

bool PacketTestTab::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _app && event->type() == QEvent::Close && _sender.joinable()) {
        _stop_sender();
        _on_run_finished();
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Receive (UI thread) ----

void PacketTestTab::handle_incoming(PortPanel* panel, const QByteArray& data) {
    if (!_listening)
        return;
    PortPanel* rx_panel = _app->get_rx_panel();
    if (!rx_panel || panel != rx_panel)
        return;
    const std::vector<TestPacketResult> results = _parser->feed(data);
    if (results.empty())
        return;
    for (const TestPacketResult& result : results)
        _count_received(result);
    _refresh_stat_label();
}

void PacketTestTab::_count_received(const TestPacketResult& result) {
    ++(result.ok ? _ok_count : _crc_fail_count);
    if (_last_seq && result.seq)
        _lost_count += sequence_gap(*_last_seq, *result.seq);
    _last_seq = result.seq;
    _app->debug_logger().log(
        QStringLiteral("RX"), result.seq ? std::optional<std::int64_t>(*result.seq) : std::nullopt,
        result.size.value_or(static_cast<int>(result.raw.size())), result.ok,
        result.ok ? QString() : QStringLiteral("CRC or content mismatch"), result.raw);
}
