#pragma once

// Sends a run of numbered test packets from the TX device at a fixed interval
// and tallies what the RX device receives: good packets, damaged ones, packets
// missing from the sequence, and the success rate.

#include "incoming_handler.h"
#include "packet.h"

#include <QWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class MainWindow;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class PacketTestTab : public QWidget, public IncomingHandler {
    Q_OBJECT
public:
    // A pause never lasts longer than this, however large the interval typed.
    static constexpr std::chrono::milliseconds MAX_PAUSE = std::chrono::hours(24);
    static constexpr std::chrono::milliseconds MIN_GRACE = std::chrono::milliseconds(300);

    PacketTestTab(QWidget* parent, MainWindow* app);
    ~PacketTestTab() override;

    void start_test();
    void handle_incoming(PortPanel* panel, const QByteArray& data) override;

    // The pause after each packet for an interval typed in milliseconds:
    // negative counts as 0, and no pause exceeds MAX_PAUSE.
    static std::chrono::milliseconds pause_for_interval(qint64 interval_ms);
    // How long received packets are still counted after the last one is sent:
    // three pauses, at least MIN_GRACE, at most MAX_PAUSE.
    static std::chrono::milliseconds grace_after(std::chrono::milliseconds pause);

    qint64 sent_count() const { return _sent_count.load(); }
    qint64 ok_count() const { return _ok_count; }
    qint64 crc_fail_count() const { return _crc_fail_count; }
    qint64 lost_count() const { return _lost_count; }
    std::optional<int> last_seq() const { return _last_seq; }
    bool is_testing() const { return _testing.load(); }
    bool is_listening() const { return _listening.load(); }
    const TestStreamParser& parser() const { return *_parser; }

    // For tests.
    QComboBox* size_field() const { return _size_field; }
    QLineEdit* count_field() const { return _count_field; }
    QLineEdit* interval_field() const { return _interval_field; }
    QPushButton* start_button() const { return _start_button; }
    QLabel* summary_label() const { return _summary_label; }
    QLabel* detail_label() const { return _detail_label; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct RunSettings {
        int size;
        qint64 count;
        qint64 interval_ms;
    };

    void _build_layout();
    QWidget* _build_settings_row();
    QWidget* _build_stats_group();
    void _reset_counters();
    void _refresh_stat_label();
    std::optional<RunSettings> _read_settings() const;
    void _count_received(const TestPacketResult& result);

    // Sender thread.
    void _run_sender(PortPanel* tx_panel, RunSettings settings);
    bool _send_packet(PortPanel* tx_panel, qint64 seq, int size);
    bool _pause(std::chrono::milliseconds duration);
    void _on_run_finished();
    void _stop_sender();

    MainWindow* _app;

    std::unique_ptr<TestStreamParser> _parser;
    std::atomic<qint64> _sent_count{0};
    qint64 _ok_count = 0;
    qint64 _crc_fail_count = 0;
    std::optional<int> _last_seq;
    qint64 _lost_count = 0;
    std::atomic<bool> _testing{false};
    std::atomic<bool> _listening{false};

    std::thread _sender;
    std::mutex _wake_mutex;
    std::condition_variable _wake;
    bool _shutdown = false; // guarded by _wake_mutex

    QComboBox* _size_field = nullptr;
    QLineEdit* _count_field = nullptr;
    QLineEdit* _interval_field = nullptr;
    QPushButton* _start_button = nullptr;
    QLabel* _summary_label = nullptr;
    QLabel* _detail_label = nullptr;
};
