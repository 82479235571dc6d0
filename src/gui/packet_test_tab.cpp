/*
 * Runs one packet test at a time from a small form and shows it as it goes. Start checks the
 * devices and the typed settings, builds a PacketTestRun and marks the tab as running; the run's
 * callbacks then ask for throttled redraws, each of which takes a fresh snapshot and fills the
 * labels and charts from it. The end, whether reported by the run, found after a Stop or forced by
 * the window closing, goes through _on_run_finished, which draws the last figures and hands the
 * loss analysis to a background job. _run outlives its end, so the figures, findings and report
 * can still read it until the next start replaces it.
 */
#include "packet_test_tab.h"

#include "background_job.h"
#include "charts/fate_chart.h"
#include "charts/latency_chart.h"
#include "charts/rssi_chart.h"
#include "debug_log_tab.h"
#include "dialogs.h"
#include "main_window.h"
#include "pacing_advice_view.h"
#include "port_panel.h"
#include "report_saving.h"
#include "run_limits.h"
#include "run_report.h"
#include "serial_pair.h"
#include "signal_margin.h"
#include "statistics.h"
#include "tab_layout.h"
#include "throttled_call.h"
#include "translation.h"
#include "whole_number.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The texts are functions rather than constants so that each call looks the translation up anew. A
// constant at namespace scope would be filled before main has installed a translator and would
// stay in the source language.
QString NOTICE() {
    return QCoreApplication::translate("PacketTestTab", "Notice");
}
QString START_TEXT() {
    return QCoreApplication::translate("PacketTestTab", "Start Test");
}
QString STOP_TEXT() {
    return QCoreApplication::translate("PacketTestTab", "Stop Test");
}
QString NOT_STARTED_TEXT() {
    return QCoreApplication::translate("PacketTestTab", "Test not started yet");
}
QString HINT_TEXT() {
    return QCoreApplication::translate(
        "PacketTestTab",
        "Start with 4 bytes to test the basic link, then step up to 8/16/32 bytes if the success "
        "rate is poor -- this helps identify whether the issue is packet size "
        "(airtime/fragmentation) or the overall link.\n"
        "Note: Packet Test and File Transfer share the same physical link -- please don't run them "
        "at the same time, or the two data streams will interfere with each other.");
}
QString BELOW_100_ADVICE() {
    return QCoreApplication::translate("PacketTestTab",
                                       "Success rate is below 100%. Check the \"Debug Log\" tab "
                                       "for a packet-by-packet comparison.");
}
QString ALL_RECEIVED() {
    return QCoreApplication::translate("PacketTestTab", "All packets received correctly.");
}
QString UNREADABLE_SETTINGS() {
    return QCoreApplication::translate(
        "PacketTestTab",
        "Pacing advice: enter the count and the interval as whole numbers to see it.");
}
QString WAIT_TEXT() {
    return QCoreApplication::translate("PacketTestTab", "Wait");
}
QString START_ANYWAY_TEXT() {
    return QCoreApplication::translate("PacketTestTab", "Start Anyway");
}
const QString PROBLEM_STYLE = QStringLiteral("color: #c0392b;");
const QString FINDING_STYLE = QStringLiteral("color: #333;");
constexpr int HINT_WRAP_WIDTH = 760;
constexpr int CHART_HEIGHT = 170;

QLineEdit* make_entry(QWidget* parent, const QString& text) {
    auto* entry = new QLineEdit(text, parent);
    entry->setFixedWidth(text_width(entry, 8) + 12);
    return entry;
}

// The advice under the figures: the rate is compared unrounded, so 1999 of
// 2000 (shown as 100.0%) still gets it.
QString advice_for(const RunSummary& summary) {
    // With nothing sent, the comparison below would be 0 < 0, which is false, and the tab would
    // claim that all packets were received. The line stays empty instead.
    if (summary.sent == 0)
        return {};
    return summary.received_ok < summary.sent ? BELOW_100_ADVICE() : ALL_RECEIVED();
}

// `count` is the number of packets the run was asked for, used for "%1 of %2 sent"; the other
// figures come from the snapshot. Each phase but the finished one returns its own line; a finished
// run falls out of the switch to the sentence about its end.
QString phase_text(const PacketTestSnapshot& snapshot, std::int64_t count) {
    const LedgerCounts& counts = snapshot.counts;
    // From the Stop on, whether the sender has noticed yet or not.
    if (snapshot.stopping)
        return QCoreApplication::translate("PacketTestTab",
                                           "Stopped sending after %1 packet(s): waiting for %2 "
                                           "still on the way... (press %3 again to end now)")
            .arg(counts.sent)
            .arg(packets_awaited(counts))
            .arg(STOP_TEXT());
    switch (snapshot.phase) {
    case PacketTestPhase::draining:
        // A held run comes before the byte count: it waits for the user's answer, and the line
        // repeats the text that _ask_about_busy_rx shows in its question.
        if (snapshot.held)
            return shown_text(still_arriving_text(snapshot));
        if (snapshot.drained_bytes > 0)
            return QCoreApplication::translate("PacketTestTab",
                                               "Listening for the RX device to go quiet before "
                                               "the first packet... (%1 bytes of earlier traffic "
                                               "so far)")
                .arg(snapshot.drained_bytes);
        return QCoreApplication::translate(
            "PacketTestTab", "Listening for the RX device to go quiet before the first packet...");
    case PacketTestPhase::sending:
        return QCoreApplication::translate("PacketTestTab", "Sending: %1 of %2 sent, %3 on the way")
            .arg(counts.sent)
            .arg(count)
            .arg(counts.in_flight);
    case PacketTestPhase::settling:
        return QCoreApplication::translate("PacketTestTab",
                                           "Waiting for %1 packet(s) still on the way...")
            .arg(packets_awaited(counts));
    case PacketTestPhase::finished:
        break;
    }
    // The snapshot is const, so a copy takes the end message in its displayed wording before
    // describe_end builds the sentence around it.
    PacketTestSnapshot shown = snapshot;
    shown.end_message = shown_text(snapshot.end_message);
    return describe_end(shown);
}

// Picks the ends that _show paints in red. An end missing from this list is shown in grey like the
// ordinary phases, so a new kind of failure has to be added here too.
bool ended_by_a_problem(const PacketTestSnapshot& snapshot) {
    return snapshot.end == PacketTestEnd::send_failed ||
           snapshot.end == PacketTestEnd::device_closed ||
           snapshot.end == PacketTestEnd::device_lost ||
           snapshot.end == PacketTestEnd::time_limit || snapshot.end == PacketTestEnd::rx_busy;
}

QString metrics_text(const PacketTestSnapshot& snapshot) {
    QString latency =
        QCoreApplication::translate("PacketTestTab", "Latency: no packet received intact yet");
    // The four figures go into a single arg call, which fills all markers in one pass; with
    // chained calls, a marker-like text inside one value could be replaced by the next.
    if (snapshot.latency)
        latency =
            QCoreApplication::translate("PacketTestTab",
                                        "Latency min / median / p95 / max: %1 / %2 / %3 / %4 ms")
                .arg(format_ms(snapshot.latency->min_ms), format_ms(snapshot.latency->median_ms),
                     format_ms(snapshot.latency->p95_ms), format_ms(snapshot.latency->max_ms));
    const LedgerCounts& counts = snapshot.counts;
    QString text = latency + QCoreApplication::translate("PacketTestTab",
                                                         "\nDuplicates %1  ·  Out of order %2  ·  "
                                                         "Ambiguous %3  ·  Stale %4  ·  Noise %5 "
                                                         "bytes")
                                 .arg(counts.duplicates)
                                 .arg(counts.out_of_order)
                                 .arg(counts.ambiguous)
                                 .arg(counts.stale)
                                 .arg(snapshot.noise_bytes);
    // Before the first packet there is nothing to divide by, so the rate line is left out, while
    // the counters above are shown even when they are zero.
    if (counts.sent > 0)
        text += QCoreApplication::translate("PacketTestTab", "\nSuccess rate %1")
                    .arg(rate_with_confidence(counts.received_ok, counts.sent));
    if (const QString pacing = snapshot.pacing.text(); !pacing.isEmpty())
        text += QLatin1Char('\n') + pacing;
    return text;
}

} // namespace

// The layout comes first because _update_advice writes to the advice view it creates. Without a
// window the tab is still built, but nothing is connected to it and no advice is given.
PacketTestTab::PacketTestTab(QWidget* parent, MainWindow* app) : QWidget(parent), _app(app) {
    _build_layout();
    _redraw = new ThrottledCall(this, REFRESH_INTERVAL_MS, [this] { _redraw_now(); });
    _findings_job = new BackgroundJob(this);
    // The window closes its ports on a close request; the run stops first, so it
    // ends as stopped rather than as a device closed under it.
    if (_app) {
        _app->installEventFilter(this);
        // Advice for the next run only: a finished run keeps the settings it ran with.
        connect(_app, &MainWindow::air_settings_changed, this, &PacketTestTab::_update_advice);
        connect(_app, &MainWindow::devices_changed, this, &PacketTestTab::_update_advice);
        follow_tx_baud(_app, this, [this] { _update_advice(); });
    }
    // The fields already hold their defaults and have signalled nothing since they were connected,
    // so the first advice has to be asked for here.
    _update_advice();
}

// The run's callbacks hold `this` and reach _redraw, so the run is told to stop while the tab is
// still whole. After this body the members are destroyed, and then the child objects along with
// the base class.
PacketTestTab::~PacketTestTab() {
    if (_run)
        _run->stop_now();
}

// At the window's smallest size the tab's parts don't fit its height: they
// scroll rather than being squeezed over each other.
void PacketTestTab::_build_layout() {
    const ScrollingPage page = make_scrolling_page(this);
    _scroll_area = page.area;
    // The summary wraps to the width instead.
    _scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QWidget* content = page.content;
    QVBoxLayout* layout = page.layout;
    layout->addWidget(_build_settings_row(content));

    _advice_view = new PacingAdviceView(HINT_WRAP_WIDTH, content);
    _advice_view->setContentsMargins(0, 2, 0, 4);
    layout->addWidget(_advice_view);

    auto* hint = new QLabel(HINT_TEXT(), content);
    hint->setStyleSheet(GREY_STYLE);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    hint->setMaximumWidth(HINT_WRAP_WIDTH);
    hint->setContentsMargins(0, 4, 0, 12);
    layout->addWidget(hint);

    layout->addWidget(_build_stats_group(content));
    layout->addSpacing(10);
    // Kept as a member because _bring_charts_into_view scrolls to this group when a run ends.
    _charts_group = _build_charts_group(content);
    layout->addWidget(_charts_group);
    layout->addStretch(1);
    // The filled page becomes the scroll area's widget and belongs to it from here on;
    // _bring_charts_into_view gets it back through widget().
    _scroll_area->setWidget(content);
}

QWidget* PacketTestTab::_build_settings_row(QWidget* parent) {
    auto* row_widget = new QWidget(parent);
    auto* row = new QHBoxLayout(row_widget);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(0);

    _size_field = new QComboBox(row_widget);
    // Both readers of this field turn the shown text into the packet size with toInt, which gives
    // 0 for anything but a plain number. An entry such as "4 bytes" would therefore ask for
    // packets of size 0.
    _size_field->addItems({"4", "8", "16", "32"});
    _size_field->setMinimumContentsLength(6);
    _size_field->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _count_field = make_entry(row_widget, QStringLiteral("50"));
    _interval_field = make_entry(row_widget, QStringLiteral("100"));
    _start_button = new QPushButton(START_TEXT(), row_widget);
    // Wide enough for either label, so the row doesn't jump when it changes.
    _start_button->setMinimumWidth(
        std::max(_start_button->sizeHint().width(),
                 _start_button->fontMetrics().horizontalAdvance(STOP_TEXT()) + 24));

    add_labelled_field(row, tr("Packet size (bytes):"), _size_field);
    add_labelled_field(row, tr("Count:"), _count_field);
    add_labelled_field(row, tr("Interval (ms):"), _interval_field);
    row->addWidget(_start_button);
    row->addSpacing(16);
    row->addStretch(1);

    // Connected after the fields have been filled: their first texts would otherwise call
    // _update_advice while _advice_view is still null, as the view is created after this row.
    connect(_size_field, &QComboBox::currentIndexChanged, this, &PacketTestTab::_update_advice);
    connect(_count_field, &QLineEdit::textChanged, this, &PacketTestTab::_update_advice);
    connect(_interval_field, &QLineEdit::textChanged, this, &PacketTestTab::_update_advice);
    connect(_start_button, &QPushButton::clicked, this, &PacketTestTab::start_or_stop);
    return row_widget;
}

QWidget* PacketTestTab::_build_stats_group(QWidget* parent) {
    auto* group = new QGroupBox(tr("Live Statistics"), parent);
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(4);

    _summary_label = new QLabel(NOT_STARTED_TEXT(), group);
    QFont summary_font = _summary_label->font();
    summary_font.setPointSize(12);
    summary_font.setBold(true);
    _summary_label->setFont(summary_font);
    // At the window's smallest width the line breaks at a bar rather than being cut.
    _summary_label->setWordWrap(true);
    _detail_label = make_grey_line(group);
    _phase_label = make_grey_line(group);
    _metrics_label = make_grey_line(group);
    _goodput_label = make_grey_line(group);
    // Replaces the grey that make_grey_line gives, so the findings stand out from the running
    // figures.
    _goodput_label->setStyleSheet(FINDING_STYLE);
    _cause_label = make_grey_line(group);
    _cause_label->setStyleSheet(FINDING_STYLE);
    _goodput_label->hide();
    _cause_label->hide();
    _save_report_button = new QPushButton(tr("Save Report..."), group);
    // Nothing to save yet; _set_running enables the button once a run has ended.
    _save_report_button->setEnabled(false);
    _save_report_button->setToolTip(
        tr("Save the finished run as one HTML file: settings, counts, charts and "
           "advice."));

    column->addWidget(_summary_label);
    column->addWidget(_detail_label);
    column->addWidget(_phase_label);
    column->addWidget(_metrics_label);
    column->addWidget(_goodput_label);
    column->addWidget(_cause_label);
    column->addSpacing(4);
    column->addWidget(_save_report_button, 0, Qt::AlignLeft);

    connect(_save_report_button, &QPushButton::clicked, this, &PacketTestTab::save_report);
    return group;
}

QWidget* PacketTestTab::_build_charts_group(QWidget* parent) {
    auto* group = new QGroupBox(tr("Along the Run"), parent);
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    _fate_chart = new FateChart(group);
    _latency_chart = new LatencyChart(group);
    _rssi_chart = new RssiChart(group);
    // The casts give the list one element type, since the three charts are of different classes
    // and a braced list can't mix their pointers.
    for (TimelineChart* chart :
         {static_cast<TimelineChart*>(_fate_chart), static_cast<TimelineChart*>(_latency_chart),
          static_cast<TimelineChart*>(_rssi_chart)}) {
        chart->setMinimumHeight(CHART_HEIGHT);
        // Equal stretch shares the width among the visible charts. While the RSSI chart is hidden,
        // the other two take its room.
        row->addWidget(chart, 1);
    }
    // Shown for runs that read the module's RSSI byte.
    _rssi_chart->hide();
    return group;
}

std::optional<PacketTestSnapshot> PacketTestTab::snapshot() const {
    if (!_run)
        return std::nullopt;
    return _run->snapshot();
}

// ---- Start and stop (UI thread) ----

void PacketTestTab::start_or_stop() {
    if (_running)
        stop_test();
    else
        start_test();
}

// Reads the form for a start and tells the user what is wrong with it, unlike _typed_question,
// which stays silent. One problem is reported at a time, and text that is no number comes before a
// range error: with "abc" as the count and an interval above the maximum, the message is that both
// must be numbers. An interval of 0 is accepted.
std::optional<PacketTestSettings> PacketTestTab::_read_settings() {
    const RangedNumber count =
        read_whole_number_in(_count_field->text(), MIN_PACKET_COUNT, MAX_PACKET_COUNT);
    const RangedNumber interval = read_whole_number_in(_interval_field->text(), 0, MAX_INTERVAL_MS);
    QString problem;
    if (count.problem == RangedNumber::Problem::not_a_number ||
        interval.problem == RangedNumber::Problem::not_a_number)
        problem = tr("Count/Interval must be numbers");
    else if (!count.ok())
        problem = range_message(tr("Count"), MIN_PACKET_COUNT, MAX_PACKET_COUNT);
    else if (!interval.ok())
        problem = range_message(tr("Interval"), 0, MAX_INTERVAL_MS, QStringLiteral("ms"));
    if (!problem.isEmpty()) {
        dialogs().warning(this, NOTICE(), problem);
        return std::nullopt;
    }
    PacketTestSettings settings;
    settings.size = _size_field->currentText().toInt();
    settings.count = count.value;
    settings.interval_ms = interval.value;
    // The drain and the settling follow what the module can still hold; the user
    // is asked when earlier traffic still arrives at the drain's bound.
    settings.when_busy = BusyStart::ask;
    return with_air_settings(settings, _app->air_settings(), ModuleModel{});
}

// Runs on every edit of the fields, so a half-typed value gives nothing rather than a dialog. The
// count may go down to 0 here, whereas a start asks for at least MIN_PACKET_COUNT. The default
// form gives a question for 4-byte packets, 50 of them, 100 ms apart, at the TX device's baud
// rate.
std::optional<PacingQuestion> PacketTestTab::_typed_question() const {
    const RangedNumber count = read_whole_number_in(_count_field->text(), 0, MAX_PACKET_COUNT);
    const RangedNumber interval = read_whole_number_in(_interval_field->text(), 0, MAX_INTERVAL_MS);
    if (!count.ok() || !interval.ok())
        return std::nullopt;
    return PacingQuestion{_size_field->currentText().toInt(), count.value,
                          std::chrono::milliseconds(interval.value), tx_device_baud(_app)};
}

void PacketTestTab::_update_advice() {
    // Both the air settings and the baud rate are read from the window, so there is no advice
    // without one.
    if (!_app)
        return;
    const std::optional<PacingQuestion> question = _typed_question();
    if (!question)
        _advice_view->show_unreadable(UNREADABLE_SETTINGS());
    else
        _advice_view->show_for(_app->air_settings(), *question,
                               packet_words(question->packet_bytes));
}

void PacketTestTab::start_test() {
    if (_running)
        return;
    // Everything that can refuse the start is checked before anything is changed: a missing device
    // or a bad number leaves the last run's figures, findings and log as they were.
    PortPanel* tx_panel = _app->get_tx_panel();
    if (!tx_panel) {
        dialogs().warning(this, NOTICE(), tr("Please open a device with role set to TX first"));
        return;
    }
    PortPanel* rx_panel = _app->get_rx_panel();
    if (!rx_panel) {
        dialogs().warning(this, NOTICE(),
                          tr("Please open a device with role set to RX first (the "
                             "other device on this PC)"));
        return;
    }
    const std::optional<PacketTestSettings> settings = _read_settings();
    if (!settings)
        return;

    // The log starts empty with the run, and its summary shows this run.
    _app->debug_logger().clear();
    // The window keeps this function, possibly for longer than the tab lives, hence the QPointer:
    // once the tab is gone the summary is empty. It asks the tab at each call, so it follows
    // whichever run the tab holds at that moment.
    _app->set_run_summary_source([tab = QPointer<PacketTestTab>(this)] {
        const auto figures = tab ? tab->snapshot() : std::nullopt;
        return figures ? figures->summary() : RunSummary{};
    });
    if (DebugLogTab* log_tab = _app->debug_log_tab())
        log_tab->refresh(true);

    if (_run)
        _run->stop();
    _clear_findings();
    // The run shares ownership of the serial pairs with whoever else holds them. A panel may have
    // no pair, in which case the context below records an empty port name and DEFAULT_BAUD.
    const std::shared_ptr<SerialPair> tx = tx_panel->serial_pair();
    const std::shared_ptr<SerialPair> rx = rx_panel->serial_pair();
    PacketTestSettings run_settings = *settings;
    run_settings.rssi_byte = _app->rssi_byte_reading();
    // Recorded at the start, because the air settings and baud rates can change while the run goes
    // on, and the findings and the report must describe what it ran with.
    _run_context = run_context_now(_app->air_settings(), tx ? tx->port() : QString(),
                                   tx ? tx->baudrate() : DEFAULT_BAUD, rx ? rx->port() : QString(),
                                   rx ? rx->baudrate() : DEFAULT_BAUD);
    // This visibility also decides whether _show_charts feeds the chart, so it has to be set
    // before the first redraw.
    _rssi_chart->setVisible(run_settings.rssi_byte.has_value());
    // The LoRa settings may be read only once known() has said that they are there; otherwise the
    // chart gets no sensitivity.
    _rssi_chart->set_sensitivity(
        _run_context.air.known()
            ? std::optional(lora_sensitivity_dbm(_run_context.air.lora->spreading_factor,
                                                 _run_context.air.lora->bandwidth_hz))
            : std::nullopt);
    // The end of an earlier run may still be on its way to the UI thread; it must
    // not end this one.
    const int generation = ++_run_generation;
    // The new run is built completely before the assignment destroys the old one, and it starts
    // only further down, when the old one is gone.
    _run = std::make_unique<PacketTestRun>(
        PacketTestRun::Endpoints{tx, rx}, run_settings, &_app->debug_logger(),
        PacketTestRun::Callbacks{[this] { _redraw->request(); },
                                 [this, generation] {
                                     // The run may call this from its own thread, so the end is
                                     // posted to the UI thread. There the generation can be
                                     // compared without a lock, and Qt drops the call if the tab
                                     // has been destroyed in the meantime.
                                     QMetaObject::invokeMethod(
                                         this,
                                         [this, generation] {
                                             // If run 1 ends and run 2 is started before the
                                             // notice is handled, the notice carries 1 while
                                             // _run_generation is 2, and it is dropped.
                                             if (generation == _run_generation)
                                                 _on_run_finished();
                                         },
                                         Qt::QueuedConnection);
                                 }});
    // The tab switches over and draws the new run's figures before the run starts, so nothing of
    // the earlier run is left on show when the first callback arrives.
    _set_running(true);
    _redraw_now();
    _run->start();
}

// A first Stop ends the sending and the run listens on for what is still on its
// way; a second one (or a Stop while draining or settling) ends it at once.
void PacketTestTab::stop_test() {
    // With no run there is nothing to stop, and _on_run_finished returns at once unless the tab is
    // marked as running.
    if (!_run) {
        _on_run_finished();
        return;
    }
    _run->stop();
    // A run that is over right after the stop is closed here without waiting for its posted
    // notice. When that arrives, _running is already false and it does nothing. Otherwise the
    // redraw shows that the run is stopping.
    if (_run->snapshot().phase == PacketTestPhase::finished)
        _on_run_finished();
    else
        _redraw_now();
}

// The run holds before its first packet while the RX device keeps receiving: the
// user decides whether to wait longer or start anyway.
void PacketTestTab::_ask_about_busy_rx() {
    // The call was posted by _show, possibly several times, and by now the hold or the run itself
    // may be over. All conditions are therefore tested again, and _asking keeps a second question
    // from opening over the first.
    if (_asking || !_run || !_running || !_run->snapshot().held)
        return;
    _asking = true;
    // Remembers which run the question is about, as that run can end and another can start while
    // the question is open.
    const int generation = _run_generation;
    const int choice =
        dialogs().choose(this, tr("RX device still receiving"),
                         shown_text(still_arriving_text(_run->snapshot())) +
                             tr("\n\nWait for them to end, or start anyway? A run started anyway "
                                "marks its figures as possibly mixed with them."),
                         {WAIT_TEXT(), START_ANYWAY_TEXT(), tr("Cancel")});
    _asking = false;
    // An answer counts only for the run it was asked about. If the question was opened for
    // generation 3 and the tab has moved on to 4, even "Start Anyway" is ignored.
    if (generation != _run_generation || !_run || !_running)
        return;
    // The choice is the index in the list of buttons above: 0 waits, 1 starts, and any other value
    // stops the run. After a wait, a later redraw that finds the run still held asks again.
    if (choice == 0)
        _run->keep_draining();
    else if (choice == 1)
        _run->start_anyway();
    else
        stop_test();
}

// The one place where _running changes, so button, fields and flag stay in step. The fields are
// locked during a run and go on showing what it was started with. A report needs a run that has
// ended, so having no run at all keeps its button disabled.
void PacketTestTab::_set_running(bool running) {
    _running = running;
    _start_button->setText(running ? STOP_TEXT() : START_TEXT());
    _save_report_button->setEnabled(!running && _run != nullptr);
    _size_field->setEnabled(!running);
    _count_field->setEnabled(!running);
    _interval_field->setEnabled(!running);
}

bool PacketTestTab::eventFilter(QObject* watched, QEvent* event) {
    // The filter sees the close before the window does. The end is handled right here because the
    // run's own notice is queued and would come only after the window had dealt with the close.
    // _running implies that _run is set.
    if (watched == _app && event->type() == QEvent::Close && _running) {
        _run->stop_now();
        _on_run_finished();
    }
    // The base class doesn't swallow the event, so the window still gets its close request.
    return QWidget::eventFilter(watched, event);
}

// ---- Showing the run (UI thread) ----

void PacketTestTab::_redraw_now() {
    if (_run)
        _show(_run->snapshot());
}

void PacketTestTab::_on_run_finished() {
    // One run can be reported as ended twice, by a Stop or a close and by its own posted notice;
    // the first report does the work and the second returns here.
    if (!_running)
        return;
    // Comes before the rest because _explain_run and the scrolling do nothing while _running is
    // set. The pending redraw is then dropped in favour of an immediate one, which shows the final
    // figures.
    _set_running(false);
    _redraw->cancel();
    _redraw_now();
    _explain_run();
    _bring_charts_into_view();
    if (DebugLogTab* log_tab = _app->debug_log_tab())
        log_tab->refresh();
}

// At the window's default size the charts sit below the fold: a finished run
// brings them into view, with as much of the figures above them as fits. Laid
// out first, so the lines the run has just filled count.
void PacketTestTab::_bring_charts_into_view() {
    // Put off until control is back in the event loop, when the label changes of the current call
    // are complete. A new run may have started by then, and in that case the page is left where it
    // is.
    QTimer::singleShot(0, this, [this] {
        if (_running)
            return;
        _scroll_area->widget()->layout()->activate();
        _scroll_area->ensureWidgetVisible(_charts_group, 0, 0);
    });
}

void PacketTestTab::_show(const PacketTestSnapshot& snapshot) {
    const RunSummary summary = snapshot.summary();
    _summary_label->setText(summary_line(summary));
    const QString mixed = mixed_figures_note(snapshot);
    _detail_label->setText(mixed.isEmpty() ? advice_for(summary)
                                           : advice_for(summary) + QLatin1Char('\n') + mixed);
    _phase_label->setText(phase_text(snapshot, _run ? _run->settings().count : 0));
    _phase_label->setStyleSheet(ended_by_a_problem(snapshot) ? PROBLEM_STYLE : GREY_STYLE);
    _metrics_label->setText(metrics_text(snapshot));
    _show_charts();
    // The question is posted rather than asked here, since _show also runs inside start_test and
    // stop_test, and a dialog would hold them up halfway. Redraws during the question post
    // nothing, thanks to _asking.
    if (snapshot.held && !_asking)
        QMetaObject::invokeMethod(this, &PacketTestTab::_ask_about_busy_rx, Qt::QueuedConnection);
}

// Called with the figures, so at most every REFRESH_INTERVAL_MS during a run and
// never while the tab is idle.
void PacketTestTab::_show_charts() {
    if (!_run)
        return;
    const PacketTimeline timeline = _run->timeline();
    std::vector<TimelineBin> bins = timeline.bins();
    // The charts are given the number of packets asked for, not the number sent so far.
    const std::int64_t packets = _run->settings().count;
    _latency_chart->set_timeline(bins, timeline.width(), packets);
    // isVisibleTo ignores whether the tab itself is on show. With isVisible, the chart would miss
    // its updates while another tab is in front.
    if (_rssi_chart->isVisibleTo(this))
        _rssi_chart->set_timeline(bins, timeline.width(), packets);
    // Has to stay the last use of the bins, as they are moved away here and the charts above need
    // them intact.
    _fate_chart->set_timeline(std::move(bins), timeline.width(), packets);
}

// ---- After the run (UI thread) ----

bool PacketTestTab::findings_pending() const {
    return _findings_job->busy();
}

// The loss model may simulate the module's buffer for the whole run: it runs
// off the UI thread.
void PacketTestTab::_explain_run() {
    if (!_run || _running)
        return;
    // Everything the analysis needs is copied on the UI thread, so the job never touches _run,
    // which the next start replaces. Air settings and baud rate come from the recorded context.
    const PacketTestSettings settings = _run->settings();
    const PacketTestSnapshot snapshot = _run->snapshot();
    const PacketTimeline timeline = _run->timeline();
    const FateRecord fates = fate_record_of(timeline, _run->loss_runs());
    const AirSettings air = _run_context.air;
    const int tx_baud = _run_context.tx_baud;
    _findings_job->post(
        [this, settings, snapshot, timeline, fates, air, tx_baud]() -> std::function<void()> {
            const PacketFindings findings =
                packet_findings(settings, snapshot, timeline, fates, air, tx_baud);
            // The job itself only passes `this` along; the labels are touched by the returned
            // function, which has to run on the UI thread.
            return [this, findings] { _show_findings(findings); };
        });
}

// Lines that only a finished run has take no room before it.
void PacketTestTab::_show_findings(const PacketFindings& findings) {
    const LossDiagnosis& diagnosis = findings.diagnosis;
    // The signal and the margin sit with the result, under the goodput.
    _goodput_label->setText(findings.signal ? goodput_text(findings.goodput) + QLatin1Char('\n') +
                                                  findings.signal->text()
                                            : goodput_text(findings.goodput));
    _goodput_label->show();
    _cause_label->setText(diagnosis.explanation.isEmpty()
                              ? QString()
                              : tr("Likely cause: %1").arg(diagnosis.explanation));
    _cause_label->setVisible(!diagnosis.explanation.isEmpty());
    // The lines just shown push the charts down again after the scrolling done at the end of the
    // run, so it is repeated.
    _bring_charts_into_view();
}

void PacketTestTab::_clear_findings() {
    // A job still at work on the last run would bring its lines back through _show_findings, under
    // the figures of the new run, so it is cancelled as well as the labels emptied.
    _findings_job->cancel();
    _goodput_label->clear();
    _goodput_label->hide();
    _cause_label->clear();
    _cause_label->hide();
}

void PacketTestTab::save_report() {
    // A report describes a finished run; while one is going on, its figures would differ from one
    // read to the next.
    if (!_run || _running)
        return;
    save_report_as(this, tr("Save Report"), [this] {
        PacketRunReport report;
        // The settings the run ran with, whatever the window holds now.
        report.context = _run_context;
        report.settings = _run->settings();
        report.snapshot = _run->snapshot();
        report.timeline = _run->timeline();
        report.histogram = _run->latency_histogram();
        report.loss_runs = _run->loss_runs();
        return packet_run_report_html(report);
    });
}
