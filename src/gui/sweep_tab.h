#pragma once

// The Sweep tab: the same packet test at several sizes and intervals, one
// after another, to find for each size the smallest interval at which every
// packet gets through, and to hand that size and interval to the File
// Transfer tab. The sweep itself is the link library's Sweep; the tab only
// plans, starts, stops and shows it.

#include "air_settings.h"
#include "run_context.h"
#include "sweep.h"

#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class MainWindow;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTableView;
class ThrottledCall;
class SweepResultsModel;

class SweepTab : public QWidget {
    Q_OBJECT
public:
    // Live figures are redrawn at most this often while a sweep goes on.
    static constexpr int REFRESH_INTERVAL_MS = 100;
    // The packet sizes a sweep may try, in bytes.
    static constexpr int MIN_SIZE = 4;
    static constexpr int MAX_SIZE = 255;

    SweepTab(QWidget* parent, MainWindow* app);
    ~SweepTab() override;

    // Starts a sweep, or stops the one going on (the button does either).
    void start_or_stop();
    void start_sweep();
    void stop_sweep();

    // Sets the File Transfer tab's chunk size and interval from what the sweep
    // found for `size` (the "Use in File Transfer" button of its row).
    void use_in_file_transfer(int size);
    // Asks where to and writes the report of the last sweep ("Save Report...").
    void save_report();

    bool is_running() const { return _running; }
    // The figures of the current or last sweep; nothing before the first one.
    std::optional<SweepSnapshot> snapshot() const;
    const Sweep* sweep() const { return _sweep.get(); }

    // For tests.
    QScrollArea* scroll_area() const { return _scroll_area; }
    QLineEdit* sizes_field() const { return _sizes_field; }
    QLineEdit* count_field() const { return _count_field; }
    QLineEdit* intervals_field() const { return _intervals_field; }
    QPushButton* start_button() const { return _start_button; }
    QPushButton* save_report_button() const { return _save_report_button; }
    QLabel* plan_label() const { return _plan_label; }
    QLabel* airtime_label() const { return _airtime_label; }
    QLabel* status_label() const { return _status_label; }
    QLabel* applied_label() const { return _applied_label; }
    QTableView* table() const { return _table; }
    SweepResultsModel* model() const { return _model; }
    // The row of `size` under the table; nullptr for a size the last sweep didn't plan.
    QLabel* smallest_interval_label(int size) const;
    // What holds at that size: the sustained interval, what the buffer absorbed, breaks.
    QLabel* recommendation_label(int size) const;
    QPushButton* use_button(int size) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct SizeRow {
        int size = 0;
        QLabel* smallest = nullptr;
        QPushButton* use = nullptr;
        QLabel* recommendation = nullptr;
    };
    // The interval "Use in File Transfer" hands on for `size`, and why.
    std::optional<TransferPacing> _transfer_pacing(const SizeRecommendation& recommendation) const;
    QWidget* _build_settings(QWidget* parent);
    QWidget* _build_results(QWidget* parent);
    void _follow_plan_inputs();
    int _planning_baud() const;
    void _update_plan_line();
    QString _why_not_now() const;
    void _follow_in_debug_log();
    void _begin(PacketTestRun::Endpoints endpoints, SweepPlan plan);
    void _set_running(bool running);
    void _build_size_rows(const std::vector<SweepPoint>& points);
    const SizeRow* _size_row(int size) const;

    // Called by the sweep from its threads; they only ask the UI thread to redraw.
    void _on_sweep_finished();
    void _redraw_now();
    void _show(const SweepSnapshot& snapshot);
    void _show_status(const SweepSnapshot& snapshot);
    void _show_size_rows(const SweepSnapshot& snapshot);

    MainWindow* _app;
    std::unique_ptr<Sweep> _sweep;
    RunContext _context; // what the last sweep ran on, for its report
    bool _running = false;
    bool _stopped_by_user = false;
    int _sweep_generation = 0;
    ThrottledCall* _redraw = nullptr;

    QScrollArea* _scroll_area = nullptr;
    QLineEdit* _sizes_field = nullptr;
    QLineEdit* _count_field = nullptr;
    QLineEdit* _intervals_field = nullptr;
    QPushButton* _start_button = nullptr;
    QLabel* _plan_label = nullptr;
    QLabel* _airtime_label = nullptr;
    QLabel* _status_label = nullptr;
    QTableView* _table = nullptr;
    SweepResultsModel* _model = nullptr;
    QGroupBox* _sizes_group = nullptr;
    QGridLayout* _sizes_grid = nullptr;
    std::vector<SizeRow> _size_rows;
    QLabel* _applied_label = nullptr;
    QPushButton* _save_report_button = nullptr;
};
