#pragma once

// The shared event log of both devices as a live table, with its summary
// statistics, a clear button and CSV export.

#include "debug_logger.h"

#include <QWidget>

#include <atomic>

class MainWindow;
class DebugLogModel;
class QLabel;
class QPushButton;
class QTableView;
class QTimer;
class ThrottledCall;

class DebugLogTab : public QWidget {
    Q_OBJECT
public:
    // While events keep coming, the table takes them in batches at most this often;
    // when nothing is logged, nothing wakes the tab.
    static constexpr int REFRESH_INTERVAL_MS = 250;
    static constexpr int VISIBLE_ROWS = 18;

    DebugLogTab(QWidget* parent, MainWindow* app);
    ~DebugLogTab() override;

    // Shows what the logger holds now; only `force` rebuilds every row. The table
    // follows new rows only while it is scrolled to the bottom.
    void refresh(bool force = false);
    void clear_log();
    void export_log();

    // For tests.
    DebugLogModel* model() const { return _model; }
    QTableView* table() const { return _table; }
    QLabel* summary_label() const { return _summary; }
    QPushButton* clear_button() const { return _clear_button; }
    QPushButton* export_button() const { return _export_button; }
    QTimer* refresh_timer() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* _build_toolbar();
    void _refresh_when_shown();
    QTableView* _build_table();
    bool _scrolled_to_bottom() const;
    QString _summary_text(const LogStats& stats) const;

    MainWindow* _app;
    DebugLogModel* _model = nullptr;
    QTableView* _table = nullptr;
    QLabel* _summary = nullptr;
    QPushButton* _clear_button = nullptr;
    QPushButton* _export_button = nullptr;
    ThrottledCall* _refresh = nullptr;
    bool _behind = false; // the log changed while the tab was hidden
};
