/*
 * Sends a file through the TX device, follows what the RX device receives, and explains the
 * result. start_send checks the input, records the settings and starts a FileSendThread, whose
 * callbacks reach the widgets through calls queued to the UI thread. Incoming bytes go through
 * handle_incoming into one FileTransferSession, made on first need, which calls back with progress
 * and a verdict. The send's end and the receiver's verdict may come in either order, so both paths
 * call _explain_transfer, which works only once both are there. Mutexes guard the progress figures
 * and the announcement that the sending thread shares with the UI.
 */
#include "file_transfer_tab.h"

#include "background_job.h"
#include "debug_log_tab.h"
#include "debug_logger.h"
#include "dialogs.h"
#include "file_packet.h"
#include "main_window.h"
#include "pacing_advice_view.h"
#include "port_panel.h"
#include "received_file.h"
#include "report_saving.h"
#include "run_limits.h"
#include "run_report.h"
#include "tab_layout.h"
#include "translation.h"
#include "whole_number.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

namespace {

// The texts are functions, not constants: each call looks the translation up anew, whereas a
// constant would be translated during static initialization, before any translator is installed.
QString NOTICE_TITLE() {
    return QCoreApplication::translate("FileTransferTab", "Notice");
}
QString NOT_SENT_TEXT() {
    return QCoreApplication::translate("FileTransferTab", "Not sent yet");
}
QString NOT_RECEIVED_TEXT() {
    return QCoreApplication::translate("FileTransferTab", "Not received yet");
}
QString SENDING_TEXT() {
    return QCoreApplication::translate("FileTransferTab", "Sending...");
}
QString SEND_DONE_TEXT() {
    return QCoreApplication::translate("FileTransferTab",
                                       "Send complete, waiting for the receiver to confirm...");
}
QString SEND_VERIFIED_TEXT() {
    return QCoreApplication::translate("FileTransferTab", "Send complete: received and verified");
}
QString SEND_REPORTED_PREFIX() {
    return QCoreApplication::translate("FileTransferTab", "Send complete: receiver reported: ");
}
QString SEND_FAILED_PREFIX() {
    return QCoreApplication::translate("FileTransferTab", "Send failed: ");
}
QString RECEIVE_FAILED_PREFIX() {
    return QCoreApplication::translate("FileTransferTab", "Receive failed: ");
}
QString START_TEXT() {
    return QCoreApplication::translate("FileTransferTab", "Start Sending");
}
QString STOP_TEXT() {
    return QCoreApplication::translate("FileTransferTab", "Stop Sending");
}
QString INTERVAL_NAME() {
    return QCoreApplication::translate("FileTransferTab", "Send interval");
}
// Kept as text because the combo box shows them as they are; start_send and _typed_question parse
// the chosen one back into a number.
const QStringList CHUNK_SIZES = {"4", "8", "16", "32", "64", "128", "192"};
// Must be one of CHUNK_SIZES: a combo box that isn't editable ignores setCurrentText with a text
// it doesn't hold, and its first entry would stay selected.
const QString DEFAULT_CHUNK_SIZE = QStringLiteral("32");
const QString DEFAULT_INTERVAL_MS = QStringLiteral("80");
const QString STATUS_STYLE = QStringLiteral("color: #555;");
const QString FINDING_STYLE = QStringLiteral("color: #333;");
QString UNREADABLE_INTERVAL() {
    return QCoreApplication::translate(
        "FileTransferTab", "Pacing advice: enter the send interval as a whole number to see it.");
}
// Shared by the advice, the hint, the status lines and the goodput, so that they all wrap at the
// same width.
constexpr int WRAP_WIDTH = 760;
// Without a file the advice is for a transfer long enough that the module's
// buffer can't hide an interval below the time on air.
constexpr std::int64_t LONG_TRANSFER_PACKETS = 1'000'000;

QString SEND_HINT() {
    return QCoreApplication::translate(
        "FileTransferTab",
        "Tip: the send interval must be >= the actual airtime the LoRa module needs to transmit "
        "one "
        "packet, otherwise the module's internal buffer overflows and starts dropping packets -- "
        "and "
        "this usually only shows up near the end of the transfer. We recommend using the same "
        "chunk "
        "size in the \"Packet Test\" tab to find the smallest interval that still gives 100% "
        "success, then use that value here.");
}

QLineEdit* make_entry(QWidget* parent, int characters, bool read_only) {
    auto* entry = new QLineEdit(parent);
    entry->setReadOnly(read_only);
    // Only a minimum, measured in the entry's own font: a layout may still stretch the field. The
    // interval field caps its width separately.
    entry->setMinimumWidth(text_width(entry, characters) + 12);
    return entry;
}

QLabel* make_status_label(QWidget* parent, const QString& text, const QString& style) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(style);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QProgressBar* make_progress_bar(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 100);
    bar->setValue(0);
    return bar;
}

double percent_of(std::int64_t part, std::int64_t total) {
    // An unknown or empty total gives 0 instead of a division by zero. For example, 512 of 2048
    // gives 25.0.
    return total > 0 ? static_cast<double>(part) / static_cast<double>(total) * 100.0 : 0.0;
}

// A progress bar ignores values outside its range; a size announced wrongly
// must still leave the bar at its end rather than frozen.
int bar_value(double percent) {
    // Rounding down keeps 99.9 at 99, so the bar doesn't look full while bytes are outstanding. A
    // count above the total, say 120 percent, is cut to 100.
    return std::clamp(static_cast<int>(std::floor(percent)), 0, 100);
}

// The verb comes in as an untranslated literal, marked by the callers with QT_TRANSLATE_NOOP so
// that the translation tools find it, and is looked up here. With "Sent", 512 and 2048 the
// untranslated result is "Sent 512/2048 bytes (25.0%)".
QString bytes_progress_text(const char* verb, std::int64_t done, std::int64_t total) {
    return QCoreApplication::translate("FileTransferTab", "%1 %2/%3 bytes (%4%)")
        .arg(QCoreApplication::translate("FileTransferTab", verb))
        .arg(done)
        .arg(total)
        .arg(percent_of(done, total), 0, 'f', 1);
}

// Worked out from the working directory at each call, so the result follows a change of that
// directory. It only builds a path and creates nothing.
QString default_save_dir() {
    return QDir::toNativeSeparators(QDir::current().filePath(QStringLiteral("received")));
}

// What the receive status says once a transfer is judged.
QString received_text(const QString& path, const TransferVerdict& verdict) {
    // A save error comes before the ending: even when END arrived, the user must first learn that
    // the file wasn't kept.
    if (!verdict.save_error.isEmpty()) {
        // The save error is also taken out of a copy's reasons, so it isn't told twice. If other
        // reasons remain, they concern the link and follow on a second line; if none do, the save
        // error stands alone.
        TransferVerdict link_part = verdict;
        link_part.reasons.removeAll(verdict.save_error);
        const QString text = RECEIVE_FAILED_PREFIX() + shown_text(verdict.save_error);
        return link_part.reasons.isEmpty()
                   ? text
                   : text + QLatin1Char('\n') + verdict_line(link_part, shown_text);
    }
    if (verdict.ending == TransferEnding::end_arrived)
        return QCoreApplication::translate("FileTransferTab", "Receive complete: %1\n%2")
            .arg(path, verdict_line(verdict, shown_text));
    // Nothing of this window's send began on the RX device: there is no file to name.
    if (path.isEmpty())
        return QCoreApplication::translate(
                   "FileTransferTab",
                   "Receive incomplete: the transfer never began on the RX device, no file was "
                   "written\n%1")
            .arg(verdict_line(verdict, shown_text));
    return QCoreApplication::translate("FileTransferTab",
                                       "Receive incomplete: %1 was not written\n%2")
        .arg(path, verdict_line(verdict, shown_text));
}

} // namespace

// Builds the widgets first, since the timer, the connections and the closing _update_advice work
// on members they set. A null app is accepted here: nothing is then connected to it, and
// _update_advice returns at once.
FileTransferTab::FileTransferTab(QWidget* parent, MainWindow* app) : QWidget(parent), _app(app) {
    // At the window's smallest size the two groups don't fit the tab's height:
    // they scroll rather than being squeezed over each other.
    const ScrollingPage page = make_scrolling_page(this);
    _scroll_area = page.area;
    QWidget* content = page.content;
    QVBoxLayout* layout = page.layout;
    layout->addWidget(_build_send_group(content));
    layout->addSpacing(10);
    layout->addWidget(_build_receive_group(content));
    layout->addStretch(1);
    _scroll_area->setWidget(content);

    _receive_deadline = new QTimer(this);
    // Single shot, because the deadline moves with the transfer: _arm_receive_deadline sets the
    // timer again after bytes arrive, after a timeout check and after a send ends.
    _receive_deadline->setSingleShot(true);
    connect(_receive_deadline, &QTimer::timeout, this, &FileTransferTab::_on_receive_deadline);

    _findings_job = new BackgroundJob(this);
    if (_app) {
        // A finished transfer keeps the settings it ran with: only the advice for
        // the next one follows a change.
        connect(_app, &MainWindow::air_settings_changed, this, &FileTransferTab::_update_advice);
        connect(_app, &MainWindow::devices_changed, this, &FileTransferTab::_update_advice);
        follow_tx_baud(_app, this, [this] { _update_advice(); });
    }
    // The connections report only later changes; this first call shows the advice for the default
    // chunk size and interval.
    _update_advice();
}

FileTransferTab::~FileTransferTab() {
    // Set before the thread is stopped: callbacks that still arrive while the reset waits find the
    // flag in _schedule_on_ui and _on_packet_sent, and neither queue work nor log for a tab that
    // is going away.
    _shutting_down = true;
    _send.reset(); // stops the send and waits for its thread
}

// Fills the member pointers for the sending half. The widgets belong to the group through Qt's
// parent links, so nothing here is deleted by hand.
QWidget* FileTransferTab::_build_send_group(QWidget* parent) {
    auto* group = new QGroupBox(tr("Send (uses the device with role = TX)"), parent);
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(0);

    auto* file_row = new QHBoxLayout;
    file_row->setSpacing(0);
    _choose_file_button = new QPushButton(tr("Choose File..."), group);
    // A typed or pasted path counts as much as one chosen in the dialog.
    _file_path_field = make_entry(group, 55, false);
    file_row->addWidget(_choose_file_button);
    file_row->addSpacing(8);
    file_row->addWidget(_file_path_field, 1);
    file_row->addSpacing(8);
    column->addLayout(file_row);

    auto* settings_row = new QHBoxLayout;
    settings_row->setContentsMargins(0, 8, 0, 8);
    settings_row->setSpacing(0);
    settings_row->addWidget(new QLabel(tr("Chunk size (bytes):"), group));
    _chunk_field = new QComboBox(group);
    _chunk_field->setEditable(false);
    _chunk_field->addItems(CHUNK_SIZES);
    _chunk_field->setCurrentText(DEFAULT_CHUNK_SIZE);
    _chunk_field->setMinimumContentsLength(8);
    _chunk_field->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    settings_row->addSpacing(6);
    settings_row->addWidget(_chunk_field);
    settings_row->addSpacing(6);
    settings_row->addSpacing(16);
    settings_row->addWidget(new QLabel(tr("Send interval (ms):"), group));
    _interval_field = make_entry(group, 8, false);
    // With maximum equal to minimum the field keeps a fixed width, and the stretch at the row's
    // end takes the spare room.
    _interval_field->setMaximumWidth(_interval_field->minimumWidth());
    _interval_field->setText(DEFAULT_INTERVAL_MS);
    settings_row->addSpacing(6);
    settings_row->addWidget(_interval_field);
    settings_row->addSpacing(6);
    _start_button = new QPushButton(START_TEXT(), group);
    // Wide enough for either text, so the row doesn't shift when it changes.
    _start_button->setMinimumWidth(
        std::max(_start_button->sizeHint().width(),
                 _start_button->fontMetrics().horizontalAdvance(STOP_TEXT()) + 24));
    settings_row->addSpacing(16);
    settings_row->addWidget(_start_button);
    settings_row->addSpacing(16);
    settings_row->addStretch(1);
    column->addLayout(settings_row);

    _advice_view = new PacingAdviceView(WRAP_WIDTH, group);
    column->addWidget(_advice_view);
    column->addSpacing(6);

    _send_hint_label = make_status_label(group, SEND_HINT(), GREY_STYLE);
    column->addLayout(wrapped_row(_send_hint_label, WRAP_WIDTH));
    column->addSpacing(4);

    _send_progress = make_progress_bar(group);
    column->addSpacing(4);
    column->addWidget(_send_progress);
    column->addSpacing(4);

    _send_status = make_status_label(group, NOT_SENT_TEXT(), STATUS_STYLE);
    column->addLayout(wrapped_row(_send_status, WRAP_WIDTH));

    // Empty until _explain_transfer has findings to show; _remember_send clears it again for the
    // next send.
    _goodput_label = make_status_label(group, QString(), FINDING_STYLE);
    column->addSpacing(4);
    column->addLayout(wrapped_row(_goodput_label, WRAP_WIDTH));
    _save_report_button = new QPushButton(tr("Save Report..."), group);
    // Enabled by _on_recv_complete once this window's own transfer has a verdict, and disabled
    // again when the next send starts, because the report is built from that verdict.
    _save_report_button->setEnabled(false);
    _save_report_button->setToolTip(
        tr("Save this window's last transfer, once it is judged, as one HTML file: "
           "settings, verdict, timing and advice."));
    column->addSpacing(6);
    column->addWidget(_save_report_button, 0, Qt::AlignLeft);

    // Connected after the defaults are filled in. Earlier, setting the interval's text would call
    // _update_advice before _advice_view was made.
    connect(_choose_file_button, &QPushButton::clicked, this, &FileTransferTab::_choose_file);
    connect(_start_button, &QPushButton::clicked, this, &FileTransferTab::_on_start_button);
    connect(_save_report_button, &QPushButton::clicked, this, &FileTransferTab::save_report);
    connect(_file_path_field, &QLineEdit::textChanged, this, &FileTransferTab::_update_advice);
    connect(_chunk_field, &QComboBox::currentIndexChanged, this, &FileTransferTab::_update_advice);
    connect(_interval_field, &QLineEdit::textChanged, this, &FileTransferTab::_update_advice);
    return group;
}

// The receiving half has no start button: bytes reach it through handle_incoming whenever the RX
// device delivers them, so these widgets only choose the folder and show the state.
QWidget* FileTransferTab::_build_receive_group(QWidget* parent) {
    auto* group = new QGroupBox(tr("Receive (uses the device with role = RX)"), parent);
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(0);

    auto* folder_row = new QHBoxLayout;
    folder_row->setSpacing(0);
    folder_row->addWidget(new QLabel(tr("Save folder:"), group));
    _save_dir_field = make_entry(group, 45, false);
    _save_dir_field->setText(default_save_dir());
    _browse_button = new QPushButton(tr("Browse..."), group);
    folder_row->addSpacing(8);
    folder_row->addWidget(_save_dir_field, 1);
    folder_row->addSpacing(8);
    folder_row->addWidget(_browse_button);
    column->addLayout(folder_row);

    _recv_progress = make_progress_bar(group);
    column->addSpacing(8);
    column->addWidget(_recv_progress);
    column->addSpacing(4);

    _recv_status = make_status_label(group, NOT_RECEIVED_TEXT(), STATUS_STYLE);
    column->addLayout(wrapped_row(_recv_status, WRAP_WIDTH));

    connect(_browse_button, &QPushButton::clicked, this, &FileTransferTab::_choose_dir);
    return group;
}

void FileTransferTab::_choose_file() {
    const QString path = dialogs().open_file(this, tr("Select the file to send"));
    // A cancelled dialog returns an empty path and leaves the typed one alone. Setting a new one
    // emits textChanged, which also refreshes the advice.
    if (!path.isEmpty())
        _file_path_field->setText(path);
}

void FileTransferTab::_choose_dir() {
    // The dialog gets the field's text exactly as typed, without the default folder or the "~"
    // expansion that _save_folder applies.
    const QString dir = dialogs().existing_directory(
        this, tr("Select the folder to save received files"), _save_dir_field->text());
    if (!dir.isEmpty())
        _save_dir_field->setText(dir);
}

void FileTransferTab::_warn(const QString& text) {
    dialogs().warning(this, NOTICE_TITLE(), text);
}

// ---- Sending ----

void FileTransferTab::_on_start_button() {
    if (_sending)
        stop_send();
    else
        start_send();
}

// Everything is checked before any state changes, so a refused start leaves the last transfer's
// result, report and status as they were. Past the checks, the old results are cleared before the
// new thread exists, so that none of its callbacks can mix with them.
void FileTransferTab::start_send() {
    if (_sending)
        return;
    PortPanel* tx_panel = _app->get_tx_panel();
    if (!tx_panel) {
        _warn(tr("Please open a device with role set to TX first"));
        return;
    }
    const QString path = _file_path_field->text();
    // isFile is false for a folder as well as for a missing path, so both get the same notice.
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        _warn(tr("Please select a file to send first"));
        return;
    }
    const auto chunk_size = parse_whole_qint32(_chunk_field->currentText());
    const RangedNumber interval_ms =
        read_whole_number_in(_interval_field->text(), 0, MAX_INTERVAL_MS);
    // Text that is no number and a number out of range get different notices, so this test must
    // come before the plain ok() below, which fails for both. An interval of 0 is within the
    // range.
    if (!chunk_size || interval_ms.problem == RangedNumber::Problem::not_a_number) {
        _warn(tr("Send interval must be a number"));
        return;
    }
    if (!interval_ms.ok()) {
        _warn(range_message(INTERVAL_NAME(), 0, MAX_INTERVAL_MS, QStringLiteral("ms")));
        return;
    }

    const std::chrono::milliseconds interval(interval_ms.value);
    _send.reset(); // the previous send has already reported its end
    {
        std::lock_guard lock(_send_progress_mutex);
        _latest_sent = 0;
        // The size is filled in before the first progress call, so a send of 2048 bytes stopped at
        // once reads 0/2048 rather than showing the previous file's total.
        _latest_total = QFileInfo(path).size();
    }
    _send_outcome.reset();
    _own_verdict.reset();
    _own_rssi.reset();
    _packets_sent = 0;
    // Must follow the reset of the outcome and verdict: it takes down this send's settings and
    // withdraws the findings and report of the last one.
    _remember_send(path, *chunk_size, interval, *tx_panel);
    {
        std::lock_guard lock(_announced_mutex);
        // An announcement left over from the previous send would otherwise be handed to the
        // session as if it belonged to this one.
        _announced.reset();
    }
    _ensure_session().forget_own();
    _session->set_send_interval(interval);
    _follow_this_transfer(true);

    // Each send gets its own number. An end that was queued by an earlier send carries the old
    // number, and _finish_send drops it instead of ending the new send.
    const int generation = ++_send_generation;
    FileSendThread::Callbacks callbacks;
    callbacks.on_progress = [this](std::int64_t sent, std::int64_t total) {
        _on_send_progress(sent, total);
    };
    callbacks.on_packet_sent = [this](const QString& type_name, int seq, int size) {
        // Goes straight to the logger on the calling thread, while progress, announcement and end
        // are queued to the UI.
        _on_packet_sent(type_name, seq, size);
    };
    // The chunk size is captured by value because the combo box may change during the send. The
    // time is taken here, at the announcement, so a busy UI thread doesn't shift the transfer's
    // start.
    callbacks.on_announced = [this, chunk = *chunk_size](const TransferStart& announced) {
        {
            std::lock_guard lock(_announced_mutex);
            _announced = PendingOwn{announced, chunk, std::chrono::steady_clock::now()};
        }
        _schedule_on_ui([this] { _take_announced(); });
    };
    callbacks.on_finished = [this, generation](const SendOutcome& outcome) {
        // Taken before the call is queued, so the time spent waiting for the UI thread doesn't
        // count as part of the send.
        const auto ended_at = std::chrono::steady_clock::now();
        _schedule_on_ui(
            [this, generation, outcome, ended_at] { _finish_send(generation, outcome, ended_at); });
    };

    // The sending state is shown before the thread is made, so a failure to make it can take the
    // ordinary way out: _finish_send in the catch block resets the button and shows the error.
    _sending = true;
    _set_send_button(true);
    _send_progress->setValue(0);
    _send_status->setText(SENDING_TEXT());
    try {
        _send = std::make_unique<FileSendThread>(tx_panel->serial_pair(), path, *chunk_size,
                                                 interval, std::move(callbacks));
    } catch (const std::system_error& e) { // no thread to be had: nothing was sent
        _finish_send(generation, {SendOutcome::Kind::failed, QString::fromUtf8(e.what())},
                     std::chrono::steady_clock::now());
    }
}

// Changes no state of the tab: _sending stays true and the button keeps its stop text until the
// thread reports its end and _finish_send runs. Without a send it does nothing.
void FileTransferTab::stop_send() {
    if (_send)
        _send->stop();
}

// Takes work from any thread to the UI thread. The call is queued even when made on the UI thread,
// so the work never runs inside the caller, and Qt drops queued calls whose receiver has been
// destroyed.
void FileTransferTab::_schedule_on_ui(std::function<void()> work) {
    if (_shutting_down)
        return;
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

// Runs on the UI thread, by a queued call or straight from start_send when no thread could be
// made. The state is settled first, with _sending false and the outcome stored, because the
// session calls and the two functions at the end rely on it.
void FileTransferTab::_finish_send(int generation, const SendOutcome& outcome,
                                   std::chrono::steady_clock::time_point ended_at) {
    if (generation != _send_generation)
        return;
    // Read before the reset destroys the thread object that holds the count. If the thread was
    // never made, the 0 set by start_send stands.
    _packets_sent = _send ? _send->packets_sent() : _packets_sent;
    _send.reset();
    _send_outcome = outcome;
    _sending = false;
    _set_send_button(false);
    if (_session) {
        // The session should know of the send before it is told of its end. If the announcement
        // was taken earlier, this finds nothing and does nothing.
        _take_announced();
        if (outcome.kind != SendOutcome::Kind::completed) {
            // The wait was set for the sender's pause; without it, it is shorter.
            _session->set_send_interval(std::nullopt);
            _session->own_sender_stopped(_packets_sent, outcome.message);
        }
        // With a receiver listening, a send of which nothing arrives is judged
        // too; without one, there is nobody to say so.
        if (_app->get_rx_panel())
            _session->own_send_ended(outcome, _packets_sent, ended_at);
        // The calls above can change what the session waits for, so the timer is set afresh from
        // its current deadline.
        _arm_receive_deadline();
    }
    _show_send_outcome();
    // The receiver may have judged the transfer before the sender's last write
    // drained; the findings wait for both.
    _explain_transfer();
}

// The send's own end, and once this window received what it sent, the receiver's word on it.
void FileTransferTab::_show_send_outcome() {
    // The receiver's verdict can arrive while the send is still running; the status then keeps
    // showing progress, and _finish_send calls this again.
    if (!_send_outcome)
        return;
    switch (_send_outcome->kind) {
    // A completed send has three texts: waiting while there is no verdict, verified when it is ok,
    // or else its first reason. value(0) gives an empty string rather than failing when there are
    // no reasons.
    case SendOutcome::Kind::completed:
        if (!_own_verdict)
            _send_status->setText(SEND_DONE_TEXT());
        else if (_own_verdict->ok)
            _send_status->setText(SEND_VERIFIED_TEXT());
        else
            _send_status->setText(SEND_REPORTED_PREFIX() +
                                  shown_text(_own_verdict->reasons.value(0)));
        break;
    // For a stopped or failed send the sender's own end stays on show, even if a verdict exists.
    case SendOutcome::Kind::stopped: {
        std::lock_guard lock(_send_progress_mutex);
        _send_status->setText(tr("Send stopped after %1/%2 bytes; no END was sent")
                                  .arg(_latest_sent)
                                  .arg(_latest_total));
        break;
    }
    case SendOutcome::Kind::failed:
    case SendOutcome::Kind::device_closed:
        _send_status->setText(SEND_FAILED_PREFIX() + shown_text(_send_outcome->message));
        break;
    }
}

void FileTransferTab::_set_send_button(bool sending) {
    _start_button->setText(sending ? STOP_TEXT() : START_TEXT());
}

// Merges bursts of progress into one pending UI call. If 32, 64 and 96 bytes are reported before
// the UI thread runs, only the first report queues a call, and that call shows 96. The figures are
// stored before the flag is tested, so a call already pending will still see them.
void FileTransferTab::_on_send_progress(std::int64_t sent, std::int64_t total) {
    {
        std::lock_guard lock(_send_progress_mutex);
        _latest_sent = sent;
        _latest_total = total;
    }
    if (!_send_progress_pending.exchange(true))
        _schedule_on_ui([this] { _show_latest_send_progress(); });
}

void FileTransferTab::_show_latest_send_progress() {
    // Cleared before the figures are read: progress stored after the read then queues another
    // call. Cleared afterwards, that last update could go unshown.
    _send_progress_pending = false;
    if (!_sending)
        return; // the send's end is already shown
    // Copied under the lock and shown after it, so the sending thread doesn't wait for widget
    // updates.
    std::int64_t sent = 0;
    std::int64_t total = 0;
    {
        std::lock_guard lock(_send_progress_mutex);
        sent = _latest_sent;
        total = _latest_total;
    }
    _send_progress->setValue(bar_value(percent_of(sent, total)));
    _send_status->setText(
        bytes_progress_text(QT_TRANSLATE_NOOP("FileTransferTab", "Sent"), sent, total));
}

void FileTransferTab::_on_packet_sent(const QString& type_name, int seq, int size) {
    if (_shutting_down)
        return;
    _app->debug_logger().log(role_name(DeviceRole::tx), seq, size, true,
                             file_packet_note(type_name));
}

// ---- The figures the Debug Log shows ----

void FileTransferTab::_follow_this_transfer(bool sent_here) {
    // Chooses whose figures the summary shows: this window's send, or a transfer from elsewhere.
    // The frozen tally goes too, since it belongs to the transfer followed before.
    _summary_is_own = sent_here;
    _summary_final.reset();
    // The source may be called after the tab is gone; the QPointer is then null and the summary
    // comes back empty.
    _app->set_run_summary_source([tab = QPointer<FileTransferTab>(this)] {
        return tab ? tab->transfer_summary() : RunSummary{};
    });
}

// Takes the frozen tally if the followed transfer was judged, otherwise the running one, but only
// if the receiver is busy with the same kind of transfer, own or foreign. With neither, the tally
// stays at its defaults, as at the start of a send.
RunSummary FileTransferTab::transfer_summary() const {
    TransferTally tally;
    if (_summary_final)
        tally = *_summary_final;
    else if (_session && _session->receiver().in_transfer() &&
             _session->receiving_own() == _summary_is_own)
        tally = _session->receiver().tally();
    // Left unset for a foreign transfer, since this window can't know how many packets another
    // sender sent. For an own one the running thread is asked, and after its end the stored count
    // is used.
    std::optional<std::int64_t> sent;
    if (_summary_is_own)
        sent = _send ? _send->packets_sent() : _packets_sent;
    return transfer_run_summary(tally, sent);
}

// ---- Receiving ----

// The RSSI byte's frames are cut by when the chunks were read, not by when the
// UI thread got round to them.
void FileTransferTab::handle_incoming(PortPanel* panel, const QByteArray& data,
                                      Clock::time_point read_at) {
    // Bytes from any panel but the current RX one are ignored, as are bytes without a panel.
    if (!panel || panel != _app->get_rx_panel())
        return;
    FileTransferSession& session = _ensure_session();
    // The META may be read before the UI thread heard of the send that announced it.
    _take_announced();
    // A folder typed while bytes arrive is only recorded: the receiver makes it
    // when a transfer needs it, not for every prefix typed on the way.
    session.receiver().set_save_dir(_save_folder());
    session.set_rssi_byte(_app->rssi_byte_reading());
    session.feed(data, read_at);
    // New bytes can start, extend or end a transfer, so the deadline is read anew after each feed.
    _arm_receive_deadline();
}

// Made without touching the disk: nothing is created until a transfer begins.
FileTransferSession& FileTransferTab::_ensure_session() {
    // One session serves all transfers, whether the first need comes from a send or from incoming
    // bytes. Several callbacks use _session themselves, so they must not be called before the
    // assignment at the end.
    if (_session)
        return *_session;
    FileTransferSession::Callbacks callbacks;
    callbacks.receiver.on_progress = [this](std::int64_t received, std::int64_t total) {
        _on_recv_progress(received, total);
    };
    callbacks.receiver.on_packet_received = [this](const QString& type_name, int seq, bool ok,
                                                   int size, const QByteArray& raw) {
        _on_packet_received(type_name, seq, ok, size, raw);
    };
    callbacks.receiver.on_error = [this](const QString& message) { _on_recv_error(message); };
    callbacks.receiver.on_packet_damaged = [this](std::optional<int> seq, int size) {
        _on_packet_damaged(seq, size);
    };
    callbacks.on_transfer_started = [this](const TransferStart& started, bool ours) {
        _on_transfer_started(started, ours);
    };
    callbacks.on_complete = [this](const QString& path, const TransferVerdict& verdict, bool ours) {
        _on_recv_complete(path, verdict, ours);
    };
    _session = std::make_unique<FileTransferSession>(_save_folder(), std::move(callbacks));
    return *_session;
}

// Hands what the send announced to the session, once, on the UI thread.
void FileTransferTab::_take_announced() {
    std::optional<PendingOwn> announced;
    {
        std::lock_guard lock(_announced_mutex);
        // Swapped out under the lock, so a second caller finds nothing, and the session is called
        // only after the lock is released, without holding up the sending thread.
        announced.swap(_announced);
    }
    if (announced)
        _ensure_session().expect_own(announced->start, announced->chunk_size,
                                     announced->first_packet_at);
}

// The folder typed ("~" is the home folder), or the default one when none is.
QString FileTransferTab::_save_folder() const {
    const QString typed = _save_dir_field->text().trimmed();
    // A field of nothing but spaces counts as empty and gives the default folder.
    return typed.isEmpty() ? default_save_dir() : expand_home_folder(typed);
}

void FileTransferTab::_arm_receive_deadline() {
    const std::optional<FileReceiver::Clock::time_point> due =
        _session ? _session->deadline() : std::nullopt;
    // No session or no deadline means nothing to wait for, and a timer still running from before
    // must not fire.
    if (!due) {
        _receive_deadline->stop();
        return;
    }
    // Rounded up, since 10.2 ms cut to 10 would end before the deadline; it becomes 11. A deadline
    // already past gives a negative wait, raised to 0 so that the timer fires as soon as the event
    // loop gets to it.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(*due - FileReceiver::Clock::now());
    _receive_deadline->start(static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
}

void FileTransferTab::_on_receive_deadline() {
    // Bytes read before the deadline may still wait for the UI thread: they count.
    if (_app)
        _app->take_incoming_now();
    if (_session)
        _session->check_timeout();
    // The check may have ended the transfer or left one still waiting; either way the single-shot
    // timer has run out and must be set from the new state.
    _arm_receive_deadline();
}

// For an own transfer start_send has already pointed the summary at this window, so only the
// frozen tally is dropped. A foreign one takes the summary over.
void FileTransferTab::_on_transfer_started(const TransferStart& started, bool ours) {
    if (ours)
        _summary_final.reset();
    else
        _follow_this_transfer(false);
    _receive_note.clear();
    if (_save_dir_field->text().trimmed().isEmpty())
        _receive_note = tr("No save folder is set: received files go to %1")
                            .arg(_session->receiver().save_dir());
    // Called after the note is set, because this is what shows it, together with the empty bar.
    _on_recv_progress(0, started.size);
}

void FileTransferTab::_on_recv_progress(std::int64_t received, std::int64_t total) {
    _recv_progress->setValue(bar_value(percent_of(received, total)));
    QString text =
        bytes_progress_text(QT_TRANSLATE_NOOP("FileTransferTab", "Received"), received, total);
    // Each update rewrites the whole status text, so the note is added every time; otherwise the
    // next packet would wipe it out.
    if (!_receive_note.isEmpty())
        text += QLatin1Char('\n') + _receive_note;
    _recv_status->setText(text);
}

void FileTransferTab::_on_recv_complete(const QString& path, const TransferVerdict& verdict,
                                        bool ours) {
    _recv_status->setText(received_text(path, verdict));
    _receive_note.clear();
    // A transfer of the other kind must not replace the figures of the one being followed. The
    // tally is frozen here so that the summary keeps it once the receiver has left the transfer.
    if (ours == _summary_is_own)
        _summary_final = verdict.tally;
    // Only an own transfer touches the send side. The verdict and duration are stored before
    // _explain_transfer, which reads them; if the send is still running that call returns, and
    // _finish_send makes it again.
    if (ours) {
        _own_verdict = verdict;
        _own_rssi = _session->own_rssi();
        _session->set_send_interval(std::nullopt);
        _show_send_outcome();
        // A duration the session can't give becomes 0.
        _own_duration = _session->own_duration().value_or(std::chrono::nanoseconds(0));
        _save_report_button->setEnabled(true);
        _explain_transfer();
    }
    // A verdict reached by waiting brings no new row: the summary would lag.
    if (DebugLogTab* log_tab = _app->debug_log_tab())
        log_tab->refresh();
}

void FileTransferTab::_on_packet_received(const QString& type_name, int seq, bool ok, int size,
                                          const QByteArray& raw) {
    // The row carries the read time and RSSI that the receiver and session report for this packet,
    // not the moment of logging.
    _app->debug_logger().log(role_name(DeviceRole::rx), seq, size, ok, file_packet_note(type_name),
                             raw, std::nullopt, LogKind::packet, _session->frame_rssi(),
                             _session->receiver().reported_read_at());
}

void FileTransferTab::_on_packet_damaged(std::optional<int> seq, int size) {
    _app->debug_logger().log(role_name(DeviceRole::rx),
                             seq ? std::optional<std::int64_t>(*seq) : std::nullopt, size, false,
                             DAMAGED_FILE_PACKET_NOTE, {}, std::nullopt, LogKind::packet,
                             _session->frame_rssi(), _session->receiver().reported_read_at());
}

// A folder that can't be made at META stays in view while DATA arrives; the
// file's verdict says again why it wasn't kept.
void FileTransferTab::_on_recv_error(const QString& message) {
    _receive_note = RECEIVE_FAILED_PREFIX() + shown_text(message);
    // Redraws with the current counts, so the message shows at once instead of with the next
    // packet.
    _on_recv_progress(_session->receiver().received_bytes(), _session->receiver().filesize());
}

// ---- Advice, goodput and the report ----

std::optional<PacingQuestion> FileTransferTab::_typed_question() const {
    // toInt gives 0 for text that isn't a number, which the check below refuses along with sizes
    // under 1.
    const int chunk = _chunk_field->currentText().toInt();
    const RangedNumber interval = read_whole_number_in(_interval_field->text(), 0, MAX_INTERVAL_MS);
    if (chunk <= 0 || !interval.ok())
        return std::nullopt;
    // A path that is no file yet is no error here: the size counts as 0 and the packet count is
    // then replaced by the long-transfer one, so advice appears before a file is chosen.
    const QFileInfo file(_file_path_field->text());
    PacingQuestion question =
        file_pacing_question(file.isFile() ? file.size() : 0, chunk,
                             std::chrono::milliseconds(interval.value), tx_device_baud(_app));
    if (!file.isFile())
        question.count = LONG_TRANSFER_PACKETS;
    return question;
}

// Runs on each edit of the fields, so an interval that can't be read is answered in the advice
// view, without the modal notice start_send gives.
void FileTransferTab::_update_advice() {
    if (!_app)
        return;
    const std::optional<PacingQuestion> question = _typed_question();
    if (!question)
        _advice_view->show_unreadable(UNREADABLE_INTERVAL());
    else
        _advice_view->show_for(_app->air_settings(), *question,
                               chunk_words(question->packet_bytes - FILE_OVERHEAD));
}

void FileTransferTab::_remember_send(const QString& path, int chunk_size,
                                     std::chrono::milliseconds interval,
                                     const PortPanel& tx_panel) {
    // Takes a copy of everything the findings and the report need. The user may change fields,
    // devices or air settings during the transfer, and the result must still describe what was
    // sent.
    _sent_settings = FileTransferSettings{};
    _sent_settings.file_path = path;
    _sent_settings.save_dir = _save_folder();
    _sent_settings.chunk_size = chunk_size;
    _sent_settings.interval = interval;
    _sent_settings.rssi_byte = _app->rssi_byte_reading();
    const std::shared_ptr<SerialPair> tx = tx_panel.serial_pair();
    const PortPanel* rx_panel = _app->get_rx_panel();
    // Sending needs no RX device; without one the context gets an empty port name and the default
    // baud rate.
    const std::shared_ptr<SerialPair> rx = rx_panel ? rx_panel->serial_pair() : nullptr;
    _sent_file_bytes = QFileInfo(path).size();
    _sent_context = run_context_now(_app->air_settings(), tx ? tx->port() : QString(),
                                    tx ? tx->baudrate() : DEFAULT_BAUD, rx ? rx->port() : QString(),
                                    rx ? rx->baudrate() : DEFAULT_BAUD);
    _own_duration = {};
    // Cancelled before the label is cleared, so that findings still being worked out for the last
    // transfer don't fill it again.
    _findings_job->cancel();
    _goodput_label->clear();
    _save_report_button->setEnabled(false);
}

bool FileTransferTab::findings_pending() const {
    return _findings_job->busy();
}

// File bytes received intact over the time from the first packet to the
// verdict, against the file bytes the air carries in packets of this size sent
// back to back (their framing takes its share).
void FileTransferTab::_explain_transfer() {
    // Needs both the receiver's verdict and the end of the send. If the verdict comes first, the
    // call from _on_recv_complete stops here and the one from _finish_send goes on; in the other
    // order it is the reverse.
    if (!_own_verdict || _sending)
        return;
    const TransferVerdict verdict = *_own_verdict;
    const std::chrono::nanoseconds duration = _own_duration;
    const AirSettings air = _sent_context.air; // the transfer's own, not today's
    const FileTransferSettings settings = _sent_settings;
    const std::int64_t file_bytes = _sent_file_bytes;
    const int tx_baud = _sent_context.tx_baud;
    const std::optional<RssiRecord> rssi = _own_rssi;
    // The posted function works on copies alone, as the members may already belong to the next
    // send when it runs. It touches no widget itself: the label is left to the function it
    // returns.
    _findings_job->post([this, verdict, duration, air, settings, file_bytes, tx_baud,
                         rssi]() -> std::function<void()> {
        const FileFindings findings = file_findings(
            verdict, duration, file_bytes, settings.chunk_size, settings.interval, air, tx_baud);
        // Stays empty when the transfer has no RSSI record, and the label then shows the goodput
        // alone.
        std::optional<SignalSummary> signal;
        if (rssi)
            signal = summarize_signal(*rssi, air);
        // The signal and the margin sit with the result, under the goodput.
        return [this, findings, signal] {
            _goodput_label->setText(signal ? goodput_text(findings.goodput) + QLatin1Char('\n') +
                                                 signal->text()
                                           : goodput_text(findings.goodput));
        };
    });
}

void FileTransferTab::save_report() {
    // The verdict is reset at each start, so no report can pair new settings with an old result.
    if (!_own_verdict)
        return;
    save_report_as(this, tr("Save Report"), [this] {
        // Built from the copies made at the start and at the verdict, not from the fields, so
        // later edits don't reach the report.
        FileRunReport report;
        report.context = _sent_context;
        report.settings = _sent_settings;
        report.verdict = *_own_verdict;
        // The receiver worked out the cause in the window's language; the report
        // reads it in English, as the command line's does.
        report.verdict.cause = diagnose_losses(report.verdict.fates);
        report.duration = _own_duration;
        report.rssi = _own_rssi;
        return file_run_report_html(report);
    });
}
