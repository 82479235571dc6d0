// Taking the RSSI byte off the end of every burst a module delivers, whatever
// its value, and the run's signal figures against values worked out by hand.

#include "air_settings.h"
#include "file_packet.h"
#include "link_advice.h"
#include "rssi_frames.h"
#include "run_json.h"
#include "svg_chart.h"
#include "test_packet.h"

#include <QTest>

#include <vector>

using namespace std::chrono_literals;
using Clock = RssiFrameSplitter::Clock;

namespace {

struct SeenFrame {
    QByteArray payload;
    std::optional<double> rssi_dbm;
    Clock::time_point at;
};

struct Collector {
    std::vector<SeenFrame> frames;
    void operator()(const RssiFrameSplitter::Frame& frame) {
        frames.push_back({frame.payload.toByteArray(), frame.rssi_dbm, frame.at});
    }
};

// 10 ms of silence ends a burst; 115200 baud: a byte takes 86.8 µs.
RssiByteSettings fast_line() {
    RssiByteSettings settings;
    settings.frame_gap = 10ms;
    settings.baud = 115200;
    return settings;
}

QByteArray with_byte(QByteArray frame, std::uint8_t rssi) {
    frame.append(char(rssi));
    return frame;
}

} // namespace

class TestRssiFrames : public QObject {
    Q_OBJECT

private slots:
    void byte_is_taken_whatever_its_value_data();
    void byte_is_taken_whatever_its_value();
    void a_burst_read_in_pieces_stays_one_frame();
    void quiet_line_ends_the_held_burst();
    void over_long_burst_is_handed_on_without_rssi();
    void frames_cut_inside_file_packets_parse_as_without_the_byte();
    void record_figures_by_hand();
    void record_with_falling_scale();
    void summary_gives_margin_at_air_settings();
    void frame_gap_follows_the_air_settings();
    void losses_near_the_sensitivity_point_at_the_signal();
    void signal_json_by_hand();
    void rssi_chart_marks_lost_packets();
};

namespace {

// Ten packets, one per bin: RSSI −100 dBm, except −120 just before packet 3,
// which is lost, and −122 just after it.
PacketTimeline timeline_around_a_loss(double before, double after) {
    PacketTimeline timeline;
    for (int index = 0; index < 10; ++index) {
        if (index == 3) {
            timeline.add(index, TimelineFate::lost);
            continue;
        }
        timeline.add(index, TimelineFate::ok);
        timeline.add_rssi(index, index == 2 ? before : index == 4 ? after : -100.0);
    }
    return timeline;
}

SignalSummary sf7_summary() {
    SignalSummary signal;
    signal.frames = 9;
    signal.min_dbm = -122.0;
    signal.median_dbm = -100.0;
    signal.max_dbm = -100.0;
    // SF7/125 kHz: −174 + 50.969 + 6 − 7.5 = −124.531 dBm.
    signal.sensitivity_dbm = -124.531;
    signal.margin_db = 24.531;
    signal.air_label = QStringLiteral("SF7/125 kHz");
    return signal;
}

} // namespace

void TestRssiFrames::byte_is_taken_whatever_its_value_data() {
    QTest::addColumn<int>("rssi_byte");
    QTest::addColumn<double>("dbm");
    // −(256 − b): 0xA5 = 165 → −91 dBm, TEST_MAGIC itself.
    QTest::newRow("0xA5, the test packet magic") << 0xA5 << -91.0;
    // 0x5A = 90 → −166 dBm, the file packets' second magic byte.
    QTest::newRow("0x5A, the file packet magic") << 0x5A << -166.0;
    QTest::newRow("0x00") << 0x00 << -256.0;
    QTest::newRow("0xFF") << 0xFF << -1.0;
}

// Three 8-byte test packets, each in a frame of its own with the byte after
// it, and the next packet's TEST_MAGIC in the same read as the byte before it
// would make a stream parser that went by value lose its footing.
void TestRssiFrames::byte_is_taken_whatever_its_value() {
    QFETCH(int, rssi_byte);
    QFETCH(double, dbm);
    RssiFrameSplitter splitter(fast_line());
    Collector seen;
    TestStreamParser parser(8);
    std::vector<TestPacketResult> packets;
    const Clock::time_point t0 = Clock::now();
    for (int seq = 0; seq < 3; ++seq)
        splitter.feed(with_byte(build_test_packet(seq, 8), std::uint8_t(rssi_byte)),
                      t0 + seq * 50ms, seen);
    splitter.flush(seen);
    QCOMPARE(seen.frames.size(), std::size_t(3));
    for (int seq = 0; seq < 3; ++seq) {
        QCOMPARE(seen.frames[std::size_t(seq)].payload, build_test_packet(seq, 8));
        QCOMPARE(seen.frames[std::size_t(seq)].rssi_dbm, std::optional<double>(dbm));
        QCOMPARE(seen.frames[std::size_t(seq)].at, t0 + seq * 50ms);
        for (const auto& packet : parser.feed(seen.frames[std::size_t(seq)].payload))
            packets.push_back(packet);
    }
    QCOMPARE(packets.size(), std::size_t(3));
    for (int seq = 0; seq < 3; ++seq) {
        QVERIFY(packets[std::size_t(seq)].ok);
        QCOMPARE(*packets[std::size_t(seq)].seq, seq);
    }
    QCOMPARE(parser.noise_bytes(), std::uint64_t(0));
}

// At 9600 baud a byte takes 1.042 ms: a 40-byte burst read as four chunks of
// ten, each read 10.4 ms after the one before, was never silent, while a
// chunk after 10.4 ms + 11 ms follows 11 ms of silence (> 10 ms).
void TestRssiFrames::a_burst_read_in_pieces_stays_one_frame() {
    RssiByteSettings settings = fast_line();
    settings.baud = 9600;
    RssiFrameSplitter splitter(settings);
    Collector seen;
    QByteArray burst(39, 'x');
    burst = with_byte(burst, 0xA5);
    const Clock::time_point t0 = Clock::now();
    for (int piece = 0; piece < 4; ++piece)
        splitter.feed(QByteArrayView(burst).sliced(piece * 10, 10), t0 + piece * 10417us, seen);
    QVERIFY(seen.frames.empty());
    QCOMPARE(splitter.held(), qsizetype(40));
    // 10 bytes read at t0 + 3·10.417 + 10.417 + 11 ms: 11 ms of silence before them.
    splitter.feed(QByteArray(9, 'y') + char(0x5A), t0 + 4 * 10417us + 11ms, seen);
    QCOMPARE(seen.frames.size(), std::size_t(1));
    QCOMPARE(seen.frames[0].payload, QByteArray(39, 'x'));
    QCOMPARE(seen.frames[0].rssi_dbm, std::optional<double>(-91.0));
    // 9 ms of silence is no gap: the next chunk joins the held burst.
    splitter.feed(QByteArray(1, 'z'), t0 + 4 * 10417us + 11ms + 1042us + 9ms, seen);
    QCOMPARE(seen.frames.size(), std::size_t(1));
    splitter.flush(seen);
    QCOMPARE(seen.frames.size(), std::size_t(2));
    QCOMPARE(seen.frames[1].payload, QByteArray(9, 'y') + char(0x5A));
    QCOMPARE(seen.frames[1].rssi_dbm, std::optional<double>(-256.0 + 'z'));
}

void TestRssiFrames::quiet_line_ends_the_held_burst() {
    RssiFrameSplitter splitter(fast_line());
    Collector seen;
    QVERIFY(!splitter.quiet_deadline());
    const Clock::time_point t0 = Clock::now();
    splitter.feed(with_byte(build_test_packet(7, 4), 200), t0, seen);
    QVERIFY(splitter.quiet_deadline());
    QVERIFY(*splitter.quiet_deadline() > t0 + 10ms);
    splitter.flush_if_quiet(t0 + 10ms, seen);
    QVERIFY(seen.frames.empty());
    splitter.flush_if_quiet(t0 + 11ms, seen);
    QCOMPARE(seen.frames.size(), std::size_t(1));
    // 200 → −56 dBm.
    QCOMPARE(seen.frames[0].rssi_dbm, std::optional<double>(-56.0));
    QCOMPARE(seen.frames[0].payload, build_test_packet(7, 4));
    QVERIFY(!splitter.quiet_deadline());
}

void TestRssiFrames::over_long_burst_is_handed_on_without_rssi() {
    RssiFrameSplitter splitter(fast_line());
    Collector seen;
    const Clock::time_point t0 = Clock::now();
    const QByteArray stream(RssiFrameSplitter::MAX_BURST + 10, 'q');
    splitter.feed(stream, t0, seen);
    QCOMPARE(seen.frames.size(), std::size_t(1));
    QVERIFY(!seen.frames[0].rssi_dbm);
    QCOMPARE(seen.frames[0].payload.size(), stream.size() - 1);
    QCOMPARE(splitter.held(), qsizetype(1));
    splitter.feed(QByteArray(1, char(0xA5)), t0 + 1ms, seen);
    splitter.flush(seen);
    QCOMPARE(seen.frames.size(), std::size_t(2));
    QCOMPARE(seen.frames[1].payload, QByteArray(1, 'q'));
    QCOMPARE(seen.frames[1].rssi_dbm, std::optional<double>(-91.0));
}

// A module cuts a file packet wherever its sub-packet ends: the byte lands in
// the middle of the packet, so left in, it would break it; taken off, the
// packets come out as sent. The RSSI bytes are the file packets' magic.
void TestRssiFrames::frames_cut_inside_file_packets_parse_as_without_the_byte() {
    QByteArray stream;
    for (int seq = 1; seq <= 4; ++seq)
        stream += build_file_packet(TYPE_DATA, seq, QByteArray(40, char('a' + seq)));
    RssiFrameSplitter splitter(fast_line());
    Collector seen;
    const Clock::time_point t0 = Clock::now();
    const std::uint8_t magic[] = {0xA5, 0x5A};
    int frame = 0;
    for (qsizetype at = 0; at < stream.size(); at += 58, ++frame)
        splitter.feed(with_byte(stream.mid(at, 58), magic[frame % 2]), t0 + frame * 30ms, seen);
    splitter.flush(seen);
    QByteArray joined;
    for (const SeenFrame& each : seen.frames)
        joined += each.payload;
    QCOMPARE(joined, stream);
    FileStreamParser parser;
    const auto packets = parser.feed(joined);
    QCOMPARE(packets.size(), std::size_t(4));
    for (const auto& packet : packets)
        QVERIFY(packet.ok);
}

// Bytes 165, 160, 170, 160, 150 → −91, −96, −86, −96, −106 dBm. Sorted:
// −106, −96, −96, −91, −86: median −96. 2 dB bins from −106: [−106, −104) 1,
// [−96, −94) 2, [−92, −90) 1, [−86, −84) 1.
void TestRssiFrames::record_figures_by_hand() {
    RssiRecord record;
    QVERIFY(!record.median_dbm());
    QVERIFY(record.histogram().empty());
    for (const int byte : {165, 160, 170, 160, 150})
        record.add(std::uint8_t(byte));
    QCOMPARE(record.frames(), std::int64_t(5));
    QCOMPARE(*record.min_dbm(), -106.0);
    QCOMPARE(*record.max_dbm(), -86.0);
    QCOMPARE(*record.median_dbm(), -96.0);
    const auto bins = record.histogram(2.0);
    QCOMPARE(bins.size(), std::size_t(11)); // −106 … −86 in steps of 2
    QCOMPARE(bins.front().from_dbm, -106.0);
    QCOMPARE(bins.front().frames, std::int64_t(1));
    QCOMPARE(bins[5].from_dbm, -96.0);
    QCOMPARE(bins[5].frames, std::int64_t(2));
    QCOMPARE(bins[7].frames, std::int64_t(1));  // −92: −91
    QCOMPARE(bins[10].frames, std::int64_t(1)); // −86
    // An even count: −106, −96, −96, −91, −86, −86 → (−96 − 91) / 2 = −93.5.
    record.add(170);
    QCOMPARE(*record.median_dbm(), -93.5);
}

// −byte/2 (SX126x style): bytes 90, 100, 120 → −45, −50, −60: the biggest
// byte is the weakest signal. Median −50.
void TestRssiFrames::record_with_falling_scale() {
    RssiRecord record(RssiByteEncoding{0.0, -0.5});
    for (const int byte : {100, 90, 120})
        record.add(std::uint8_t(byte));
    QCOMPARE(*record.min_dbm(), -60.0);
    QCOMPARE(*record.max_dbm(), -45.0);
    QCOMPARE(*record.median_dbm(), -50.0);
}

// SF9/125 kHz: −174 + 10·log10(125000) + 6 − 12.5 = −174 + 50.969 + 6 − 12.5
// = −129.531 dBm; median −115 dBm → margin 14.531 dB, shown 14.5.
void TestRssiFrames::summary_gives_margin_at_air_settings() {
    RssiRecord record;
    for (const int byte : {140, 141, 139}) // −116, −115, −117 → median −116
        record.add(std::uint8_t(byte));
    record.add(142); // −114
    record.add(141); // −115: sorted −117 −116 −115 −115 −114, median −115
    LoraParams sf9;
    sf9.spreading_factor = 9;
    sf9.bandwidth_hz = 125000.0;
    const auto summary = summarize_signal(record, AirSettings::custom(sf9));
    QVERIFY(summary);
    QCOMPARE(summary->median_dbm, -115.0);
    QVERIFY(std::abs(*summary->sensitivity_dbm - -129.531) < 0.001);
    QVERIFY(std::abs(*summary->margin_db - 14.531) < 0.001);
    QCOMPARE(summary->text(), QStringLiteral("RSSI -115 dBm median (min -117, max -114) over 5 "
                                             "frame(s); margin 14.5 dB at SF9/125 kHz "
                                             "(sensitivity -129.5 dBm)"));
    const auto unknown = summarize_signal(record, AirSettings::unknown());
    QVERIFY(unknown && !unknown->margin_db);
    QCOMPARE(unknown->text(),
             QStringLiteral("RSSI -115 dBm median (min -117, max -114) over 5 frame(s)"));
    QVERIFY(!summarize_signal(RssiRecord(), AirSettings::custom(sf9)));
}

// SF11/500 kHz (the 2.4 preset): a symbol 2^11 / 500 kHz = 4.096 ms; a 1-byte
// frame is 12.25 preamble symbols + 8 + ceil((8 − 44 + 44) / 44)·5 = 13 payload
// symbols = 25.25 · 4.096 = 103.424 ms; half 51.712 ms. SF7/500 kHz: 25.25 ·
// 0.256 = 6.464 ms, half 3.232 ms, below the 20 ms floor.
void TestRssiFrames::frame_gap_follows_the_air_settings() {
    QCOMPARE(frame_gap_for(*AirSettings::from_preset(u"2.4")), 51712us);
    QCOMPARE(frame_gap_for(*AirSettings::from_preset(u"19.2")),
             std::chrono::microseconds(MIN_FRAME_GAP));
    QCOMPARE(frame_gap_for(AirSettings::unknown()), std::chrono::microseconds(UNKNOWN_FRAME_GAP));
}

// Around the loss: (−120 − 122) / 2 = −121 dBm, −121 + 124.531 = 3.531 dB
// above the sensitivity: under 5 dB, a weak signal, although the run's median
// (−100 dBm) is 24.5 dB above it. With −100 dBm on both sides the margin at
// the loss is 24.531 dB: strong, the pattern's cause stands.
void TestRssiFrames::losses_near_the_sensitivity_point_at_the_signal() {
    const LossDiagnosis random{LossCause::random_loss, QStringLiteral("Random loss.")};
    const PacketTimeline weak = timeline_around_a_loss(-120.0, -122.0);
    QCOMPARE(*rssi_at_losses(weak, sf7_summary()), -121.0);
    const LossDiagnosis near_floor = weigh_signal(random, weak, sf7_summary());
    QCOMPARE(near_floor.cause, LossCause::weak_signal);
    QVERIFY2(near_floor.explanation.startsWith(
                 QStringLiteral("Weak signal: packets were lost at an RSSI of about -121 dBm, "
                                "3.5 dB from the receiver's sensitivity (-124.5 dBm at SF7/125 "
                                "kHz)")),
             qPrintable(near_floor.explanation));

    const PacketTimeline strong = timeline_around_a_loss(-100.0, -100.0);
    const LossDiagnosis kept = weigh_signal(random, strong, sf7_summary());
    QCOMPARE(kept.cause, LossCause::random_loss);
    QCOMPARE(kept.explanation,
             QStringLiteral("Random loss. The signal was strong where packets were lost (about "
                            "-100 dBm, 24.5 dB above the sensitivity), so it is not the cause: "
                            "look at the sending rate or at interference."));
    // Between 5 and 10 dB, and without a sensitivity, nothing is added.
    const PacketTimeline middle = timeline_around_a_loss(-117.0, -117.0); // 7.531 dB
    QCOMPARE(weigh_signal(random, middle, sf7_summary()).explanation, random.explanation);
    SignalSummary unknown_air = sf7_summary();
    unknown_air.sensitivity_dbm.reset();
    QCOMPARE(weigh_signal(random, weak, unknown_air).cause, LossCause::random_loss);
    // No losses, nothing to weigh.
    QCOMPARE(weigh_signal(LossDiagnosis{}, weak, sf7_summary()).cause, LossCause::none);
}

void TestRssiFrames::signal_json_by_hand() {
    QCOMPARE(signal_json(std::nullopt), QJsonValue(QJsonValue::Null));
    RssiRecord record;
    for (const int byte : {141, 140, 142}) // −115, −116, −114
        record.add(std::uint8_t(byte));
    LoraParams sf9;
    sf9.spreading_factor = 9;
    sf9.bandwidth_hz = 125000.0;
    const QJsonObject json =
        signal_json(summarize_signal(record, AirSettings::custom(sf9))).toObject();
    QCOMPARE(json["median_dbm"].toDouble(), -115.0);
    QCOMPARE(json["min_dbm"].toDouble(), -116.0);
    QCOMPARE(json["max_dbm"].toDouble(), -114.0);
    QCOMPARE(json["frames"].toInteger(), 3);
    // −115 − (−129.531) = 14.531, to three decimals as every figure of the records.
    QCOMPARE(json["margin_db"].toDouble(), 14.531);
    QCOMPARE(json["sensitivity_dbm"].toDouble(), -129.531);
    QCOMPARE(json["air"].toString(), QStringLiteral("SF9/125 kHz"));
    // 2 dB bins from −116: [−116, −114) holds −116 and −115, [−114, −112) −114.
    const QJsonArray histogram = json["histogram"].toArray();
    QCOMPARE(histogram.size(), 2);
    QCOMPARE(histogram[0].toObject()["frames"].toInteger(), 2);
    QCOMPARE(histogram[1].toObject()["from_dbm"].toDouble(), -114.0);
    QCOMPARE(rssi_figures_json(std::nullopt), QJsonValue(QJsonValue::Null));
    QCOMPARE(rssi_figures_json(RssiRecord()).toObject()["median_dbm"],
             QJsonValue(QJsonValue::Null));
}

void TestRssiFrames::rssi_chart_marks_lost_packets() {
    const QString svg = rssi_chart_svg(timeline_around_a_loss(-120.0, -122.0).bins(), 1, -124.531);
    QCOMPARE(svg.count(QStringLiteral("class=\"lost\"")), 1);
    QCOMPARE(svg.count(QStringLiteral("class=\"band\"")), 9);
    QVERIFY(svg.contains(QStringLiteral("receiver sensitivity -124.531 dBm")));
    QVERIFY(svg.contains(QStringLiteral("RSSI min / mean / max -120 / -120 / -120 dBm")));
    QVERIFY(svg.contains(QStringLiteral("; 1 lost")));
}

QTEST_GUILESS_MAIN(TestRssiFrames)
#include "test_rssi_frames.moc"
