#pragma once

// The control panel of one serial device: port, baud rate and role, open and
// close, connection state (including a device that went away) and byte counters.

#include "serial_pair.h"

#include <QGroupBox>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class ThrottledCall;

class PortPanel : public QGroupBox {
    Q_OBJECT
public:
    // Also when the chunk was read: a reader of frames by the line's timing needs it.
    using DataCallback = std::function<void(PortPanel*, const QByteArray&,
                                            std::chrono::steady_clock::time_point read_at)>;
    using StatusCallback = std::function<void(PortPanel*)>;

    // The counter line follows the counters this long after bytes moved; nothing
    // runs while they don't.
    static constexpr int COUNTER_REFRESH_MS = 250;

    // `ports`: the system's ports when the caller has just listed them (the window
    // lists them once for both panels); listed here otherwise.
    PortPanel(QWidget* parent, const QString& title, DataCallback on_data = {},
              StatusCallback on_status_change = {},
              std::optional<QList<SerialPortDetails>> ports = std::nullopt);
    ~PortPanel() override;

    QString role() const;
    bool is_open() const;
    // The endpoint of the last open attempt (kept after close; empty after a
    // failed open). Safe to call from any thread: a caller's copy keeps the
    // endpoint alive even if the panel replaces it meanwhile.
    std::shared_ptr<SerialPair> serial_pair() const { return _serial_pair.load(); }

    // The window's other panel: a port it holds open is refused here with its name,
    // rather than with the system's locking error.
    void set_other_panel(PortPanel* other) { _other_panel = other; }

    void toggle_open();
    void open();
    void close();
    void update_stat_display();

    // For tests and the main window's layout checks.
    QComboBox* port_field() const { return _port_field; }
    QComboBox* baud_field() const { return _baud_field; }
    QComboBox* role_field() const { return _role_field; }
    QPushButton* open_button() const { return _open_button; }
    QLabel* status_label() const { return _status_label; }
    QLabel* counter_label() const { return _counter_label; }

private:
    void _build_layout();
    void _refresh_ports();
    void _show_ports(const QList<SerialPortDetails>& ports);
    void _handle_data(const QByteArray& data, std::chrono::steady_clock::time_point read_at);
    void _set_controls_open(bool open);
    void _show_status(const QString& text, bool alarm);
    SerialSubscriber _watch(const std::shared_ptr<SerialPair>& endpoint);
    void _on_connection_lost(const std::weak_ptr<SerialPair>& endpoint, const QString& reason);

    PortPanel* _other_panel = nullptr;
    DataCallback _on_data;
    StatusCallback _on_status_change;
    std::atomic<std::shared_ptr<SerialPair>> _serial_pair;
    // Tells the panel of a lost device and of sends; ends before the endpoint is replaced.
    SerialSubscription _subscription;

    QComboBox* _port_field = nullptr;
    QComboBox* _baud_field = nullptr;
    QComboBox* _role_field = nullptr;
    QPushButton* _refresh_button = nullptr;
    QPushButton* _open_button = nullptr;
    QLabel* _status_label = nullptr;
    QLabel* _counter_label = nullptr;
    // Follows the counters while bytes move: received chunks and sends ask for it.
    ThrottledCall* _counter_refresh = nullptr;
};
