// The RSSI byte over the LoRa link emulator: every packet carries the RSSI of
// the frame it came in, as the ground truth records it; the fates are those
// of the same run without the byte; and loss rises as the link margin reaches
// zero.

#include "debug_logger.h"
#include "emulator_fixture.h"
#include "packet_test_run.h"
#include "serial_pair.h"
#include "sweep.h"

#include <QtTest>

#include <map>

using namespace std::chrono_literals;

namespace {

constexpr int RUN_TIMEOUT_MS = 60000;
constexpr qint32 BAUD = 115200;

struct Endpoints {
    Endpoints(const QString& tx_port, const QString& rx_port)
        : tx(std::make_shared<SerialPair>(tx_port, BAUD)),
          rx(std::make_shared<SerialPair>(rx_port, BAUD, QStringLiteral("RX"))) {
        tx->open();
        rx->open();
    }
    std::shared_ptr<SerialPair> tx;
    std::shared_ptr<SerialPair> rx;
};

struct Outcome {
    PacketTestSnapshot snapshot;
    std::vector<TimelineBin> bins;
    std::vector<LogEvent> events;
    std::vector<TruthLine> truth;
};

// One run over a fresh emulator with `link`, the bench reading the RSSI byte
// in `encoding` when given.
Outcome run_over(const QStringList& link, int size, int count, int interval_ms,
                 std::optional<RssiByteEncoding> encoding) {
    EmulatorThread emulator(link_from_command_line(link));
    Endpoints endpoints(emulator.port_path(Side::a), emulator.port_path(Side::b));
    [&] {
        QVERIFY(emulator.wait_for_port_open(Side::a) && emulator.wait_for_port_open(Side::b));
    }();
    const AirSettings air = *AirSettings::from_preset(u"19.2");
    PacketTestSettings settings;
    settings.size = size;
    settings.count = count;
    settings.interval_ms = interval_ms;
    settings = with_air_settings(settings, air, ModuleModel{});
    if (encoding)
        settings.rssi_byte = RssiByteSettings{*encoding, frame_gap_for(air), BAUD};
    DebugLogger log(100000);
    PacketTestRun run({endpoints.tx, endpoints.rx}, settings, &log, {});
    run.start();
    if (!run.wait_finished(std::chrono::milliseconds(RUN_TIMEOUT_MS)))
        qWarning("the run didn't end in time");
    [&] {
        QVERIFY(emulator.wait_until_idle(Side::a, std::uint64_t(count) * std::uint64_t(size)));
    }();
    Outcome outcome{run.snapshot(), run.timeline().bins(), log.events(), emulator.truth(Side::a)};
    endpoints.tx->close();
    endpoints.rx->close();
    return outcome;
}

// The packet index a received row stands for: its SEQ for an arrival (the
// runs stay below 256 packets), the number in "damaged: packet N" otherwise.
std::optional<std::int64_t> packet_of(const LogEvent& event) {
    static const QRegularExpression damaged(QStringLiteral("^damaged: packet (\\d+)$"));
    if (const auto match = damaged.match(event.note); match.hasMatch())
        return match.captured(1).toLongLong();
    if (event.kind == LogKind::packet && event.seq && event.note.isEmpty())
        return *event.seq;
    return std::nullopt;
}

} // namespace

class TestRssiOverEmulator : public QObject {
    Q_OBJECT

private slots:
    void each_packet_has_its_frames_rssi_data();
    void each_packet_has_its_frames_rssi();
    void loss_rises_as_the_margin_reaches_zero();
    void a_sweep_reads_the_byte_at_every_point();
};

void TestRssiOverEmulator::each_packet_has_its_frames_rssi_data() {
    QTest::addColumn<QStringList>("signal");
    QTest::addColumn<double>("offset");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("collision_byte"); // a byte value the truth must show, or -1
    // byte = 256 + dBm: −91 dBm is 0xA5, the test packets' magic, after every frame.
    QTest::newRow("0xA5 after every frame, bit errors")
        << QStringList{"--rssi", "-91", "--corrupt", "0.2"} << -256.0 << 1.0 << 16 << 0xA5;
    // −byte/2: −45 dBm is 0x5A.
    QTest::newRow("0x5A after every frame, SX126x encoding")
        << QStringList{"--rssi", "-45", "--corrupt", "0.2"} << 0.0 << -0.5 << 8 << 0x5A;
    // SF7/500 kHz: sensitivity −118.5 dBm; a mean of −112 dBm with 4 dB spread
    // loses and damages frames near the floor, their RSSI varying frame by frame.
    QTest::newRow("spread near the floor")
        << QStringList{"--rssi", "-112", "--rssi-spread", "4"} << -256.0 << 1.0 << 8 << -1;
    // 0x5A would be −166 dBm in the common encoding, below any floor: with an
    // offset of −136, −46 dBm is 0x5A.
    QTest::newRow("0x5A with an offset, 32-byte packets")
        << QStringList{"--rssi", "-46", "--corrupt", "0.15"} << -136.0 << 1.0 << 32 << 0x5A;
}

void TestRssiOverEmulator::each_packet_has_its_frames_rssi() {
    QFETCH(QStringList, signal);
    QFETCH(double, offset);
    QFETCH(double, scale);
    QFETCH(int, size);
    QFETCH(int, collision_byte);
    constexpr int COUNT = 80;
    constexpr int INTERVAL_MS = 40; // well over a frame's 9..19 ms on the air
    const QStringList link = QStringList{"--air-rate", "19.2", "--seed", "2024"} + signal;

    // The emulator's byte in the same encoding as the bench reads it.
    const QStringList byte_on{"--rssi-byte", "--rssi-offset", QString::number(offset),
                              "--rssi-scale", QString::number(scale)};
    const Outcome with_byte =
        run_over(link + byte_on, size, COUNT, INTERVAL_MS, RssiByteEncoding{offset, scale});
    const Outcome without = run_over(link, size, COUNT, INTERVAL_MS, std::nullopt);

    // The same fates, packet by packet, with the byte on and off.
    const LedgerCounts& on = with_byte.snapshot.counts;
    const LedgerCounts& off = without.snapshot.counts;
    const auto corrupted = [](const std::vector<TruthLine>& truth) {
        return std::count_if(truth.begin(), truth.end(),
                             [](const TruthLine& line) { return line.fate == "corrupted"; });
    };
    qInfo("ok %lld damaged %lld lost %lld; corrupted frames %d with the byte, %d without",
          qlonglong(on.received_ok), qlonglong(on.damaged), qlonglong(on.lost),
          int(corrupted(with_byte.truth)), int(corrupted(without.truth)));
    // The seed gives both runs the same link only while the module cuts the
    // stream into the same frames; a writer held up long enough on a loaded
    // machine cuts it otherwise, and then the fates differ for that reason alone.
    const auto frames_of = [](const std::vector<TruthLine>& truth) {
        QStringList frames;
        for (const TruthLine& line : truth_from(truth, Side::a))
            frames << QStringLiteral("%1+%2 %3").arg(line.offset).arg(line.length).arg(line.fate);
        return frames;
    };
    const bool same_link = frames_of(with_byte.truth) == frames_of(without.truth);
    if (!same_link)
        qInfo("the two runs' links cut different frames: their fates are not compared");
    else
        QCOMPARE(
            (QList<qint64>{on.sent, on.received_ok, on.damaged, on.lost, on.stale, on.duplicates}),
            (QList<qint64>{off.sent, off.received_ok, off.damaged, off.lost, off.stale,
                           off.duplicates}));
    QCOMPARE(on.sent, COUNT);
    QVERIFY2(on.received_ok > 0 && on.damaged + on.lost > 0,
             "the row should have intact and failed packets");

    // A reader held up for longer than the gap between two frames reads them as
    // one burst: the first one's byte then stays in the stream as a stray byte,
    // its packets carry the second one's RSSI, and the figures miss it. A loaded
    // machine does that now and then; each time shows as exactly one noise byte.
    std::vector<double> truth_rssi;
    for (const TruthLine& line : with_byte.truth)
        if (line.rssi_byte)
            truth_rssi.push_back(*line.rssi_dbm);
    QVERIFY(with_byte.snapshot.rssi && !without.snapshot.rssi);
    const RssiRecord& record = *with_byte.snapshot.rssi;
    const std::int64_t merged = std::int64_t(truth_rssi.size()) - record.frames();
    QVERIFY2(merged >= 0 && merged <= COUNT / 20, qPrintable(QString::number(merged)));
    if (same_link)
        QCOMPARE(std::int64_t(with_byte.snapshot.noise_bytes),
                 std::int64_t(without.snapshot.noise_bytes) + merged);
    if (merged > 0)
        qInfo("%lld frame(s) read together with the next one", qlonglong(merged));

    // Packet by packet the same fates, but where a stray byte sat next to a
    // damaged frame: it may move which packet the damage is put down to.
    if (same_link)
        QCOMPARE(with_byte.bins.size(), without.bins.size());
    std::int64_t bins_that_differ = 0;
    for (std::size_t i = 0; same_link && i < with_byte.bins.size(); ++i)
        bins_that_differ += with_byte.bins[i].ok != without.bins[i].ok ||
                            with_byte.bins[i].damaged != without.bins[i].damaged ||
                            with_byte.bins[i].lost != without.bins[i].lost;
    QVERIFY2(bins_that_differ <= 2 * merged, qPrintable(QString::number(bins_that_differ)));

    // Every intact and damaged packet's row carries its frame's RSSI (at 40 ms
    // a packet is a frame of its own).
    int intact_rows = 0;
    int damaged_rows = 0;
    std::int64_t rows_with_the_next_frames_rssi = 0;
    std::map<int, int> bytes_seen;
    for (const LogEvent& event : with_byte.events) {
        if (event.direction != QLatin1String("RX") || event.kind != LogKind::packet)
            continue;
        const std::optional<std::int64_t> packet = packet_of(event);
        QVERIFY2(packet, qPrintable(event.note));
        const TruthLine* frame =
            frame_carrying(with_byte.truth, Side::a, std::uint64_t(*packet * size));
        QVERIFY(frame && frame->rssi_dbm && frame->rssi_byte);
        QVERIFY2(event.rssi_dbm, qPrintable(QStringLiteral("packet %1 has no RSSI").arg(*packet)));
        if (*event.rssi_dbm != *frame->rssi_dbm)
            ++rows_with_the_next_frames_rssi;
        ++bytes_seen[*frame->rssi_byte];
        (event.ok ? intact_rows : damaged_rows) += 1;
    }
    QVERIFY(rows_with_the_next_frames_rssi <= merged);
    QCOMPARE(intact_rows, on.received_ok);
    QCOMPARE(damaged_rows, on.damaged);
    if (collision_byte >= 0)
        QVERIFY(bytes_seen[collision_byte] > 0);
    // Without the byte no row has an RSSI.
    for (const LogEvent& event : without.events)
        QVERIFY(!event.rssi_dbm);

    // The run's figures are those of the frames that arrived.
    std::sort(truth_rssi.begin(), truth_rssi.end());
    if (merged == 0) {
        QCOMPARE(*record.min_dbm(), truth_rssi.front());
        QCOMPARE(*record.max_dbm(), truth_rssi.back());
        QCOMPARE(*record.median_dbm(), *median_of(truth_rssi));
    } else {
        QVERIFY(*record.min_dbm() >= truth_rssi.front());
        QVERIFY(*record.max_dbm() <= truth_rssi.back());
    }
}

// SF7/500 kHz (19.2 kbit/s): sensitivity −174 + 56.990 + 6 − 7.5 = −118.510
// dBm. At −108 dBm the margin is 10.510 dB and the model loses 1/(1 + e^10.51)
// of the frames, none in 60; at −117 dBm, 1.510 dB: 18 %; at −121 dBm,
// −2.490 dB: 92 %. (The byte says whole dB: the figures stay on whole dBm.)
void TestRssiOverEmulator::loss_rises_as_the_margin_reaches_zero() {
    constexpr int COUNT = 60;
    const AirSettings air = *AirSettings::from_preset(u"19.2");
    const std::vector<std::pair<double, double>> steps = {
        {-108.0, 10.510}, {-117.0, 1.510}, {-121.0, -2.490}};
    std::vector<double> losses;
    for (const auto& [rssi, margin] : steps) {
        const Outcome outcome = run_over(
            {"--air-rate", "19.2", "--seed", "99", "--rssi-byte", "--rssi", QString::number(rssi)},
            8, COUNT, 40, RssiByteEncoding{});
        const LedgerCounts& counts = outcome.snapshot.counts;
        const double loss = double(counts.lost + counts.damaged) / double(counts.sent);
        qInfo("RSSI %.1f dBm: loss %.2f", rssi, loss);
        losses.push_back(loss);
        QVERIFY(outcome.snapshot.rssi && outcome.snapshot.rssi->frames() > 0);
        const auto summary = summarize_signal(*outcome.snapshot.rssi, air);
        QVERIFY(summary && summary->margin_db);
        QVERIFY2(std::abs(*summary->margin_db - margin) < 0.001,
                 qPrintable(QString::number(*summary->margin_db)));
    }
    QCOMPARE(losses[0], 0.0);
    // 18 % of 60 and 92 % of 60: far apart for any seed.
    QVERIFY(losses[1] > 0.03 && losses[1] < 0.5);
    QVERIFY(losses[2] > 0.7);
}

// A sweep hands the byte's settings to every point: with the byte on its
// points are those of the same sweep without it, and each point's figures are
// its frames'. 0xA5 (-91 dBm) after every frame, some frames with bit errors.
void TestRssiOverEmulator::a_sweep_reads_the_byte_at_every_point() {
    const AirSettings air = *AirSettings::from_preset(u"19.2");
    const auto sweep_over = [&](bool byte_on) {
        QStringList link{"--air-rate", "19.2", "--seed", "31", "--rssi", "-91", "--corrupt", "0.1"};
        if (byte_on)
            link << "--rssi-byte";
        EmulatorThread emulator(link_from_command_line(link));
        Endpoints endpoints(emulator.port_path(Side::a), emulator.port_path(Side::b));
        [&] {
            QVERIFY(emulator.wait_for_port_open(Side::a) && emulator.wait_for_port_open(Side::b));
        }();
        SweepPlan plan = default_sweep_plan({8, 16}, 40, air, ModuleModel{}, BAUD);
        plan.points = {{8, 40}, {16, 40}};
        if (byte_on)
            plan.rssi_byte = RssiByteSettings{RssiByteEncoding{}, frame_gap_for(air), BAUD};
        Sweep sweep({endpoints.tx, endpoints.rx}, plan, nullptr, {});
        sweep.start();
        if (!sweep.wait_finished(std::chrono::milliseconds(RUN_TIMEOUT_MS)))
            qWarning("the sweep didn't end in time");
        const SweepSnapshot snapshot = sweep.snapshot();
        endpoints.tx->close();
        endpoints.rx->close();
        return snapshot;
    };
    const SweepSnapshot on = sweep_over(true);
    const SweepSnapshot off = sweep_over(false);
    QVERIFY(on.finished && off.finished);
    QCOMPARE(on.results.size(), std::size_t(2));
    QCOMPARE(off.results.size(), std::size_t(2));
    std::int64_t damaged = 0;
    for (std::size_t i = 0; i < on.results.size(); ++i) {
        const LedgerCounts& a = on.results[i].snapshot.counts;
        const LedgerCounts& b = off.results[i].snapshot.counts;
        QCOMPARE((QList<qint64>{a.sent, a.received_ok, a.damaged, a.lost}),
                 (QList<qint64>{b.sent, b.received_ok, b.damaged, b.lost}));
        damaged += a.damaged;
        const std::optional<RssiRecord>& rssi = on.results[i].snapshot.rssi;
        QVERIFY(rssi && rssi->frames() > 0);
        QCOMPARE(*rssi->min_dbm(), -91.0);
        QCOMPARE(*rssi->max_dbm(), -91.0);
        QVERIFY(!off.results[i].snapshot.rssi);
    }
    QVERIFY2(damaged > 0, "the seed should damage some packets");
}

QTEST_GUILESS_MAIN(TestRssiOverEmulator)
#include "test_rssi_over_emulator.moc"
