#pragma once

// Sends a chosen file from the TX device on a background thread and, at the
// same time, receives whatever file arrives on the RX device into a save
// folder, judging it by MD5 and by which packets arrived intact, damaged or
// not at all. Both sides are the link library's file transfer pieces; this tab
// only drives and shows them.

#include "file_transfer.h"
#include "file_transfer_run.h"
#include "incoming_handler.h"
#include "link_advice.h"
#include "run_context.h"
#include "run_findings.h"
#include "run_summary.h"

#include <QString>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class BackgroundJob;
class MainWindow;
class PacingAdviceView;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimer;

class FileTransferTab : public QWidget, public IncomingHandler {
    Q_OBJECT
public:
    FileTransferTab(QWidget* parent, MainWindow* app);
    // Stops a running send and waits for its thread: it must never outlive the widgets.
    ~FileTransferTab() override;

    // Bytes handed in without a read time (tests) count as read now.
    void handle_incoming(PortPanel* panel, const QByteArray& data,
                         Clock::time_point read_at = Clock::now()) override;

    // "Start Sending"; while a send runs the same button is "Stop Sending".
    void start_send();
    void stop_send();
    void _choose_file();
    void _choose_dir();
    // Writes the report of this window's last send, once the receiver judged it.
    void save_report();

    // The receiver on the RX device (made by the first chunk it reads), or nullptr.
    const FileReceiver* receiver() const { return _session ? &_session->receiver() : nullptr; }
    // True from Start Sending until the sender thread's end has reached the UI thread.
    bool is_sending() const { return _sending; }
    // The figures of the transfer in view: the one this window sends, or the one
    // arriving on the RX device. The Debug Log's summary shows them.
    RunSummary transfer_summary() const;

    // For tests and the layout checks.
    QScrollArea* scroll_area() const { return _scroll_area; }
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
    PacingAdviceView* advice_view() const { return _advice_view; }
    QLabel* goodput_label() const { return _goodput_label; }
    QPushButton* save_report_button() const { return _save_report_button; }
    // True until the goodput line of the last judged send is shown.
    bool findings_pending() const;

private:
    QWidget* _build_send_group(QWidget* parent);
    QWidget* _build_receive_group(QWidget* parent);

    void _warn(const QString& text);
    void _on_start_button();
    void _schedule_on_ui(std::function<void()> work);
    void _finish_send(int generation, const SendOutcome& outcome,
                      std::chrono::steady_clock::time_point ended_at);
    void _show_send_outcome();
    void _set_send_button(bool sending);
    void _follow_this_transfer(bool sent_here);

    // What the air settings say about the chosen file, chunk and interval.
    std::optional<PacingQuestion> _typed_question() const;
    void _update_advice();
    void _remember_send(const QString& path, int chunk_size, std::chrono::milliseconds interval,
                        const PortPanel& tx_panel);
    // The goodput of this window's judged send, against what the air carries.
    void _explain_transfer();

    // Sender thread callbacks.
    void _on_send_progress(std::int64_t sent, std::int64_t total);
    void _on_packet_sent(const QString& type_name, int seq, int size);
    void _show_latest_send_progress();

    // Receiver side (UI thread).
    FileTransferSession& _ensure_session();
    void _take_announced();
    QString _save_folder() const;
    void _arm_receive_deadline();
    void _on_receive_deadline();
    void _on_transfer_started(const TransferStart& started, bool ours);
    void _on_recv_progress(std::int64_t received, std::int64_t total);
    void _on_recv_complete(const QString& path, const TransferVerdict& verdict, bool ours);
    void _on_packet_received(const QString& type_name, int seq, bool ok, int size,
                             const QByteArray& raw);
    void _on_packet_damaged(std::optional<int> seq, int size);
    void _on_recv_error(const QString& message);

    MainWindow* _app;

    // ---- Sending ----
    std::unique_ptr<FileSendThread> _send;
    bool _sending = false;
    int _send_generation = 0;
    std::atomic<bool> _shutting_down{false};
    // The sender may report progress far faster than the UI redraws; only the
    // latest figures are shown, through at most one waiting UI job.
    std::mutex _send_progress_mutex;
    std::int64_t _latest_sent = 0;
    std::int64_t _latest_total = 0;
    std::atomic<bool> _send_progress_pending{false};
    // What this window's send announced, on its way from the send's thread to the session.
    struct PendingOwn {
        TransferStart start;
        int chunk_size = 0;
        std::chrono::steady_clock::time_point first_packet_at;
    };
    std::mutex _announced_mutex;
    std::optional<PendingOwn> _announced;
    std::optional<SendOutcome> _send_outcome;    // of the last send, once it ended
    std::optional<TransferVerdict> _own_verdict; // the receiver's verdict on that send
    std::optional<RssiRecord> _own_rssi;         // its frames' RSSI, with the RSSI byte on
    std::int64_t _packets_sent = 0;              // by the last send, once it ended
    // The last send as it was asked, for its goodput and report.
    FileTransferSettings _sent_settings;
    std::int64_t _sent_file_bytes = 0;
    RunContext _sent_context;
    std::chrono::nanoseconds _own_duration{0}; // first packet sent to the verdict (the session's)
    BackgroundJob* _findings_job = nullptr;

    // ---- Receiving: the session tells which transfer is this window's send ----
    std::unique_ptr<FileTransferSession> _session;
    QTimer* _receive_deadline = nullptr;
    // Shown under the progress line of the transfer in progress: where its file
    // goes when no folder is set, or why it can't be saved.
    QString _receive_note;

    // ---- The transfer the Debug Log summarises ----
    bool _summary_is_own = false;
    std::optional<TransferTally> _summary_final; // once it was judged

    QScrollArea* _scroll_area = nullptr;
    QPushButton* _choose_file_button = nullptr;
    QLineEdit* _file_path_field = nullptr;
    QComboBox* _chunk_field = nullptr;
    QLineEdit* _interval_field = nullptr;
    QPushButton* _start_button = nullptr;
    QLabel* _send_hint_label = nullptr;
    QProgressBar* _send_progress = nullptr;
    QLabel* _send_status = nullptr;
    PacingAdviceView* _advice_view = nullptr;
    QLabel* _goodput_label = nullptr;
    QPushButton* _save_report_button = nullptr;
    QLineEdit* _save_dir_field = nullptr;
    QPushButton* _browse_button = nullptr;
    QProgressBar* _recv_progress = nullptr;
    QLabel* _recv_status = nullptr;
};
