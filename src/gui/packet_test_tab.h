#pragma once

// The Packet Test tab: the settings of a run, its Start/Stop button, and its
// live statistics. The run itself (sending, parsing, accounting, the verdict)
// is a PacketTestRun of the link library; the tab only starts, stops and shows it.

#include "packet_test_run.h"

#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

class MainWindow;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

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

    // For tests.
    QComboBox* size_field() const { return _size_field; }
    QLineEdit* count_field() const { return _count_field; }
    QLineEdit* interval_field() const { return _interval_field; }
    QPushButton* start_button() const { return _start_button; }
    QLabel* summary_label() const { return _summary_label; }
    QLabel* detail_label() const { return _detail_label; }
    QLabel* phase_label() const { return _phase_label; }
    QLabel* metrics_label() const { return _metrics_label; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _build_layout();
    QWidget* _build_settings_row();
    QWidget* _build_stats_group();
    std::optional<PacketTestSettings> _read_settings();
    void _show_zeros();
    void _set_running(bool running);

    // Called by the run from its threads; they only ask the UI thread to redraw.
    void _on_run_progress();
    void _on_run_finished();
    void _redraw_now();
    void _show(const PacketTestSnapshot& snapshot);

    MainWindow* _app;
    std::unique_ptr<PacketTestRun> _run;
    bool _running = false;
    int _run_generation = 0;
    std::atomic<bool> _redraw_pending{false};
    QTimer* _redraw_timer = nullptr;

    QComboBox* _size_field = nullptr;
    QLineEdit* _count_field = nullptr;
    QLineEdit* _interval_field = nullptr;
    QPushButton* _start_button = nullptr;
    QLabel* _summary_label = nullptr;
    QLabel* _detail_label = nullptr;
    QLabel* _phase_label = nullptr;
    QLabel* _metrics_label = nullptr;
};
