// Taking the RSSI byte off the end of every burst a module delivers, whatever
// its value, and the run's signal figures against values worked out by hand.

#include "air_settings.h"
#include "file_packet.h"
#include "rssi_frames.h"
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
};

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

QTEST_GUILESS_MAIN(TestRssiFrames)
#include "test_rssi_frames.moc"
