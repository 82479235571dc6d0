#pragma once

#include "serial_errors.h"
#include "serial_pair_state.h"
#include "write_request.h"

#include <QByteArray>
#include <QSerialPort>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class QEventLoop;
class QTimer;

// One open port and the thread that owns it. QSerialPort may only be used from
// the thread that created it, so reading, closing and losing the device run on that
// thread's event loop. A send writes to the port's descriptor on its own thread where
// the platform has one (Unix); elsewhere it is handed to the loop, which never blocks
// on the device: such a write progresses by the port's signals and a timer, so a
// close is served at once.
class SerialPortWorker : public PortEndpoint,
                         public std::enable_shared_from_this<SerialPortWorker> {
public:
    struct Settings {
        QString port;
        qint32 baudrate;
        std::chrono::milliseconds write_timeout;
    };
    struct OpenFailure {
        QString text;
        SerialPairError::Kind kind;
    };

    SerialPortWorker(Settings settings, std::shared_ptr<SerialPairState> state)
        : _settings(std::move(settings)), _state(std::move(state)) {}

    // Starts the I/O thread and opens the port there.
    std::optional<OpenFailure> start();
    // Closes the endpoint at once and leaves the release of the port to the I/O thread.
    void stop() override;
    // Any thread. Holds no lock the I/O thread needs while it waits for the device.
    qint64 write(const QByteArray& data) override;
    bool is_open() const override { return _state->is_open_endpoint(this); }

private:
    void run(std::promise<std::optional<OpenFailure>> opened);
    void serve(QSerialPort& port, QEventLoop& loop,
               std::promise<std::optional<OpenFailure>>& opened);
    bool post(std::function<void()> job);
    bool on_io_thread() const { return std::this_thread::get_id() == _thread_id; }

    // Any thread.
    void note_end_reason(const QString& reason);
    bool mark_closed();
    void cancel_writes(const QString& reason);
#if !defined(Q_OS_UNIX)
    bool queue_write(const std::shared_ptr<WriteRequest>& request);
#endif
    void wait_for_delivery();

    // I/O thread only.
    bool begin_delivery();
    void end_delivery();
    void read_available();
    void handle_port_error(QSerialPort::SerialPortError error);
    std::optional<QString> lost_device_reason(QSerialPort::SerialPortError error);
    std::optional<QString> hang_up_reason();
#if defined(Q_OS_UNIX)
    qint64 write_direct(const QByteArray& data);
    void fail_direct_write(int error);
    void lose_device_from_any_thread(const QString& reason);
#endif
    void set_read_notifications(bool enabled);
    void lose_device(const QString& reason);
    void release_port();
    void advance_writes();
    std::shared_ptr<WriteRequest> write_in_progress();
    void end_write(const std::shared_ptr<WriteRequest>& request);
    std::optional<std::chrono::milliseconds> write_step(WriteRequest& request);
#if !defined(Q_OS_UNIX)
    void write_here(const std::shared_ptr<WriteRequest>& request);
#endif
    std::optional<qint64> output_queue_size(QString& failure);
    std::chrono::milliseconds drain_poll_interval(qint64 queued_bytes) const;
    void discard_unsent_output();
    QString timeout_text() const;

    const Settings _settings;
    const std::shared_ptr<SerialPairState> _state;

    std::thread::id _thread_id; // written by the I/O thread before start() returns
    std::atomic<bool> _closed{false};

    std::mutex _context_mutex;
    QObject* _context = nullptr; // receives posted work while the loop runs

    // Deliveries to callbacks: a close stops new ones and waits for the one under way.
    std::mutex _delivery_mutex;
    std::condition_variable _delivery_done;
    bool _stopping = false;
    bool _delivering = false;

    // Sends not finished yet, in order; the first may be under way.
    std::mutex _writes_mutex;
    bool _accepting_writes = true;
    std::deque<std::shared_ptr<WriteRequest>> _waiting_writes;
    std::shared_ptr<WriteRequest> _write_under_way;
    QString _end_reason; // why sends stopped: the endpoint's closing or its device's loss

#if defined(Q_OS_UNIX)
    // Sends write to the port's descriptor themselves, on the sending thread: no hand-over
    // to the I/O thread and back for each packet. One send at a time, so that the bytes
    // of two never mix; held while the send waits for the device, and taken by no one
    // else.
    std::mutex _send_mutex;
    // Held for each system call on the descriptor from a sending thread, and by the I/O
    // thread while it closes the port: a send never touches a closed descriptor.
    std::mutex _descriptor_mutex;
    int _descriptor = -1;
#endif

    // I/O thread only.
    QSerialPort* _port = nullptr;
    QEventLoop* _loop = nullptr;
    QTimer* _write_timer = nullptr;
    bool _port_released = false;
    bool _in_delivery = false;
    bool _advancing = false;
    bool _write_started = false;
    int _spurious_read_errors = 0;
};
