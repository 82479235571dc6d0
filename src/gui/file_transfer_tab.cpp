#include "file_transfer_tab.h"

#include "dialogs.h"
#include "main_window.h"
#include "port_panel.h"
#include "whole_number.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>

namespace {

const QString NOTICE_TITLE = QStringLiteral("Notice");
const QString NOT_SENT_TEXT = QStringLiteral("Not sent yet");
const QString NOT_RECEIVED_TEXT = QStringLiteral("Not received yet");
const QString SENDING_TEXT = QStringLiteral("Sending...");
const QString SEND_DONE_TEXT =
    QStringLiteral("Send complete, waiting for the receiver to confirm...");
const QString SEND_FAILED_PREFIX = QStringLiteral("Send failed: ");
const QString RECEIVE_FAILED_PREFIX = QStringLiteral("Receive failed: ");
const QString FILE_NOTE_PREFIX = QStringLiteral("FILE-");
const QStringList CHUNK_SIZES = {"4", "8", "16", "32", "64", "128", "192"};
const QString DEFAULT_CHUNK_SIZE = QStringLiteral("32");
const QString DEFAULT_INTERVAL_MS = QStringLiteral("80");
const QString STATUS_STYLE = QStringLiteral("color: #555;");
const QString HINT_STYLE = QStringLiteral("color: #666;");
constexpr int WRAP_WIDTH = 760;

const QString SEND_HINT = QStringLiteral(
    "Tip: the send interval must be >= the actual airtime the LoRa module needs to transmit one "
    "packet, otherwise the module's internal buffer overflows and starts dropping packets -- and "
    "this usually only shows up near the end of the transfer. We recommend using the same chunk "
    "size in the \"Packet Test\" tab to find the smallest interval that still gives 100% "
    "success, then use that value here.");

// Widths are given in characters, as a terminal user thinks of them.
int text_width(const QWidget* widget, int characters) {
    return widget->fontMetrics().horizontalAdvance(QString(characters, QLatin1Char('0')));
}

QLineEdit* make_entry(QWidget* parent, int characters, bool read_only) {
    auto* entry = new QLineEdit(parent);
    entry->setReadOnly(read_only);
    entry->setMinimumWidth(text_width(entry, characters) + 12);
    return entry;
}

QLabel* make_status_label(QWidget* parent, const QString& text, const QString& style) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(style);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// Wrapped at a fixed width rather than at the window's, so lines keep their
// length. The row hands the label its real width when the layout asks how tall
// it must be; capped on its own, the label would be measured at the full width
// and lose its last lines.
QLayout* wrapped_row(QLabel* label, int width) {
    label->setWordWrap(true);
    label->setMaximumWidth(width);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(label, 1);
    row->addStretch(0);
    return row;
}

QProgressBar* make_progress_bar(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 100);
    bar->setValue(0);
    return bar;
}

double percent_of(std::int64_t part, std::int64_t total) {
    return total > 0 ? static_cast<double>(part) / static_cast<double>(total) * 100.0 : 0.0;
}

// A progress bar ignores values outside its range; a size announced wrongly
// must still leave the bar at its end rather than frozen.
int bar_value(double percent) {
    return std::clamp(static_cast<int>(std::floor(percent)), 0, 100);
}

QString bytes_progress_text(const char* verb, std::int64_t done, std::int64_t total) {
    return QStringLiteral("%1 %2/%3 bytes (%4%)")
        .arg(QLatin1String(verb))
        .arg(done)
        .arg(total)
        .arg(percent_of(done, total), 0, 'f', 1);
}

QString verdict_text(bool ok, const TransferVerdict& info) {
    if (ok)
        return QStringLiteral("✅ Complete and correct (MD5 matches, no packets lost)");
    QStringList reasons;
    if (info.lost_count > 0)
        reasons << QStringLiteral("%1 packet(s) detected lost (seq gap)").arg(info.lost_count);
    if (info.expected_md5 != info.actual_md5)
        reasons << QStringLiteral(
            "MD5 mismatch (content is wrong, possibly due to chunk size being too large)");
    return QStringLiteral("⚠️ File incomplete: ") + reasons.join(QStringLiteral(", ")) +
           QStringLiteral("  -> check the Debug Log tab for details, or retry with a smaller "
                          "chunk size");
}

QString default_save_dir() {
    return QDir::toNativeSeparators(QDir::current().filePath(QStringLiteral("received")));
}

} // namespace

FileTransferTab::FileTransferTab(QWidget* parent, MainWindow* app) : QWidget(parent), _app(app) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);
    layout->addWidget(_build_send_group());
    layout->addSpacing(10);
    layout->addWidget(_build_receive_group());
    layout->addStretch(1);
}

FileTransferTab::~FileTransferTab() {
    _end_sender();
}

QWidget* FileTransferTab::_build_send_group() {
    auto* group = new QGroupBox(QStringLiteral("Send (uses the device with role = TX)"), this);
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(0);

    auto* file_row = new QHBoxLayout;
    file_row->setSpacing(0);
    _choose_file_button = new QPushButton(QStringLiteral("Choose File..."), group);
    _file_path_field = make_entry(group, 55, true);
    file_row->addWidget(_choose_file_button);
    file_row->addSpacing(8);
    file_row->addWidget(_file_path_field, 1);
    file_row->addSpacing(8);
    column->addLayout(file_row);

    auto* settings_row = new QHBoxLayout;
    settings_row->setContentsMargins(0, 8, 0, 8);
    settings_row->setSpacing(0);
    settings_row->addWidget(new QLabel(QStringLiteral("Chunk size (bytes):"), group));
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
    settings_row->addWidget(new QLabel(QStringLiteral("Send interval (ms):"), group));
    _interval_field = make_entry(group, 8, false);
    _interval_field->setMaximumWidth(_interval_field->minimumWidth());
    _interval_field->setText(DEFAULT_INTERVAL_MS);
    settings_row->addSpacing(6);
    settings_row->addWidget(_interval_field);
    settings_row->addSpacing(6);
    _start_button = new QPushButton(QStringLiteral("Start Sending"), group);
    settings_row->addSpacing(16);
    settings_row->addWidget(_start_button);
    settings_row->addSpacing(16);
    settings_row->addStretch(1);
    column->addLayout(settings_row);

    _send_hint_label = make_status_label(group, SEND_HINT, HINT_STYLE);
    column->addLayout(wrapped_row(_send_hint_label, WRAP_WIDTH));
    column->addSpacing(4);

    _send_progress = make_progress_bar(group);
    column->addSpacing(4);
    column->addWidget(_send_progress);
    column->addSpacing(4);

    _send_status = make_status_label(group, NOT_SENT_TEXT, STATUS_STYLE);
    column->addWidget(_send_status, 0, Qt::AlignLeft);

    connect(_choose_file_button, &QPushButton::clicked, this, &FileTransferTab::_choose_file);
    connect(_start_button, &QPushButton::clicked, this, &FileTransferTab::start_send);
    return group;
}

QWidget* FileTransferTab::_build_receive_group() {
    auto* group = new QGroupBox(QStringLiteral("Receive (uses the device with role = RX)"), this);
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(0);

    auto* folder_row = new QHBoxLayout;
    folder_row->setSpacing(0);
    folder_row->addWidget(new QLabel(QStringLiteral("Save folder:"), group));
    _save_dir_field = make_entry(group, 45, false);
    _save_dir_field->setText(default_save_dir());
    _browse_button = new QPushButton(QStringLiteral("Browse..."), group);
    folder_row->addSpacing(8);
    folder_row->addWidget(_save_dir_field, 1);
    folder_row->addSpacing(8);
    folder_row->addWidget(_browse_button);
    column->addLayout(folder_row);

    _recv_progress = make_progress_bar(group);
    column->addSpacing(8);
    column->addWidget(_recv_progress);
    column->addSpacing(4);

    _recv_status = make_status_label(group, NOT_RECEIVED_TEXT, STATUS_STYLE);
    column->addLayout(wrapped_row(_recv_status, WRAP_WIDTH));

    connect(_browse_button, &QPushButton::clicked, this, &FileTransferTab::_choose_dir);
    return group;
}

void FileTransferTab::_choose_file() {
    const QString path = dialogs().open_file(this, QStringLiteral("Select the file to send"));
    if (!path.isEmpty())
        _file_path_field->setText(path);
}

void FileTransferTab::_choose_dir() {
    const QString dir = dialogs().existing_directory(
        this, QStringLiteral("Select the folder to save received files"), _save_dir_field->text());
    if (!dir.isEmpty())
        _save_dir_field->setText(dir);
}

void FileTransferTab::_warn(const QString& text) {
    dialogs().warning(this, NOTICE_TITLE, text);
}

// ---- Sending ----

void FileTransferTab::start_send() {
    if (_sending)
        return;
    PortPanel* tx_panel = _app->get_tx_panel();
    if (!tx_panel) {
        _warn(QStringLiteral("Please open a device with role set to TX first"));
        return;
    }
    const QString path = _file_path_field->text();
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        _warn(QStringLiteral("Please select a file to send first"));
        return;
    }
    const auto chunk_size = parse_whole_qint32(_chunk_field->currentText());
    const auto interval_ms = parse_whole_qint32(_interval_field->text());
    if (!chunk_size || !interval_ms) {
        _warn(QStringLiteral("Send interval must be a number"));
        return;
    }

    // A negative pause can't be waited; it means "no pause", like 0.
    const double interval_s = std::max(0, *interval_ms) / 1000.0;
    if (_sender_thread.joinable())
        _sender_thread.join(); // the previous send has already reported its end
    _sender = std::make_unique<FileSender>(
        tx_panel->serial_pair(), *chunk_size,
        [this](std::int64_t sent, std::int64_t total) { _on_send_progress(sent, total); },
        [this](const QString& type_name, int seq, int size) {
            _on_packet_sent(type_name, seq, size);
        },
        interval_s);

    _sending = true;
    // A disabled button hands its focus on to the next field, here the save
    // folder with all its text selected, where the next keystroke would replace it.
    _start_button->clearFocus();
    _start_button->setEnabled(false);
    _send_progress->setValue(0);
    _send_status->setText(SENDING_TEXT);
    try {
        _sender_thread =
            std::thread([this, sender = _sender.get(), path] { _run_sender(sender, path); });
    } catch (const std::system_error& e) { // no thread to be had: nothing was sent
        _finish_send(SEND_FAILED_PREFIX + QString::fromUtf8(e.what()));
    }
}

// The sender thread's body: whatever happens, the UI learns how the send ended.
void FileTransferTab::_run_sender(FileSender* sender, const QString& path) {
    QString outcome;
    try {
        sender->send_file(path);
        outcome = SEND_DONE_TEXT;
    } catch (const std::exception& e) {
        outcome = SEND_FAILED_PREFIX + QString::fromUtf8(e.what());
    } catch (...) {
        outcome = SEND_FAILED_PREFIX + QStringLiteral("unknown error");
    }
    _schedule_on_ui([this, outcome] { _finish_send(outcome); });
}

void FileTransferTab::_schedule_on_ui(std::function<void()> work) {
    if (_shutting_down)
        return;
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void FileTransferTab::_finish_send(const QString& status) {
    _send_status->setText(status);
    _sending = false;
    _start_button->setEnabled(true);
}

void FileTransferTab::_end_sender() {
    _shutting_down = true;
    if (_sender)
        _sender->stop();
    if (_sender_thread.joinable())
        _sender_thread.join();
}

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
    _send_progress_pending = false;
    std::int64_t sent = 0;
    std::int64_t total = 0;
    {
        std::lock_guard lock(_send_progress_mutex);
        sent = _latest_sent;
        total = _latest_total;
    }
    _send_progress->setValue(bar_value(percent_of(sent, total)));
    _send_status->setText(bytes_progress_text("Sent", sent, total));
}

void FileTransferTab::_on_packet_sent(const QString& type_name, int seq, int size) {
    if (_shutting_down)
        return;
    _app->debug_logger().log(QStringLiteral("TX"), seq, size, true, FILE_NOTE_PREFIX + type_name);
}

// ---- Receiving ----

void FileTransferTab::handle_incoming(PortPanel* panel, const QByteArray& data) {
    if (!panel || panel != _app->get_rx_panel())
        return;
    if (_receiver)
        _follow_save_dir_field();
    else
        _make_receiver();

    _receiver_judged = false;
    try {
        _receiver->feed(data);
    } catch (...) {
        _retire_receiver_if_judged();
        throw;
    }
    _retire_receiver_if_judged();
}

void FileTransferTab::_make_receiver() {
    QString dir = _save_dir_field->text();
    if (dir.trimmed().isEmpty()) {
        // Received bytes must land somewhere the user can find, never silently
        // in whatever folder the program happens to run in.
        dir = default_save_dir();
        _recv_status->setText(
            QStringLiteral("No save folder is set: received files go to %1").arg(dir));
    }
    if (!QDir().mkpath(dir)) {
        _recv_status->setText(
            QStringLiteral("Can't create the save folder %1: received files can't be saved there")
                .arg(dir));
    }
    _receive_problem.clear();
    // Made even without a usable folder, so that packets keep being logged and
    // a folder entered later is taken up at the next transfer.
    _receiver = std::make_unique<FileReceiver>(
        dir,
        [this](std::int64_t received, std::int64_t total) { _on_recv_progress(received, total); },
        [this](const QString& path, bool ok, const TransferVerdict& info) {
            _on_recv_complete(path, ok, info);
        },
        [this](const QString& type_name, int seq, bool ok, int size) {
            _on_packet_received(type_name, seq, ok, size);
        },
        [this](const QString& message) { _on_recv_error(message); });
}

// Only records the new folder: the receiver creates it at the next META. Creating
// it here would leave a folder for every prefix typed while bytes arrive.
void FileTransferTab::_follow_save_dir_field() {
    const QString dir = _save_dir_field->text();
    if (!dir.trimmed().isEmpty() && dir != _receiver->save_dir())
        _receiver->set_save_dir(dir);
}

// A judged receiver is replaced rather than kept, so that a later transfer whose
// META was lost can't pile its chunks onto the file just judged. Bytes that
// already followed the END (the start of the next transfer) move to the new one.
void FileTransferTab::_retire_receiver_if_judged() {
    if (!_receiver_judged)
        return;
    _receiver_judged = false;
    const QByteArray leftover = _receiver->parser().buf();
    _receiver.reset();
    if (!leftover.isEmpty()) {
        _make_receiver();
        _receiver->feed(leftover);
    }
}

void FileTransferTab::_on_recv_progress(std::int64_t received, std::int64_t total) {
    _recv_progress->setValue(bar_value(percent_of(received, total)));
    QString text = bytes_progress_text("Received", received, total);
    if (!_receive_problem.isEmpty())
        text += QLatin1Char('\n') + _receive_problem;
    _recv_status->setText(text);
}

void FileTransferTab::_on_recv_complete(const QString& path, bool ok, const TransferVerdict& info) {
    _recv_status->setText(
        QStringLiteral("Receive complete: %1\n%2").arg(path, verdict_text(ok, info)));
    _receiver_judged = true;
}

void FileTransferTab::_on_packet_received(const QString& type_name, int seq, bool ok, int size) {
    _last_received_type = type_name;
    if (type_name == QStringLiteral("META"))
        _receive_problem.clear(); // a new transfer: its own folder is tried afresh
    _app->debug_logger().log(QStringLiteral("RX"), seq, size, ok, FILE_NOTE_PREFIX + type_name);
}

void FileTransferTab::_on_recv_error(const QString& message) {
    const QString text = RECEIVE_FAILED_PREFIX + message;
    _recv_status->setText(text);
    // A file that couldn't be written at END ends its transfer like a verdict;
    // a folder that couldn't be made at META stays in view while DATA arrives.
    if (_last_received_type == QStringLiteral("END"))
        _receiver_judged = true;
    else
        _receive_problem = text;
}
