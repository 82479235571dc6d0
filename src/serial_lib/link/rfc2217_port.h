#pragma once

// A serial port that a server elsewhere offers over TCP with RFC 2217 (ser2net,
// a terminal server, labgrid's NetworkSerialPort): "rfc2217://HOST:PORT". It
// behaves as a local port does for SerialPair, with two differences a user
// should know. A send is complete once the bytes are with this machine's
// network stack, not once the far UART has put them on its line, so latency
// figures include the network and the server's buffering. And the line is
// 8N1 at the asked baud rate as the server confirms it; a server that answers
// with another rate, or not at all, fails the open.

#include "port_endpoint.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class QObject;
class QEventLoop;
class QTcpSocket;
class QTimer;
class RemoteWrite;

class Rfc2217Port : public PortEndpoint, public std::enable_shared_from_this<Rfc2217Port> {
public:
    struct Settings {
        QString port; // "rfc2217://HOST:PORT"
        qint32 baudrate = 115200;
        std::chrono::milliseconds write_timeout{2000};
        // How long the connection and then the server's answers to the line
        // settings may take.
        std::chrono::milliseconds connect_timeout{5000};
    };

    Rfc2217Port(Settings settings, std::shared_ptr<PortEndpointSink> sink);
    ~Rfc2217Port() override;

    // Connects and settles the line on an I/O thread of its own; the reason it
    // couldn't, in plain words, or nothing once the port is open.
    std::optional<QString> start();

    void stop() override;
    qint64 write(const QByteArray& data) override;
    bool is_open() const override;

private:
    void run(std::promise<std::optional<QString>> opened);
    bool post(std::function<void()> job);
    bool on_io_thread() const { return std::this_thread::get_id() == _thread_id; }

    // Any thread.
    bool mark_closed();
    void cancel_writes(const QString& reason);
    void wait_for_delivery();

    // I/O thread only.
    void read_available();
    void take_in(const QByteArray& wire, SteadyClock::time_point read_at);
    void handle_com_port_reply(std::uint8_t command, const QByteArray& value);
    void settle_open();
    void fail_open(const QString& reason);
    void lose(const QString& reason);
    bool put(const QByteArray& wire);
    void push_writes();
    void written(qint64 bytes);
    void write_here(const std::shared_ptr<RemoteWrite>& request);
    QString server_text() const;

    const Settings _settings;
    const std::shared_ptr<PortEndpointSink> _sink;

    std::thread::id _thread_id;
    std::atomic<bool> _closed{false};

    std::mutex _context_mutex;
    QObject* _context = nullptr;

    std::mutex _delivery_mutex;
    std::condition_variable _delivery_done;
    bool _stopping = false;
    bool _delivering = false;

    std::mutex _writes_mutex;
    bool _accepting_writes = true;
    std::deque<std::shared_ptr<RemoteWrite>> _waiting_writes;

    // I/O thread only.
    struct Codec;
    std::unique_ptr<Codec> _codec;
    QTcpSocket* _socket = nullptr;
    QEventLoop* _loop = nullptr;
    std::optional<std::promise<std::optional<QString>>> _opening;
    std::deque<std::shared_ptr<RemoteWrite>> _in_socket; // handed to the socket, in order
    qint64 _bytes_queued = 0;                            // wire bytes handed to the socket
    qint64 _bytes_written = 0;                           // of them, taken by the system
    bool _in_delivery = false;
    int _settings_answered = 0;
};
