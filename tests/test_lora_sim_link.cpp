// The emulator through real ptys, driven from this process: plain bytes
// through the lossless profile, the bench's own endpoint, packet test and
// file transfer over a lossy link, each checked against the ground truth.

#include "emulator_fixture.h"
#include "received_chunks.h"
#include "serial_lib.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

using namespace lora_sim;

namespace {

// The rate as a plain number, which SerialPair takes; RawPort takes the termios constant B115200
// for the same speed.
constexpr int FAST_BAUD = 115200;
// Bytes on an idle link arrive within milliseconds; this only bounds a failure.
constexpr int ARRIVAL_TIMEOUT_MS = 3000;

// Pseudo-random bytes, different per `salt`.
QByteArray noise(int count, int salt) {
    QByteArray bytes(count, '\0');
    // The shifts below would leave a zero state at zero for ever, giving all-zero bytes. The small
    // salts used in these tests keep the start away from it, and the same salt gives the same
    // bytes in every run.
    std::uint32_t state = 2463534242u + static_cast<std::uint32_t>(salt);
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Each step of the generator yields one byte, the top eight bits of the state.
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// A port opened the plain POSIX way, raw, at a given baud rate.
class RawPort {
public:
    // O_NONBLOCK lets the loops below try a read or write at any time and get -1 instead of
    // hanging. O_NOCTTY keeps the pty from becoming the test's controlling terminal.
    RawPort(const QString& path, speed_t speed)
        : _fd(open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        termios settings{};
        // A failed open leaves the descriptor negative, which is_open() reports; the constructor
        // itself raises nothing.
        if (_fd < 0 || tcgetattr(_fd, &settings) != 0)
            return;
        // Without raw mode the terminal layer would echo input, translate line ends and act on
        // control characters, and the noise bytes contain all sorts of values.
        cfmakeraw(&settings);
        cfsetspeed(&settings, speed);
        tcsetattr(_fd, TCSANOW, &settings);
    }
    ~RawPort() {
        if (_fd >= 0)
            close(_fd);
    }
    // The object owns its descriptor: a copy would close the same number twice, the second time
    // perhaps hitting a file opened since.
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;

    bool is_open() const { return _fd >= 0; }
    int fd() const { return _fd; }

private:
    int _fd;
};

// Writes `outgoing[i]` to `ports[i]` while reading from both until every
// port has read `expected_in[i]` bytes or the timeout passes.
std::array<QByteArray, 2> exchange(const std::array<RawPort*, 2>& ports,
                                   const std::array<QByteArray, 2>& outgoing,
                                   const std::array<qsizetype, 2>& expected_in, int timeout_ms) {
    std::array<QByteArray, 2> received;
    std::array<qsizetype, 2> written{0, 0};
    QDeadlineTimer deadline(timeout_ms);
    // The written counts matter as well as the received ones: a direction with nothing expected
    // would otherwise count as finished before its output was sent.
    const auto done = [&] {
        return received[0].size() >= expected_in[0] && received[1].size() >= expected_in[1] &&
               written[0] == outgoing[0].size() && written[1] == outgoing[1].size();
    };
    while (!done() && !deadline.hasExpired()) {
        std::array<pollfd, 2> entries{};
        // POLLOUT is asked for only while output is left. An idle pty is nearly always writable,
        // so asking for it all the time would make poll return at once and the loop spin.
        for (int i = 0; i < 2; ++i)
            entries[i] = {
                ports[i]->fd(),
                static_cast<short>(POLLIN | (written[i] < outgoing[i].size() ? POLLOUT : 0)), 0};
        // The result is not needed, since both ports are tried anyway without blocking. The 50 ms
        // limit only makes sure the deadline is looked at again.
        poll(entries.data(), entries.size(), 50);
        for (int i = 0; i < 2; ++i) {
            std::array<char, 8192> chunk{};
            const ssize_t count = read(ports[i]->fd(), chunk.data(), chunk.size());
            if (count > 0)
                received[i].append(chunk.data(), count);
            // At most 1024 bytes go out per turn, so that reading and writing alternate; filling
            // one direction without draining the other could leave both stuck on full buffers. A
            // write may take fewer bytes than offered, so the position moves by what was taken,
            // and a refused write is tried again next turn.
            const qsizetype left = outgoing[i].size() - written[i];
            const ssize_t taken = left > 0
                                      ? write(ports[i]->fd(), outgoing[i].constData() + written[i],
                                              static_cast<size_t>(std::min<qsizetype>(left, 1024)))
                                      : 0;
            if (taken > 0)
                written[i] += taken;
        }
    }
    // A timeout is not reported separately: the caller gets what arrived, and its comparison fails
    // on the short data.
    return received;
}

// Reads until `want` bytes arrived or `timeout_ms` passed; may return fewer.
QByteArray read_bytes(int fd, qsizetype want, int timeout_ms) {
    QByteArray bytes;
    QDeadlineTimer deadline(timeout_ms);
    // The size is checked between reads of up to 4096 bytes, so the result can be longer than
    // `want`. Comparisons for equality therefore notice surplus bytes that came in the same read.
    while (bytes.size() < want && !deadline.hasExpired()) {
        pollfd entry{fd, POLLIN, 0};
        poll(&entry, 1, 10);
        std::array<char, 4096> chunk{};
        const ssize_t count = read(fd, chunk.data(), chunk.size());
        if (count > 0)
            bytes.append(chunk.data(), count);
    }
    return bytes;
}

// Everything that arrives within `ms`.
QByteArray read_for(int fd, int ms) {
    // No amount of data reaches this limit, so only the deadline ends the loop and a call lasts
    // the full `ms` even when nothing arrives.
    return read_bytes(fd, std::numeric_limits<qsizetype>::max(), ms);
}

// Takes what an endpoint read until `want` bytes arrived or the timeout passed.
QByteArray collect(ReceivedChunks& endpoint, qsizetype want, int timeout_ms) {
    QByteArray bytes;
    QDeadlineTimer deadline(timeout_ms);
    // An empty result just means another turn, so a gap in the data does not end the collection
    // early.
    while (bytes.size() < want && !deadline.hasExpired())
        if (const auto chunk = endpoint.get(0.05))
            bytes += *chunk;
    return bytes;
}

} // namespace

// Each test runs its own emulator, whose two ports stand for the ends of a link. The usual course
// is to open the ports, wait until the emulator has noticed, write, wait until the link is idle,
// and then compare what was read with the emulator's counters or its truth record. The emulator
// notices opens, closes and rates at its own pace, so its status is polled with QTRY macros or
// wait calls before a test relies on it. Index 0 of the status ports is side a and index 1 is side
// b.
class TestLoraSimLink : public QObject {
    Q_OBJECT

private slots:
    void bytes_cross_unchanged_data();
    void bytes_cross_unchanged();
    void port_state_follows_the_bench_data();
    void port_state_follows_the_bench();
    void output_for_a_closed_port_is_discarded();
    void output_reaches_a_port_from_the_moment_it_opens_data();
    void output_reaches_a_port_from_the_moment_it_opens();
    void input_written_just_before_a_close_goes_out_at_once();
    void unread_output_never_reaches_the_next_opener_data();
    void unread_output_never_reaches_the_next_opener();
    void output_due_while_a_port_is_closed_is_discarded_data();
    void output_due_while_a_port_is_closed_is_discarded();
    void a_vanished_port_hangs_up_and_comes_back();
    void the_endpoint_sees_its_vanished_device_hang_up();
    void signals_unplug_and_plug_the_ports();
    void packet_test_counts_what_the_truth_delivered();
    void file_transfer_verdict_follows_the_truth_data();
    void file_transfer_verdict_follows_the_truth();
};

void TestLoraSimLink::bytes_cross_unchanged_data() {
    QTest::addColumn<bool>("ideal");
    QTest::addColumn<int>("bytes_a_to_b");
    QTest::addColumn<int>("bytes_b_to_a");

    QTest::newRow("ideal, one way") << true << 300'000 << 0;
    QTest::newRow("ideal, both ways") << true << 200'000 << 150'000;
    QTest::newRow("lossless LoRa, both ways") << false << 1500 << 1000;
}

void TestLoraSimLink::bytes_cross_unchanged() {
    QFETCH(bool, ideal);
    QFETCH(int, bytes_a_to_b);
    QFETCH(int, bytes_b_to_a);

    // The bench writes everything at once here, far faster than the air
    // carries it; a big buffer keeps the LoRa row lossless.
    EmulatorThread emulator(ideal ? ideal_config() : fast_lora_config(0.0, 1, 1 << 16));
    RawPort port_a(emulator.port_path(Side::a), B115200);
    RawPort port_b(emulator.port_path(Side::b), B115200);
    QVERIFY(port_a.is_open() && port_b.is_open());
    // The opens succeeded on this side, but the emulator has to notice them too before the traffic
    // starts.
    QTRY_VERIFY(emulator.status().ports[0].open && emulator.status().ports[1].open);

    const QByteArray from_a = noise(bytes_a_to_b, 1);
    const QByteArray from_b = noise(bytes_b_to_a, 2);
    // Expected and received sizes are indexed by the reading port, so they are crossed: port a
    // waits for the bytes sent by b, and the reverse.
    const auto received = exchange({&port_a, &port_b}, {from_a, from_b},
                                   {from_b.size(), from_a.size()}, SETTLE_TIMEOUT_MS);
    QCOMPARE(received[1], from_a);
    QCOMPARE(received[0], from_b);
    QVERIFY(emulator.wait_until_idle(bytes_a_to_b, bytes_b_to_a));
    const LinkStats stats = emulator.status().stats;
    // Counts by fate are kept under the sending side, so side a holds the bytes that went from a
    // to b.
    QCOMPARE(stats.count(Side::a, Fate::delivered).bytes, std::uint64_t(bytes_a_to_b));
    QCOMPARE(stats.count(Side::b, Fate::delivered).bytes, std::uint64_t(bytes_b_to_a));
}

void TestLoraSimLink::port_state_follows_the_bench_data() {
    QTest::addColumn<int>("baud");
    QTest::newRow("9600") << 9600;
    QTest::newRow("115200") << 115200;
    // termios has no B250000, so this row needs the rate to be set and read back as a plain
    // number.
    QTest::newRow("250000, no standard constant") << 250000;
}

void TestLoraSimLink::port_state_follows_the_bench() {
    QFETCH(int, baud);

    EmulatorThread emulator(fast_lora_config(0.0, 1));
    {
        // The endpoint lives only in this block; its destruction is what must make the port read
        // as closed afterwards.
        SerialPair endpoint(emulator.port_path(Side::b), baud);
        endpoint.open();
        QTRY_VERIFY(emulator.status().ports[1].open);
        // Opening a port and setting its rate are separate steps, and the emulator may look in
        // between, so the rate is polled as well.
        QTRY_COMPARE(emulator.status().ports[1].baud, baud);
        QVERIFY(!emulator.status().ports[0].open);
    }
    QTRY_VERIFY(!emulator.status().ports[1].open);
}

void TestLoraSimLink::output_for_a_closed_port_is_discarded() {
    EmulatorThread emulator(fast_lora_config(0.0, 1));
    // Only side a is opened: the 100 bytes cross the link and find nobody at side b.
    SerialPair sender(emulator.port_path(Side::a), FAST_BAUD);
    sender.open();
    QVERIFY(emulator.wait_for_port_open(Side::a));
    sender.send(noise(100, 3));
    QVERIFY(emulator.wait_until_idle(Side::a, 100));
    emulator.stop();

    // Discarded bytes are recorded under the side that sent them, a, while uart_out counts at the
    // side where they would have come out, b.
    QCOMPARE(bytes_with_fate(emulator.truth(), Side::a, "discarded"), std::uint64_t{100});
    QCOMPARE(emulator.status().stats.uart_out(Side::b), std::uint64_t{0});
}

void TestLoraSimLink::output_reaches_a_port_from_the_moment_it_opens_data() {
    QTest::addColumn<bool>("ideal");
    QTest::newRow("ideal") << true;
    QTest::newRow("LoRa 19.2 kbit/s") << false;
}

// The bench opens its RX port and sends at once (a file transfer's META is
// the first thing it writes): nothing may be lost while the emulator catches up.
void TestLoraSimLink::output_reaches_a_port_from_the_moment_it_opens() {
    QFETCH(bool, ideal);
    const QByteArray message = noise(40, 4);

    EmulatorThread emulator(ideal ? ideal_config() : fast_lora_config(0.0, 1));
    RawPort sender(emulator.port_path(Side::a), B115200);
    QVERIFY(emulator.wait_for_port_open(Side::a));
    RawPort receiver(emulator.port_path(Side::b), B115200);
    QVERIFY(receiver.is_open());
    // The receiver is open, but the test does not wait for the emulator to notice it. A wait here
    // would remove the very moment under test.
    QCOMPARE(write(sender.fd(), message.constData(), message.size()), message.size());

    QCOMPARE(read_bytes(receiver.fd(), message.size(), ARRIVAL_TIMEOUT_MS), message);
    QVERIFY(emulator.wait_until_idle(Side::a, message.size()));
    QCOMPARE(bytes_with_fate(emulator.truth(), Side::a, "discarded"), std::uint64_t{0});
}

// A program that opens a port, writes and closes it again at once (a shell's
// `echo > port`): what it wrote goes out now, not when the port is next opened.
void TestLoraSimLink::input_written_just_before_a_close_goes_out_at_once() {
    const QByteArray message = noise(40, 5);
    EmulatorThread emulator(ideal_config());
    RawPort receiver(emulator.port_path(Side::b), B115200);
    QVERIFY(emulator.wait_for_port_open(Side::b));
    {
        // The block ends right after the write, so the close follows at once and the emulator may
        // first look when the port is closed again.
        RawPort sender(emulator.port_path(Side::a), B115200);
        QCOMPARE(write(sender.fd(), message.constData(), message.size()), message.size());
    }

    QCOMPARE(read_bytes(receiver.fd(), message.size(), ARRIVAL_TIMEOUT_MS), message);
    // With false the call waits for the closed state: having passed on the bytes, the emulator
    // must also have seen the sender leave.
    QVERIFY(emulator.wait_for_port_open(Side::a, false));
}

void TestLoraSimLink::unread_output_never_reaches_the_next_opener_data() {
    QTest::addColumn<bool>("reopen_at_once");
    QTest::newRow("reopened at once") << true;
    QTest::newRow("reopened after a pause") << false;
}

// Bytes the receiver left unread when it closed the port belonged to it; a
// serial driver drops them on close, so the next program to open the port
// starts clean and gets only what arrives after it opened.
void TestLoraSimLink::unread_output_never_reaches_the_next_opener() {
    QFETCH(bool, reopen_at_once);
    const QByteArray stale = noise(40, 6);
    const QByteArray fresh = noise(30, 7);

    EmulatorThread emulator(ideal_config());
    RawPort sender(emulator.port_path(Side::a), B115200);
    // An optional lets the test close and reopen at chosen moments: reset() closes the port and
    // emplace() opens a new one. It is built in place because a RawPort cannot be copied or moved.
    std::optional<RawPort> receiver(std::in_place, emulator.port_path(Side::b), B115200);
    QVERIFY(emulator.wait_for_port_open(Side::a) && emulator.wait_for_port_open(Side::b));
    QCOMPARE(write(sender.fd(), stale.constData(), stale.size()), stale.size());
    QVERIFY(emulator.wait_until_idle(Side::a, stale.size()));
    // All 40 bytes have left the emulator and nothing has read them, so they sit in the pty. This
    // is the state the test needs before the close.
    QCOMPARE(emulator.status().stats.uart_out(Side::b), std::uint64_t(stale.size()));

    receiver.reset();
    // The other row skips this wait, so the close and the new open can come before the emulator
    // looks.
    if (!reopen_at_once)
        QVERIFY(emulator.wait_for_port_open(Side::b, false));
    receiver.emplace(emulator.port_path(Side::b), B115200);
    QVERIFY(receiver->is_open());
    // The close and the new open may both have happened before the emulator
    // looked; either way it must see two opens, the second after a close.
    QTRY_COMPARE(emulator.status().times_opened[side_index(Side::b)], std::uint64_t{2});
    QCOMPARE(read_for(receiver->fd(), 300), QByteArray());

    QCOMPARE(write(sender.fd(), fresh.constData(), fresh.size()), fresh.size());
    // One byte more than expected is asked for, so the read goes on for the full 300 ms and a
    // stale byte arriving late would show up in the comparison.
    QCOMPARE(read_bytes(receiver->fd(), fresh.size() + 1, 300), fresh);
}

void TestLoraSimLink::output_due_while_a_port_is_closed_is_discarded_data() {
    QTest::addColumn<bool>("ideal");
    QTest::newRow("ideal with UART pacing") << true;
    QTest::newRow("LoRa 19.2 kbit/s") << false;
}

// The receiver closes while output is on its way to it: what falls due while
// the port is closed is gone and recorded as discarded, as on a UART with
// nobody listening; the next program to open the port gets none of it.
void TestLoraSimLink::output_due_while_a_port_is_closed_is_discarded() {
    QFETCH(bool, ideal);
    const QByteArray message = noise(3 * 58, 8);

    // The ideal link needs UART pacing here; without it the output would not be spread over time
    // and the close could not fall in the middle.
    EmulatorThread emulator(
        ideal ? link_from_command_line({"--profile", "ideal", "--uart-pacing", "on"})
              : fast_lora_config(0.0, 1));
    RawPort sender(emulator.port_path(Side::a), B115200);
    QVERIFY(emulator.wait_for_port_open(Side::a));
    {
        // At 9600 baud the output takes 180 ms: the close falls in the middle of it.
        RawPort receiver(emulator.port_path(Side::b), B9600);
        QVERIFY(emulator.wait_for_port_open(Side::b));
        // 174 bytes of ten bits each at 9600 baud take 181 ms at the receiver.
        QCOMPARE(write(sender.fd(), message.constData(), message.size()), message.size());
        // This returns after the first bytes, and the end of the block closes the port while the
        // rest is still on its way.
        QVERIFY(!read_bytes(receiver.fd(), 1, ARRIVAL_TIMEOUT_MS).isEmpty());
    }
    QVERIFY(emulator.wait_until_idle(Side::a, message.size()));

    // The new port is opened only once the link is idle, so everything fell due before it, and
    // whatever it read would be a leftover.
    RawPort next_opener(emulator.port_path(Side::b), B9600);
    QVERIFY(next_opener.is_open());
    QCOMPARE(read_for(next_opener.fd(), 300), QByteArray());
    emulator.stop();
    const std::uint64_t discarded = bytes_with_fate(emulator.truth(), Side::a, "discarded");
    QVERIFY(discarded > 0);
    // Each byte ends in exactly one of the two counts. If 20 had been written out before the close
    // was noticed, 154 would have to be recorded as discarded.
    QCOMPARE(emulator.status().stats.uart_out(Side::b) + discarded, std::uint64_t(message.size()));
}

// An unplugged adapter: the open port hangs up at once, its name is gone,
// and what was on its way to it is dropped; plugged back in, it is a new
// device behind the same name.
void TestLoraSimLink::a_vanished_port_hangs_up_and_comes_back() {
    const QByteArray lost = noise(30, 9);
    const QByteArray after = noise(20, 10);

    EmulatorThread emulator(fast_lora_config(0.0, 1));
    // The path is kept because the name outlives the device: it is a symbolic link that goes away
    // with the port and later leads to the new one.
    const QString path_b = emulator.port_path(Side::b);
    RawPort sender(emulator.port_path(Side::a), B115200);
    RawPort unplugged(path_b, B115200);
    QVERIFY(emulator.wait_for_port_open(Side::a) && emulator.wait_for_port_open(Side::b));

    QVERIFY(emulator.vanish_port(Side::b));
    pollfd entry{unplugged.fd(), POLLIN, 0};
    // The poll must return because of the hang-up and not by timeout; POLLHUP is reported even
    // though only POLLIN was asked for.
    QCOMPARE(poll(&entry, 1, ARRIVAL_TIMEOUT_MS), 1);
    QVERIFY(entry.revents & POLLHUP);
    char byte = 0;
    const ssize_t read_result = read(unplugged.fd(), &byte, 1);
    // A terminal that has hung up may answer a read with end of file or with EIO, so both are
    // accepted.
    QVERIFY(read_result == 0 || (read_result < 0 && errno == EIO));
    QCOMPARE(write(unplugged.fd(), "x", 1), ssize_t{-1});
    QCOMPARE(errno, EIO);
    QVERIFY(!QFileInfo(path_b).isSymLink());
    QVERIFY(!emulator.status().ports[side_index(Side::b)].open);

    // The sending side stays usable: what it writes now crosses the link and is recorded as
    // discarded, with nothing put out at side b.
    QCOMPARE(write(sender.fd(), lost.constData(), lost.size()), lost.size());
    QVERIFY(emulator.wait_until_idle(Side::a, lost.size()));
    QCOMPARE(bytes_with_fate(emulator.truth(), Side::a, "discarded"), std::uint64_t(lost.size()));
    QCOMPARE(emulator.status().stats.uart_out(Side::b), std::uint64_t{0});

    QVERIFY(emulator.restore_port(Side::b));
    QVERIFY(QFileInfo(path_b).isSymLink());
    // A fresh open is needed, since the descriptor in `unplugged` still belongs to the old device,
    // as the last check shows.
    RawPort plugged_in(path_b, B115200);
    QVERIFY(plugged_in.is_open());
    QVERIFY(emulator.wait_for_port_open(Side::b));
    QCOMPARE(write(sender.fd(), after.constData(), after.size()), after.size());
    QCOMPARE(read_bytes(plugged_in.fd(), after.size(), ARRIVAL_TIMEOUT_MS), after);
    QCOMPARE(write(unplugged.fd(), "x", 1), ssize_t{-1}); // the old device stays dead
}

void TestLoraSimLink::the_endpoint_sees_its_vanished_device_hang_up() {
    EmulatorThread emulator(ideal_config());
    SerialPair endpoint(emulator.port_path(Side::b), FAST_BAUD, "RX");
    endpoint.open();
    QVERIFY(emulator.wait_for_port_open(Side::b));

    QVERIFY(emulator.vanish_port(Side::b));
    // The endpoint finds out by itself some time after the device has gone, so the error is
    // polled; value_or lets the comparison run while there is none yet.
    QTRY_COMPARE(endpoint.last_error().value_or(QString()), QStringLiteral("device hung up"));
}

// The program's own switch for the same, as documented in --help.
void TestLoraSimLink::signals_unplug_and_plug_the_ports() {
    QTemporaryDir dir;
    const QString path_a = dir.filePath("a");
    const QString path_b = dir.filePath("b");
    QProcess emulator;
    // This runs the built program as a separate process, with link names chosen here so that the
    // test knows where to look.
    emulator.start(LORA_LINK_SIM_PATH,
                   {"--profile", "ideal", "--quiet", "--port-a", path_a, "--port-b", path_b});
    QVERIFY(emulator.waitForStarted());
    // SIGUSR1 ends a process that has no handler for it, so no signal is sent before both port
    // names have appeared.
    QTRY_VERIFY(QFileInfo(path_a).isSymLink() && QFileInfo(path_b).isSymLink());
    const auto pid = static_cast<pid_t>(emulator.processId());

    // Each signal toggles one port, SIGUSR1 port a and SIGUSR2 port b. The sequence removes a,
    // removes b and brings a back, checking on the way that the other port stays as it was.
    kill(pid, SIGUSR1);
    QTRY_VERIFY(!QFileInfo(path_a).isSymLink());
    QVERIFY(QFileInfo(path_b).isSymLink());
    kill(pid, SIGUSR2);
    QTRY_VERIFY(!QFileInfo(path_b).isSymLink());
    kill(pid, SIGUSR1);
    QTRY_VERIFY(QFileInfo(path_a).isSymLink());
    RawPort port_a(path_a, B115200);
    QVERIFY(port_a.is_open());
    QVERIFY(!QFileInfo(path_b).isSymLink());

    // terminate() sends SIGTERM. A normal exit with code 0 shows that the program handled it, and
    // the vanished link that it cleaned up after itself.
    emulator.terminate();
    QVERIFY(emulator.waitForFinished());
    QCOMPARE(emulator.exitStatus(), QProcess::NormalExit);
    QCOMPARE(emulator.exitCode(), 0);
    QVERIFY(!QFileInfo(path_a).isSymLink());
}

void TestLoraSimLink::packet_test_counts_what_the_truth_delivered() {
    constexpr int PACKETS = 40;
    constexpr int PACKET_SIZE = 32;
    constexpr auto INTERVAL = std::chrono::milliseconds(50); // > UART time + airtime

    EmulatorThread emulator(fast_lora_config(0.25, 2024));
    SerialPair sender(emulator.port_path(Side::a), FAST_BAUD);
    SerialPair receiver_port(emulator.port_path(Side::b), FAST_BAUD, "RX");
    // The collector is attached before the port is opened, so it is in place before the first byte
    // can arrive.
    ReceivedChunks receiver(receiver_port);
    sender.open();
    receiver_port.open();
    QTRY_VERIFY(emulator.status().ports[0].open && emulator.status().ports[1].open);

    QByteArray sent;
    for (int seq = 0; seq < PACKETS; ++seq) {
        const QByteArray packet = build_test_packet(seq, PACKET_SIZE);
        sender.send(packet);
        sent += packet;
        std::this_thread::sleep_for(INTERVAL); // the sender's pacing, as the bench's
    }
    QVERIFY(emulator.wait_until_idle(Side::a, PACKETS * PACKET_SIZE));
    // With losses the number of bytes to expect is not known beforehand. The emulator's own output
    // count gives it, so collect() can stop as soon as they are in and need not sit out the
    // timeout.
    const auto out_b = static_cast<qsizetype>(emulator.status().stats.uart_out(Side::b));
    const QByteArray received = collect(receiver, out_b, SETTLE_TIMEOUT_MS);
    emulator.stop();
    const auto truth = emulator.truth();

    // The raw bytes are compared before any parsing, so a fault on the link is told apart from one
    // in the parser.
    QCOMPARE(received, delivered_stream(sent, truth, Side::a));
    std::set<int> expected_seqs;
    for (int seq = 0; seq < PACKETS; ++seq)
        if (delivered_intact(truth, Side::a, static_cast<std::uint64_t>(seq) * PACKET_SIZE,
                             PACKET_SIZE))
            expected_seqs.insert(seq);
    // If everything or nothing had been lost, the comparison of the two sets would prove little,
    // so such a run fails.
    QVERIFY2(!expected_seqs.empty() && expected_seqs.size() < PACKETS,
             "a loss of 0.25 should both lose and deliver packets");

    TestStreamParser parser(PACKET_SIZE);
    std::set<int> good_seqs;
    int bad = 0;
    for (const TestPacketResult& result : parser.feed(received)) {
        // The number is read only from a good packet, as the optional may be empty otherwise. No
        // bad ones are expected: a lost packet must be missing as a whole, not leave a damaged
        // piece behind.
        if (result.ok)
            good_seqs.insert(*result.seq);
        else
            ++bad;
    }
    QCOMPARE(good_seqs, expected_seqs);
    QCOMPARE(bad, 0);
}

void TestLoraSimLink::file_transfer_verdict_follows_the_truth_data() {
    QTest::addColumn<double>("loss");
    QTest::addColumn<quint64>("seed");
    QTest::newRow("lossless") << 0.0 << quint64{1};
    QTest::newRow("lossy") << 0.15 << quint64{77};
}

void TestLoraSimLink::file_transfer_verdict_follows_the_truth() {
    QFETCH(double, loss);
    QFETCH(quint64, seed);
    constexpr int CHUNK = 32;
    constexpr double INTERVAL_S = 0.05;

    EmulatorThread emulator(fast_lora_config(loss, seed));
    const QString source = emulator.dir().filePath("payload.txt");
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The letters step by 7 modulo 26 (a, h, o, v, c, ...) and repeat only after 26, so
        // neighbouring bytes differ.
        for (int i = 0; i < 1200; ++i)
            file.putChar(static_cast<char>('a' + i * 7 % 26));
    }
    auto sender_port = std::make_shared<SerialPair>(emulator.port_path(Side::a), FAST_BAUD);
    SerialPair receiver_port(emulator.port_path(Side::b), FAST_BAUD, "RX");
    ReceivedChunks received(receiver_port);
    sender_port->open();
    receiver_port.open();
    QTRY_VERIFY(emulator.status().ports[0].open && emulator.status().ports[1].open);

    // Ties each packet to its place in the byte stream, which is how the truth record is asked
    // about it below.
    struct SentPacket {
        QString type;
        int seq;
        std::uint64_t offset;
        int length;
    };
    std::vector<SentPacket> sent_packets;
    std::uint64_t sent_bytes = 0;
    FileSender sender(
        sender_port, CHUNK, {},
        [&](const QString& type, int seq, int length) {
            // The offset is noted before the total grows: lengths of 40, 45 and 20 would give
            // offsets 0, 40 and 85.
            sent_packets.push_back({type, seq, sent_bytes, length});
            sent_bytes += static_cast<std::uint64_t>(length);
        },
        INTERVAL_S);
    std::optional<bool> verdict;
    TransferVerdict info;
    FileReceiver receiver(emulator.dir().filePath("received"), {},
                          [&](const QString&, bool ok, const TransferVerdict& v) {
                              verdict = ok;
                              info = v;
                          });

    // The file is sent from a thread of its own, and the join right after it makes the packet list
    // and byte total written by the callback readable here without a lock.
    std::thread sending([&] { sender.send_file(source); });
    sending.join();
    QVERIFY(emulator.wait_until_idle(Side::a, sent_bytes));
    const auto out_b = static_cast<qsizetype>(emulator.status().stats.uart_out(Side::b));
    // The receiver is fed only after the transfer is over, so a verdict must be there by the time
    // the checks run, or it will not come at all.
    receiver.feed(collect(received, out_b, SETTLE_TIMEOUT_MS));
    emulator.stop();
    const auto truth = emulator.truth();

    // What the truth implies: a verdict needs META and END; it is good only
    // when every packet arrived; gaps count between received DATA packets.
    std::map<QString, bool> arrived;
    std::vector<int> data_seqs;
    bool all_arrived = true;
    for (const SentPacket& packet : sent_packets) {
        const bool intact = delivered_intact(truth, Side::a, packet.offset, packet.length);
        all_arrived = all_arrived && intact;
        // DATA packets are kept by number to find the gaps between them; for the other types only
        // their arrival matters.
        if (packet.type != "DATA")
            arrived[packet.type] = intact;
        else if (intact)
            data_seqs.push_back(packet.seq);
    }
    if (loss > 0)
        QVERIFY2(!all_arrived, "the lossy run should lose something; pick another seed");
    // Looking up a type that was never recorded gives false, so it counts as not arrived. Without
    // either packet the absence of a verdict is the right result, and there is nothing further to
    // compare.
    if (!arrived["META"] || !arrived["END"]) {
        QVERIFY(!verdict.has_value());
        return;
    }
    QVERIFY(verdict.has_value());
    // Any lost packet makes the verdict bad, even one at the very start or end of the data, which
    // the gap count below does not show.
    QCOMPARE(*verdict, all_arrived);
    std::int64_t gaps = 0;
    // Received numbers 0, 1, 4, 5 give 0 + 2 + 0 = 2 missing. With fewer than two packets the loop
    // does not run and the count stays 0.
    for (std::size_t i = 1; i < data_seqs.size(); ++i)
        gaps += data_seqs[i] - data_seqs[i - 1] - 1;
    QCOMPARE(info.lost_count, gaps);
    QCOMPARE(info.chunks_received, static_cast<std::int64_t>(data_seqs.size()));
}

// The tests need an event loop and processes but no display, so the main function creates an
// application object without a GUI.
QTEST_GUILESS_MAIN(TestLoraSimLink)
#include "test_lora_sim_link.moc"
