// The emulator through real ptys, driven from this process: plain bytes
// through the lossless profile, the bench's own endpoint, packet test and
// file transfer over a lossy link, each checked against the ground truth.

#include "link_emulator.h"
#include "options.h"
#include "serial_lib.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <map>
#include <memory>
#include <set>
#include <thread>

using namespace lora_sim;

namespace {

constexpr int SETTLE_TIMEOUT_MS = 30000;
constexpr int FAST_BAUD = 115200;

// A ground-truth line as the file has it.
struct TruthLine {
    QString direction;
    std::uint64_t offset = 0;
    int length = 0;
    QString fate;
    std::vector<int> flipped_bits;
};

std::vector<TruthLine> read_truth(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::vector<TruthLine> lines;
    while (!file.atEnd()) {
        const QJsonObject object = QJsonDocument::fromJson(file.readLine()).object();
        TruthLine line{object["direction"].toString(),
                       static_cast<std::uint64_t>(object["offset"].toInteger()),
                       object["length"].toInt(),
                       object["fate"].toString(),
                       {}};
        for (const QJsonValue bit : object["flipped_bits"].toArray())
            line.flipped_bits.push_back(bit.toInt());
        lines.push_back(line);
    }
    return lines;
}

// What the receiving port must have put out: the sent stream's stretches
// that crossed the air, in air order, with any recorded bit flips.
QByteArray delivered_stream(const QByteArray& sent, const std::vector<TruthLine>& truth,
                            const QString& direction) {
    QByteArray expected;
    for (const TruthLine& line : truth) {
        if (line.direction != direction || (line.fate != "delivered" && line.fate != "corrupted"))
            continue;
        QByteArray bytes = sent.mid(static_cast<qsizetype>(line.offset), line.length);
        for (int bit : line.flipped_bits)
            bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
        expected += bytes;
    }
    return expected;
}

// Whether the stream's bytes [offset, offset + length) all crossed the air intact.
bool delivered_intact(const std::vector<TruthLine>& truth, const QString& direction,
                      std::uint64_t offset, int length) {
    std::uint64_t covered = 0;
    for (const TruthLine& line : truth) {
        if (line.direction != direction || line.fate != "delivered")
            continue;
        const std::uint64_t begin = std::max(line.offset, offset);
        const std::uint64_t end = std::min(line.offset + static_cast<std::uint64_t>(line.length),
                                           offset + static_cast<std::uint64_t>(length));
        if (end > begin)
            covered += end - begin;
    }
    return covered == static_cast<std::uint64_t>(length);
}

// Pseudo-random bytes, different per `salt`.
QByteArray noise(int count, int salt) {
    QByteArray bytes(count, '\0');
    std::uint32_t state = 2463534242u + static_cast<std::uint32_t>(salt);
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The emulator running on its own thread with both ports and the truth
// file in a temporary folder.
class EmulatorThread {
public:
    explicit EmulatorThread(const LinkConfig& link) {
        // The folder name is unique; serial libraries derive lock files
        // from the port's base name, so that must be unique too.
        const QString prefix = _dir.path() + "/" + QFileInfo(_dir.path()).fileName();
        EmulatorSettings settings;
        settings.link = link;
        settings.link_paths = {(prefix + "-a").toStdString(), (prefix + "-b").toStdString()};
        settings.truth_path = _dir.filePath("truth.jsonl").toStdString();
        settings.log_level = LogLevel::quiet;
        _emulator = std::make_unique<LinkEmulator>(settings);
        _thread = std::thread([this] { _emulator->run(); });
    }
    ~EmulatorThread() { stop(); }
    EmulatorThread(const EmulatorThread&) = delete;
    EmulatorThread& operator=(const EmulatorThread&) = delete;

    void stop() {
        if (!_thread.joinable())
            return;
        _emulator->request_stop();
        _thread.join();
    }

    QString port_path(Side side) const {
        return QString::fromStdString(_emulator->port(side).link_path());
    }
    EmulatorStatus status() const { return _emulator->status(); }
    std::vector<TruthLine> truth() const { return read_truth(_dir.filePath("truth.jsonl")); }
    const QTemporaryDir& dir() const { return _dir; }

private:
    QTemporaryDir _dir;
    std::unique_ptr<LinkEmulator> _emulator;
    std::thread _thread;
};

// A port opened the plain POSIX way, raw, at a given baud rate.
class RawPort {
public:
    RawPort(const QString& path, speed_t speed)
        : _fd(open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        termios settings{};
        if (_fd < 0 || tcgetattr(_fd, &settings) != 0)
            return;
        cfmakeraw(&settings);
        cfsetspeed(&settings, speed);
        tcsetattr(_fd, TCSANOW, &settings);
    }
    ~RawPort() {
        if (_fd >= 0)
            close(_fd);
    }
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
    const auto done = [&] {
        return received[0].size() >= expected_in[0] && received[1].size() >= expected_in[1] &&
               written[0] == outgoing[0].size() && written[1] == outgoing[1].size();
    };
    while (!done() && !deadline.hasExpired()) {
        std::array<pollfd, 2> entries{};
        for (int i = 0; i < 2; ++i)
            entries[i] = {
                ports[i]->fd(),
                static_cast<short>(POLLIN | (written[i] < outgoing[i].size() ? POLLOUT : 0)), 0};
        poll(entries.data(), entries.size(), 50);
        for (int i = 0; i < 2; ++i) {
            std::array<char, 8192> chunk{};
            const ssize_t count = read(ports[i]->fd(), chunk.data(), chunk.size());
            if (count > 0)
                received[i].append(chunk.data(), count);
            const qsizetype left = outgoing[i].size() - written[i];
            const ssize_t taken = left > 0
                                      ? write(ports[i]->fd(), outgoing[i].constData() + written[i],
                                              static_cast<size_t>(std::min<qsizetype>(left, 1024)))
                                      : 0;
            if (taken > 0)
                written[i] += taken;
        }
    }
    return received;
}

LinkConfig link_from_command_line(const QStringList& arguments) {
    std::vector<std::string> args;
    for (const QString& argument : arguments)
        args.push_back(argument.toStdString());
    return parse_command_line(args).settings.link;
}

LinkConfig fast_lora_config(double loss, std::uint64_t seed, int buffer_bytes = 512) {
    return link_from_command_line({"--air-rate", "19.2", "--loss", QString::number(loss), "--seed",
                                   QString::number(seed), "--buffer",
                                   QString::number(buffer_bytes)});
}

LinkConfig ideal_config() {
    return link_from_command_line({"--profile", "ideal"});
}

// Drains the endpoint's queue until `want` bytes arrived or the timeout passed.
QByteArray collect(SerialPair& endpoint, qsizetype want, int timeout_ms) {
    QByteArray bytes;
    QDeadlineTimer deadline(timeout_ms);
    while (bytes.size() < want && !deadline.hasExpired())
        if (const auto chunk = endpoint.get_received(0.05))
            bytes += *chunk;
    return bytes;
}

} // namespace

class TestLoraSimLink : public QObject {
    Q_OBJECT

private slots:
    void bytes_cross_unchanged_data();
    void bytes_cross_unchanged();
    void port_state_follows_the_bench_data();
    void port_state_follows_the_bench();
    void output_for_a_closed_port_is_discarded();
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
    QTRY_VERIFY(emulator.status().ports[0].open && emulator.status().ports[1].open);

    const QByteArray from_a = noise(bytes_a_to_b, 1);
    const QByteArray from_b = noise(bytes_b_to_a, 2);
    const auto received = exchange({&port_a, &port_b}, {from_a, from_b},
                                   {from_b.size(), from_a.size()}, SETTLE_TIMEOUT_MS);
    QCOMPARE(received[1], from_a);
    QCOMPARE(received[0], from_b);
    const auto all_taken_in = [&emulator, bytes_a_to_b, bytes_b_to_a] {
        const EmulatorStatus status = emulator.status();
        return status.idle && status.stats.uart_in(Side::a) == std::uint64_t(bytes_a_to_b) &&
               status.stats.uart_in(Side::b) == std::uint64_t(bytes_b_to_a);
    };
    QTRY_VERIFY(all_taken_in());
    const LinkStats stats = emulator.status().stats;
    QCOMPARE(stats.count(Side::a, Fate::delivered).bytes, std::uint64_t(bytes_a_to_b));
    QCOMPARE(stats.count(Side::b, Fate::delivered).bytes, std::uint64_t(bytes_b_to_a));
}

void TestLoraSimLink::port_state_follows_the_bench_data() {
    QTest::addColumn<int>("baud");
    QTest::newRow("9600") << 9600;
    QTest::newRow("115200") << 115200;
    QTest::newRow("250000, no standard constant") << 250000;
}

void TestLoraSimLink::port_state_follows_the_bench() {
    QFETCH(int, baud);

    EmulatorThread emulator(fast_lora_config(0.0, 1));
    {
        SerialPair endpoint(emulator.port_path(Side::b), baud);
        endpoint.open();
        QTRY_VERIFY(emulator.status().ports[1].open);
        QTRY_COMPARE(emulator.status().ports[1].baud, baud);
        QVERIFY(!emulator.status().ports[0].open);
    }
    QTRY_VERIFY(!emulator.status().ports[1].open);
}

void TestLoraSimLink::output_for_a_closed_port_is_discarded() {
    EmulatorThread emulator(fast_lora_config(0.0, 1));
    SerialPair sender(emulator.port_path(Side::a), FAST_BAUD);
    sender.open();
    QTRY_VERIFY(emulator.status().ports[0].open);
    sender.send(noise(100, 3));
    QTRY_VERIFY_WITH_TIMEOUT(emulator.status().idle &&
                                 emulator.status().stats.uart_in(Side::a) == 100,
                             SETTLE_TIMEOUT_MS);
    emulator.stop();

    const auto truth = emulator.truth();
    std::uint64_t discarded = 0;
    for (const TruthLine& line : truth)
        if (line.fate == "discarded")
            discarded += static_cast<std::uint64_t>(line.length);
    QCOMPARE(discarded, std::uint64_t{100});
    QCOMPARE(emulator.status().stats.uart_out(Side::b), std::uint64_t{0});
}

void TestLoraSimLink::packet_test_counts_what_the_truth_delivered() {
    constexpr int PACKETS = 40;
    constexpr int PACKET_SIZE = 32;
    constexpr auto INTERVAL = std::chrono::milliseconds(50); // > UART time + airtime

    EmulatorThread emulator(fast_lora_config(0.25, 2024));
    SerialPair sender(emulator.port_path(Side::a), FAST_BAUD);
    SerialPair receiver(emulator.port_path(Side::b), FAST_BAUD, "RX");
    sender.open();
    receiver.open();
    QTRY_VERIFY(emulator.status().ports[0].open && emulator.status().ports[1].open);

    QByteArray sent;
    for (int seq = 0; seq < PACKETS; ++seq) {
        const QByteArray packet = build_test_packet(seq, PACKET_SIZE);
        sender.send(packet);
        sent += packet;
        std::this_thread::sleep_for(INTERVAL); // the sender's pacing, as the bench's
    }
    QTRY_VERIFY_WITH_TIMEOUT(emulator.status().idle &&
                                 emulator.status().stats.uart_in(Side::a) == PACKETS * PACKET_SIZE,
                             SETTLE_TIMEOUT_MS);
    const auto out_b = static_cast<qsizetype>(emulator.status().stats.uart_out(Side::b));
    const QByteArray received = collect(receiver, out_b, SETTLE_TIMEOUT_MS);
    emulator.stop();
    const auto truth = emulator.truth();

    QCOMPARE(received, delivered_stream(sent, truth, "A->B"));
    std::set<int> expected_seqs;
    for (int seq = 0; seq < PACKETS; ++seq)
        if (delivered_intact(truth, "A->B", static_cast<std::uint64_t>(seq) * PACKET_SIZE,
                             PACKET_SIZE))
            expected_seqs.insert(seq);
    QVERIFY2(!expected_seqs.empty() && expected_seqs.size() < PACKETS,
             "a loss of 0.25 should both lose and deliver packets");

    TestStreamParser parser(PACKET_SIZE);
    std::set<int> good_seqs;
    int bad = 0;
    for (const TestPacketResult& result : parser.feed(received)) {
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
        for (int i = 0; i < 1200; ++i)
            file.putChar(static_cast<char>('a' + i * 7 % 26));
    }
    auto sender_port = std::make_shared<SerialPair>(emulator.port_path(Side::a), FAST_BAUD);
    SerialPair receiver_port(emulator.port_path(Side::b), FAST_BAUD, "RX");
    sender_port->open();
    receiver_port.open();
    QTRY_VERIFY(emulator.status().ports[0].open && emulator.status().ports[1].open);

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

    std::thread sending([&] { sender.send_file(source); });
    sending.join();
    QTRY_VERIFY_WITH_TIMEOUT(emulator.status().idle &&
                                 emulator.status().stats.uart_in(Side::a) == sent_bytes,
                             SETTLE_TIMEOUT_MS);
    const auto out_b = static_cast<qsizetype>(emulator.status().stats.uart_out(Side::b));
    receiver.feed(collect(receiver_port, out_b, SETTLE_TIMEOUT_MS));
    emulator.stop();
    const auto truth = emulator.truth();

    // What the truth implies: a verdict needs META and END; it is good only
    // when every packet arrived; gaps count between received DATA packets.
    std::map<QString, bool> arrived;
    std::vector<int> data_seqs;
    bool all_arrived = true;
    for (const SentPacket& packet : sent_packets) {
        const bool intact = delivered_intact(truth, "A->B", packet.offset, packet.length);
        all_arrived = all_arrived && intact;
        if (packet.type != "DATA")
            arrived[packet.type] = intact;
        else if (intact)
            data_seqs.push_back(packet.seq);
    }
    if (loss > 0)
        QVERIFY2(!all_arrived, "the lossy run should lose something; pick another seed");
    if (!arrived["META"] || !arrived["END"]) {
        QVERIFY(!verdict.has_value());
        return;
    }
    QVERIFY(verdict.has_value());
    QCOMPARE(*verdict, all_arrived);
    std::int64_t gaps = 0;
    for (std::size_t i = 1; i < data_seqs.size(); ++i)
        gaps += data_seqs[i] - data_seqs[i - 1] - 1;
    QCOMPARE(info.lost_count, gaps);
    QCOMPARE(info.chunks_received, static_cast<std::int64_t>(data_seqs.size()));
}

QTEST_GUILESS_MAIN(TestLoraSimLink)
#include "test_lora_sim_link.moc"
