#pragma once

// Sends a chosen file from the TX device on a background thread and, at the
// same time, receives whatever file arrives on the RX device into a save
// folder, judging it by MD5 and sequence gaps.

#include "file_transfer.h"
#include "incoming_handler.h"

#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class MainWindow;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class FileTransferTab : public QWidget, public IncomingHandler {
    Q_OBJECT
public:
    FileTransferTab(QWidget* parent, MainWindow* app);
    // Stops a running send and waits for its thread: it must never outlive the widgets.
    ~FileTransferTab() override;

    void handle_incoming(PortPanel* panel, const QByteArray& data) override;

    void start_send();
    void _choose_file();
    void _choose_dir();

    // The receiver of the transfer in progress, or nullptr.
    const FileReceiver* receiver() const { return _receiver.get(); }
    // True from Start Sending until the sender thread's end has reached the UI thread.
    bool is_sending() const { return _sending; }

    // For tests and the layout checks.
    QLineEdit* file_path_field() const { return _file_path_field; }
    QComboBox* chunk_field() const { return _chunk_field; }
    QLineEdit* interval_field() const { return _interval_field; }
    QPushButton* choose_file_button() const { return _choose_file_button; }
    QPushButton* start_button() const { return _start_button; }
    QLabel* send_hint_label() const { return _send_hint_label; }
    QProgressBar* send_progress() const { return _send_progress; }
    QLabel* send_status() const { return _send_status; }
    QLineEdit* save_dir_field() const { return _save_dir_field; }
    QPushButton* browse_button() const { return _browse_button; }
    QProgressBar* recv_progress() const { return _recv_progress; }
    QLabel* recv_status() const { return _recv_status; }

private:
    QWidget* _build_send_group();
    QWidget* _build_receive_group();

    void _warn(const QString& text);
    void _run_sender(FileSender* sender, const QString& path);
    void _schedule_on_ui(std::function<void()> work);
    void _finish_send(const QString& status);
    void _end_sender();

    // Sender thread callbacks.
    void _on_send_progress(std::int64_t sent, std::int64_t total);
    void _on_packet_sent(const QString& type_name, int seq, int size);
    void _show_latest_send_progress();

    // Receiver callbacks (UI thread).
    void _make_receiver();
    void _follow_save_dir_field();
    void _on_recv_progress(std::int64_t received, std::int64_t total);
    void _on_recv_complete(const QString& path, bool ok, const TransferVerdict& info);
    void _on_packet_received(const QString& type_name, int seq, bool ok, int size);
    void _on_recv_error(const QString& message);
    void _retire_receiver_if_judged();

    MainWindow* _app;

    std::unique_ptr<FileSender> _sender;
    std::thread _sender_thread;
    bool _sending = false;
    std::atomic<bool> _shutting_down{false};
    // The sender may report progress far faster than the UI redraws; only the
    // latest figures are shown, through at most one waiting UI job.
    std::mutex _send_progress_mutex;
    std::int64_t _latest_sent = 0;
    std::int64_t _latest_total = 0;
    std::atomic<bool> _send_progress_pending{false};

    std::unique_ptr<FileReceiver> _receiver;
    // Set when the receiver has judged its file (or failed to write it) during
    // the current feed and has not started another transfer since.
    bool _receiver_judged = false;
    QString _last_received_type;
    // Why the transfer in progress can't be saved (its folder couldn't be
    // made), kept under its progress line so it isn't lost from sight.
    QString _receive_problem;

    QPushButton* _choose_file_button = nullptr;
    QLineEdit* _file_path_field = nullptr;
    QComboBox* _chunk_field = nullptr;
    QLineEdit* _interval_field = nullptr;
    QPushButton* _start_button = nullptr;
    QLabel* _send_hint_label = nullptr;
    QProgressBar* _send_progress = nullptr;
    QLabel* _send_status = nullptr;
    QLineEdit* _save_dir_field = nullptr;
    QPushButton* _browse_button = nullptr;
    QProgressBar* _recv_progress = nullptr;
    QLabel* _recv_status = nullptr;
};
