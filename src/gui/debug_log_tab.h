#pragma once

// The shared event log of both devices as a live table, with its summary
// statistics, a clear button and CSV export.

#include <QWidget>

class MainWindow;
class DebugLogModel;
class QLabel;
class QPushButton;
class QTableView;
class QTimer;

class DebugLogTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int REFRESH_INTERVAL_MS = 500;
    static constexpr int VISIBLE_ROWS = 18;

    DebugLogTab(QWidget* parent, MainWindow* app);

    // Shows what the logger holds now; only `force` rebuilds every row.
    void refresh(bool force = false);
    void clear_log();
    void export_log();

    // For tests.
    DebugLogModel* model() const { return _model; }
    QTableView* table() const { return _table; }
    QLabel* summary_label() const { return _summary; }
    QPushButton* clear_button() const { return _clear_button; }
    QPushButton* export_button() const { return _export_button; }
    QTimer* refresh_timer() const { return _refresh_timer; }

private:
    QWidget* _build_toolbar();
    QTableView* _build_table();

    MainWindow* _app;
    DebugLogModel* _model = nullptr;
    QTableView* _table = nullptr;
    QLabel* _summary = nullptr;
    QPushButton* _clear_button = nullptr;
    QPushButton* _export_button = nullptr;
    QTimer* _refresh_timer = nullptr;
};
