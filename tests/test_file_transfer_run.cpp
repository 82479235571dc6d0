// One file transfer over two endpoints, as the command line runs it: over the
// link emulator its verdict and counts must match the emulator's ground truth,
// and over a plain link every way of ending a run must end it, naming why.

#include "debug_logger.h"
#include "emulator_fixture.h"
#include "file_packet.h"
#include "file_transfer_run.h"
#include "pty_bridge.h"
#include "pty_pair.h"
#include "run_report.h"
#include "serial_pair.h"
#include "test_files.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(LossCause)
Q_DECLARE_METATYPE(SendOutcome::Kind)
Q_DECLARE_METATYPE(TransferEnding)

namespace {

constexpr auto RUN_LIMIT = 60s;

QByteArray file_content(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 256 + 3) & 0xFF);
    return bytes;
}

std::shared_ptr<SerialPair> opened(const QString& port, const QString& role) {
    auto pair = std::make_shared<SerialPair>(port, 115200, role);
    pair->open();
    return pair;
}

// What the ground truth says became of each packet sent: every byte crossed the
// air intact, some bytes arrived but not all of them unharmed, or none came.
struct TruthCounts {
    std::int64_t packets = 0;
    std::int64_t intact = 0;
    std::int64_t damaged = 0;
    std::int64_t lost = 0;
    bool end_intact = false;
    bool meta_intact = false;
};

// The packets this run sent are the TX events of its log, in order, one after another on port A.
TruthCounts truth_of_packets(const std::vector<LogEvent>& events,
                             const std::vector<TruthLine>& truth) {
    TruthCounts counts;
    std::uint64_t offset = 0;
    for (const LogEvent& event : events) {
        if (event.direction != "TX")
            continue;
        const int length = static_cast<int>(event.size);
        // A packet some of whose bytes arrived is damaged, not lost, whatever
        // became of the rest: on a busy machine a packet's write can reach the
        // module in two bursts, cut into two frames, and a lost frame then
        // takes only part of it.
        const PacketTruth fate = packet_truth(truth, Side::a, offset, length);
        const bool intact = fate == PacketTruth::intact;
        ++counts.packets;
        if (intact)
            ++counts.intact;
        else if (fate == PacketTruth::damaged)
            ++counts.damaged;
        else
            ++counts.lost;
        if (event.note == "FILE-END")
            counts.end_intact = intact;
        if (event.note == "FILE-META")
            counts.meta_intact = intact;
        offset += std::uint64_t(length);
    }
    return counts;
}

// One transfer over a fresh emulator with `link`, the bench reading the RSSI
// byte in `encoding` when given; the emulator idle when it returns.
struct EmulatedTransfer {
    std::optional<TransferVerdict> verdict;
    FileTransferSnapshot snapshot;
    std::vector<LogEvent> events;
    std::vector<TruthLine> truth;
    QByteArray saved; // the file kept, read before its folder goes
};

EmulatedTransfer transfer_over(const QStringList& link, const QByteArray& contents, int chunk,
                               std::chrono::milliseconds interval,
                               std::optional<RssiByteEncoding> encoding) {
    EmulatedTransfer outcome;
    EmulatorThread emulator(link_from_command_line(link));
    FileTransferSettings settings;
    settings.file_path = write_file(emulator.dir().filePath("payload.bin"), contents);
    settings.save_dir = emulator.dir().filePath("received");
    settings.chunk_size = chunk;
    settings.interval = interval;
    settings.timeout.minimum = 1500ms;
    if (encoding)
        settings.rssi_byte =
            RssiByteSettings{*encoding, frame_gap_for(*AirSettings::from_preset(u"19.2")), 115200};
    DebugLogger logger(20000);
    auto tx = opened(emulator.port_path(Side::a), "TX");
    auto rx = opened(emulator.port_path(Side::b), "RX");
    [&] {
        QVERIFY(emulator.wait_for_port_open(Side::a) && emulator.wait_for_port_open(Side::b));
    }();
    {
        FileTransferRun run(tx, rx, settings, &logger);
        run.start();
        if (!run.wait(RUN_LIMIT))
            qWarning("the transfer didn't end in time");
        outcome.verdict = run.verdict();
        outcome.snapshot = run.snapshot();
    }
    if (outcome.verdict && !outcome.verdict->saved_path.isEmpty())
        outcome.saved = read_file(outcome.verdict->saved_path);
    outcome.events = logger.events();
    std::uint64_t sent = 0;
    for (const LogEvent& event : outcome.events)
        sent += event.direction == "TX" ? std::uint64_t(event.size) : 0;
    [&] { QVERIFY(emulator.wait_until_idle(Side::a, sent)); }();
    tx->close();
    rx->close();
    emulator.stop();
    outcome.truth = emulator.truth(Side::a);
    return outcome;
}

// A run over a pty pair joined by a bridge: instant and lossless.
struct BridgedRun {
    explicit BridgedRun(std::chrono::milliseconds interval, int size = 4000) {
        FileTransferSettings settings;
        settings.file_path = write_file(dir.filePath("f.bin"), file_content(size));
        settings.save_dir = dir.filePath("saved");
        settings.chunk_size = 16;
        settings.interval = interval;
        settings.timeout.minimum = 1000ms;
        tx = opened(link.port_a(), "TX");
        rx = opened(link.port_b(), "RX");
        run = std::make_unique<FileTransferRun>(tx, rx, settings, &logger);
    }
    ~BridgedRun() {
        run.reset();
        tx->close();
        rx->close();
    }

    int count(const QString& direction, const QString& note) const {
        int n = 0;
        for (const LogEvent& event : logger.events())
            n += event.direction == direction && event.note == note ? 1 : 0;
        return n;
    }

    QTemporaryDir dir;
    PtyBridge link;
    DebugLogger logger;
    std::shared_ptr<SerialPair> tx;
    std::shared_ptr<SerialPair> rx;
    std::unique_ptr<FileTransferRun> run;
};

// "hello world!" announced as f.bin, 12 bytes in chunks of 4: META, 3 DATA,
// END, 5 packets; and every verdict a session reports, with whether it was ours.
struct OwnSendProbe {
    explicit OwnSendProbe(ReceiveTimeout timeout)
        : md5(QString::fromLatin1(
              QCryptographicHash::hash(contents, QCryptographicHash::Md5).toHex())),
          session(dir.path(), callbacks(), timeout) {}

    FileTransferSession::Callbacks callbacks() {
        FileTransferSession::Callbacks made;
        made.on_complete = [this](const QString& path, const TransferVerdict& verdict, bool ours) {
            judged.push_back({path, verdict, ours});
        };
        return made;
    }
    TransferStart announced() const { return {QStringLiteral("f.bin"), 12, md5, {}}; }

    struct Judged {
        QString path;
        TransferVerdict verdict;
        bool ours = false;
    };
    QTemporaryDir dir;
    const QByteArray contents = "hello world!";
    const QString md5;
    std::vector<Judged> judged;
    FileTransferSession session;
};

} // namespace

class TestFileTransferRun : public QObject {
    Q_OBJECT

private slots:
    void counts_match_the_ground_truth_data();
    void counts_match_the_ground_truth();
    void every_way_of_ending_a_run_names_it_data();
    void every_way_of_ending_a_run_names_it();
    void a_lost_meta_ends_the_run_too_data();
    void a_lost_meta_ends_the_run_too();
    void closing_the_tx_device_under_a_stuck_write_names_it();
    void another_senders_packets_are_not_this_runs();
    void goodput_of_a_transfer();
    void the_session_times_our_transfer_from_first_packet_to_verdict();
    void a_send_of_which_nothing_arrived_is_judged_ours_data();
    void a_send_of_which_nothing_arrived_is_judged_ours();
    void what_arrives_of_ours_is_the_receivers_to_judge();
    void the_rssi_byte_changes_no_verdict_data();
    void the_rssi_byte_changes_no_verdict();
};

void TestFileTransferRun::counts_match_the_ground_truth_data() {
    QTest::addColumn<QStringList>("link");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("interval_ms");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("exact_split"); // damaged and lost as the truth has them
    QTest::addColumn<LossCause>("cause");
    QTest::addColumn<bool>("meta_intact"); // the seed keeps the META, or damages it

    // At 19.2 kbit/s a 40-byte packet takes 20 ms on the air: one packet per
    // frame at a 40 ms interval, so each packet's fate is its frame's.
    QTest::newRow("lossless") << QStringList{"--air-rate", "19.2", "--seed", "1"} << 32 << 40
                              << 1000 << true << LossCause::none << true;
    QTest::newRow("10% of frames lost")
        << QStringList{"--air-rate", "19.2", "--loss", "0.1", "--seed", "5"} << 32 << 40 << 2000
        << true << LossCause::random_loss << true;
    QTest::newRow("10% of frames with bit errors")
        << QStringList{"--air-rate", "19.2", "--corrupt", "0.1", "--seed", "3"} << 32 << 40 << 2000
        << true << LossCause::bit_errors << true;
    // The META among the packets hit: its transfer is still judged, the META
    // counted damaged, and the cause found.
    QTest::newRow("META with bit errors")
        << QStringList{"--air-rate", "19.2", "--corrupt", "0.1", "--seed", "14"} << 32 << 40 << 2000
        << true << LossCause::bit_errors << false;
    // 115200 baud into a 2.4 kbit/s radio: the module's buffer overflows after
    // a clean start, and the END, last in, is dropped with the rest.
    QTest::newRow("END dropped by overflow")
        << QStringList{"--air-rate", "2.4", "--seed", "1"} << 32 << 0 << 4000 << false
        << LossCause::sending_too_fast << true;
}

void TestFileTransferRun::counts_match_the_ground_truth() {
    QFETCH(QStringList, link);
    QFETCH(int, chunk);
    QFETCH(int, interval_ms);
    QFETCH(int, size);
    QFETCH(bool, exact_split);
    QFETCH(LossCause, cause);
    QFETCH(bool, meta_intact);

    EmulatorThread emulator(link_from_command_line(link));
    const QByteArray contents = file_content(size);
    FileTransferSettings settings;
    settings.file_path = write_file(emulator.dir().filePath("payload.bin"), contents);
    settings.save_dir = emulator.dir().filePath("received");
    settings.chunk_size = chunk;
    settings.interval = std::chrono::milliseconds(interval_ms);
    settings.timeout.minimum = 1500ms;
    DebugLogger logger(20000);
    auto tx = opened(emulator.port_path(Side::a), "TX");
    auto rx = opened(emulator.port_path(Side::b), "RX");
    QVERIFY(emulator.wait_for_port_open(Side::a) && emulator.wait_for_port_open(Side::b));

    std::optional<TransferVerdict> verdict;
    FileTransferSnapshot snapshot;
    {
        FileTransferRun run(tx, rx, settings, &logger);
        run.start();
        QVERIFY(run.wait(RUN_LIMIT));
        verdict = run.verdict();
        snapshot = run.snapshot();
    }
    tx->close();
    rx->close();
    emulator.stop();
    QVERIFY(verdict);
    const TruthCounts truth = truth_of_packets(logger.events(), emulator.truth(Side::a));
    const std::int64_t data_packets = (size + chunk - 1) / chunk;
    QCOMPARE(truth.packets, data_packets + 2);
    QVERIFY2(truth.meta_intact == meta_intact,
             "pick a seed that does to the META what the row says");
    // The scenario must be the one its row names.
    if (cause == LossCause::sending_too_fast)
        QVERIFY2(!truth.end_intact, "the overflow should take the END");
    // (A lost frame that held part of a packet leaves that packet damaged.)
    if (cause == LossCause::random_loss)
        QVERIFY(truth.lost > truth.damaged);
    if (cause == LossCause::bit_errors)
        QVERIFY(truth.damaged > 0 && truth.lost == 0);
    qInfo("truth: %lld packets, %lld intact, %lld damaged, %lld lost", qlonglong(truth.packets),
          qlonglong(truth.intact), qlonglong(truth.damaged), qlonglong(truth.lost));

    const TransferTally& tally = verdict->tally;
    QCOMPARE(tally.packets_expected, truth.packets);
    QCOMPARE(tally.packets_received, truth.intact);
    if (exact_split) {
        QCOMPARE(tally.damaged, truth.damaged);
        QCOMPARE(tally.lost, truth.lost);
    } else {
        QCOMPARE(tally.damaged + tally.lost, truth.damaged + truth.lost);
    }
    QCOMPARE(verdict->ok, truth.intact == truth.packets);
    QCOMPARE(verdict->ending,
             truth.end_intact ? TransferEnding::end_arrived : TransferEnding::timed_out);
    QCOMPARE(verdict->cause.cause, cause);
    QCOMPARE(
        verdict->expected_md5,
        QString::fromLatin1(QCryptographicHash::hash(contents, QCryptographicHash::Md5).toHex()));
    if (verdict->ok) {
        QVERIFY(verdict->reasons.isEmpty());
        QFile saved(verdict->saved_path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), contents);
    } else {
        QVERIFY(!verdict->reasons.isEmpty());
        if (!truth.end_intact)
            QVERIFY2(verdict->reasons.front().startsWith("END never arrived"),
                     qPrintable(verdict->reasons.front()));
    }

    // One set of numbers: the snapshot, the summary and the log agree with the verdict.
    QVERIFY(snapshot.finished);
    QCOMPARE(snapshot.received.packets_received, tally.packets_received);
    QCOMPARE(snapshot.packets_sent, truth.packets);
    QCOMPARE(snapshot.bytes_sent, qint64(size));
    std::int64_t logged_ok = 0;
    std::int64_t logged_damaged = 0;
    for (const LogEvent& event : logger.events()) {
        if (event.direction == "RX") {
            logged_ok += event.ok ? 1 : 0;
            logged_damaged += event.ok ? 0 : 1;
            // An intact packet's row holds its bytes: 0x5A, its type, and as many as it has.
            if (event.ok) {
                QCOMPARE(std::int64_t(event.raw.size()), event.size);
                QCOMPARE(quint8(event.raw.front()), quint8(0x5A));
                QCOMPARE(event.csv_row()[6], QString::fromLatin1(event.raw.toHex()));
            }
        }
    }
    QCOMPARE(logged_ok, tally.packets_received);
    QCOMPARE(logged_damaged, tally.damaged);
}

void TestFileTransferRun::every_way_of_ending_a_run_names_it_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Stop") << "stop";
    QTest::newRow("the TX device closed") << "tx";
    QTest::newRow("the RX device closed") << "rx";
    QTest::newRow("the TX device closed before the run began") << "tx first";
}

// A day's pause between packets: only the way of ending under test can end the run.
void TestFileTransferRun::every_way_of_ending_a_run_names_it() {
    QFETCH(QString, how);
    BridgedRun bench(24h);
    const QString tx_port = bench.tx->port();
    const QString rx_port = bench.rx->port();
    if (how == "tx first")
        bench.tx->close();
    bench.run->start();
    if (how != "tx first") {
        QTRY_COMPARE(bench.run->snapshot().received.packets_received, qint64(1));
        QVERIFY(!bench.run->finished());
    }

    if (how == "stop")
        bench.run->stop();
    else if (how == "tx")
        bench.tx->close();
    else if (how == "rx")
        bench.rx->close();
    QVERIFY(bench.run->wait(5s));

    const TransferVerdict verdict = *bench.run->verdict();
    QVERIFY(!verdict.ok);
    QCOMPARE(verdict.ending, TransferEnding::stopped);
    // 4000 bytes in 16-byte chunks: META, 250 DATA, END = 252 packets, of
    // which only the META went out.
    const QString received =
        QStringLiteral(" after 1 of 252 packets (received 0/4000 bytes in 1 of 1 packets)");
    if (how == "stop")
        QCOMPARE(verdict.reasons.front(), "Stopped by the user" + received);
    else if (how == "tx")
        QCOMPARE(verdict.reasons.front(), "the TX device " + tx_port + " was closed" + received);
    else if (how == "rx")
        QCOMPARE(verdict.reasons.front(), "the RX device " + rx_port + " was closed" + received);
    else
        QVERIFY2(verdict.reasons.front().startsWith("Send failed: "),
                 qPrintable(verdict.reasons.front()));
    QCOMPARE(bench.count("TX", "FILE-END"), 0);
    QCOMPARE(bench.count("TX", "FILE-DATA"), 0);
    QVERIFY(!QFile::exists(bench.dir.filePath("saved/recv_f.bin")));
}

void TestFileTransferRun::a_lost_meta_ends_the_run_too_data() {
    QTest::addColumn<bool>("damaged"); // the META's bytes arrive with a flipped bit, or not at all
    QTest::addColumn<QStringList>("reasons");
    QTest::newRow("META lost") << false << QStringList{"1 packet(s) lost"};
    QTest::newRow("META damaged") << true << QStringList{"1 packet(s) damaged (CRC error)"};
}

// 100 bytes in 16-byte chunks: META, 7 DATA, END. Without its META the
// transfer is still this run's: its DATA start it, the META is counted as
// what became of it, and the file, whose MD5 matches, is kept.
void TestFileTransferRun::a_lost_meta_ends_the_run_too() {
    QFETCH(bool, damaged);
    QFETCH(QStringList, reasons);
    BridgedRun bench(0ms, 100);
    bool meta_seen = false;
    bench.link.set_filter([&](PtyBridge::Direction direction, const QByteArray& chunk, quint64) {
        if (direction != PtyBridge::Direction::AtoB || meta_seen)
            return chunk;
        meta_seen = true;
        const int meta_length = FILE_OVERHEAD + ((quint8(chunk[4]) << 8) | quint8(chunk[5]));
        if (!damaged)
            return chunk.mid(meta_length);
        QByteArray flipped = chunk;
        flipped[10] = char(flipped[10] ^ 0x01);
        return flipped;
    });
    bench.run->start();
    QVERIFY(bench.run->wait(RUN_LIMIT));

    const TransferVerdict verdict = *bench.run->verdict();
    QCOMPARE(verdict.ending, TransferEnding::end_arrived);
    QCOMPARE(verdict.reasons, reasons);
    QCOMPARE(verdict.tally.packets_expected, qint64(9));
    QCOMPARE(verdict.tally.packets_received, qint64(8));
    QCOMPARE(verdict.tally.damaged, qint64(damaged ? 1 : 0));
    QCOMPARE(verdict.tally.lost, qint64(damaged ? 0 : 1));
    QCOMPARE(verdict.tally.bytes, qint64(100));
    QCOMPARE(verdict.cause.cause, damaged ? LossCause::bit_errors : LossCause::random_loss);
    QCOMPARE(verdict.saved_path, bench.dir.filePath("saved/recv_f.bin"));
    QCOMPARE(read_file(verdict.saved_path), file_content(100));
}

// Nothing of the transfer arrives, but another sender's does: a transfer of the
// same name and size (f.bin, 100 bytes in 16-byte chunks) with other contents,
// so another MD5, then a flood of DATA that fits no transfer of 100 bytes.
// None of it is this run's.
void TestFileTransferRun::another_senders_packets_are_not_this_runs() {
    BridgedRun bench(0ms, 100);
    const QByteArray contents(100, 'o');
    const QByteArray md5 = QCryptographicHash::hash(contents, QCryptographicHash::Md5).toHex();
    QByteArray other = build_file_packet(TYPE_META, 0, "f.bin|100|" + md5);
    for (int seq = 1; seq <= 7; ++seq)
        other += build_file_packet(TYPE_DATA, seq, contents.mid((seq - 1) * 16, 16));
    other += build_file_packet(TYPE_END, 8, md5);
    for (int i = 0; i < 50; ++i)
        other += build_file_packet(TYPE_DATA, 1 + i % 3, QByteArray(10, 'x'));
    bool replaced = false;
    bench.link.set_filter([&](PtyBridge::Direction direction, const QByteArray&, quint64) {
        if (direction != PtyBridge::Direction::AtoB || replaced)
            return QByteArray();
        replaced = true;
        return other;
    });
    bench.run->start();
    QVERIFY(bench.run->wait(RUN_LIMIT));

    const TransferVerdict verdict = *bench.run->verdict();
    QCOMPARE(verdict.ending, TransferEnding::timed_out);
    QCOMPARE(verdict.reasons, (QStringList{"META never arrived", "9 packet(s) lost"}));
    QCOMPARE(verdict.tally.packets_expected, qint64(9));
    QCOMPARE(verdict.tally.packets_received, qint64(0));
    QCOMPARE(verdict.tally.bytes, qint64(0));
    const std::vector<TransferVerdict> others = bench.run->other_transfers();
    QCOMPARE(others.size(), std::size_t(1));
    QCOMPARE(others.front().file_name, QStringLiteral("f.bin"));
    QVERIFY(others.front().ok);
    QCOMPARE(others.front().saved_path, bench.dir.filePath("saved/recv_f.bin"));
    QCOMPARE(read_file(others.front().saved_path), contents);
}

// 2048 bytes in 4 s: 512 B/s. With 32-byte chunks framed in 40 bytes, an air
// that carries 100 B/s of packets carries 100 x 32 / 40 = 80 B/s of the file.
void TestFileTransferRun::goodput_of_a_transfer() {
    PacingAdvice advice;
    advice.air_bytes_per_second = 100.0;
    const Goodput with_air = file_transfer_goodput(2048, 4s, 32, advice);
    QCOMPARE(with_air.achieved_bytes_per_second, 512.0);
    QCOMPARE(with_air.possible_bytes_per_second, std::optional<double>(80.0));
    const Goodput without_air = file_transfer_goodput(2048, 4s, 32, std::nullopt);
    QCOMPARE(without_air.achieved_bytes_per_second, 512.0);
    QVERIFY(!without_air.possible_bytes_per_second);
    QCOMPARE(file_transfer_goodput(2048, 0s, 32, std::nullopt).achieved_bytes_per_second, 0.0);
}

// The window, the command line and the report all take a transfer's duration
// from the session: our first packet left at t0, the END that brought the
// verdict was read at t0 + 1234 ms, so the duration is 1234 ms whenever the
// reader got round to it; the report shows it as 1.23 s. A transfer of another
// file, and ours arriving again after its verdict, are not ours.
void TestFileTransferRun::the_session_times_our_transfer_from_first_packet_to_verdict() {
    QTemporaryDir dir;
    const QByteArray contents = "hello world!"; // 12 bytes: 3 chunks of 4
    const QString md5 =
        QString::fromLatin1(QCryptographicHash::hash(contents, QCryptographicHash::Md5).toHex());
    const auto packets_of = [&](const QByteArray& name) {
        std::vector<QByteArray> packets{
            build_file_packet(TYPE_META, 0, name + "|12|" + md5.toLatin1())};
        for (int seq = 1; seq <= 3; ++seq)
            packets.push_back(build_file_packet(TYPE_DATA, seq, contents.mid((seq - 1) * 4, 4)));
        packets.push_back(build_file_packet(TYPE_END, 4, md5.toLatin1()));
        return packets;
    };
    std::vector<std::pair<QString, bool>> judged; // file name, ours
    std::vector<bool> started;
    FileTransferSession::Callbacks callbacks;
    callbacks.on_transfer_started = [&](const TransferStart&, bool ours) {
        started.push_back(ours);
    };
    callbacks.on_complete = [&](const QString&, const TransferVerdict& verdict, bool ours) {
        judged.emplace_back(verdict.file_name, ours);
    };
    FileTransferSession session(dir.path(), callbacks);
    const auto t0 = std::chrono::steady_clock::now();
    session.expect_own({QStringLiteral("f.bin"), 12, md5, {}}, 4, t0);

    // Another sender's file first, read 50..90 ms in.
    std::vector<QByteArray> other = packets_of("g.bin");
    for (std::size_t i = 0; i < other.size(); ++i)
        session.feed(other[i], t0 + 50ms + 10ms * int(i));
    QVERIFY(!session.own_duration());

    // Ours: its packets read at 100, 200, 300, 400 and (the END) 1234 ms.
    std::vector<QByteArray> ours = packets_of("f.bin");
    for (std::size_t i = 0; i + 1 < ours.size(); ++i)
        session.feed(ours[i], t0 + 100ms * int(i + 1));
    QVERIFY(session.receiving_own());
    session.feed(ours.back(), t0 + 1234ms);
    QVERIFY(!session.receiving_own());
    QCOMPARE(session.own_duration(), std::optional<std::chrono::nanoseconds>(1234ms));

    // The same file again, 5 s in: someone else's now, and the duration stays.
    for (const QByteArray& packet : ours)
        session.feed(packet, t0 + 5s);
    QCOMPARE(session.own_duration(), std::optional<std::chrono::nanoseconds>(1234ms));

    QCOMPARE(started, (std::vector<bool>{false, true, false}));
    const std::vector<std::pair<QString, bool>> expected{{QStringLiteral("g.bin"), false},
                                                         {QStringLiteral("f.bin"), true},
                                                         {QStringLiteral("f.bin"), false}};
    QCOMPARE(judged, expected);

    FileRunReport report;
    report.duration = *session.own_duration();
    QVERIFY(file_run_report_html(report).contains(
        QStringLiteral("1.23 s (first packet sent to verdict)")));
}

void TestFileTransferRun::a_send_of_which_nothing_arrived_is_judged_ours_data() {
    QTest::addColumn<SendOutcome::Kind>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<qint64>("packets_sent");
    QTest::addColumn<int>("interval_ms"); // the sender's pause, -1 when no longer known
    QTest::addColumn<int>("noise_at_ms"); // bytes of no transfer read then, -1 for none
    QTest::addColumn<int>("limit_ms");
    QTest::addColumn<int>("deadline_ms");
    QTest::addColumn<TransferEnding>("ending");
    QTest::addColumn<QStringList>("reasons");

    using Kind = SendOutcome::Kind;
    // Our first packet left at 0 ms, the send ended at 500 ms; the least wait is 1000 ms.
    // Completed, pausing 100 ms: 500 + 1000 + 2 x 100 = 1700 ms.
    QTest::newRow("completed, nothing read")
        << Kind::completed << QString() << qint64(5) << 100 << -1 << 120000 << 1700
        << TransferEnding::timed_out << QStringList{"META never arrived", "5 packet(s) lost"};
    // Bytes read at 1000 ms start the wait again: 1000 + 1200 = 2200 ms.
    QTest::newRow("completed, bytes of no transfer read after it")
        << Kind::completed << QString() << qint64(5) << 100 << 1000 << 120000 << 2200
        << TransferEnding::timed_out << QStringList{"META never arrived", "5 packet(s) lost"};
    // ... but no further than the limit after the send's end: 500 + max(1200, 1500) = 2000 ms.
    QTest::newRow("completed, bytes held back no longer than the limit")
        << Kind::completed << QString() << qint64(5) << 100 << 1000 << 1500 << 2000
        << TransferEnding::timed_out << QStringList{"META never arrived", "5 packet(s) lost"};
    // Stopped after 2 packets; its pause no longer counts: 500 + 1000 = 1500 ms.
    QTest::newRow("stopped") << Kind::stopped << QStringLiteral("Stopped by the user") << qint64(2)
                             << -1 << -1 << 120000 << 1500 << TransferEnding::stopped
                             << QStringList{"Stopped by the user", "2 packet(s) lost"};
    QTest::newRow("failed") << Kind::failed << QStringLiteral("write error") << qint64(1) << -1
                            << -1 << 120000 << 1500 << TransferEnding::stopped
                            << QStringList{"Send failed: write error", "1 packet(s) lost"};
}

// Nothing of our send was ever taken up: the session itself judges it, once,
// as ours, when the wait after the send's end is over, and times it from the
// first packet to that check.
void TestFileTransferRun::a_send_of_which_nothing_arrived_is_judged_ours() {
    QFETCH(SendOutcome::Kind, kind);
    QFETCH(QString, message);
    QFETCH(qint64, packets_sent);
    QFETCH(int, interval_ms);
    QFETCH(int, noise_at_ms);
    QFETCH(int, limit_ms);
    QFETCH(int, deadline_ms);
    QFETCH(TransferEnding, ending);
    QFETCH(QStringList, reasons);
    ReceiveTimeout timeout;
    timeout.minimum = 1000ms;
    timeout.limit = std::chrono::milliseconds(limit_ms);
    OwnSendProbe probe(timeout);
    FileTransferSession& session = probe.session;
    const auto t0 = std::chrono::steady_clock::now();
    session.set_send_interval(
        interval_ms >= 0 ? std::optional(std::chrono::milliseconds(interval_ms)) : std::nullopt);
    session.expect_own(probe.announced(), 4, t0);
    QVERIFY(!session.deadline());

    session.own_send_ended({kind, message}, packets_sent, t0 + 500ms);
    if (noise_at_ms >= 0)
        session.feed("no packet of any transfer", t0 + std::chrono::milliseconds(noise_at_ms));
    const auto due = t0 + std::chrono::milliseconds(deadline_ms);
    QCOMPARE(session.deadline(), std::optional(due));
    session.check_timeout(due - 1ms);
    QVERIFY(probe.judged.empty());

    session.check_timeout(due);
    QCOMPARE(probe.judged.size(), std::size_t(1));
    const OwnSendProbe::Judged& judged = probe.judged.front();
    QVERIFY(judged.ours);
    QVERIFY(judged.path.isEmpty());
    QVERIFY(!judged.verdict.ok);
    QCOMPARE(judged.verdict.ending, ending);
    QCOMPARE(judged.verdict.reasons, reasons);
    QCOMPARE(judged.verdict.file_name, QStringLiteral("f.bin"));
    QCOMPARE(judged.verdict.tally.packets_expected, packets_sent);
    QCOMPARE(judged.verdict.tally.lost, packets_sent);
    QCOMPARE(judged.verdict.tally.packets_received, qint64(0));
    QCOMPARE(judged.verdict.tally.bytes, qint64(0));
    QCOMPARE(session.own_duration(),
             std::optional<std::chrono::nanoseconds>(std::chrono::milliseconds(deadline_ms)));

    // Judged once: nothing more to wait for, and its META arriving late is someone else's.
    QVERIFY(!session.deadline());
    session.check_timeout(due + 1h);
    session.feed(build_file_packet(TYPE_META, 0, "f.bin|12|" + probe.md5.toLatin1()), due + 2h);
    QVERIFY(!session.receiving_own());
    QCOMPARE(probe.judged.size(), std::size_t(1));
}

// A DATA of ours that arrives without its META starts our transfer by itself,
// so the receiver judges it, not the wait for a send that never arrived; and
// a run that ends at once is judged at once, also with nothing taken up.
void TestFileTransferRun::what_arrives_of_ours_is_the_receivers_to_judge() {
    ReceiveTimeout timeout;
    timeout.minimum = 1000ms;
    {
        OwnSendProbe probe(timeout);
        FileTransferSession& session = probe.session;
        const auto t0 = std::chrono::steady_clock::now();
        session.set_send_interval(100ms);
        session.expect_own(probe.announced(), 4, t0);
        session.feed(build_file_packet(TYPE_DATA, 2, probe.contents.mid(4, 4)), t0 + 300ms);
        QVERIFY(session.receiving_own());
        session.own_send_ended({}, 5, t0 + 500ms);
        // The receiver's wait from its last packet: 300 + 1000 + 2 x 100 = 1500 ms,
        // before the 1700 ms a send that never arrived would wait.
        QCOMPARE(session.deadline(), std::optional(t0 + 1500ms));
        session.check_timeout(t0 + 1500ms);
        QCOMPARE(probe.judged.size(), std::size_t(1));
        const TransferVerdict& verdict = probe.judged.front().verdict;
        QVERIFY(probe.judged.front().ours);
        QVERIFY(!probe.judged.front().path.isEmpty());
        QVERIFY2(!verdict.reasons.contains("META never arrived"),
                 qPrintable(verdict.reasons.join(", ")));
        QCOMPARE(verdict.tally.packets_received, qint64(1));
        QCOMPARE(verdict.tally.bytes, qint64(4));
        QCOMPARE(session.own_duration(), std::optional<std::chrono::nanoseconds>(1500ms));
        session.check_timeout(t0 + 1h);
        QCOMPARE(probe.judged.size(), std::size_t(1));
    }
    {
        OwnSendProbe probe(timeout);
        FileTransferSession& session = probe.session;
        const auto t0 = std::chrono::steady_clock::now() - 2s;
        session.expect_own(probe.announced(), 4, t0);
        session.judge_own_now(QStringLiteral("Stopped by the user"), 3);
        QCOMPARE(probe.judged.size(), std::size_t(1));
        const TransferVerdict& verdict = probe.judged.front().verdict;
        QVERIFY(probe.judged.front().ours);
        QCOMPARE(verdict.ending, TransferEnding::stopped);
        QCOMPARE(verdict.reasons, (QStringList{"Stopped by the user", "3 packet(s) lost"}));
        QCOMPARE(verdict.tally.lost, qint64(3));
        QVERIFY(*session.own_duration() >= 2s);
        session.judge_own_now(QStringLiteral("Stopped by the user"), 3);
        QCOMPARE(probe.judged.size(), std::size_t(1));
    }
}

// Nobody reads the device, so the terminal fills and a write stays in flight
// until the close cancels it: the send ends as the device closing, in the same
// words as a close between two writes.
void TestFileTransferRun::closing_the_tx_device_under_a_stuck_write_names_it() {
    QTemporaryDir dir;
    PtyPair device;
    const std::shared_ptr<SerialPair> tx = opened(device.slave_path(), "TX");
    const QString path = write_file(dir.filePath("big.bin"), file_content(1 << 20));
    std::atomic<std::int64_t> packets{0};
    std::optional<SendOutcome> outcome;
    std::mutex outcome_mutex;
    FileSendThread::Callbacks callbacks;
    callbacks.on_packet_sent = [&packets](const QString&, int, int) { ++packets; };
    callbacks.on_finished = [&](const SendOutcome& finished) {
        std::lock_guard lock(outcome_mutex);
        outcome = finished;
    };
    FileSendThread sender(tx, path, 192, 0ms, callbacks);
    // The packets stop once the terminal is full: the next write is the stuck one.
    std::int64_t seen = -1;
    while (seen != packets.load()) {
        seen = packets.load();
        QTest::qWait(300);
    }
    QVERIFY(seen > 0);
    QVERIFY(!sender.finished());

    const QString port = tx->port();
    tx->close();
    QTRY_VERIFY_WITH_TIMEOUT(sender.finished(), 5000);
    std::lock_guard lock(outcome_mutex);
    QVERIFY(outcome.has_value());
    QCOMPARE(int(outcome->kind), int(SendOutcome::Kind::device_closed));
    QCOMPARE(outcome->message, "the TX device " + port + " was closed");
}

void TestFileTransferRun::the_rssi_byte_changes_no_verdict_data() {
    QTest::addColumn<QStringList>("signal");
    QTest::addColumn<double>("offset");
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("lossless");
    QTest::addColumn<double>("every_frame_dbm"); // NaN when the RSSI varies frame by frame
    QTest::addColumn<int>("collision_byte");     // a byte value the truth must show, or -1
    const double varies = std::nan("");
    // byte = 256 + dBm: -91 dBm is 0xA5 after every frame.
    QTest::newRow("0xA5 after every frame")
        << QStringList{"--rssi", "-91"} << -256.0 << 1.0 << true << -91.0 << 0xA5;
    QTest::newRow("0xA5 after every frame, bit errors")
        << QStringList{"--rssi", "-91", "--corrupt", "0.1"} << -256.0 << 1.0 << false << -91.0
        << 0xA5;
    // dBm = -byte / 2: -45 dBm is 0x5A, the file packets' first byte, after every frame.
    QTest::newRow("0x5A after every frame")
        << QStringList{"--rssi", "-45"} << 0.0 << -0.5 << true << -45.0 << 0x5A;
    QTest::newRow("0x5A after every frame, bit errors")
        << QStringList{"--rssi", "-45", "--corrupt", "0.1"} << 0.0 << -0.5 << false << -45.0
        << 0x5A;
    // SF7/500 kHz senses down to -118.5 dBm: -80 dBm with 6 dB of spread loses
    // nothing, and each frame has an RSSI of its own.
    QTest::newRow("spread") << QStringList{"--rssi", "-80", "--rssi-spread", "6"} << -256.0 << 1.0
                            << true << varies << -1;
}

// The same seed with the byte on and off: the same fates and verdict, and the
// signal figures those of the frames the truth says carried a byte.
void TestFileTransferRun::the_rssi_byte_changes_no_verdict() {
    QFETCH(QStringList, signal);
    QFETCH(double, offset);
    QFETCH(double, scale);
    QFETCH(bool, lossless);
    QFETCH(double, every_frame_dbm);
    QFETCH(int, collision_byte);
    // 2000 bytes in 32-byte chunks: META, 63 DATA, END. A 40-byte packet takes
    // 20 ms on the air at 19.2 kbit/s; every 60 ms leaves some 35 ms of
    // silence between frames, well over the 20 ms frame gap.
    const QByteArray contents = file_content(2000);
    constexpr int CHUNK = 32;
    constexpr auto INTERVAL = 60ms;
    const QStringList link = QStringList{"--air-rate", "19.2", "--seed", "7"} + signal;
    const QStringList byte_on{"--rssi-byte", "--rssi-offset", QString::number(offset),
                              "--rssi-scale", QString::number(scale)};
    const EmulatedTransfer on =
        transfer_over(link + byte_on, contents, CHUNK, INTERVAL, RssiByteEncoding{offset, scale});
    const EmulatedTransfer off = transfer_over(link, contents, CHUNK, INTERVAL, std::nullopt);
    QVERIFY(on.verdict && off.verdict);

    // The same verdict either way.
    const TransferTally& a = on.verdict->tally;
    const TransferTally& b = off.verdict->tally;
    qInfo("intact %lld damaged %lld lost %lld of %lld", qlonglong(a.packets_received),
          qlonglong(a.damaged), qlonglong(a.lost), qlonglong(a.packets_expected));
    QCOMPARE(on.verdict->ok, off.verdict->ok);
    QCOMPARE(on.verdict->ending, off.verdict->ending);
    QCOMPARE((QList<qint64>{a.packets_expected, a.packets_received, a.damaged, a.lost, a.bytes}),
             (QList<qint64>{b.packets_expected, b.packets_received, b.damaged, b.lost, b.bytes}));
    QCOMPARE(on.verdict->actual_md5, off.verdict->actual_md5);
    QCOMPARE(on.verdict->cause.cause, off.verdict->cause.cause);
    QCOMPARE(a.packets_expected, qint64(65));
    if (lossless) {
        QVERIFY(on.verdict->ok);
        QCOMPARE(on.verdict->actual_md5, on.verdict->expected_md5);
        QCOMPARE(on.saved, contents);
    } else {
        QVERIFY2(a.damaged > 0, "the seed should damage some packets");
    }
    // And the truth's: each packet's fate is its frame's.
    const TruthCounts truth = truth_of_packets(on.events, on.truth);
    QCOMPARE((QList<qint64>{a.packets_received, a.damaged, a.lost}),
             (QList<qint64>{truth.intact, truth.damaged, truth.lost}));

    // Each received packet's row carries the RSSI of the frame that brought
    // its last byte; the TX rows say where each packet was in the stream.
    std::map<std::pair<QString, qint64>, std::pair<std::uint64_t, qint64>> sent_at;
    std::uint64_t offset_sent = 0;
    for (const LogEvent& event : on.events)
        if (event.direction == "TX") {
            sent_at[{event.note, event.seq.value_or(-1)}] = {offset_sent, event.size};
            offset_sent += std::uint64_t(event.size);
        }
    std::map<int, int> bytes_seen;
    int received_rows = 0;
    for (const LogEvent& event : on.events) {
        if (event.direction != "RX")
            continue;
        ++received_rows;
        QVERIFY2(event.rssi_dbm, qPrintable(event.note));
        if (!event.ok)
            continue;
        const auto sent = sent_at.find({event.note, event.seq.value_or(-1)});
        QVERIFY2(sent != sent_at.end(), qPrintable(event.note));
        const TruthLine* frame =
            frame_carrying(on.truth, Side::a, sent->second.first + std::uint64_t(event.size) - 1);
        QVERIFY(frame && frame->rssi_dbm && frame->rssi_byte);
        QCOMPARE(*event.rssi_dbm, *frame->rssi_dbm);
        if (!std::isnan(every_frame_dbm))
            QCOMPARE(*event.rssi_dbm, every_frame_dbm);
        ++bytes_seen[*frame->rssi_byte];
    }
    QCOMPARE(received_rows, a.packets_received + a.damaged);
    if (collision_byte >= 0)
        QVERIFY(bytes_seen[collision_byte] > 0);
    for (const LogEvent& event : off.events)
        QVERIFY(!event.rssi_dbm);

    // The figures are the frames'.
    QVERIFY(on.snapshot.rssi && !off.snapshot.rssi);
    std::vector<double> truth_rssi;
    for (const TruthLine& line : on.truth)
        if (line.rssi_byte)
            truth_rssi.push_back(*line.rssi_dbm);
    const RssiRecord& record = *on.snapshot.rssi;
    QCOMPARE(record.frames(), std::int64_t(truth_rssi.size()));
    std::sort(truth_rssi.begin(), truth_rssi.end());
    QCOMPARE(*record.min_dbm(), truth_rssi.front());
    QCOMPARE(*record.max_dbm(), truth_rssi.back());
    QCOMPARE(*record.median_dbm(), *median_of(truth_rssi));
    if (!std::isnan(every_frame_dbm)) {
        QCOMPARE(*record.min_dbm(), every_frame_dbm);
        QCOMPARE(*record.max_dbm(), every_frame_dbm);
    } else {
        QVERIFY(*record.min_dbm() < *record.max_dbm());
    }
}

QTEST_GUILESS_MAIN(TestFileTransferRun)
#include "test_file_transfer_run.moc"
