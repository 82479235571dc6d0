#include "port_panel.h"

#include "baud_rate.h"
#include "dialogs.h"
#include "run_limits.h"
#include "tab_layout.h"
#include "throttled_call.h"
#include "translation.h"
#include "whole_number.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {

const QString ALARM_STYLE = QStringLiteral("color: #c0392b;");
const QStringList BAUD_RATES = {"9600", "19200", "38400", "57600", "115200"};

QComboBox* make_combo(QWidget* parent, bool editable, const QStringList& items) {
    auto* combo = new QComboBox(parent);
    combo->setEditable(editable);
    // Inline completion would open "/dev/ttyS10" for a typed "/dev/ttyS1", or 19200
    // baud for a typed "1": what the user typed is what counts.
    if (editable)
        combo->setCompleter(nullptr);
    combo->addItems(items);
    combo->setMinimumContentsLength(12);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setContentsMargins(4, 0, 4, 0);
    return combo;
}

// The panel's texts outside its members, in its translation context.
QString disconnected_text() {
    return QCoreApplication::translate("PortPanel", "● Disconnected");
}

QString port_tooltip(const SerialPortDetails& port) {
    QStringList lines{port.name};
    if (!port.description.isEmpty())
        lines << QCoreApplication::translate("PortPanel", "Description: %1").arg(port.description);
    if (!port.manufacturer.isEmpty())
        lines
            << QCoreApplication::translate("PortPanel", "Manufacturer: %1").arg(port.manufacturer);
    if (port.vendor_id && port.product_id)
        lines << QCoreApplication::translate("PortPanel", "USB ID: %1:%2")
                     .arg(*port.vendor_id, 4, 16, QLatin1Char('0'))
                     .arg(*port.product_id, 4, 16, QLatin1Char('0'));
    if (!port.serial_number.isEmpty())
        lines << QCoreApplication::translate("PortPanel", "Serial number: %1")
                     .arg(port.serial_number);
    return lines.join(QLatin1Char('\n'));
}

// What the status line says about a device that went away.
QString lost_text(const QString& reason) {
    const QString shown =
        reason == QLatin1String(DEVICE_HUNG_UP_REASON)
            ? QCoreApplication::translate("PortPanel", "device unplugged or hung up")
            : shown_text(reason);
    return QCoreApplication::translate("PortPanel", "● Connection lost: %1").arg(shown);
}

// Whether two names a user typed reach the same device: "ttyUSB0" and "/dev/ttyUSB0",
// a link and its target; "com3" and "COM3" on Windows.
bool same_device(const QString& a, const QString& b) {
#if defined(Q_OS_WIN)
    return a.compare(b, Qt::CaseInsensitive) == 0;
#else
    const auto location = [](const QString& name) {
        const QString path =
            name.startsWith(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
        const QString canonical = QFileInfo(path).canonicalFilePath();
        return canonical.isEmpty() ? path : canonical;
    };
    return a == b || location(a) == location(b);
#endif
}

} // namespace

PortPanel::PortPanel(QWidget* parent, const QString& title, DataCallback on_data,
                     StatusCallback on_status_change, std::optional<QList<SerialPortDetails>> ports)
    : QGroupBox(title, parent), _on_data(std::move(on_data)),
      _on_status_change(std::move(on_status_change)) {
    _build_layout();
    if (ports)
        _show_ports(*ports);
    else
        _refresh_ports();
}

PortPanel::~PortPanel() {
    _subscription.reset();
    if (auto endpoint = _serial_pair.load())
        endpoint->close();
}

void PortPanel::_build_layout() {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 8, 8, 8);

    auto add_label = [&](int row, const QString& text, int vertical_margin) {
        auto* label = new QLabel(text, this);
        label->setContentsMargins(0, vertical_margin, 0, vertical_margin);
        grid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    };

    add_label(0, tr("COM Port:"), 0);
    _port_field = make_combo(this, true, {});
    grid->addWidget(_port_field, 0, 1, Qt::AlignLeft);
    _refresh_button = new QPushButton(tr("Refresh"), this);
    _refresh_button->setMinimumWidth(text_width(_refresh_button, 5) + 16);
    grid->addWidget(_refresh_button, 0, 2, Qt::AlignCenter);

    add_label(1, tr("Baud rate:"), 2);
    _baud_field = make_combo(this, true, BAUD_RATES);
    _baud_field->setCurrentText(QString::number(DEFAULT_BAUD));
    grid->addWidget(_baud_field, 1, 1, Qt::AlignLeft);

    add_label(2, tr("Role:"), 2);
    _role_field = make_combo(this, false, {role_name(DeviceRole::tx), role_name(DeviceRole::rx)});
    grid->addWidget(_role_field, 2, 1, Qt::AlignLeft);

    _open_button = new QPushButton(tr("Open"), this);
    _open_button->setMinimumWidth(text_width(_open_button, 10) + 16);
    grid->addWidget(_open_button, 3, 0, Qt::AlignCenter);
    grid->setRowMinimumHeight(3, _open_button->sizeHint().height() + 12);
    _status_label = new QLabel(disconnected_text(), this);
    // A long port name wraps the line rather than widening the columns above it,
    // which would move the Refresh button with every status.
    _status_label->setWordWrap(true);
    _status_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    grid->addWidget(_status_label, 3, 1, 1, 3, Qt::AlignVCenter);

    _counter_label = new QLabel(tr("Sent: %1 bytes / Received: %2 bytes").arg(0).arg(0), this);
    _counter_label->setStyleSheet(QStringLiteral("color: #555;"));
    grid->addWidget(_counter_label, 4, 0, 1, 3, Qt::AlignLeft);

    // The controls keep their size; any extra width goes to an empty column.
    grid->setColumnStretch(3, 1);

    _counter_refresh =
        new ThrottledCall(this, COUNTER_REFRESH_MS, [this] { update_stat_display(); });

    connect(_refresh_button, &QPushButton::clicked, this, &PortPanel::_refresh_ports);
    connect(_open_button, &QPushButton::clicked, this, &PortPanel::toggle_open);
}

QString PortPanel::role() const {
    return _role_field->currentText();
}

bool PortPanel::is_open() const {
    auto endpoint = _serial_pair.load();
    return endpoint && endpoint->is_open();
}

void PortPanel::_refresh_ports() {
    _show_ports(SerialPair::list_port_details());
}

void PortPanel::_show_ports(const QList<SerialPortDetails>& ports) {
    const QString typed = _port_field->currentText();
    _port_field->clear();
    for (const auto& port : ports) {
        _port_field->addItem(port.name);
        _port_field->setItemData(_port_field->count() - 1, port_tooltip(port), Qt::ToolTipRole);
    }
    // A name already in the field is never replaced.
    _port_field->setCurrentText(typed.isEmpty() && !ports.isEmpty() ? ports.first().name : typed);
}

void PortPanel::toggle_open() {
    if (is_open())
        close();
    else
        open();
}

void PortPanel::open() {
    const QString port = _port_field->currentText().trimmed();
    if (port.isEmpty()) {
        dialogs().warning(this, tr("Notice"), tr("Please select a COM Port first"));
        return;
    }
    const RangedNumber baud =
        read_whole_number_in(_baud_field->currentText(), MIN_BAUD_RATE, MAX_BAUD_RATE);
    if (!baud.ok()) {
        dialogs().warning(this, tr("Notice"),
                          baud.problem == RangedNumber::Problem::not_a_number
                              ? tr("Baud rate must be a number")
                              : range_message(tr("Baud rate"), MIN_BAUD_RATE, MAX_BAUD_RATE));
        return;
    }
    const QString role = _role_field->currentText();
    if (_other_panel && _other_panel->is_open()) {
        if (const auto held = _other_panel->serial_pair();
            held && same_device(held->port(), port)) {
            dialogs().error(this, tr("Failed to Open"),
                            tr("開啟 %1 失敗: %2")
                                .arg(port, tr("already open in %1").arg(_other_panel->title())));
            return;
        }
    }

    // The earlier endpoint can't report anything that concerns the new one.
    _subscription.reset();
    auto endpoint = std::make_shared<SerialPair>(port, static_cast<qint32>(baud.value), role);
    _serial_pair.store(endpoint);
    // Listening before the open, so that neither the first bytes nor a loss right after
    // it can go unseen.
    _subscription = endpoint->subscribe(_watch(endpoint));
    try {
        endpoint->open();
    } catch (const SerialPairError& e) {
        _subscription.reset();
        _serial_pair.store(nullptr);
        QString text = shown_text(e.message());
        if (const QString advice = open_failure_advice(e.kind()); !advice.isEmpty())
            text += QStringLiteral("\n\n") + advice;
        dialogs().error(this, tr("Failed to Open"), text);
        return;
    }

    _show_status(tr("● Connected: %1 @ %2 (%3)").arg(port).arg(baud.value).arg(role), false);
    _set_controls_open(true);
    update_stat_display();
    if (_on_status_change)
        _on_status_change(this);
}

void PortPanel::close() {
    if (auto endpoint = _serial_pair.load())
        endpoint->close();
    _show_status(disconnected_text(), false);
    _set_controls_open(false);
    update_stat_display();
    if (_on_status_change)
        _on_status_change(this);
}

SerialSubscriber PortPanel::_watch(const std::shared_ptr<SerialPair>& endpoint) {
    const std::weak_ptr<SerialPair> watched = endpoint;
    return SerialSubscriber{
        .on_chunk =
            [this](QByteArrayView chunk, SteadyClock::time_point read_at) {
                _handle_data(chunk.toByteArray(), read_at);
            },
        .on_closed =
            [this, watched](const QString& reason, bool lost) {
                // A close of ours has been shown by close() already.
                if (!lost)
                    return;
                QMetaObject::invokeMethod(
                    this, [this, watched, reason] { _on_connection_lost(watched, reason); },
                    Qt::QueuedConnection);
            },
        .on_sent = [this](qint64) { _counter_refresh->request(); },
    };
}

// UI thread. A device that went away must not read as a quiet link: the panel says
// so, and can be opened again once the device is back.
void PortPanel::_on_connection_lost(const std::weak_ptr<SerialPair>& endpoint,
                                    const QString& reason) {
    const auto lost = endpoint.lock();
    // Reopened meanwhile: the loss concerns an endpoint the panel no longer shows.
    if (!lost || lost != _serial_pair.load())
        return;
    _show_status(lost_text(reason), true);
    _set_controls_open(false);
    update_stat_display();
    if (_on_status_change)
        _on_status_change(this);
}

void PortPanel::_show_status(const QString& text, bool alarm) {
    _status_label->setText(text);
    _status_label->setStyleSheet(alarm ? ALARM_STYLE : QString());
}

void PortPanel::_set_controls_open(bool open) {
    _open_button->setText(open ? tr("Close") : tr("Open"));
    _port_field->setEnabled(!open);
    // The open port keeps the rate it was opened with: a new one needs a reopen.
    _baud_field->setEnabled(!open);
    _role_field->setEnabled(!open);
}

void PortPanel::update_stat_display() {
    if (auto endpoint = _serial_pair.load()) {
        _counter_label->setText(tr("Sent: %1 bytes / Received: %2 bytes")
                                    .arg(endpoint->bytes_sent())
                                    .arg(endpoint->bytes_received()));
    }
}

// Runs on the endpoint's reader thread: touch nothing but the callback and the
// thread-safe refresh request.
void PortPanel::_handle_data(const QByteArray& data,
                             std::chrono::steady_clock::time_point read_at) {
    if (_on_data)
        _on_data(this, data, read_at);
    _counter_refresh->request();
}
