/*
 * Builds the window around its two device panels, the shared air settings and the tabs, and
 * carries serial bytes from the panels' reader threads to the tabs. A chunk enters the bounded
 * queue through _on_raw_data; the throttled call then runs _take_incoming on the UI thread, which
 * empties the queue in slices through _poll_incoming and _dispatch. The same object answers the
 * tabs' questions about which open device is TX or RX and how the RSSI byte is read. The build
 * order matters, because later parts rely on earlier ones.
 */
#include "main_window.h"

#include "air_settings_bar.h"
#include "debug_log_tab.h"
#include "dialogs.h"
#include "file_transfer_tab.h"
#include "incoming_handler.h"
#include "packet_test_tab.h"
#include "port_panel.h"
#include "sweep_tab.h"
#include "throttled_call.h"
#include "translation.h"
#include "version.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(tr("LoRa UART Send/Receive Test Tool - Quorvane co."));
    resize(920, 700);
    setMinimumSize(820, 600);
    _build_contents();
}

// The tabs' sender threads and the panels' reader threads use the debug logger
// and the incoming queue. Those are members, which would go before the child
// widgets do, so the tabs and panels are taken down first.
MainWindow::~MainWindow() {
    // The list holds plain pointers to the tabs, so it is emptied before they are deleted. The
    // tabs go before the panels because a running send is stopped and joined in its tab's
    // destructor, while the devices still exist. Deleting a child takes it off its parent, so the
    // QWidget destructor doesn't delete it again.
    _incoming_handlers.clear();
    delete _notebook;
    delete _panel_a;
    delete _panel_b;
}

void MainWindow::_build_contents() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Must exist before the panels: their data callback ends in a request on this object, from a
    // reader thread.
    _incoming_take = new ThrottledCall(this, INCOMING_GATHER_MS, [this] { _take_incoming(); });
    auto on_data = [this](PortPanel* panel, const QByteArray& data,
                          std::chrono::steady_clock::time_point read_at) {
        _on_raw_data(panel, data, read_at);
    };
    auto on_status = [this](PortPanel*) { emit devices_changed(); };
    auto* top_strip = new QWidget(this);
    auto* panels = new QGridLayout(top_strip);
    panels->setContentsMargins(10, 10, 10, 0);
    panels->setHorizontalSpacing(12); // 6 px on each side of the gap
    // Listing the system's ports is the slowest step of the start: once for both panels.
    const QList<SerialPortDetails> ports = SerialPair::list_port_details();
    _panel_a = new PortPanel(top_strip, tr("Device A"), on_data, on_status, ports);
    _panel_b = new PortPanel(top_strip, tr("Device B"), on_data, on_status, ports);
    // One device sends and the other receives: B proposes RX.
    _panel_b->role_field()->setCurrentText(role_name(DeviceRole::rx));
    // Each panel can be told of the other only once both exist.
    _panel_a->set_other_panel(_panel_b);
    _panel_b->set_other_panel(_panel_a);
    panels->addWidget(_panel_a, 0, 0);
    panels->addWidget(_panel_b, 0, 1);
    panels->setColumnStretch(0, 1);
    panels->setColumnStretch(1, 1);
    layout->addWidget(top_strip);

    // Both modules share the air settings, and every tab's advice uses them.
    _air_settings_bar = new AirSettingsBar(this);
    // Filled before the signal is connected, so showing the initial settings can't come back as a
    // change made by the user.
    _air_settings_bar->show_settings(_air_settings);
    connect(_air_settings_bar, &AirSettingsBar::settings_changed, this,
            &MainWindow::set_air_settings);
    layout->addWidget(_air_settings_bar);

    auto* hint =
        new QLabel(tr("Tip: plug both devices into this PC, set one to TX and the other to RX, "
                      "then click \"Open\" on each to start testing."),
                   this);
    hint->setStyleSheet(QStringLiteral("color: #666;"));
    hint->setContentsMargins(10, 6, 10, 0);
    layout->addWidget(hint);

    auto* notebook_frame = new QWidget(this);
    auto* notebook_layout = new QVBoxLayout(notebook_frame);
    notebook_layout->setContentsMargins(10, 10, 10, 10);
    _notebook = new QTabWidget(notebook_frame);
    notebook_layout->addWidget(_notebook);
    layout->addWidget(notebook_frame, 1);

    _packet_test_tab = new PacketTestTab(_notebook, this);
    _file_transfer_tab = new FileTransferTab(_notebook, this);
    _debug_log_tab = new DebugLogTab(_notebook, this);
    _sweep_tab = new SweepTab(_notebook, this);
    _notebook->addTab(_packet_test_tab, tr("Packet Test"));
    _notebook->addTab(_file_transfer_tab, tr("File Transfer"));
    _notebook->addTab(_debug_log_tab, tr("Debug Log"));
    _notebook->addTab(_sweep_tab, tr("Sweep"));
    // This replaces the whole list, so a handler added while the tabs were being constructed would
    // be lost. Those added later through add_incoming_handler follow the file transfer tab.
    _incoming_handlers = {_file_transfer_tab};

    // Built before the loop below, which reaches only the buttons that exist by then; a button
    // created later needs its own setAutoDefault.
    layout->addWidget(_build_footer());

    // Enter on a focused button presses it, as Space does: outside dialogs Qt's
    // buttons otherwise ignore it.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setAutoDefault(true);
}

QWidget* MainWindow::_build_footer() {
    auto* footer = new QWidget(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(10, 4, 10, 6);

    _dispatch_error_label = new QLabel(footer);
    _dispatch_error_label->setStyleSheet(QStringLiteral("color: #c0392b;"));
    _dispatch_error_label->hide();
    row->addWidget(_dispatch_error_label);
    row->addStretch(1);

    _about_button = new QPushButton(tr("About"), footer);
    _about_button->setFlat(true);
    _about_button->setCursor(Qt::PointingHandCursor);
    connect(_about_button, &QPushButton::clicked, this, &MainWindow::show_about);
    row->addWidget(_about_button);
    row->addSpacing(6);

    auto* link = new QLabel(QString::fromLatin1(MAKER_SITE_LABEL), footer);
    QFont font = link->font();
    font.setPointSize(9);
    font.setUnderline(true);
    link->setFont(font);
    link->setStyleSheet(QStringLiteral("color: #2a6fdb;"));
    link->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so eventFilter watches this one for mouse releases and
    // recognises it by _site_link.
    link->installEventFilter(this);
    _site_link = link;
    row->addWidget(link);
    return footer;
}

void MainWindow::show_about() {
    // The four values go in with a single arg call, which replaces all markers in one pass: a
    // percent sign in the title can't be taken for a later marker. qVersion gives the Qt version
    // at run time, not the one built against.
    dialogs().information(this, tr("About"),
                          tr("%1\nVersion %2\n\nQt %3\n%4")
                              .arg(windowTitle(), QString::fromLatin1(BENCH_VERSION),
                                   QString::fromLatin1(qVersion()),
                                   QString::fromLatin1(MAKER_SITE_URL)));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _site_link && event->type() == QEvent::MouseButtonRelease) {
        auto* click = static_cast<QMouseEvent*>(event);
        if (click->button() == Qt::LeftButton) {
            QDesktopServices::openUrl(QUrl(QString::fromLatin1(MAKER_SITE_URL)));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Reached from the bar's own signal as well as from code, so the bar is brought in line either
// way. The member is set before the signal goes out because listeners read it back through
// air_settings().
void MainWindow::set_air_settings(const AirSettings& settings) {
    _air_settings = settings;
    _air_settings_bar->show_settings(settings);
    emit air_settings_changed();
}

PortPanel* MainWindow::get_tx_panel() const {
    return _panel_with_role(DeviceRole::tx);
}

std::optional<RssiByteSettings> MainWindow::rssi_byte_reading() const {
    const std::optional<RssiByteEncoding> encoding = _air_settings_bar->rssi_byte();
    if (!encoding)
        return std::nullopt;
    const PortPanel* rx_panel = get_rx_panel();
    // Holding the shared pointer keeps the device object alive while its baud is read. Without an
    // open RX device the result falls back to DEFAULT_BAUD rather than to none.
    const std::shared_ptr<SerialPair> rx = rx_panel ? rx_panel->serial_pair() : nullptr;
    return RssiByteSettings{*encoding, frame_gap_for(_air_settings),
                            rx ? rx->baudrate() : DEFAULT_BAUD};
}

PortPanel* MainWindow::get_rx_panel() const {
    return _panel_with_role(DeviceRole::rx);
}

// A closed panel is passed over even when its role fits: with A closed as TX and B open as TX, the
// answer is B.
PortPanel* MainWindow::_panel_with_role(DeviceRole role) const {
    for (PortPanel* panel : {_panel_a, _panel_b}) {
        if (panel->is_open() && role_named(panel->role()) == role)
            return panel;
    }
    return nullptr;
}

void MainWindow::_on_raw_data(PortPanel* panel, const QByteArray& data,
                              std::chrono::steady_clock::time_point read_at) {
    if (!_incoming_queue.push(IncomingChunk{panel, data, read_at}))
        _debug_logger.note_dropped(data.size());
    // Asked for even after a drop, since a full queue needs emptying too.
    _incoming_take->request();
}

// A reader that delivers faster than the tabs take its bytes must not keep the UI
// thread here: after a slice of work the rest waits for the next call, after the
// clicks and redraws that came meanwhile.
void MainWindow::_take_incoming() {
    constexpr int SLICE_MS = 50;
    if (!_poll_incoming(SLICE_MS))
        _incoming_take->request();
}

// A negative budget means no limit. The time is checked before each chunk, not inside a handler,
// so one slow chunk can overrun the budget. Example: 5 chunks wait at the start and 2 more arrive
// during the work; at most 5 are handed out, the 2 stay queued and the result is false, which
// makes _take_incoming ask for another turn.
bool MainWindow::_poll_incoming(int budget_ms) {
    QElapsedTimer spent;
    spent.start();
    // Only what is waiting now: chunks that come meanwhile wait for the next turn.
    for (std::size_t left = _incoming_queue.size(); left > 0; --left) {
        if (budget_ms >= 0 && spent.elapsed() >= budget_ms)
            return false;
        const auto chunk = _incoming_queue.try_pop();
        // The count taken at the start can be too high by now: a handler that calls
        // take_incoming_now empties the queue from inside this loop.
        if (!chunk)
            break;
        // A handler must not call add_incoming_handler during its turn, as growing the vector
        // would invalidate this iteration.
        for (IncomingHandler* handler : _incoming_handlers)
            _dispatch(handler, *chunk);
    }
    return _incoming_queue.empty();
}

// One tab's failure must not cost the other tab its bytes, nor stop the dispatch.
void MainWindow::_dispatch(IncomingHandler* handler, const IncomingChunk& chunk) {
    try {
        handler->handle_incoming(chunk.panel, chunk.data, chunk.read_at);
    } catch (const std::exception& e) {
        _show_dispatch_error(QString::fromUtf8(e.what()));
    } catch (...) {
        _show_dispatch_error(tr("unknown error"));
    }
}

// The message stays up when later chunks succeed; the next failure overwrites it.
void MainWindow::_show_dispatch_error(const QString& reason) {
    _last_dispatch_error = reason;
    _dispatch_error_label->setText(tr("Error while handling received data: %1").arg(reason));
    _dispatch_error_label->show();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    _on_close();
    event->accept();
}

// Closing the window doesn't destroy it: in run() it lives until exec() has returned. The devices
// are therefore released here, not left to the destructor.
void MainWindow::_on_close() {
    for (PortPanel* panel : {_panel_a, _panel_b}) {
        if (panel->is_open())
            panel->close();
    }
}

int run(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Comes before the window is made, because its constructor already looks up the tr() texts.
    // The window is declared after the application so that it is destroyed first, as Qt requires
    // of widgets.
    install_translation(app, chosen_language());
    MainWindow window;
    window.show();
    return app.exec();
}
