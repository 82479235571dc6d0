/*
 * Runs SerialPair against pseudo-terminals: the test plays the device through PtyPair's master
 * side, while the endpoint opens the slave path as its port. Received bytes come in on the
 * endpoint's reader thread and land in mutex-guarded recorders, which the test thread polls with
 * the QTRY macros. Sends that could block run through std::async so that the test can read, close
 * or hang up the device meanwhile. Subscriptions are made before the bytes they should see are
 * written, and recorders are declared before the subscriptions that point into them. The bridge
 * tests join two endpoints through PtyBridge instead.
 */
#include "pty_bridge.h"
#include "pty_pair.h"
#include "serial_pair.h"
#include "unprivileged_files.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <future>
#include <thread>

#include <sys/ioctl.h>

namespace {

// 1048576 bytes. The tests that need a stuck send rely on this being far more than an unread
// pseudo-terminal takes in.
constexpr int MIB = 1 << 20;
// Generous bounds for waits that normally end in milliseconds; sanitizer builds
// on a busy two-core machine are slow.
constexpr int WAIT_MS = 10000;
constexpr int BULK_WAIT_MS = 60000;

// Every byte value, in an order that differs with the seed, so a lost, doubled or
// swapped chunk can't go unnoticed.
QByteArray pattern(int size, int seed = 0) {
    QByteArray bytes(size, Qt::Uninitialized);
    // Multiplying by 7 visits all 256 values before repeating, and i / 251 shifts the sequence by
    // one every 251 bytes, so blocks 256 apart differ: byte 0 is 0, byte 256 is 1792 + 1, which
    // masks to 1. Neighbouring bytes rise by 7 or 8 modulo 256, so "ok" (111, then 107) can't
    // occur inside a pattern; the tests that look for a trailing "ok" depend on that.
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251 + seed * 13) & 0xFF);
    return bytes;
}

// Gathers what an endpoint's reader hands over, from the reader thread.
class Collector {
public:
    // The callback keeps a bare pointer to this collector, so the subscription has to end before
    // the collector is destroyed.
    SerialSubscriber subscriber() {
        return {.on_chunk = [this](QByteArrayView chunk, SteadyClock::time_point) {
            // Bytes and chunk size are added under one lock, so a reader never finds a chunk whose
            // bytes are in but whose size is missing from a later look at the sizes.
            std::lock_guard lock(_mutex);
            _data += chunk;
            _chunk_sizes << chunk.size();
        }};
    }
    QByteArray data() const {
        std::lock_guard lock(_mutex);
        return _data;
    }
    // Copies the whole buffer under the lock just to measure it, which is fine for polling but not
    // for a tight loop.
    qsizetype size() const { return data().size(); }
    QList<qsizetype> chunk_sizes() const {
        std::lock_guard lock(_mutex);
        return _chunk_sizes;
    }

private:
    // Mutable because the const getters lock it too. It also makes the collector, and whatever
    // holds one, impossible to copy or move, which keeps the captured pointer valid.
    mutable std::mutex _mutex;
    QByteArray _data;
    QList<qsizetype> _chunk_sizes;
};

// An open endpoint that gathers what it reads.
struct CollectingEndpoint {
    // Subscribes before opening, so that no byte can arrive while nobody listens. An open() that
    // throws leaves the constructor with the members already destroyed in order.
    explicit CollectingEndpoint(const QString& port, const QString& role = QStringLiteral("RX"))
        : endpoint(port, 115200, role), subscription(endpoint.subscribe(collector.subscriber())) {
        endpoint.open();
    }
    // The order of these members matters. They are built top down, as the subscription needs both
    // others, and destroyed bottom up: the subscription ends first, then the endpoint goes, and
    // the collector that the callback writes to goes last.
    Collector collector;
    SerialPair endpoint;
    SerialSubscription subscription;
};

// Runs the action and gives the message of the Error it throws, or nullopt when it returns
// normally. An exception of another type passes through, so a test that names the wrong type fails
// instead of accepting it. Inside std::async, such an exception surfaces at the future's get().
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
    // This clock adds up the CPU time of all threads in the process, so a reader thread that spins
    // shows up even while the calling thread sleeps.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The whole text that send() must give on an endpoint that isn't open. The tests compare it
// exactly, so a change of wording in the endpoint has to be made here as well.
QString not_open_message(const QString& port) {
    return QStringLiteral("%1 尚未開啟,無法送出").arg(port);
}

// What a subscriber was told, gathered from whichever thread told it.
class SubscriberRecord {
public:
    // One on_closed call. The thread is kept because it depends on the cause: the thread that
    // called close(), or the I/O thread when the device is lost.
    struct Closing {
        QString reason;
        bool lost;
        std::thread::id thread;
    };

    // All three callbacks point back to this record, so declare the record before its
    // subscription; it is then destroyed after it.
    SerialSubscriber subscriber() {
        return SerialSubscriber{
            .on_chunk =
                [this](QByteArrayView chunk, SteadyClock::time_point read_at) {
                    // The lock is needed even with one reader thread, since the test thread polls
                    // the getters while chunks still arrive.
                    std::lock_guard lock(_mutex);
                    _data += chunk;
                    _chunk_sizes << chunk.size();
                    _read_times.push_back(read_at);
                },
            .on_closed =
                [this](const QString& reason, bool lost) {
                    std::lock_guard lock(_mutex);
                    _closings.push_back({reason, lost, std::this_thread::get_id()});
                },
            .on_sent =
                [this](qint64 written) {
                    std::lock_guard lock(_mutex);
                    // Stores the thread as well as the count, which lets a test prove that the
                    // report came from the thread that called send().
                    _sent.push_back({written, std::this_thread::get_id()});
                },
        };
    }
    QByteArray data() const {
        std::lock_guard lock(_mutex);
        return _data;
    }
    QList<qsizetype> chunk_sizes() const {
        std::lock_guard lock(_mutex);
        return _chunk_sizes;
    }
    std::vector<SteadyClock::time_point> read_times() const {
        std::lock_guard lock(_mutex);
        return _read_times;
    }
    // Returns a copy, so the result can be examined without the lock; a later closing doesn't
    // appear in it.
    std::vector<Closing> closings() const {
        std::lock_guard lock(_mutex);
        return _closings;
    }
    std::vector<std::pair<qint64, std::thread::id>> sent() const {
        std::lock_guard lock(_mutex);
        return _sent;
    }

private:
    mutable std::mutex _mutex;
    QByteArray _data;
    QList<qsizetype> _chunk_sizes;
    std::vector<SteadyClock::time_point> _read_times;
    std::vector<Closing> _closings;
    std::vector<std::pair<qint64, std::thread::id>> _sent;
};

// Bytes the device side of a pseudo-terminal has not read yet.
int unread_by_device(const PtyPair& pty) {
    // Stays 0 if the ioctl fails, so a test waiting for a positive count times out instead of
    // acting on a stray value.
    int count = 0;
    ::ioctl(pty.master_fd(), FIONREAD, &count);
    return count;
}

// Sends `data` in pieces on a thread of its own; the total that send() reported.
std::future<qint64> send_in_pieces(SerialPair& endpoint, const QByteArray& data, int piece) {
    // The endpoint is captured by reference and must outlive the future; the data is captured by
    // value, so the caller's array may go. The destructor of a future from std::async waits for
    // its thread, so dropping the result doesn't leave a send running.
    return std::async(std::launch::async, [&endpoint, data, piece] {
        qint64 total = 0;
        // mid() shortens the last piece to what is left: 10000 bytes in pieces of 333 make 30 full
        // sends and one of 10. The piece must be positive, or the loop would not advance.
        for (qsizetype at = 0; at < data.size(); at += piece)
            total += endpoint.send(data.mid(at, piece));
        return total;
    });
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the slot of the same name without it. A new test therefore has to be declared here, and a
// table needs exactly that suffix to be found.
class TestSerialPair : public QObject {
    Q_OBJECT

private slots:
    void callback_gets_every_byte_in_order_in_bounded_chunks();
    void send_reaches_the_device_data();
    void send_reaches_the_device();
    void failing_callback_does_not_stop_reading_data();
    void failing_callback_does_not_stop_reading();
    void callback_may_send_on_its_own_endpoint();
    void open_twice_keeps_one_reader();
    void close_is_idempotent_and_prompt();
    void send_when_not_open_throws_data();
    void send_when_not_open_throws();
    void open_failure_names_port_and_reason_data();
    void open_failure_names_port_and_reason();
    void lost_device_closes_the_endpoint_data();
    void lost_device_closes_the_endpoint();
    void subscribers_get_every_chunk_in_order_with_read_times();
    void subscriber_may_unsubscribe_inside_its_callback();
    void no_callback_after_the_subscription_is_gone();
    void close_tells_subscribers_on_the_closing_thread();
    void subscribers_hear_of_completed_sends();
    void close_returns_at_once_while_a_send_is_stuck();
    void open_failure_tells_its_kind_data();
    void open_failure_tells_its_kind();
    void permission_advice_names_the_dialout_group();
    void idle_endpoint_uses_no_cpu_data();
    void idle_endpoint_uses_no_cpu();
    void symlink_to_pty_opens();
    void reopens_after_close();
    void write_timeout_fails_the_send_and_drops_the_rest();
    void close_gives_up_on_a_stuck_callback();
    void bridge_carries_both_directions_byte_exact();
    void bridge_filter_sees_stream_offsets();
    void close_while_another_thread_sends();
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
    // A lower bound only: no chunk may exceed READ_CHUNK, so at least this many are needed, but
    // the reader may well get the bytes in smaller portions.
    QVERIFY(sizes.size() >= sent.size() / SerialPair::READ_CHUNK);
    for (const qsizetype size : sizes)
        QVERIFY2(size >= 1 && size <= SerialPair::READ_CHUNK, qPrintable(QString::number(size)));
}

void TestSerialPair::send_reaches_the_device_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<qint32>("baudrate");
    QTest::newRow("one byte at 9600") << 1 << 9600;
    QTest::newRow("one read chunk at 115200") << SerialPair::READ_CHUNK << 115200;
    // This row can only pass if send() carries on after partial writes, waiting for room as the
    // test reads the other side.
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

    // get() also rethrows whatever send() threw on its thread, so a failed send fails the test
    // here.
    QCOMPARE(sending.get(), qint64(size));
    QCOMPARE(arrived, data);
    QCOMPARE(endpoint.bytes_sent(), std::uint64_t(size));
}

void TestSerialPair::failing_callback_does_not_stop_reading_data() {
    QTest::addColumn<bool>("throws_std_exception");
    QTest::addColumn<QString>("expected_error");
    // The expected text combines a fixed prefix with what() of the exception; a thrown value
    // without what() is reported as unknown.
    QTest::newRow("std::exception") << true << QStringLiteral("subscriber callback failed: boom");
    QTest::newRow("anything else")
        << false << QStringLiteral("subscriber callback failed: unknown exception");
}

void TestSerialPair::failing_callback_does_not_stop_reading() {
    QFETCH(bool, throws_std_exception);
    QFETCH(QString, expected_error);
    PtyPair pty;
    std::atomic<int> calls{0};
    SerialPair endpoint(pty.slave_path(), 115200, QStringLiteral("RX"));
    const SerialSubscription subscription =
        endpoint.subscribe({.on_chunk = [&](QByteArrayView, SteadyClock::time_point) {
            ++calls;
            if (throws_std_exception)
                throw std::runtime_error("boom");
            // An int is not a std::exception, so only a catch-all around the callback can stop it
            // from ending the reader thread, and with it the process.
            throw 42;
        }});
    endpoint.open();

    // Each piece waits for the one before, so the callback fails more than once.
    std::uint64_t total = 0;
    for (const int size : {10, 3000, 1}) {
        pty.write_master(pattern(size));
        // The endpoint's counter runs on across pieces, so the targets are cumulative: 10, then
        // 3010, then 3011.
        total += size;
        QTRY_COMPARE_WITH_TIMEOUT(endpoint.bytes_received(), total, WAIT_MS);
    }
    QVERIFY(calls >= 3);
    QCOMPARE(endpoint.last_error(), std::optional<QString>(expected_error));
    // A fault in a subscriber is recorded as the last error but, unlike a lost device, must not
    // close the port.
    QVERIFY(endpoint.is_open());
}

void TestSerialPair::callback_may_send_on_its_own_endpoint() {
    PtyPair pty;
    SerialPair* self = nullptr;
    SerialPair endpoint(pty.slave_path(), 115200, QStringLiteral("RX"));
    const SerialSubscription subscription =
        endpoint.subscribe({.on_chunk = [&self](QByteArrayView chunk, SteadyClock::time_point) {
            // This send runs on the reader thread, in the middle of handing out a chunk. It would
            // hang if the endpoint held a lock during callbacks that send() also needs.
            self->send(chunk.toByteArray());
        }});
    // Set before open(), since the callback can run as soon as the port is open and would
    // otherwise follow a null pointer.
    self = &endpoint;
    endpoint.open();

    pty.write_master("ping");

    QCOMPARE(pty.read_master_exactly(4, WAIT_MS), QByteArray("ping"));
    // The device may read the bytes before send() has returned and counted them.
    QTRY_COMPARE_WITH_TIMEOUT(endpoint.bytes_sent(), std::uint64_t(4), WAIT_MS);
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
    // Two readers on one device would share the stream between them, so bytes could reach the
    // collector out of order even with the right total. Hence the contents are compared and not
    // just the count.
    QCOMPARE(rx.collector.data(), data);
}

void TestSerialPair::close_is_idempotent_and_prompt() {
    PtyPair pty;
    SerialPair never_opened(pty.slave_path());
    // Closing an endpoint that was never opened must do nothing, as must the second close()
    // further down.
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
    // Both rows expect the same message: a closed endpoint can't be told from one that was never
    // opened.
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
        // Opening for writing creates the empty file; it is closed again at the end of this block,
        // before the endpoint tries the path.
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    SerialPair endpoint(port);

    const auto error = message_of<SerialPairError>([&] { endpoint.open(); });

    QVERIFY(error.has_value());
    const QString prefix = QStringLiteral("開啟 %1 失敗: ").arg(port);
    QVERIFY2(error->startsWith(prefix), qPrintable(*error));
    // The wording of the reason is left open. Only its presence after the prefix is required.
    QVERIFY2(!error->mid(prefix.size()).trimmed().isEmpty(), qPrintable(*error));
    QVERIFY(!endpoint.is_open());
    // A failed open() must leave the endpoint as if it had never been opened, so a send gives the
    // usual message and not the reason of the failure.
    QCOMPARE(message_of<SerialPairError>([&] { endpoint.send("x"); }),
             std::optional<QString>(not_open_message(port)));
}

void TestSerialPair::lost_device_closes_the_endpoint_data() {
    QTest::addColumn<bool>("while_sending");
    QTest::newRow("idle") << false;
    QTest::newRow("with a send stuck on the device") << true;
}

// A device that goes away must not look like a quiet link: the endpoint closes
// itself and says why, and a send waiting on the device fails with that reason.
void TestSerialPair::lost_device_closes_the_endpoint() {
    QFETCH(bool, while_sending);
    PtyPair pty;
    CollectingEndpoint rx(pty.slave_path());
    SubscriberRecord record;
    const SerialSubscription subscription = rx.endpoint.subscribe(record.subscriber());
    // Receiving these five bytes proves that the reader is running before the device goes away.
    // They are also the 5 that bytes_received() must still report at the end.
    pty.write_master("alive");
    QTRY_COMPARE_WITH_TIMEOUT(rx.collector.data(), QByteArray("alive"), WAIT_MS);
    // Declared after the endpoint, so that it is destroyed first: its destructor waits for the
    // send, which still uses the endpoint.
    std::future<std::optional<QString>> sending;
    if (while_sending) {
        // Nobody reads the device, so this send waits until the device goes.
        sending = std::async(std::launch::async, [&] {
            return message_of<SerialIoError>([&] { rx.endpoint.send(pattern(MIB)); });
        });
        // Bytes waiting at the device show that the send has really begun, so the hang-up hits it
        // midway and not before it starts.
        QTRY_VERIFY_WITH_TIMEOUT(unread_by_device(pty) > 0, WAIT_MS);
    }

    pty.close_master();

    QTRY_COMPARE_WITH_TIMEOUT(record.closings().size(), std::size_t(1), WAIT_MS);
    const auto closing = record.closings().front();
    QCOMPARE(closing.reason, QStringLiteral("device hung up"));
    QVERIFY(closing.lost);
    QVERIFY(closing.thread != std::this_thread::get_id()); // the I/O thread noticed
    QVERIFY(!rx.endpoint.is_open());
    QCOMPARE(rx.endpoint.last_error(), std::optional<QString>(QStringLiteral("device hung up")));
    if (while_sending) {
        // The bounded wait comes first, so a send that hangs is reported as a failed check before
        // get() blocks on it.
        QCOMPARE(sending.wait_for(std::chrono::milliseconds(WAIT_MS)), std::future_status::ready);
        QCOMPARE(sending.get(), std::optional<QString>(QStringLiteral("device hung up")));
    }
    // The interrupted send failed with SerialIoError, but a new one is refused with
    // SerialPairError, as on any endpoint that isn't open.
    QCOMPARE(message_of<SerialPairError>([&] { rx.endpoint.send("x"); }),
             std::optional<QString>(not_open_message(pty.slave_path())));
    // Sent bytes count only when a whole send succeeds, so this stays 0 although the device had
    // received part of the data.
    QCOMPARE(rx.endpoint.bytes_sent(), std::uint64_t(0));
    QCOMPARE(rx.endpoint.bytes_received(), std::uint64_t(5));
    rx.endpoint.close();
    QCOMPARE(record.closings().size(), std::size_t(1)); // told once
}

void TestSerialPair::subscribers_get_every_chunk_in_order_with_read_times() {
    PtyPair pty;
    CollectingEndpoint rx(pty.slave_path());
    SubscriberRecord first, second;
    const SerialSubscription first_subscription = rx.endpoint.subscribe(first.subscriber());
    const SerialSubscription second_subscription = rx.endpoint.subscribe(second.subscriber());
    const QByteArray sent = pattern(50000, 3);
    const SteadyClock::time_point before_write = SteadyClock::now();

    // Eight writes: seven of 7000 bytes and a last one of 1000.
    for (qsizetype at = 0; at < sent.size(); at += 7000)
        pty.write_master(sent.mid(at, 7000));

    QTRY_COMPARE_WITH_TIMEOUT(first.data().size(), sent.size(), WAIT_MS);
    // Each subscriber is waited for separately, as one may have a chunk that the other has yet to
    // be given.
    QTRY_COMPARE_WITH_TIMEOUT(second.data().size(), sent.size(), WAIT_MS);
    QCOMPARE(first.data(), sent);
    QCOMPARE(second.data(), sent);
    // In addition to the data callback, chunk for chunk.
    QCOMPARE(rx.collector.data(), sent);
    // Equal size lists show that subscribers are handed the same chunks, not merely the same bytes
    // cut differently.
    QCOMPARE(first.chunk_sizes(), rx.collector.chunk_sizes());
    QCOMPARE(second.chunk_sizes(), rx.collector.chunk_sizes());
    const auto times = first.read_times();
    QCOMPARE(qsizetype(times.size()), first.chunk_sizes().size());
    QVERIFY(times.front() >= before_write);
    // Equal neighbours are accepted; a later chunk just may not carry an earlier time.
    QVERIFY(std::is_sorted(times.begin(), times.end()));
    QVERIFY(times.back() <= SteadyClock::now());
}

void TestSerialPair::subscriber_may_unsubscribe_inside_its_callback() {
    PtyPair pty;
    CollectingEndpoint rx(pty.slave_path());
    SubscriberRecord staying;
    const SerialSubscription staying_subscription = rx.endpoint.subscribe(staying.subscriber());
    std::atomic<int> leaver_calls{0};
    // Declared empty first because the callback refers to it, then filled before any data is
    // written, so the callback always finds the live subscription.
    SerialSubscription leaving;
    leaving = rx.endpoint.subscribe(SerialSubscriber{
        .on_chunk =
            [&](QByteArrayView, SteadyClock::time_point) {
                ++leaver_calls;
                // Ending a subscription normally waits for a callback under way. Here that
                // callback is the caller itself, so waiting would never end.
                leaving.reset();
            },
    });

    pty.write_master("one");
    QTRY_COMPARE_WITH_TIMEOUT(staying.data(), QByteArray("one"), WAIT_MS);
    pty.write_master("two");
    // The second chunk must still reach the other subscriber, which shows that removing an entry
    // during delivery doesn't upset the rest.
    QTRY_COMPARE_WITH_TIMEOUT(staying.data(), QByteArray("onetwo"), WAIT_MS);

    QCOMPARE(leaver_calls.load(), 1);
    QVERIFY(!leaving.is_active());
    QCOMPARE(rx.endpoint.last_error(), std::nullopt);
}

// Ending a subscription from another thread waits for the callback under way, and
// none starts afterwards: the subscriber may free what its callback uses.
void TestSerialPair::no_callback_after_the_subscription_is_gone() {
    PtyPair pty;
    CollectingEndpoint rx(pty.slave_path());
    std::atomic<int> calls{0};
    std::atomic<bool> inside{false};
    std::atomic<bool> returned{false};
    auto subscription = std::make_unique<SerialSubscription>(rx.endpoint.subscribe({
        .on_chunk =
            [&](QByteArrayView, SteadyClock::time_point) {
                ++calls;
                inside = true;
                // Keeps the callback busy long enough for the reset() below to overlap it. Without
                // the pause the callback might be over already, and the wait would go untested.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                returned = true;
            },
    }));
    pty.write_master("x");
    QTRY_VERIFY_WITH_TIMEOUT(inside.load(), WAIT_MS);

    subscription.reset();

    // Set as the callback's last step, so finding it true right after reset() means that reset()
    // waited.
    QVERIFY(returned.load());
    const int calls_when_gone = calls;
    pty.write_master("more");
    // The collector's copy shows that the new chunk was handed out, so an unchanged call count
    // means the ended subscriber was passed over and not that nothing came.
    QTRY_COMPARE_WITH_TIMEOUT(rx.collector.data(), QByteArray("xmore"), WAIT_MS);
    QCOMPARE(calls.load(), calls_when_gone);
}

void TestSerialPair::close_tells_subscribers_on_the_closing_thread() {
    PtyPair pty;
    SerialPair endpoint(pty.slave_path());
    SubscriberRecord record;
    const SerialSubscription subscription = endpoint.subscribe(record.subscriber());
    endpoint.close(); // never opened: nothing to tell
    QVERIFY(record.closings().empty());
    endpoint.open();

    endpoint.close();

    QVERIFY(!endpoint.is_open());
    QCOMPARE(record.closings().size(), std::size_t(1));
    // A requested close is told with lost false and leaves no last error, which is how subscribers
    // tell it from a device that went away.
    QVERIFY(!record.closings().front().lost);
    QCOMPARE(record.closings().front().thread, std::this_thread::get_id());
    endpoint.close();
    QCOMPARE(record.closings().size(), std::size_t(1));
    QCOMPARE(endpoint.last_error(), std::nullopt);
}

void TestSerialPair::subscribers_hear_of_completed_sends() {
    PtyPair pty;
    CollectingEndpoint tx(pty.slave_path(), QStringLiteral("TX"));
    SubscriberRecord record;
    const SerialSubscription subscription = tx.endpoint.subscribe(record.subscriber());

    QCOMPARE(tx.endpoint.send("hello"), qint64(5));
    std::thread other([&] { tx.endpoint.send("!"); });
    other.join();

    QCOMPARE(pty.read_master_exactly(6, WAIT_MS), QByteArray("hello!"));
    const auto sent = record.sent();
    // No waiting is needed: on_sent runs on the sending thread before send() returns, and the
    // other thread has been joined.
    QCOMPARE(sent.size(), std::size_t(2));
    QCOMPARE(sent[0].first, qint64(5));
    QCOMPARE(sent[0].second, std::this_thread::get_id());
    QCOMPARE(sent[1].first, qint64(1));
    QVERIFY(sent[1].second != std::this_thread::get_id());
}

// The window closes devices from its UI thread: a device that doesn't take its
// bytes must not hold it, nor keep the port from opening again.
void TestSerialPair::close_returns_at_once_while_a_send_is_stuck() {
    PtyPair pty;
    // A write timeout far beyond the bounds checked below.
    SerialPair endpoint(pty.slave_path(), 115200, QStringLiteral("TX"), 0.5, 30.0);
    endpoint.open();
    auto sending = std::async(std::launch::async, [&] {
        return message_of<SerialIoError>([&] { endpoint.send(pattern(MIB)); });
    });
    QTRY_VERIFY_WITH_TIMEOUT(unread_by_device(pty) > 0, WAIT_MS);
    // Bytes at the device only prove that the send began; still being unfinished after another 100
    // ms shows that it is stuck.
    QCOMPARE(sending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

    QElapsedTimer clock;
    clock.start();
    endpoint.close();
    // Taken before the wait for the send, so that the 300 ms limits on close() and on the send are
    // measured apart.
    const qint64 close_ms = clock.elapsed();
    // The state is stored and checked later, after the endpoint's own checks. The send has to give
    // up because of the close, as its 30 second timeout is far off.
    const auto sent_state = sending.wait_for(std::chrono::milliseconds(300));

    QVERIFY2(close_ms < 300, qPrintable(QString::number(close_ms)));
    QVERIFY(!endpoint.is_open());
    QCOMPARE(sent_state, std::future_status::ready);
    const auto error = sending.get();
    QVERIFY(error.has_value());
    QVERIFY2(error->contains(QStringLiteral("closed during the write")), qPrintable(*error));
    QCOMPARE(endpoint.bytes_sent(), std::uint64_t(0));

    // As the panel does it: a new endpoint on the same port, at once.
    SerialPair successor(pty.slave_path());
    successor.open();
    QVERIFY(successor.is_open());
    // Sent from another thread because the device may still be full of the first send's bytes, in
    // which case this one can finish only as the loop below reads them.
    auto next = std::async(std::launch::async, [&] { return successor.send("ok"); });
    QByteArray arrived;
    clock.restart();
    // Leftovers of the abandoned send may come first, so the loop reads until the data ends in
    // "ok" and doesn't expect it alone. The time limit ends it if "ok" never comes.
    while (!arrived.endsWith("ok") && clock.elapsed() < WAIT_MS)
        arrived += pty.read_master(100);
    QCOMPARE(next.get(), qint64(2));
    QVERIFY(arrived.endsWith("ok"));
}

void TestSerialPair::open_failure_tells_its_kind_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<SerialPairError::Kind>("kind");
    QTest::newRow("missing device") << "missing" << SerialPairError::Kind::not_found;
    QTest::newRow("held by another endpoint") << "held" << SerialPairError::Kind::busy;
    QTest::newRow("no permission") << "forbidden" << SerialPairError::Kind::permission_denied;
    QTest::newRow("not a terminal") << "plain file" << SerialPairError::Kind::other;
}

void TestSerialPair::open_failure_tells_its_kind() {
    QFETCH(QString, situation);
    QFETCH(SerialPairError::Kind, kind);
    PtyPair pty;
    QTemporaryDir dir;
    QString port = pty.slave_path();
    // Held outside the branches so that the first endpoint keeps the port open while the second
    // one tries it.
    std::unique_ptr<SerialPair> holder;
    std::unique_ptr<UnprivilegedFiles> unprivileged;
    if (situation == "missing") {
        port = QStringLiteral("/nonexistent/ttyLORA");
    } else if (situation == "held") {
        holder = std::make_unique<SerialPair>(port);
        holder->open();
    } else if (situation == "forbidden") {
        unprivileged = forbid_opening(port);
    } else {
        port = dir.filePath(QStringLiteral("plain"));
        QFile file(port);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    SerialPair endpoint(port);

    // Stays empty if open() doesn't throw, and an empty optional equals no kind, so an unexpected
    // success fails the check below.
    std::optional<SerialPairError::Kind> reported;
    QString message;
    try {
        endpoint.open();
    } catch (const SerialPairError& e) {
        reported = e.kind();
        message = e.message();
    }
    // Given up right after the attempt, before any check can leave the function.
    unprivileged.reset();

    QVERIFY(!endpoint.is_open());
    QVERIFY2(reported == kind, qPrintable(message));
    QVERIFY2(message.startsWith(QStringLiteral("開啟 %1 失敗: ").arg(port)), qPrintable(message));
    // Advice exists for permission_denied alone: for that kind both sides are false, for the other
    // three both are true.
    QCOMPARE(open_failure_advice(kind).isEmpty(), kind != SerialPairError::Kind::permission_denied);
}

void TestSerialPair::permission_advice_names_the_dialout_group() {
    // Compared word for word, so any change to the advice has to be repeated here.
    QCOMPARE(open_failure_advice(SerialPairError::Kind::permission_denied),
             QStringLiteral("On Linux, serial ports belong to the \"dialout\" group: add your user "
                            "to it (sudo usermod -aG dialout $USER), then log out and in again."));
}

void TestSerialPair::idle_endpoint_uses_no_cpu_data() {
    QTest::addColumn<bool>("after_read_failure");
    QTest::newRow("waiting for data") << false;
    QTest::newRow("after losing its device") << true;
}

void TestSerialPair::idle_endpoint_uses_no_cpu() {
    QFETCH(bool, after_read_failure);
    PtyPair pty;
    SerialPair endpoint(pty.slave_path());
    endpoint.open();
    if (after_read_failure) {
        pty.close_master();
        // The last error marks the moment the endpoint has noticed the loss; measuring sooner
        // would include that work.
        QTRY_VERIFY_WITH_TIMEOUT(endpoint.last_error().has_value(), WAIT_MS);
    }

    const double cpu_before = process_cpu_seconds();
    // Over about one second of waiting, a spinning thread would use close to 1.0 CPU seconds, well
    // above the 0.3 allowed.
    QTest::qWait(1000);
    const double cpu_used = process_cpu_seconds() - cpu_before;

    // A spinning reader burns the better part of a core; an idle one next to nothing.
    QVERIFY2(cpu_used < 0.3, qPrintable(QString::number(cpu_used)));
}

void TestSerialPair::symlink_to_pty_opens() {
    PtyPair pty;
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyLORA"));
    // The endpoint is given the link's path and not the terminal's, as with a device reached
    // through a stable alias.
    QVERIFY(QFile::link(pty.slave_path(), link));
    Collector collector;
    SerialPair endpoint(link, 115200, QStringLiteral("RX"));
    const SerialSubscription subscription = endpoint.subscribe(collector.subscriber());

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
    // The subscription was made before the close, so this shows that subscriptions carry over to
    // the reopened port.
    QTRY_COMPARE_WITH_TIMEOUT(tx.collector.data(), QByteArray("back"), WAIT_MS);
    // The counter isn't reset by closing or reopening: 3 bytes of "one" and 3 of "two".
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
    // Part of the data did reach the device, but a send that fails adds nothing to the count.
    QCOMPARE(endpoint.bytes_sent(), std::uint64_t(0));

    auto sending = std::async(std::launch::async, [&] { return endpoint.send("ok"); });
    QByteArray arrived;
    QElapsedTimer clock;
    clock.start();
    while (!arrived.endsWith("ok") && clock.elapsed() < WAIT_MS)
        arrived += pty.read_master(100);
    QCOMPARE(sending.get(), qint64(2));
    QVERIFY(arrived.endsWith("ok"));
    // If the unsent rest had been kept, all 1048576 bytes would come out ahead of "ok". Fewer than
    // that shows that the rest was dropped at the timeout.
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
    // Shared ownership lets the callback go on using the gate whichever of the test and the reader
    // finishes first.
    auto gate = std::make_shared<Gate>();
    auto endpoint = std::make_unique<SerialPair>(pty.slave_path(), 115200, QStringLiteral("RX"));
    // Ended only once the callback may return: ending it waits for the callback.
    SerialSubscription subscription =
        endpoint->subscribe({.on_chunk = [gate](QByteArrayView, SteadyClock::time_point) {
            gate->entered = true;
            QElapsedTimer stuck;
            stuck.start();
            // The 30 second limit matters when a check fails before the gate is released: the
            // subscription's destructor waits for this callback, and the test run would otherwise
            // hang.
            while (!gate->released && stuck.elapsed() < 30000)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            gate->finished = true;
        }});
    endpoint->open();
    pty.write_master("x");
    QTRY_VERIFY_WITH_TIMEOUT(gate->entered, WAIT_MS);

    QElapsedTimer clock;
    clock.start();
    endpoint->close();
    // The callback is still stuck at this point, so close() can only return in time by no longer
    // waiting for it.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!endpoint->is_open());
    // Destroys the endpoint while its callback is still running, so the reader must not touch the
    // endpoint from here on.
    endpoint.reset();

    // The reader left behind finishes and cleans up without its endpoint.
    gate->released = true;
    QTRY_VERIFY_WITH_TIMEOUT(gate->finished, WAIT_MS);
    // The subscription outlives its endpoint, and ending it afterwards has to work as well.
    subscription.reset();
    CollectingEndpoint successor(pty.slave_path());
    pty.write_master("next");
    QTRY_COMPARE_WITH_TIMEOUT(successor.collector.data(), QByteArray("next"), WAIT_MS);
}

void TestSerialPair::bridge_carries_both_directions_byte_exact() {
    PtyBridge bridge;
    CollectingEndpoint a(bridge.port_a(), QStringLiteral("TX"));
    CollectingEndpoint b(bridge.port_b());
    const QByteArray a_to_b = pattern(MIB, 1);
    // The seeds differ, so data that came back to its own sender or crossed into the other
    // direction would not match.
    const QByteArray b_to_a = pattern(MIB, 2);

    // Both directions run at once, 256 sends of 4096 bytes each, so neither may hold up the other.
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
            // The offset is that of the chunk's first byte, so adding i gives the position in the
            // stream: in a chunk starting at 999, the byte at index 1 is dropped.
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
        // Leaves out bytes 0, 1000 and so on up to 9000: 10 of 10000, so 9990 remain. This matches
        // only if offsets count the bytes before filtering; counting the kept ones would move each
        // later gap.
        if (i % 1000 != 0)
            expected += data[i];
    }

    // Pieces of 333 don't divide 1000, so the dropped bytes don't all sit at the start of a send.
    QCOMPARE(send_in_pieces(a.endpoint, data, 333).get(), qint64(data.size()));
    QCOMPARE(send_in_pieces(b.endpoint, data, 333).get(), qint64(data.size()));

    QTRY_COMPARE_WITH_TIMEOUT(b.collector.size(), expected.size(), WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(a.collector.size(), data.size(), WAIT_MS);
    QCOMPARE(b.collector.data(), expected);
    QCOMPARE(a.collector.data(), data);
    // The bridge counts what it passes on after the filter, here 9990, not the 10000 bytes that
    // went in.
    QCOMPARE(bridge.forwarded(PtyBridge::Direction::AtoB), quint64(expected.size()));
}

void TestSerialPair::close_while_another_thread_sends() {
    PtyPair pty;
    std::atomic<bool> draining{true};
    std::thread drain([&] {
        // Keeps the device empty so that sends go on succeeding and the close meets a busy sender,
        // not one stuck on a full terminal.
        while (draining)
            pty.read_master(20);
    });
    const auto stop_draining = qScopeGuard([&] {
        // A thread that is destroyed unjoined ends the process, so this must also run when a check
        // returns early. The endpoint is declared later and so goes first, with the device still
        // being read.
        draining = false;
        drain.join();
    });
    SerialPair endpoint(pty.slave_path());
    const QByteArray packet = pattern(64);

    for (int round = 0; round < 5; ++round) {
        endpoint.open();
        // The counter runs on over the five rounds, so each round is judged by its own increase.
        const std::uint64_t sent_before = endpoint.bytes_sent();
        // These counters are declared before the sender's future and so outlive it; its destructor
        // waits for the loop that updates them.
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
                    // The only way out of the loop: the endpoint has refused a send because it is
                    // closed.
                    return e.message();
                } catch (const SerialIoError&) {
                    // A send cut off by the close may fail this way, so it isn't held against the
                    // test; the next try then finds the endpoint closed.
                    ++io_errors;
                } catch (...) {
                    ++unexpected;
                }
            }
        });
        // Also ends the sender when a check below bails out early.
        const auto close_on_exit = qScopeGuard([&] { endpoint.close(); });
        // Waits for at least 11 successes, so that the close lands in a steady run of sends and
        // not before the first.
        QTRY_VERIFY_WITH_TIMEOUT(succeeded > 10, WAIT_MS);

        endpoint.close();

        QCOMPARE(sender.wait_for(std::chrono::milliseconds(WAIT_MS)), std::future_status::ready);
        QCOMPARE(sender.get(), not_open_message(pty.slave_path()));
        QCOMPARE(unexpected.load(), 0);
        // Each success must have added exactly 64 bytes and an interrupted send none, so the count
        // can't drift even when the close cuts in.
        QCOMPARE(endpoint.bytes_sent() - sent_before, std::uint64_t(succeeded) * packet.size());
    }
}

// Starts the tests with a QCoreApplication, so no display is needed. The .moc include after it is
// required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSerialPair)
#include "test_serial_pair.moc"
