/*
 * Runs a sweep of packet tests between the TX and RX devices and shows what it finds. The typed
 * fields are parsed into settings, and these are expanded with the air settings and baud rate into
 * a plan, which gives both the time estimate and the work for the Sweep object. The sweep's
 * callbacks bring progress and its end to the UI thread, where one snapshot feeds the table, the
 * status line and the rows per size. A result can then set up the File Transfer tab or be saved as
 * a report. Findings and reports use the context captured at the start, not the live settings.
 */
#include "sweep_tab.h"

#include "debug_log_tab.h"
#include "dialogs.h"
#include "file_packet.h"
#include "file_transfer_tab.h"
#include "link_advice.h"
#include "main_window.h"
#include "pacing_advice_view.h"
#include "packet_test_tab.h"
#include "port_panel.h"
#include "report_saving.h"
#include "run_findings.h"
#include "run_limits.h"
#include "run_report.h"
#include "statistics.h"
#include "sweep_results_model.h"
#include "tab_layout.h"
#include "throttled_call.h"
#include "translation.h"
#include "whole_number.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace {

using Seconds = std::chrono::duration<double>;

// A function rather than a constant, like the other translated texts here: a constant at file
// scope is built before a translator can be installed and would stay in the source language.
QString NOTICE() {
    return QCoreApplication::translate("SweepTab", "Notice");
}
QString START_TEXT() {
    return QCoreApplication::translate("SweepTab", "Start Sweep");
}
QString STOP_TEXT() {
    return QCoreApplication::translate("SweepTab", "Stop Sweep");
}
QString NOT_STARTED_TEXT() {
    return QCoreApplication::translate("SweepTab", "Sweep not started yet");
}
// Kept out of translation, since read_settings() compares the typed text with it.
const QString AUTO = QStringLiteral("auto");
const QString DEFAULT_SIZES = QStringLiteral("4,8,16,32");
const QString DEFAULT_COUNT = QStringLiteral("100");
QString SMALLEST_PREFIX() {
    return QCoreApplication::translate("SweepTab", "Smallest interval at 100 %: ");
}
QString NONE_FOUND() {
    return QCoreApplication::translate("SweepTab", "none of the intervals tried");
}
QString HINT_TEXT() {
    return QCoreApplication::translate(
        "SweepTab",
        "Each point is a full packet test of this many packets. \"auto\" tries intervals around "
        "the "
        "smallest one the air settings allow for a run this long (10 to 500 ms when the air "
        "settings are unknown); or list intervals in ms, e.g. 20,50,100, to try at every size.\n"
        "Note: the sweep uses the same physical link as Packet Test and File Transfer -- don't run "
        "them at the same time.");
}
const QString PROBLEM_STYLE = QStringLiteral("color: #c0392b;");
constexpr int HINT_WRAP_WIDTH = 760;
constexpr int VISIBLE_TABLE_ROWS = 8;

// The width is fixed from the font and a number of characters, so the row keeps its shape whatever
// is typed.
QLineEdit* make_entry(QWidget* parent, const QString& text, int characters) {
    auto* entry = new QLineEdit(text, parent);
    entry->setFixedWidth(text_width(entry, characters) + 12);
    return entry;
}

// ---- The settings as typed ----

struct SweepSettings {
    std::vector<int> sizes;              // in the order given, each once
    std::int64_t count = 0;              // packets per point
    std::vector<std::int64_t> intervals; // ascending; empty for "auto"
};

// The outcome of reading the fields: callers test `settings` first and show `problem` only when it
// is empty.
struct SettingsReading {
    std::optional<SweepSettings> settings;
    QString problem; // when there are none
};

// Comma-separated whole numbers in [min, max], each once; the problem text when
// the list isn't one. `what` names one item: "Each packet size".
std::optional<std::vector<std::int64_t>> read_list(const QString& text, qint64 min, qint64 max,
                                                   const QString& what, const QString& unit,
                                                   const QString& format_hint, QString& problem) {
    std::vector<std::int64_t> values;
    for (const QString& item : text.split(QLatin1Char(','))) {
        // Splitting an empty text yields one empty item, so an empty field is refused here, as is
        // a trailing comma: "4,8," has a third, empty item.
        if (item.trimmed().isEmpty()) {
            problem = format_hint;
            return std::nullopt;
        }
        const RangedNumber value = read_whole_number_in(item, min, max);
        if (!value.ok()) {
            problem = range_message(what, min, max, unit) +
                      QCoreApplication::translate("SweepTab", " (not \"%1\")").arg(item.trimmed());
            return std::nullopt;
        }
        // The first mention keeps its place: "8,4,8" becomes 8, 4. A repeated value would
        // otherwise add points that run the same test twice.
        if (std::find(values.begin(), values.end(), value.value) == values.end())
            values.push_back(value.value);
    }
    return values;
}

// Checks the sizes, then the count, then the intervals, and stops at the first problem, so the
// message concerns one field. `settings` is filled only at the end: no half-read settings reach a
// caller.
SettingsReading read_settings(const QString& sizes_text, const QString& count_text,
                              const QString& intervals_text) {
    SettingsReading reading;
    const auto sizes =
        read_list(sizes_text, SweepTab::MIN_SIZE, SweepTab::MAX_SIZE,
                  QCoreApplication::translate("SweepTab", "Each packet size"),
                  QCoreApplication::translate("SweepTab", "bytes"),
                  QCoreApplication::translate(
                      "SweepTab", "Packet sizes must be numbers separated by commas, e.g. "
                                  "4,8,16,32"),
                  reading.problem);
    if (!sizes)
        return reading;
    const RangedNumber count = read_whole_number_in(count_text, MIN_PACKET_COUNT, MAX_PACKET_COUNT);
    if (!count.ok()) {
        reading.problem =
            range_message(QCoreApplication::translate("SweepTab", "Packets per point"),
                          MIN_PACKET_COUNT, MAX_PACKET_COUNT);
        return reading;
    }
    SweepSettings settings;
    // Narrowed from 64 bits to int here; read_list() has already held each value to the range from
    // MIN_SIZE to MAX_SIZE.
    settings.sizes.assign(sizes->begin(), sizes->end());
    settings.count = count.value;
    // Spaces and letter case don't matter, so " Auto " counts as well. The interval list then
    // stays empty, which plan_of() takes as a wish for the default points.
    if (intervals_text.trimmed().compare(AUTO, Qt::CaseInsensitive) != 0) {
        const auto intervals = read_list(
            intervals_text, 0, MAX_INTERVAL_MS,
            QCoreApplication::translate("SweepTab", "Each interval"), QStringLiteral("ms"),
            QCoreApplication::translate("SweepTab",
                                        "Intervals must be \"auto\" or numbers of ms separated "
                                        "by commas, e.g. 20,50,100"),
            reading.problem);
        if (!intervals)
            return reading;
        settings.intervals = *intervals;
        // "100,20,50" is planned as 20, 50, 100 at each size, while the sizes keep the order they
        // were typed in.
        std::sort(settings.intervals.begin(), settings.intervals.end());
    }
    reading.settings = settings;
    return reading;
}

// The default plan carries the frame airtime the points listen by, whatever the intervals.
SweepPlan plan_of(const SweepSettings& settings, const AirSettings& air, int baud) {
    SweepPlan plan = default_sweep_plan(settings.sizes, settings.count, air, ModuleModel{}, baud);
    // Only the points are replaced. Sizes 4,8 with intervals 20,50 give 4/20, 4/50, 8/20, 8/50:
    // the points of a size stay together, as plan_details() needs them.
    if (!settings.intervals.empty()) {
        plan.points.clear();
        for (int size : settings.sizes)
            for (std::int64_t interval : settings.intervals)
                plan.points.push_back({size, interval});
    }
    return plan;
}

// ---- How long a plan takes ----

// One point as its run goes: the quiet before the first packet, the packets at
// their interval (or as fast as the UART takes them), then the wait for the
// last ones: the air's backlog, and when the buffer overflows, the quiet time
// that ends a run with packets missing.
Seconds point_time(const SweepPoint& point, const SweepPlan& plan, const AirSettings& air,
                   int baud) {
    // The timing comes from the packet test's own rules, filled with the plan's values, so the
    // estimate follows a change to those rules.
    PacketTestSettings settings;
    settings.size = point.size;
    settings.count = plan.count;
    settings.interval_ms = point.interval_ms;
    settings.frame_airtime = plan.frame_airtime;
    const PacketTestTiming timing = PacketTestTiming::of(settings);
    // The longer of the pause and the UART transfer sets the pace. At a pace of 50 ms, 100 packets
    // take 5 s to send.
    const Seconds pace = std::max<Seconds>(timing.pause, uart_time(point.size, baud));
    const Seconds sending = pace * double(plan.count);
    // Stays zero when the air settings are unknown: the estimate then leaves out the wait for the
    // last packets.
    Seconds tail{0};
    if (air.known() && plan.count > 0) {
        const ModuleModel module;
        const Seconds on_air = message_time_on_air(*air.lora, module, point.size);
        const PacingQuestion run{point.size, plan.count,
                                 std::chrono::milliseconds(point.interval_ms), baud};
        // On overflow the tail is a full buffer's worth of packets on the air, plus the settling
        // quiet. Otherwise it is the backlog plus one packet: 100 packets of 60 ms air time sent
        // at a pace of 50 ms need 6 s of air in 5 s of sending, so 1 s + 60 ms remain. With less
        // air time than sending time the backlog is held at zero and only the one packet counts.
        if (predict_first_overflow(*air.lora, module, run))
            tail = on_air * (double(module.buffer_bytes) / point.size) + timing.settle_quiet;
        else
            tail = std::max(on_air * double(plan.count) - sending, Seconds(0)) + on_air;
    }
    return Seconds(timing.drain_quiet) + sending + tail;
}

// "about 40 s", "about 4 min", "about 2 h 10 min".
QString about(Seconds duration) {
    const double seconds = duration.count();
    // From 59.5 s on, rounding would give "about 60 s", so the text changes to minutes there: 59.4
    // reads "about 59 s" and 59.5 "about 1 min". Anything shorter than a second still reads as 1
    // s.
    if (seconds < 59.5)
        return QCoreApplication::translate("SweepTab", "about %1 s")
            .arg(std::max<long long>(std::llround(seconds), 1));
    // Rounded to whole minutes before the split into hours, so that no text can say "1 h 60 min":
    // 119.6 minutes become 120 and read "about 2 h".
    const long long minutes = std::llround(seconds / 60.0);
    if (minutes < 60)
        return QCoreApplication::translate("SweepTab", "about %1 min").arg(minutes);
    const long long hours = minutes / 60;
    // From a day on the odd minutes are dropped: 1510 minutes read "about 25 h", while 130 read
    // "about 2 h 10 min".
    if (minutes % 60 == 0 || hours >= 24)
        return QCoreApplication::translate("SweepTab", "about %1 h").arg(hours);
    return QCoreApplication::translate("SweepTab", "about %1 h %2 min")
        .arg(hours)
        .arg(minutes % 60);
}

// "28 points, about 4 min".
QString plan_text(const SweepPlan& plan, const AirSettings& air, int baud) {
    // The sum of the points' own times, with nothing added for the change from one point to the
    // next.
    Seconds total{0};
    for (const SweepPoint& point : plan.points)
        total += point_time(point, plan, air, baud);
    const qsizetype points = qsizetype(plan.points.size());
    return QStringLiteral("%1 %2, %3")
        .arg(points)
        .arg(points == 1 ? QCoreApplication::translate("SweepTab", "point")
                         : QCoreApplication::translate("SweepTab", "points"))
        .arg(about(total));
}

// The intervals each size will be tried at, for the plan line's tooltip.
QString plan_details(const SweepPlan& plan) {
    QStringList lines;
    // No size has been collected yet; flush() writes no line while this is negative.
    int size = -1;
    QStringList intervals;
    const auto flush = [&] {
        if (size >= 0)
            lines << QCoreApplication::translate("SweepTab", "%1 B: %2 ms")
                         .arg(size)
                         .arg(intervals.join(QStringLiteral(", ")));
        intervals.clear();
    };
    for (const SweepPoint& point : plan.points) {
        // A change of size closes the line before it. Points 4/20, 4/50, 8/20 give "4 B: 20, 50
        // ms" and "8 B: 20 ms". A size that came back later in the plan would get a second line.
        if (point.size != size) {
            flush();
            size = point.size;
        }
        intervals << QString::number(point.interval_ms);
    }
    // No change of size follows the last group, so it is written here.
    flush();
    return lines.join(QLatin1Char('\n'));
}

// ---- What a running sweep shows ----

QString point_phase_text(const PacketTestSnapshot& snapshot, std::int64_t count) {
    const LedgerCounts& counts = snapshot.counts;
    switch (snapshot.phase) {
    case PacketTestPhase::draining:
        return QCoreApplication::translate("SweepTab", "listening for the RX device to go quiet");
    case PacketTestPhase::sending:
        return QCoreApplication::translate("SweepTab", "sending: %1 of %2 sent")
            .arg(counts.sent)
            .arg(count);
    case PacketTestPhase::settling:
        return QCoreApplication::translate("SweepTab", "waiting for %1 packet(s) still on the way")
            .arg(packets_awaited(counts));
    // Leaves the switch for the text below it. There is no default case, so a compiler that checks
    // enum switches can point out a phase added later.
    case PacketTestPhase::finished:
        break;
    }
    return QCoreApplication::translate("SweepTab", "done");
}

// The user's stop is tested before the end message, so that a stop is worded as one even if the
// sweep also left a message. Only an ending with neither reads as finished.
QString status_text(const SweepSnapshot& snapshot, std::int64_t count, bool stopped_by_user) {
    // Counts finished points only, so the one under way is number done + 1: with 3 results the
    // line speaks of point 4.
    const std::size_t done = snapshot.results.size();
    if (!snapshot.finished) {
        if (!snapshot.current)
            return QCoreApplication::translate("SweepTab", "Point %1 of %2: starting...")
                .arg(done + 1)
                .arg(snapshot.points);
        return QCoreApplication::translate("SweepTab", "Point %1 of %2: %3 B every %4 ms, %5")
            .arg(done + 1)
            .arg(snapshot.points)
            .arg(snapshot.current->point.size)
            .arg(snapshot.current->point.interval_ms)
            .arg(point_phase_text(snapshot.current->snapshot, count));
    }
    if (stopped_by_user)
        return QCoreApplication::translate(
                   "SweepTab",
                   "Stopped after %1 of %2 points; the point under way was not counted.")
            .arg(done)
            .arg(snapshot.points);
    if (!snapshot.end_message.isEmpty())
        return QCoreApplication::translate("SweepTab", "Sweep ended after %1 of %2 points: %3")
            .arg(done)
            .arg(snapshot.points)
            .arg(shown_text(snapshot.end_message));
    return QCoreApplication::translate("SweepTab", "Sweep finished: %1 points.").arg(done);
}

// The smallest interval from which every longer one tried got every packet through too.
QString smallest_text(const SweepSnapshot& snapshot, const SweepPlan& plan, int size) {
    if (const auto smallest = smallest_lossless_interval(snapshot.results, size))
        return SMALLEST_PREFIX() + QCoreApplication::translate("SweepTab", "%1 ms").arg(*smallest);
    // Generic, because the same test serves the planned points and the points inside the results.
    const auto of_size = [size](const auto& point) { return point.size == size; };
    const auto planned = std::count_if(plan.points.begin(), plan.points.end(), of_size);
    const auto done =
        std::count_if(snapshot.results.begin(), snapshot.results.end(),
                      [&](const SweepResult& result) { return of_size(result.point); });
    // Without this case a size that has not had its turn would read as if its intervals had been
    // tried and had failed.
    if (done == 0)
        return SMALLEST_PREFIX() + (snapshot.finished
                                        ? QCoreApplication::translate("SweepTab", "not tried")
                                        : QCoreApplication::translate("SweepTab", "not tried yet"));
    // "So far" is added only while the sweep can still try more: with 7 intervals planned and 3
    // done it shows, and after the seventh, or after a stop, it goes.
    if (done < planned && !snapshot.finished)
        return SMALLEST_PREFIX() + NONE_FOUND() +
               QCoreApplication::translate("SweepTab", " so far");
    return SMALLEST_PREFIX() + NONE_FOUND();
}

// "A point with all 100 packets through proves: 0 lost of 100: loss below 3.0 % at 95 %."
QString what_a_pass_proves(std::int64_t count) {
    // With no packets there is no claim to make, so the caller gets an empty text.
    if (count <= 0)
        return {};
    return QCoreApplication::translate("SweepTab",
                                       "A point with all %1 packets through proves: %2.")
        .arg(count)
        .arg(confidence_text(count, count));
}

// ---- The File Transfer settings a packet size stands for ----

// The largest chunk `offered` that makes a file packet no longer than `size`;
// the smallest one offered when none is that small.
int chunk_for(int size, const std::vector<int>& offered) {
    // Zero means that no chunk fits yet. If the framing took 10 bytes, size 32 with chunks 16, 32
    // and 64 on offer would give 16, since 32 + 10 is too long.
    int best = 0;
    for (int chunk : offered)
        if (chunk + FILE_OVERHEAD <= size)
            best = std::max(best, chunk);
    // With nothing offered the result is 0, which callers must not take for a usable chunk size;
    // it also keeps min_element() below from an empty list.
    if (best > 0 || offered.empty())
        return best;
    return *std::min_element(offered.begin(), offered.end());
}

// Reads the choices from the combo box itself, so a change to the File Transfer tab's list needs
// none here. Entries that are not positive whole numbers are passed over.
std::vector<int> offered_chunks(const QComboBox* field) {
    std::vector<int> chunks;
    for (int i = 0; i < field->count(); ++i)
        if (const auto chunk = parse_whole_qint32(field->itemText(i)); chunk && *chunk > 0)
            chunks.push_back(*chunk);
    return chunks;
}

QString use_tooltip(int size, int chunk, std::int64_t interval) {
    // This first sentence has no full stop because each of the two endings below continues it.
    QString text = QCoreApplication::translate(
                       "SweepTab", "Sets the File Transfer tab's chunk size to %1 bytes and its "
                                   "interval to %2 ms. A file packet is its chunk plus %3 bytes of "
                                   "framing")
                       .arg(chunk)
                       .arg(interval)
                       .arg(FILE_OVERHEAD);
    // The same test as in chunk_for(): true when a chunk fitted, false when it had to fall back on
    // the smallest one.
    if (chunk + FILE_OVERHEAD <= size)
        return text + QCoreApplication::translate(
                          "SweepTab", ", so a %1-byte chunk makes a packet no larger than the "
                                      "%2-byte packets that got through at that interval.")
                          .arg(chunk)
                          .arg(size);
    return text + QCoreApplication::translate(
                      "SweepTab", ": even the smallest chunk, %1 bytes, makes %2-byte packets, "
                                  "larger than the %3-byte ones tested, so that interval may be "
                                  "too short for them.")
                      .arg(chunk)
                      .arg(chunk + FILE_OVERHEAD)
                      .arg(size);
}

} // namespace

SweepTab::SweepTab(QWidget* parent, MainWindow* app) : QWidget(parent), _app(app) {
    // At the window's smallest size the table and the rows under it don't fit
    // the tab's height: they scroll rather than being squeezed.
    const ScrollingPage page = make_scrolling_page(this);
    _scroll_area = page.area;
    QWidget* content = page.content;
    QVBoxLayout* layout = page.layout;
    layout->addWidget(_build_settings(content));
    layout->addSpacing(8);
    layout->addWidget(_build_results(content), 1);
    _scroll_area->setWidget(content);

    _redraw = new ThrottledCall(this, REFRESH_INTERVAL_MS, [this] { _redraw_now(); });
    // Connected only now that the builders have made the fields and set their first texts. Those
    // texts therefore raised no update, which is why the plan line is filled by hand right after.
    _follow_plan_inputs();
    _update_plan_line();
    // The window closes its ports on a close request; the sweep stops first, so
    // it ends as stopped rather than as a device closed under it.
    if (_app)
        _app->installEventFilter(this);
}

SweepTab::~SweepTab() {
    // The sweep's callbacks capture this tab, so it has to be stopped while the tab is still
    // whole.
    if (_sweep)
        _sweep->stop();
}

// Has to run before _follow_plan_inputs() and _update_plan_line(), which use the fields and labels
// made here without checking them. The plan and airtime labels start empty and get their text from
// the constructor's first update.
QWidget* SweepTab::_build_settings(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(0);

    auto* fields = new QHBoxLayout;
    fields->setSpacing(0);
    _sizes_field = make_entry(box, DEFAULT_SIZES, 14);
    _count_field = make_entry(box, DEFAULT_COUNT, 8);
    _intervals_field = make_entry(box, AUTO, 14);
    _sizes_field->setToolTip(tr("Packet sizes to try, separated by commas: %1 to %2 "
                                "bytes each")
                                 .arg(MIN_SIZE)
                                 .arg(MAX_SIZE));
    _intervals_field->setToolTip(
        tr("\"auto\", or intervals in ms separated by commas, tried at every size"));
    add_labelled_field(fields, tr("Packet sizes (bytes):"), _sizes_field);
    add_labelled_field(fields, tr("Packets per point:"), _count_field);
    add_labelled_field(fields, tr("Intervals (ms):"), _intervals_field);
    fields->addStretch(1);
    column->addLayout(fields);

    auto* start_row = new QHBoxLayout;
    start_row->setContentsMargins(0, 8, 0, 0);
    start_row->setSpacing(0);
    _start_button = new QPushButton(START_TEXT(), box);
    // Wide enough for either label, so the row doesn't jump when it changes.
    _start_button->setMinimumWidth(
        std::max(_start_button->sizeHint().width(),
                 _start_button->fontMetrics().horizontalAdvance(STOP_TEXT()) + 24));
    _plan_label = make_grey_line(box);
    start_row->addWidget(_start_button);
    start_row->addSpacing(12);
    start_row->addWidget(_plan_label, 1);
    column->addLayout(start_row);
    // What the sweep spends on the air, against the region's hourly budget.
    _airtime_label = make_grey_line(box);
    _airtime_label->setContentsMargins(0, 4, 0, 0);
    column->addLayout(wrapped_row(_airtime_label, HINT_WRAP_WIDTH));

    auto* hint = make_grey_line(box);
    hint->setText(HINT_TEXT());
    hint->setContentsMargins(0, 6, 0, 0);
    column->addLayout(wrapped_row(hint, HINT_WRAP_WIDTH));

    connect(_start_button, &QPushButton::clicked, this, &SweepTab::start_or_stop);
    return box;
}

QWidget* SweepTab::_build_results(QWidget* parent) {
    auto* group = new QGroupBox(tr("Results"), parent);
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);

    _status_label = make_grey_line(group);
    _status_label->setText(NOT_STARTED_TEXT());
    column->addWidget(_status_label);

    // The tab is the model's parent because a QTableView does not take ownership of the model it
    // shows.
    _model = new SweepResultsModel(this);
    _table = new QTableView(group);
    _table->setModel(_model);
    _table->verticalHeader()->hide();
    _table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A fixed row height taken from the font; the table's minimum height below is counted in these
    // rows.
    _table->verticalHeader()->setDefaultSectionSize(_table->fontMetrics().height() + 6);
    _table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The header, eight rows and the frame at top and bottom. Below this height the page scrolls
    // instead of squeezing the table.
    _table->setMinimumHeight(_table->horizontalHeader()->sizeHint().height() +
                             VISIBLE_TABLE_ROWS * _table->verticalHeader()->defaultSectionSize() +
                             2 * _table->frameWidth());
    column->addWidget(_table, 1);

    _sizes_group = new QGroupBox(tr("Per size"), group);
    _sizes_grid = new QGridLayout(_sizes_group);
    _sizes_grid->setContentsMargins(10, 6, 10, 6);
    _sizes_grid->setHorizontalSpacing(16);
    _sizes_grid->setColumnStretch(1, 1);
    _sizes_group->hide(); // until a sweep plans its sizes
    column->addWidget(_sizes_group);

    _applied_label = make_grey_line(group);
    _applied_label->hide();
    column->addWidget(_applied_label);

    auto* save_row = new QHBoxLayout;
    _save_report_button = new QPushButton(tr("Save Report..."), group);
    // Stays off until _set_running() sees a sweep that has ended with at least one finished point.
    _save_report_button->setEnabled(false);
    save_row->addWidget(_save_report_button);
    save_row->addStretch(1);
    column->addLayout(save_row);
    connect(_save_report_button, &QPushButton::clicked, this, &SweepTab::save_report);
    return group;
}

// The plan line follows everything the plan depends on: the fields, the air
// settings and the baud rate of the TX device.
void SweepTab::_follow_plan_inputs() {
    for (QLineEdit* field : {_sizes_field, _count_field, _intervals_field})
        connect(field, &QLineEdit::textChanged, this, &SweepTab::_update_plan_line);
    // Without a main window the plan line follows the fields alone.
    if (!_app)
        return;
    connect(_app, &MainWindow::air_settings_changed, this, &SweepTab::_update_plan_line);
    for (PortPanel* panel : {_app->panel_a(), _app->panel_b()}) {
        if (!panel)
            continue;
        connect(panel->baud_field(), &QComboBox::currentTextChanged, this,
                &SweepTab::_update_plan_line);
        // Exchanging the roles makes the other device the sender, and so may change the baud rate
        // that counts although neither baud field was touched.
        connect(panel->role_field(), &QComboBox::currentTextChanged, this,
                &SweepTab::_update_plan_line);
    }
}

// The TX baud rate the window's advice assumes, the same in every tab.
int SweepTab::_planning_baud() const {
    return tx_device_baud(_app);
}

// While a sweep runs the line keeps showing the plan it runs.
void SweepTab::_update_plan_line() {
    if (_running)
        return;
    const SettingsReading reading =
        read_settings(_sizes_field->text(), _count_field->text(), _intervals_field->text());
    // The reason takes the plan's place in the same label. The tooltip and the airtime text are
    // cleared with it, since they would still describe the last valid plan.
    if (!reading.settings) {
        _plan_label->setText(reading.problem);
        _plan_label->setToolTip({});
        _plan_label->setStyleSheet(PROBLEM_STYLE);
        _airtime_label->clear();
        return;
    }
    const AirSettings air = _app ? _app->air_settings() : AirSettings::unknown();
    const int baud = _planning_baud();
    // Built by the same plan_of() that start_sweep() uses, so both expand the typed settings by
    // the same rules.
    const SweepPlan plan = plan_of(*reading.settings, air, baud);
    _plan_label->setText(plan_text(plan, air, baud));
    _plan_label->setToolTip(plan_details(plan));
    _plan_label->setStyleSheet(GREY_STYLE);
    _airtime_label->setText(sweep_airtime_text(plan, air, ModuleModel{}, baud));
}

std::optional<SweepSnapshot> SweepTab::snapshot() const {
    // Empty only before the first start: the sweep object is kept after its end, so its results
    // can still be shown, handed on and saved.
    if (!_sweep)
        return std::nullopt;
    return _sweep->snapshot();
}

// Null for a size that the current rows do not hold. As with the two accessors below, the pointer
// is good only until the next start, when _build_size_rows() deletes the widgets.
QLabel* SweepTab::smallest_interval_label(int size) const {
    const SizeRow* row = _size_row(size);
    return row ? row->smallest : nullptr;
}

QLabel* SweepTab::recommendation_label(int size) const {
    const SizeRow* row = _size_row(size);
    return row ? row->recommendation : nullptr;
}

QPushButton* SweepTab::use_button(int size) const {
    const SizeRow* row = _size_row(size);
    return row ? row->use : nullptr;
}

// The pointer leads into the vector, so it must not be kept across a change to _size_rows.
const SweepTab::SizeRow* SweepTab::_size_row(int size) const {
    const auto row = std::find_if(_size_rows.begin(), _size_rows.end(),
                                  [size](const SizeRow& r) { return r.size == size; });
    return row == _size_rows.end() ? nullptr : &*row;
}

// ---- Start and stop (UI thread) ----

void SweepTab::start_or_stop() {
    if (_running)
        stop_sweep();
    else
        start_sweep();
}

// Checks everything before it changes anything: a refused start leaves the results of the last
// sweep on show. After the checks the context is captured, the log is prepared and _begin() takes
// over.
void SweepTab::start_sweep() {
    if (_running)
        return;
    // Comes first because it also establishes that both panels exist; they are used below without
    // another check.
    if (const QString problem = _why_not_now(); !problem.isEmpty()) {
        dialogs().warning(this, NOTICE(), problem);
        return;
    }
    const SettingsReading reading =
        read_settings(_sizes_field->text(), _count_field->text(), _intervals_field->text());
    if (!reading.settings) {
        dialogs().warning(this, NOTICE(), reading.problem);
        return;
    }
    // Own shared copies of both endpoints, handed on to the sweep, so a panel that lets go of its
    // endpoint does not destroy it under a running point.
    const std::shared_ptr<SerialPair> tx = _app->get_tx_panel()->serial_pair();
    const std::shared_ptr<SerialPair> rx = _app->get_rx_panel()->serial_pair();
    // Captured once per start, with the baud rates the ports were opened at. Recommendations and
    // the report use this copy, so later changes in the window do not alter what a finished sweep
    // says.
    _context = run_context_now(_app->air_settings(), tx->port(), tx->baudrate(), rx->port(),
                               rx->baudrate());
    SweepPlan plan = plan_of(*reading.settings, _context.air, _context.tx_baud);
    plan.rssi_byte = _app->rssi_byte_reading();
    // Before the sweep exists, so that clearing the log cannot remove anything the new sweep has
    // written.
    _follow_in_debug_log();
    _begin({tx, rx}, std::move(plan));
}

// What keeps a sweep from starting now, in the words of the box that says so.
QString SweepTab::_why_not_now() const {
    // An empty text means that nothing stands in the way. The devices are checked before the other
    // tools, so a missing device is named first.
    if (!_app->get_tx_panel())
        return tr("Please open a device with role set to TX first");
    if (!_app->get_rx_panel())
        return tr("Please open a device with role set to RX first (the other device on this PC)");
    // Two tools on one link would each count the other's bytes as their own.
    if (_app->packet_test_tab() && _app->packet_test_tab()->is_running())
        return tr("A Packet Test is running: stop it before starting a sweep");
    if (_app->file_transfer_tab() && _app->file_transfer_tab()->is_sending())
        return tr(
            "A File Transfer is sending: wait for it to end or stop it before starting a sweep");
    return {};
}

// The log starts empty with the sweep, and its summary shows the point under
// way, or the last one done once none is.
void SweepTab::_follow_in_debug_log() {
    _app->debug_logger().clear();
    // The window keeps this function, possibly longer than the tab lives. The QPointer turns null
    // when the tab is destroyed, and the summary is then empty instead of read through a dangling
    // pointer.
    _app->set_run_summary_source([tab = QPointer<SweepTab>(this)]() -> RunSummary {
        const auto figures = tab ? tab->snapshot() : std::nullopt;
        if (!figures)
            return {};
        if (figures->current)
            return figures->current->snapshot.summary();
        // back() on an empty vector is undefined, so a sweep with no point done yet gives an empty
        // summary.
        return figures->results.empty() ? RunSummary{} : figures->results.back().snapshot.summary();
    });
    if (DebugLogTab* log_tab = _app->debug_log_tab())
        log_tab->refresh(true);
}

void SweepTab::_begin(PacketTestRun::Endpoints endpoints, SweepPlan plan) {
    // The earlier sweep is stopped before the assignment below destroys it; its callbacks would
    // otherwise still point at this tab while the rows are rebuilt.
    if (_sweep)
        _sweep->stop();
    _model->clear();
    // The rows come from the plan, not from results, so each size has its line from the start.
    // This has to happen before the plan is moved into the sweep.
    _build_size_rows(plan.points);
    _applied_label->hide();
    _stopped_by_user = false;
    // The end of an earlier sweep may still be on its way to the UI thread; it
    // must not end this one.
    const int generation = ++_sweep_generation;
    _sweep =
        std::make_unique<Sweep>(std::move(endpoints), std::move(plan), &_app->debug_logger(),
                                Sweep::Callbacks{[this] { _redraw->request(); },
                                                 [this, generation] {
                                                     // Queued, because _on_sweep_finished() touches
                                                     // widgets and must run on the UI thread.
                                                     QMetaObject::invokeMethod(
                                                         this,
                                                         [this, generation] {
                                                             // Compared on arrival, not on sending: an end sent
                                                             // by sweep 1 that arrives when the counter stands at
                                                             // 2 is dropped.
                                                             if (generation == _sweep_generation)
                                                                 _on_sweep_finished();
                                                         },
                                                         Qt::QueuedConnection);
                                                 }});
    // The running state and the first picture are in place before the sweep starts, so no callback
    // can meet the controls in their idle state.
    _set_running(true);
    _redraw_now();
    _sweep->start();
}

void SweepTab::stop_sweep() {
    if (!_running)
        return;
    // A sweep that ended on its own just before Stop keeps its own ending.
    _stopped_by_user = !_sweep->wait_finished(std::chrono::milliseconds(0));
    _sweep->stop();
    // Called directly, so the tab is up to date when this method returns, as the closing window
    // needs. The queued end may still arrive later; it then finds _running false, or a newer
    // generation, and does nothing.
    _on_sweep_finished();
}

void SweepTab::_set_running(bool running) {
    _running = running;
    _start_button->setText(running ? STOP_TEXT() : START_TEXT());
    for (QLineEdit* field : {_sizes_field, _count_field, _intervals_field})
        field->setEnabled(!running);
    // A sweep stopped during its first point has no results, so there is nothing to report and the
    // button stays off.
    _save_report_button->setEnabled(!running && _sweep && !_sweep->snapshot().results.empty());
    // Does nothing at a start, as the line is held while a sweep runs. At the end it catches up
    // with air settings or baud rates changed in the meantime.
    _update_plan_line();
}

bool SweepTab::eventFilter(QObject* watched, QEvent* event) {
    // A filter sees the event before the window's own handler does, which is what puts the stop
    // ahead of the ports' closing. The event is then passed on, so the window still closes.
    if (watched == _app && event->type() == QEvent::Close && _running)
        stop_sweep();
    return QWidget::eventFilter(watched, event);
}

// ---- Showing the sweep (UI thread) ----

void SweepTab::_redraw_now() {
    if (_sweep)
        _show(_sweep->snapshot());
}

void SweepTab::_on_sweep_finished() {
    // Both stop_sweep() and the queued callback lead here; whichever comes first does the work,
    // and the other returns.
    if (!_running)
        return;
    // Finished already: this only lets go of the callbacks.
    _sweep->stop();
    // Drops a refresh still waiting, since the redraw below shows the final state anyway.
    _redraw->cancel();
    _set_running(false);
    _redraw_now();
    if (DebugLogTab* log_tab = _app->debug_log_tab())
        log_tab->refresh();
}

// The three views share one snapshot, so the table, the status line and the size rows describe the
// same moment even while the sweep goes on.
void SweepTab::_show(const SweepSnapshot& snapshot) {
    _model->show(snapshot);
    _show_status(snapshot);
    _show_size_rows(snapshot);
}

void SweepTab::_show_status(const SweepSnapshot& snapshot) {
    // Red is kept for a sweep that ended by itself with a message. A stop by the user is no
    // problem, even when a message came with it.
    const bool problem = snapshot.finished && !_stopped_by_user && !snapshot.end_message.isEmpty();
    _status_label->setText(status_text(snapshot, _sweep->plan().count, _stopped_by_user));
    _status_label->setStyleSheet(problem ? PROBLEM_STYLE : GREY_STYLE);
}

void SweepTab::_build_size_rows(const std::vector<SweepPoint>& points) {
    // takeAt() hands the item over and a layout never owns its widgets, so both are deleted here.
    // The item goes second, because it is what leads to the widget.
    while (QLayoutItem* item = _sizes_grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The entries now point at deleted widgets, and _size_row() below searches this list, so it
    // has to be emptied before the loop.
    _size_rows.clear();
    for (const SweepPoint& point : points) {
        // A size has one point per interval but gets one row, at the place where it first appears:
        // 4/20, 4/50, 8/20 make two rows.
        if (_size_row(point.size))
            continue;
        const int line = int(_size_rows.size());
        auto* name = new QLabel(QStringLiteral("%1 B").arg(point.size), _sizes_group);
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        auto* smallest = new QLabel(_sizes_group);
        smallest->setToolTip(tr("The smallest interval from which every longer interval tried got "
                                "every packet through too."));
        auto* recommendation = new QLabel(_sizes_group);
        recommendation->setWordWrap(true);
        recommendation->setStyleSheet(GREY_STYLE);
        auto* use = new QPushButton(tr("Use in File Transfer"), _sizes_group);
        // Off until _show_size_rows() finds an interval to hand on.
        use->setEnabled(false);
        // A copy for the click handler: the loop's reference would dangle once the plan's points
        // are gone.
        const int size = point.size;
        connect(use, &QPushButton::clicked, this, [this, size] { use_in_file_transfer(size); });
        _sizes_grid->addWidget(name, line, 0);
        _sizes_grid->addWidget(smallest, line, 1);
        _sizes_grid->addWidget(use, line, 2);
        _sizes_grid->addWidget(recommendation, line, 3);
        _size_rows.push_back({size, smallest, use, recommendation});
    }
    _sizes_group->setVisible(!_size_rows.empty());
}

void SweepTab::_show_size_rows(const SweepSnapshot& snapshot) {
    const SweepPlan& plan = _sweep->plan();
    const FileTransferTab* file_tab = _app->file_transfer_tab();
    // Read again at every refresh, so the button follows the File Transfer tab's choices; without
    // that tab the list is empty and the button stays off.
    const std::vector<int> chunks =
        file_tab ? offered_chunks(file_tab->chunk_field()) : std::vector<int>{};
    for (const SizeRow& row : _size_rows) {
        row.smallest->setText(smallest_text(snapshot, plan, row.size));
        const SizeRecommendation recommendation =
            sweep_size_findings(snapshot.results, row.size, _context.air).recommendation;
        // A size with no points to judge by gets an empty text instead of a recommendation.
        // Otherwise a second line says how much a full pass of this many packets can prove.
        row.recommendation->setText(recommendation.points > 0
                                        ? recommendation.text(plan.count) + QLatin1Char('\n') +
                                              what_a_pass_proves(plan.count)
                                        : QString());
        const auto pacing = _transfer_pacing(recommendation);
        // Needs both an interval to set and a chunk size to set it with. The tooltip below gives
        // the reason for the interval.
        row.use->setEnabled(pacing.has_value() && !chunks.empty());
        row.use->setToolTip(
            pacing ? use_tooltip(row.size, chunk_for(row.size, chunks), pacing->interval_ms) +
                         QStringLiteral("\n") + pacing->reason
                   : QString());
    }
}

// Finds the interval to hand to File Transfer in two steps: transfer_pacing() is asked first, with
// the chosen file's length if there is one, and only when it has no answer does the sweep's own
// boundary serve, with its limits spelled out.
std::optional<TransferPacing>
SweepTab::_transfer_pacing(const SizeRecommendation& recommendation) const {
    const int size = recommendation.size;
    // The file's own packet count, when a file is chosen: META, its chunks, END.
    std::optional<std::int64_t> packets;
    const FileTransferTab* file_tab = _app ? _app->file_transfer_tab() : nullptr;
    if (file_tab) {
        const int chunk = chunk_for(size, offered_chunks(file_tab->chunk_field()));
        const QFileInfo file(file_tab->file_path_field()->text().trimmed());
        // Rounds up to whole chunks and adds the two framing packets: a file of 1000 bytes in
        // 64-byte chunks gives 1063 / 64 = 16 chunks, so 18 packets. An empty file still makes 2.
        // The test for a positive chunk also keeps the division from a zero divisor.
        if (chunk > 0 && !file.filePath().isEmpty() && file.isFile())
            packets = (file.size() + chunk - 1) / chunk + 2;
    }
    if (auto pacing =
            transfer_pacing(recommendation, _context.air, ModuleModel{}, packets, _context.tx_baud))
        return pacing;
    // Nothing the sweep saw sustained and no air settings to model the file with: the
    // boundary it found, said for what it is.
    if (recommendation.holds_from)
        return TransferPacing{
            *recommendation.holds_from,
            tr("%1 ms: every packet got through from there on in runs of %2 "
               "packets, but no interval tried showed a queue that does not grow; "
               "a longer file may overflow the module's buffer. %3")
                .arg(*recommendation.holds_from)
                .arg(_sweep ? _sweep->plan().count : 0)
                .arg(_context.air.known() ? tr("Choose the file first to have its length modelled.")
                                          : tr("Choose the air settings to have the file's length "
                                               "modelled."))};
    // Nothing to recommend: the row's button is disabled, and use_in_file_transfer() returns
    // without a change.
    return std::nullopt;
}

// ---- Handing the result on ----

void SweepTab::use_in_file_transfer(int size) {
    FileTransferTab* file_tab = _app->file_transfer_tab();
    const auto snapshot = this->snapshot();
    // Worked out again at the click instead of being taken from the last refresh, since a file
    // chosen after that changes the packet count and perhaps the interval.
    const auto pacing =
        snapshot ? _transfer_pacing(
                       sweep_size_findings(snapshot->results, size, _context.air).recommendation)
                 : std::nullopt;
    if (!file_tab || !pacing)
        return;
    const std::int64_t* interval = &pacing->interval_ms;
    // A running transfer keeps its settings: the user is told to wait, and neither field is
    // touched.
    if (file_tab->is_sending()) {
        dialogs().warning(this, NOTICE(),
                          tr("A File Transfer is sending: wait for it to end before "
                             "changing its settings"));
        return;
    }
    const int chunk = chunk_for(size, offered_chunks(file_tab->chunk_field()));
    // The chunk was picked from this box's own entries, so the text set here matches one of them.
    file_tab->chunk_field()->setCurrentText(QString::number(chunk));
    file_tab->interval_field()->setText(QString::number(*interval));
    _applied_label->setText(tr("File Transfer set to %1-byte chunks every %2 ms (from "
                               "the %3-byte packets).")
                                .arg(chunk)
                                .arg(*interval)
                                .arg(size));
    _applied_label->show();
}

void SweepTab::save_report() {
    // While a sweep runs, the results are incomplete, and before the first start there is no plan
    // to describe.
    if (_running || !_sweep)
        return;
    save_report_as(this, tr("Save Sweep Report"), [this] {
        SweepRunReport report;
        // The context from the start of the sweep, so the report names the devices and air
        // settings the points were run with, whatever has been changed since.
        report.context = _context;
        report.plan = _sweep->plan();
        report.result = _sweep->snapshot();
        return sweep_report_html(report);
    });
}
