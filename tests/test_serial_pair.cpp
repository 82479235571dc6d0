#include "pty_bridge.h"
#include "pty_pair.h"
#include "serial_pair.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <future>
#include <thread>

namespace {

constexpr int MIB = 1 << 20;
// Generous bounds for waits that normally end in milliseconds; sanitizer builds
// on a busy two-core machine are slow.
constexpr int WAIT_MS = 10000;
constexpr int BULK_WAIT_MS = 60000;

// Every byte value, in an order that differs with the seed, so a lost, doubled or
// swapped chunk can't go unnoticed.
QByteArray pattern(int size, int seed = 0) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251 + seed * 13) & 0xFF);
    return bytes;
}

// Gathers what an endpoint's reader hands over, from the reader thread.
class Collector {
public:
    SerialPair::DataCallback callback() {
        return [this](const QByteArray& chunk) {
            std::lock_guard lock(_mutex);
            _data += chunk;
            _chunk_sizes << chunk.size();
        };
    }
    QByteArray data() const {
        std::lock_guard lock(_mutex);
        return _data;
    }
    qsizetype size() const { return data().size(); }
    QList<qsizetype> chunk_sizes() const {
        std::lock_guard lock(_mutex);
        return _chunk_sizes;
    }

private:
    mutable std::mutex _mutex;
    QByteArray _data;
    QList<qsizetype> _chunk_sizes;
};

// An open endpoint that gathers what it reads.
struct CollectingEndpoint {
    explicit CollectingEndpoint(const QString& port, const QString& role = QStringLiteral("RX"))
        : endpoint(port, 115200, role, 0.5, 2.0, collector.callback()) {
        endpoint.open();
    }
    Collector collector;
    SerialPair endpoint;
};

template <typename Error, typename Action> std::optional<QString> message_of(Action&& action) {
    try {
        action();
    } catch (const Error& e) {
        return e.message();
    }
    return std::nullopt;
}

double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

QString not_open_message(const QString& port) {
    return QStringLiteral("%1 尚未開啟,無法送出").arg(port);
}

// Sends `data` in pieces on a thread of its own; the total that send() reported.
std::future<qint64> send_in_pieces(SerialPair& endpoint, const QByteArray& data, int piece) {
    return std::async(std::launch::async, [&endpoint, data, piece] {
        qint64 total = 0;
        for (qsizetype at = 0; at < data.size(); at += piece)
            total += endpoint.send(data.mid(at, piece));
        return total;
    });
}

} // namespace

class TestSerialPair : public QObject {
    Q_OBJECT

private slots:
    void callback_gets_every_byte_in_order_in_bounded_chunks();
    void send_reaches_the_device_data();
    void send_reaches_the_device();
    void queue_keeps_chunks_without_callback();
    void failing_callback_does_not_stop_reading_data();
    void failing_callback_does_not_stop_reading();
    void callback_may_send_on_its_own_endpoint();
    void open_twice_keeps_one_reader();
    void close_is_idempotent_and_prompt();
    void send_when_not_open_throws_data();
    void send_when_not_open_throws();
    void open_failure_names_port_and_reason_data();
    void open_failure_names_port_and_reason();
    void read_failure_ends_reading_but_keeps_port();
    void idle_endpoint_uses_no_cpu_data();
    void idle_endpoint_uses_no_cpu();
    void symlink_to_pty_opens();
    void reopens_after_close();
    void write_timeout_fails_the_send_and_drops_the_rest();
    void close_gives_up_on_a_stuck_callback();
    void bridge_carries_both_directions_byte_exact();
    void bridge_filter_sees_stream_offsets();
    void close_while_another_thread_sends();
    void port_lists_agree();
};

void TestSerialPair::callback_gets_every_byte_in_order_in_bounded_chunks() {
    PtyPair pty;
    CollectingEndpoint rx(pty.slave_path());
    const QByteArray sent = pattern(50000);

    pty.write_master(sent);

    QTRY_COMPARE_WITH_TIMEOUT(rx.collector.size(), sent.size(), WAIT_MS);
    QCOMPARE(rx.collector.data(), sent);
    QCOMPARE(rx.endpoint.bytes_received(), std::uint64_t(sent.size()));
    const auto sizes = rx.collector.chunk_sizes();
    QVERIFY(sizes.size() >= sent.size() / SerialPair::READ_CHUNK);
    for (const qsizetype size : sizes)
        QVERIFY2(size >= 1 && size <= SerialPair::READ_CHUNK, qPrintable(QString::number(size)));
}

void TestSerialPair::send_reaches_the_device_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<qint32>("baudrate");
    QTest::newRow("one byte at 9600") << 1 << 9600;
    QTest::newRow("one read chunk at 115200") << SerialPair::READ_CHUNK << 115200;
    QTest::newRow("more than a pty holds at 921600") << 300000 << 921600;
}

void TestSerialPair::send_reaches_the_device() {
    QFETCH(int, size);
    QFETCH(qint32, baudrate);
    PtyPair pty;
    SerialPair endpoint(pty.slave_path(), baudrate);
    endpoint.open();
    const QByteArray data = pattern(size);

    // The device must be read while the send runs: send() returns only once
    // everything has left, and a pty holds far less than the largest row.
    auto sending = std::async(std::launch::async, [&] { return endpoint.send(data); });
    const QByteArray arrived = pty.read_master_exactly(size, BULK_WAIT_MS);

    QCOMPARE(sending.get(), qint64(size));
    QCOMPARE(arrived, data);
    QCOMPARE(endpoint.bytes_sent(), std::uint64_t(size));
}

void TestSerialPair::queue_keeps_chunks_without_callback() {
    PtyPair pty;
    SerialPair endpoint(pty.slave_path());
    endpoint.open();
    QVERIFY(!endpoint.get_received(0.05).has_value());

    pty.write_master("first");
    QByteArray first;
    while (first.size() < 5) {
        const auto chunk = endpoint.get_received(WAIT_MS / 1000.0);
        QVERIFY(chunk.has_value());
        first += *chunk;
    }
    QCOMPARE(first, QByteArray("first"));

    const QByteArray rest = pattern(8000);
    pty.write_master(rest);
    QTRY_COMPARE_WITH_TIMEOUT(endpoint.bytes_received(), std::uint64_t(5 + rest.size()), WAIT_MS);
    const QList<QByteArray> chunks = endpoint.drain_received();
    QVERIFY(chunks.size() >= rest.size() / SerialPair::READ_CHUNK);
    QCOMPARE(chunks.join(), rest);
    QVERIFY(endpoint.rx_queue().empty());
    QVERIFY(endpoint.drain_received().isEmpty());
    QVERIFY(!endpoint.get_received(0.05).has_value());
}

void TestSerialPair::failing_callback_does_not_stop_reading_data() {
    QTest::addColumn<bool>("throws_std_exception");
    QTest::addColumn<QString>("expected_error");
    QTest::newRow("std::exception") << true << QStringLiteral("on_data callback 例外: boom");
    QTest::newRow("anything else")
        << false << QStringLiteral("on_data callback 例外: unknown exception");
}

void TestSerialPair::failing_callback_does_not_stop_reading() {
    QFETCH(bool, throws_std_exception);
    QFETCH(QString, expected_error);
    PtyPair pty;
    std::atomic<int> calls{0};
    SerialPair endpoint(pty.slave_path(), 115200, QStringLiteral("RX"), 0.5, 2.0,
                        [&](const QByteArray&) {
                            ++calls;
                            if (throws_std_exception)
                                throw std::runtime_error("boom");
                            throw 42;
                        });
    endpoint.open();

    // Each piece waits for the one before, so the callback fails more than once.
    std::uint64_t total = 0;
    for (const int size : {10, 3000, 1}) {
        pty.write_master(pattern(size));
        total += size;
        QTRY_COMPARE_WITH_TIMEOUT(endpoint.bytes_received(), total, WAIT_MS);
    }
    QVERIFY(calls >= 3);
    QCOMPARE(endpoint.last_error(), std::optional<QString>(expected_error));
    QVERIFY(endpoint.is_open());
}

void TestSerialPair::callback_may_send_on_its_own_endpoint() {
    PtyPair pty;
    SerialPair* self = nullptr;
    SerialPair endpoint(pty.slave_path(), 115200, QStringLiteral("RX"), 0.5, 2.0,
                        [&self](const QByteArray& chunk) { self->send(chunk); });
    self = &endpoint;
    endpoint.open();

    pty.write_master("ping");

    QCOMPARE(pty.read_master_exactly(4, WAIT_MS), QByteArray("ping"));
    QCOMPARE(endpoint.bytes_sent(), std::uint64_t(4));
    QCOMPARE(endpoint.last_error(), std::nullopt);
}

void TestSerialPair::open_twice_keeps_one_reader() {
    PtyPair pty;
    CollectingEndpoint rx(pty.slave_path()); // opened once here
    rx.endpoint.open();
    QVERIFY(rx.endpoint.is_open());

    const QByteArray data = pattern(20000);
    pty.write_master(data);
    QTRY_COMPARE_WITH_TIMEOUT(rx.endpoint.bytes_received(), std::uint64_t(data.size()), WAIT_MS);
    QCOMPARE(rx.collector.data(), data);
}

void TestSerialPair::close_is_idempotent_and_prompt() {
    PtyPair pty;
    SerialPair never_opened(pty.slave_path());
    never_opened.close();
    QVERIFY(!never_opened.is_open());

    SerialPair endpoint(pty.slave_path());
    endpoint.open();
    QElapsedTimer clock;
    clock.start();
    endpoint.close();
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!endpoint.is_open());
    endpoint.close();
    QVERIFY(!endpoint.is_open());
}

void TestSerialPair::send_when_not_open_throws_data() {
    QTest::addColumn<bool>("open_first");
    QTest::newRow("never opened") << false;
    QTest::newRow("closed") << true;
}

void TestSerialPair::send_when_not_open_throws() {
    QFETCH(bool, open_first);
    PtyPair pty;
    SerialPair endpoint(pty.slave_path());
    if (open_first) {
        endpoint.open();
        endpoint.close();
    }

    const auto error = message_of<SerialPairError>([&] { endpoint.send("x"); });

    QCOMPARE(error, std::optional<QString>(not_open_message(pty.slave_path())));
    QCOMPARE(endpoint.bytes_sent(), std::uint64_t(0));
}

void TestSerialPair::open_failure_names_port_and_reason_data() {
    QTest::addColumn<bool>("plain_file");
    QTest::newRow("missing device") << false;
    QTest::newRow("not a terminal") << true;
}

void TestSerialPair::open_failure_names_port_and_reason() {
    QFETCH(bool, plain_file);
    QTemporaryDir dir;
    QString port = QStringLiteral("/nonexistent/ttyLORA");
    if (plain_file) {
        port = dir.filePath(QStringLiteral("plain"));
        QFile file(port);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    SerialPair endpoint(port);

    const auto error = message_of<SerialPairError>([&] { endpoint.open(); });

    QVERIFY(error.has_value());
    const QString prefix = QStringLiteral("開啟 %1 失敗: ").arg(port);
    QVERIFY2(error->startsWith(prefix), qPrintable(*error));
    QVERIFY2(!error->mid(prefix.size()).trimmed().isEmpty(), qPrintable(*error));
    QVERIFY(!endpoint.is_open());
    QCOMPARE(message_of<SerialPairError>([&] { endpoint.send("x"); }),
             std::optional<QString>(not_open_message(port)));
}

void TestSerialPair::read_failure_ends_reading_but_keeps_port() {
    PtyPair pty;
    CollectingEndpoint rx(pty.slave_path());
    pty.write_master("alive");
    QTRY_COMPARE_WITH_TIMEOUT(rx.collector.data(), QByteArray("alive"), WAIT_MS);

    pty.close_master();

    QTRY_VERIFY_WITH_TIMEOUT(rx.endpoint.last_error().has_value(), WAIT_MS);
    QVERIFY(!rx.endpoint.last_error()->isEmpty());
    QVERIFY(rx.endpoint.is_open());
    // The port is still there, so a send is tried and fails on the lost device.
    QVERIFY(message_of<SerialIoError>([&] { rx.endpoint.send("x"); }).has_value());
    QCOMPARE(rx.endpoint.bytes_sent(), std::uint64_t(0));
    QCOMPARE(rx.collector.data(), QByteArray("alive"));
    rx.endpoint.close();
    QVERIFY(!rx.endpoint.is_open());
}

void TestSerialPair::idle_endpoint_uses_no_cpu_data() {
    QTest::addColumn<bool>("after_read_failure");
    QTest::newRow("waiting for data") << false;
    QTest::newRow("after a read failure") << true;
}

void TestSerialPair::idle_endpoint_uses_no_cpu() {
    QFETCH(bool, after_read_failure);
    PtyPair pty;
    SerialPair endpoint(pty.slave_path());
    endpoint.open();
    if (after_read_failure) {
        pty.close_master();
        QTRY_VERIFY_WITH_TIMEOUT(endpoint.last_error().has_value(), WAIT_MS);
    }

    const double cpu_before = process_cpu_seconds();
    QTest::qWait(1000);
    const double cpu_used = process_cpu_seconds() - cpu_before;

    // A spinning reader burns the better part of a core; an idle one next to nothing.
    QVERIFY2(cpu_used < 0.3, qPrintable(QString::number(cpu_used)));
}

void TestSerialPair::symlink_to_pty_opens() {
    PtyPair pty;
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyLORA"));
    QVERIFY(QFile::link(pty.slave_path(), link));
    Collector collector;
    SerialPair endpoint(link, 115200, QStringLiteral("RX"), 0.5, 2.0, collector.callback());

    endpoint.open();

    QVERIFY(endpoint.is_open());
    QCOMPARE(endpoint.send("hi"), qint64(2));
    QCOMPARE(pty.read_master_exactly(2, WAIT_MS), QByteArray("hi"));
    pty.write_master("yo");
    QTRY_COMPARE_WITH_TIMEOUT(collector.data(), QByteArray("yo"), WAIT_MS);
}

void TestSerialPair::reopens_after_close() {
    PtyPair pty;
    CollectingEndpoint tx(pty.slave_path(), QStringLiteral("TX"));
    tx.endpoint.send("one");
    QCOMPARE(pty.read_master_exactly(3, WAIT_MS), QByteArray("one"));
    tx.endpoint.close();

    tx.endpoint.open();

    QVERIFY(tx.endpoint.is_open());
    tx.endpoint.send("two");
    QCOMPARE(pty.read_master_exactly(3, WAIT_MS), QByteArray("two"));
    pty.write_master("back");
    QTRY_COMPARE_WITH_TIMEOUT(tx.collector.data(), QByteArray("back"), WAIT_MS);
    QCOMPARE(tx.endpoint.bytes_sent(), std::uint64_t(6));
}

void TestSerialPair::write_timeout_fails_the_send_and_drops_the_rest() {
    PtyPair pty;
    SerialPair endpoint(pty.slave_path(), 115200, QStringLiteral("TX"), 0.5, 0.5);
    endpoint.open();
    const QByteArray too_much = pattern(MIB);

    // Nobody reads the device, so it fills up and the write can't finish.
    const auto error = message_of<SerialIoError>([&] { endpoint.send(too_much); });

    QVERIFY(error.has_value());
    QVERIFY2(error->contains(QStringLiteral("timed out")), qPrintable(*error));
    QCOMPARE(endpoint.bytes_sent(), std::uint64_t(0));

    auto sending = std::async(std::launch::async, [&] { return endpoint.send("ok"); });
    QByteArray arrived;
    QElapsedTimer clock;
    clock.start();
    while (!arrived.endsWith("ok") && clock.elapsed() < WAIT_MS)
        arrived += pty.read_master(100);
    QCOMPARE(sending.get(), qint64(2));
    QVERIFY(arrived.endsWith("ok"));
    QVERIFY2(arrived.size() - 2 < too_much.size(), qPrintable(QString::number(arrived.size())));
    QCOMPARE(endpoint.bytes_sent(), std::uint64_t(2));
}

void TestSerialPair::close_gives_up_on_a_stuck_callback() {
    PtyPair pty;
    // Owned by the callback too: it outlives the endpoint that it is called for.
    struct Gate {
        std::atomic<bool> entered{false};
        std::atomic<bool> released{false};
        std::atomic<bool> finished{false};
    };
    auto gate = std::make_shared<Gate>();
    auto endpoint = std::make_unique<SerialPair>(
        pty.slave_path(), 115200, QStringLiteral("RX"), 0.5, 2.0, [gate](const QByteArray&) {
            gate->entered = true;
            QElapsedTimer stuck;
            stuck.start();
            while (!gate->released && stuck.elapsed() < 30000)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            gate->finished = true;
        });
    endpoint->open();
    pty.write_master("x");
    QTRY_VERIFY_WITH_TIMEOUT(gate->entered, WAIT_MS);

    QElapsedTimer clock;
    clock.start();
    endpoint->close();
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!endpoint->is_open());
    endpoint.reset();

    // The reader left behind finishes and cleans up without its endpoint.
    gate->released = true;
    QTRY_VERIFY_WITH_TIMEOUT(gate->finished, WAIT_MS);
    CollectingEndpoint successor(pty.slave_path());
    pty.write_master("next");
    QTRY_COMPARE_WITH_TIMEOUT(successor.collector.data(), QByteArray("next"), WAIT_MS);
}

void TestSerialPair::bridge_carries_both_directions_byte_exact() {
    PtyBridge bridge;
    CollectingEndpoint a(bridge.port_a(), QStringLiteral("TX"));
    CollectingEndpoint b(bridge.port_b());
    const QByteArray a_to_b = pattern(MIB, 1);
    const QByteArray b_to_a = pattern(MIB, 2);

    auto sending_a = send_in_pieces(a.endpoint, a_to_b, 4096);
    auto sending_b = send_in_pieces(b.endpoint, b_to_a, 4096);

    QCOMPARE(sending_a.get(), qint64(MIB));
    QCOMPARE(sending_b.get(), qint64(MIB));
    QTRY_COMPARE_WITH_TIMEOUT(b.collector.size(), qsizetype(MIB), BULK_WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(a.collector.size(), qsizetype(MIB), BULK_WAIT_MS);
    QVERIFY(b.collector.data() == a_to_b);
    QVERIFY(a.collector.data() == b_to_a);
    QCOMPARE(a.endpoint.bytes_sent(), std::uint64_t(MIB));
    QCOMPARE(b.endpoint.bytes_received(), std::uint64_t(MIB));
    QCOMPARE(bridge.forwarded(PtyBridge::Direction::AtoB), quint64(MIB));
    QCOMPARE(bridge.forwarded(PtyBridge::Direction::BtoA), quint64(MIB));
}

void TestSerialPair::bridge_filter_sees_stream_offsets() {
    PtyBridge bridge;
    // Drops every byte whose stream offset is a multiple of 1000, one direction only.
    bridge.set_filter([](PtyBridge::Direction direction, const QByteArray& chunk, quint64 offset) {
        if (direction == PtyBridge::Direction::BtoA)
            return chunk;
        QByteArray kept;
        for (qsizetype i = 0; i < chunk.size(); ++i) {
            if ((offset + quint64(i)) % 1000 != 0)
                kept += chunk[i];
        }
        return kept;
    });
    CollectingEndpoint a(bridge.port_a(), QStringLiteral("TX"));
    CollectingEndpoint b(bridge.port_b());
    const QByteArray data = pattern(10000);
    QByteArray expected;
    for (int i = 0; i < data.size(); ++i) {
        if (i % 1000 != 0)
            expected += data[i];
    }

    QCOMPARE(send_in_pieces(a.endpoint, data, 333).get(), qint64(data.size()));
    QCOMPARE(send_in_pieces(b.endpoint, data, 333).get(), qint64(data.size()));

    QTRY_COMPARE_WITH_TIMEOUT(b.collector.size(), expected.size(), WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(a.collector.size(), data.size(), WAIT_MS);
    QCOMPARE(b.collector.data(), expected);
    QCOMPARE(a.collector.data(), data);
    QCOMPARE(bridge.forwarded(PtyBridge::Direction::AtoB), quint64(expected.size()));
}

void TestSerialPair::close_while_another_thread_sends() {
    PtyPair pty;
    std::atomic<bool> draining{true};
    std::thread drain([&] {
        while (draining)
            pty.read_master(20);
    });
    const auto stop_draining = qScopeGuard([&] {
        draining = false;
        drain.join();
    });
    SerialPair endpoint(pty.slave_path());
    const QByteArray packet = pattern(64);

    for (int round = 0; round < 5; ++round) {
        endpoint.open();
        const std::uint64_t sent_before = endpoint.bytes_sent();
        std::atomic<int> succeeded{0};
        std::atomic<int> io_errors{0};
        std::atomic<int> unexpected{0};
        // Sends until the endpoint reports itself closed.
        auto sender = std::async(std::launch::async, [&] {
            for (;;) {
                try {
                    endpoint.send(packet);
                    ++succeeded;
                } catch (const SerialPairError& e) {
                    return e.message();
                } catch (const SerialIoError&) {
                    ++io_errors;
                } catch (...) {
                    ++unexpected;
                }
            }
        });
        // Also ends the sender when a check below bails out early.
        const auto close_on_exit = qScopeGuard([&] { endpoint.close(); });
        QTRY_VERIFY_WITH_TIMEOUT(succeeded > 10, WAIT_MS);

        endpoint.close();

        QCOMPARE(sender.wait_for(std::chrono::milliseconds(WAIT_MS)), std::future_status::ready);
        QCOMPARE(sender.get(), not_open_message(pty.slave_path()));
        QCOMPARE(unexpected.load(), 0);
        QCOMPARE(endpoint.bytes_sent() - sent_before, std::uint64_t(succeeded) * packet.size());
    }
}

void TestSerialPair::port_lists_agree() {
    QStringList detailed;
    for (const auto& port : SerialPair::list_port_details()) {
        QVERIFY(!port.name.isEmpty());
        detailed << port.name;
    }
    QCOMPARE(detailed, SerialPair::list_ports());
}

QTEST_GUILESS_MAIN(TestSerialPair)
#include "test_serial_pair.moc"
