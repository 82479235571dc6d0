#include "debug_log_tab.h"

#include "debug_log_model.h"
#include "dialogs.h"
#include "main_window.h"
#include "throttled_call.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace {

// A table that asks for room for a fixed number of rows; the layout may still
// give it more or less as the window is resized.
class LogTableView : public QTableView {
public:
    LogTableView(QWidget* parent, int visible_rows)
        : QTableView(parent), _visible_rows(visible_rows) {}

    QSize sizeHint() const override {
        QSize hint = QTableView::sizeHint();
        const int rows_height = verticalHeader()->defaultSectionSize() * _visible_rows;
        hint.setHeight(horizontalHeader()->sizeHint().height() + rows_height + 2 * frameWidth());
        return hint;
    }

private:
    int _visible_rows;
};

// Timestamps share their leading digits; when the column is too narrow, the
// seconds and milliseconds at the end are the part worth keeping in sight.
class ElideLeftDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideLeft;
    }
};

RunSummary summary_of(const LogStats& stats) {
    return static_cast<const RunSummary&>(stats);
}

} // namespace

DebugLogTab::DebugLogTab(QWidget* parent, MainWindow* app) : QWidget(parent), _app(app) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    layout->addWidget(_build_toolbar());

    _summary = new QLabel(tr("No data yet"), this);
    QFont summary_font = _summary->font();
    summary_font.setPointSize(11);
    summary_font.setBold(true);
    _summary->setFont(summary_font);
    // At the window's smallest width the line breaks at a bar rather than being cut.
    _summary->setWordWrap(true);
    layout->addWidget(_summary);

    _table = _build_table();
    layout->addWidget(_table, 1);

    // A burst of events, logged on any thread, costs one batch.
    _refresh = new ThrottledCall(this, REFRESH_INTERVAL_MS, [this] { _refresh_when_shown(); });
    _app->debug_logger().set_change_listener([this] { _refresh->request(); });
    refresh();
}

QTimer* DebugLogTab::refresh_timer() const {
    return _refresh->timer();
}

DebugLogTab::~DebugLogTab() {
    _app->debug_logger().set_change_listener({});
}

// The run that a tab started last has the say; without one the log counts for itself.
// Bytes the window dropped because it fell behind the RX port follow, whichever has the say.
QString DebugLogTab::_summary_text(const LogStats& stats) const {
    const auto& source = _app->run_summary_source();
    QString text = source ? summary_line(source()) : summary_line(summary_of(stats));
    if (stats.dropped_bytes > 0)
        text += tr("  |  Dropped %1 bytes").arg(stats.dropped_bytes);
    return text;
}

bool DebugLogTab::_scrolled_to_bottom() const {
    const QScrollBar* bar = _table->verticalScrollBar();
    return bar->value() >= bar->maximum();
}

QWidget* DebugLogTab::_build_toolbar() {
    auto* toolbar = new QWidget(this);
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _clear_button = new QPushButton(tr("Clear Log"), toolbar);
    _export_button = new QPushButton(tr("Export CSV..."), toolbar);
    row->addWidget(_clear_button);
    row->addSpacing(8);
    row->addWidget(_export_button);
    row->addSpacing(8);
    row->addStretch(1);
    connect(_clear_button, &QPushButton::clicked, this, &DebugLogTab::clear_log);
    connect(_export_button, &QPushButton::clicked, this, &DebugLogTab::export_log);
    return toolbar;
}

QTableView* DebugLogTab::_build_table() {
    _model = new DebugLogModel(this);
    auto* table = new LogTableView(this, VISIBLE_ROWS);
    table->setModel(_model);
    table->verticalHeader()->hide();
    // Every row has the same height: fixed sections spare the view from
    // measuring thousands of rows.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    table->horizontalHeader()->setHighlightSections(false);
    for (int column = 0; column < DebugLogModel::COLUMN_COUNT; ++column)
        table->setColumnWidth(column,
                              DebugLogModel::COLUMNS[static_cast<std::size_t>(column)].width);
    // The hex dump of a 32-byte packet is wider than its column: give it the rest.
    table->horizontalHeader()->setStretchLastSection(true);
    table->setItemDelegateForColumn(DebugLogModel::Time, new ElideLeftDelegate(table));
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setShowGrid(false);
    table->setWordWrap(false);
    return table;
}

// A tab nobody looks at catches up when it is shown: a long run at full speed
// then costs the UI thread nothing here.
void DebugLogTab::_refresh_when_shown() {
    if (isVisible()) {
        refresh();
        return;
    }
    _behind = true;
}

void DebugLogTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_behind)
        refresh();
}

void DebugLogTab::refresh(bool force) {
    _behind = false;
    DebugLogger& logger = _app->debug_logger();
    const bool follow_new_rows = force || _scrolled_to_bottom();
    if (force) {
        const LogSnapshot snapshot = logger.snapshot_since(0);
        _model->rebuild(snapshot);
        _summary->setText(_summary_text(snapshot.stats));
    } else {
        const LogSnapshot snapshot = logger.snapshot_since(_model->next_event_number());
        _model->follow(snapshot);
        const QString text = _summary_text(snapshot.stats);
        if (_summary->text() != text)
            _summary->setText(text);
    }
    if (follow_new_rows && _model->rowCount() > 0)
        _table->scrollToBottom();
}

// The cleared log no longer holds the last run: the summary counts the log again.
void DebugLogTab::clear_log() {
    _app->set_run_summary_source({});
    _app->debug_logger().clear();
    refresh(true);
}

void DebugLogTab::export_log() {
    const QString path = dialogs().save_file(this, tr("Export Debug Log"), tr("CSV Files (*.csv)"),
                                             QStringLiteral("csv"));
    if (path.isEmpty())
        return;
    try {
        _app->debug_logger().export_csv(path);
    } catch (const std::exception& e) {
        // A silent failure would leave the user believing the file exists.
        dialogs().error(this, tr("Export Failed"), QString::fromUtf8(e.what()));
        return;
    }
    dialogs().information(this, tr("Done"), tr("Exported to:\n%1").arg(path));
}
