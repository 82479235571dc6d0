#pragma once

// The one top-level window and its hub: two device panels, the notebook of
// tabs, the shared debug log, and the dispatch that carries received chunks from
// the reader threads to the tabs on the UI thread. Nothing here runs while no
// bytes arrive.

#include "air_settings.h"
#include "baud_rate.h"
#include "blocking_queue.h"
#include "debug_logger.h"
#include "rssi_frames.h"
#include "run_summary.h"

#include <QByteArray>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <vector>

class QTabWidget;
class QLabel;
class QPushButton;
class AirSettingsBar;
class PortPanel;
class PacketTestTab;
class FileTransferTab;
class DebugLogTab;
class SweepTab;
class IncomingHandler;
class ThrottledCall;

// The maker's web address in the footer: the host name shown and the address opened.
inline constexpr char MAKER_SITE_LABEL[] = "quorvane.example";
inline constexpr char MAKER_SITE_URL[] = "https://quorvane.example/";

// Chunks waiting for the UI thread, at most (4 MiB at most): a reader that gets
// further ahead than that has its chunks dropped, counted in the debug log.
inline constexpr std::size_t INCOMING_QUEUE_CAPACITY = 4096;
// How long chunks gather before the UI thread takes them together.
inline constexpr int INCOMING_GATHER_MS = 10;

struct IncomingChunk {
    PortPanel* panel = nullptr;
    QByteArray data;
    std::chrono::steady_clock::time_point read_at{};
};

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    DebugLogger& debug_logger() { return _debug_logger; }
    BlockingQueue<IncomingChunk>& incoming_queue() { return _incoming_queue; }

    PortPanel* panel_a() const { return _panel_a; }
    PortPanel* panel_b() const { return _panel_b; }
    QTabWidget* notebook() const { return _notebook; }
    PacketTestTab* packet_test_tab() const { return _packet_test_tab; }
    FileTransferTab* file_transfer_tab() const { return _file_transfer_tab; }
    DebugLogTab* debug_log_tab() const { return _debug_log_tab; }
    SweepTab* sweep_tab() const { return _sweep_tab; }

    // The first open panel (A before B) with that role, or nullptr.
    PortPanel* get_tx_panel() const;
    PortPanel* get_rx_panel() const;

    // The modules' air settings as the user gave them (unknown until then). The
    // tabs' advice follows them; air_settings_changed tells when they change.
    const AirSettings& air_settings() const { return _air_settings; }
    void set_air_settings(const AirSettings& settings);
    // The row under the device panels where the user gives them.
    AirSettingsBar* air_settings_bar() const { return _air_settings_bar; }
    // How a run started now reads the module's RSSI byte: the bar's encoding, a
    // frame gap from the air settings, the RX device's baud; none when it is off.
    std::optional<RssiByteSettings> rssi_byte_reading() const;

    // The figures of the run a tab started last, which the Debug Log's summary line shows;
    // without one it shows the log's own counts.
    using RunSummarySource = std::function<RunSummary()>;
    void set_run_summary_source(RunSummarySource source) {
        _run_summary_source = std::move(source);
    }
    const RunSummarySource& run_summary_source() const { return _run_summary_source; }

    // Adds a receiver of incoming chunks after the tabs (the tabs come first).
    void add_incoming_handler(IncomingHandler* handler) { _incoming_handlers.push_back(handler); }

    // Called on a reader thread: queues the chunk and asks the UI thread to take
    // it within INCOMING_GATHER_MS, once for all the chunks read meanwhile. Never
    // waits: a chunk that finds the queue full is dropped and its bytes counted in
    // the debug log.
    void
    _on_raw_data(PortPanel* panel, const QByteArray& data,
                 std::chrono::steady_clock::time_point read_at = std::chrono::steady_clock::now());
    // Hands the chunks waiting when it begins to the tabs (UI thread), for at most
    // `budget_ms` (none: no limit); true when none is left waiting. Public for tests.
    bool _poll_incoming(int budget_ms = -1);
    // UI thread: hands every chunk read so far to the tabs now, for a verdict that
    // must not miss bytes already read but still gathering.
    void take_incoming_now() { _poll_incoming(); }

    // The text of the last failure inside a tab's handler, if any, and the footer
    // label that shows it.
    const QString& last_dispatch_error() const { return _last_dispatch_error; }
    QLabel* dispatch_error_label() const { return _dispatch_error_label; }

    // The footer's "About" button, and the box it opens: the bench's name and
    // version, for bug reports.
    QPushButton* about_button() const { return _about_button; }
    void show_about();

signals:
    void air_settings_changed();
    // A device panel opened, closed or lost its device: the TX and RX devices may differ.
    void devices_changed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PortPanel* _panel_with_role(DeviceRole role) const;
    void _build_contents();
    QWidget* _build_footer();
    void _dispatch(IncomingHandler* handler, const IncomingChunk& chunk);
    void _show_dispatch_error(const QString& reason);
    void _take_incoming();
    void _on_close();

    DebugLogger _debug_logger;
    BlockingQueue<IncomingChunk> _incoming_queue{INCOMING_QUEUE_CAPACITY};
    // Readers deliver thousands of chunks a second during a fast run: waking the UI
    // thread for each would cost the run more than the tabs' work on them does.
    ThrottledCall* _incoming_take = nullptr;
    PortPanel* _panel_a = nullptr;
    PortPanel* _panel_b = nullptr;
    QTabWidget* _notebook = nullptr;
    PacketTestTab* _packet_test_tab = nullptr;
    FileTransferTab* _file_transfer_tab = nullptr;
    DebugLogTab* _debug_log_tab = nullptr;
    SweepTab* _sweep_tab = nullptr;
    std::vector<IncomingHandler*> _incoming_handlers; // in dispatch order
    QLabel* _dispatch_error_label = nullptr;
    QLabel* _site_link = nullptr;
    QPushButton* _about_button = nullptr;
    QString _last_dispatch_error;
    RunSummarySource _run_summary_source;
    AirSettings _air_settings;
    AirSettingsBar* _air_settings_bar = nullptr;
};

// Creates the window and runs the event loop until it is closed.
int run(int argc, char* argv[]);
