#pragma once

// The Packet Test tab: the settings of a run, its Start/Stop button, the
// pacing advice for those settings, its live statistics and charts, and after
// the run its goodput, the likely cause of its losses and its report. The run
// itself (sending, parsing, accounting, the verdict) is a PacketTestRun of the
// link library, and every figure and sentence comes from the library; the tab
// only starts, stops and shows them.

#include "link_advice.h"
#include "packet_test_run.h"
#include "run_context.h"
#include "run_findings.h"

#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

class BackgroundJob;
class FateChart;
class LatencyChart;
class RssiChart;
class MainWindow;
class PacingAdviceView;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class ThrottledCall;

class PacketTestTab : public QWidget {
    Q_OBJECT
public:
    // Live figures are redrawn at most this often while a run goes on.
    static constexpr int REFRESH_INTERVAL_MS = 100;

    PacketTestTab(QWidget* parent, MainWindow* app);
    ~PacketTestTab() override;

    // Starts a run, or stops the one going on (the button does either).
    void start_or_stop();
    void start_test();
    void stop_test();

    bool is_running() const { return _running; }
    // The figures of the current or last run; nothing before the first run.
    std::optional<PacketTestSnapshot> snapshot() const;
    const PacketTestRun* run() const { return _run.get(); }

    // Writes the report of the last run to a file the user picks.
    void save_report();

    // For tests.
    QScrollArea* scroll_area() const { return _scroll_area; }
    QComboBox* size_field() const { return _size_field; }
    QLineEdit* count_field() const { return _count_field; }
    QLineEdit* interval_field() const { return _interval_field; }
    QPushButton* start_button() const { return _start_button; }
    QLabel* summary_label() const { return _summary_label; }
    QLabel* detail_label() const { return _detail_label; }
    QLabel* phase_label() const { return _phase_label; }
    QLabel* metrics_label() const { return _metrics_label; }
    PacingAdviceView* advice_view() const { return _advice_view; }
    QLabel* goodput_label() const { return _goodput_label; }
    QLabel* cause_label() const { return _cause_label; }
    FateChart* fate_chart() const { return _fate_chart; }
    LatencyChart* latency_chart() const { return _latency_chart; }
    RssiChart* rssi_chart() const { return _rssi_chart; }
    QPushButton* save_report_button() const { return _save_report_button; }
    // True until the goodput and cause lines of the last run are shown.
    bool findings_pending() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _build_layout();
    QWidget* _build_settings_row(QWidget* parent);
    QWidget* _build_stats_group(QWidget* parent);
    QWidget* _build_charts_group(QWidget* parent);
    void _bring_charts_into_view();
    std::optional<PacketTestSettings> _read_settings();
    // The settings as typed, for the advice; nothing when they can't be read.
    std::optional<PacingQuestion> _typed_question() const;
    void _update_advice();
    void _set_running(bool running);
    void _ask_about_busy_rx();

    // Called by the run from its threads; they only ask the UI thread to redraw.
    void _on_run_finished();
    void _redraw_now();
    void _show(const PacketTestSnapshot& snapshot);
    void _show_charts();
    // The goodput and likely cause of the finished run, with the air settings in force.
    void _explain_run();
    void _show_findings(const PacketFindings& findings);
    void _clear_findings();

    MainWindow* _app;
    std::unique_ptr<PacketTestRun> _run;
    bool _running = false;
    bool _asking = false; // the question about a busy RX device is open
    int _run_generation = 0;
    ThrottledCall* _redraw = nullptr;
    BackgroundJob* _findings_job = nullptr;
    // What the run was asked, for its findings and its report.
    RunContext _run_context;

    QScrollArea* _scroll_area = nullptr;
    QWidget* _charts_group = nullptr;
    QComboBox* _size_field = nullptr;
    QLineEdit* _count_field = nullptr;
    QLineEdit* _interval_field = nullptr;
    QPushButton* _start_button = nullptr;
    QLabel* _summary_label = nullptr;
    QLabel* _detail_label = nullptr;
    QLabel* _phase_label = nullptr;
    QLabel* _metrics_label = nullptr;
    PacingAdviceView* _advice_view = nullptr;
    QLabel* _goodput_label = nullptr;
    QLabel* _cause_label = nullptr;
    FateChart* _fate_chart = nullptr;
    LatencyChart* _latency_chart = nullptr;
    RssiChart* _rssi_chart = nullptr;
    QPushButton* _save_report_button = nullptr;
};
