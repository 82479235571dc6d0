// The emulated LoRa link as pure logic on a virtual clock: framing,
// buffer overflow, the shared half-duplex channel, seeded losses and output
// pacing, with no pty and no real time involved.

#include "air_presets.h"
#include "link_model.h"
#include "model_harness.h"
#include "options.h"

#include <QTest>

#include <algorithm>
#include <array>

using namespace lora_sim;
using namespace lora_sim_testing;
using namespace std::chrono_literals;

namespace {

// With pacing off, a write reaches the module at once instead of at the baud rate. The buffer of
// 1,048,576 bytes is far above the largest run built on this config, 3000 frames of 8 bytes or
// 24,000 bytes, so overflow records can't mix with the channel fates under test.
LinkConfig instant_config() {
    LinkConfig config;
    config.uart_pacing = false;
    config.buffer_bytes = 1 << 20;
    return config;
}

LinkConfig preset_config(const QString& preset) {
    LinkConfig config;
    // The name must be one that the preset table knows, because the lookup's result is
    // dereferenced at once.
    config.lora = lora_params_for(*find_air_rate_preset(preset));
    return config;
}

// Every byte of the stream is accounted for exactly once by an air frame or an overflow.
bool records_partition_stream(std::vector<TruthRecord> records, std::uint64_t stream_length) {
    // The order of the log need not be the order of the stream, so the records are sorted by
    // offset first. The vector is taken by value, which leaves the caller's order alone.
    std::sort(records.begin(), records.end(),
              [](const auto& x, const auto& y) { return x.offset < y.offset; });
    // `next` is the first stream byte not yet accounted for. Records 0+58 and 58+58 bring it to
    // 116; a following offset of 120 would be a gap and one of 100 an overlap, and both fail the
    // same comparison.
    std::uint64_t next = 0;
    for (const TruthRecord& record : records) {
        if (record.offset != next || record.length <= 0)
            return false;
        // The length is known to be positive here. A zero length would cover nothing yet pass the
        // offset test, and a negative one would wrap round in this cast.
        next += static_cast<std::uint64_t>(record.length);
    }
    // This catches a missing tail, which the loop can't see. An empty list passes only for an
    // empty stream.
    return next == stream_length;
}

// Keeps the order of the records, so comparing two results compares two runs frame by frame and
// not just their totals.
std::vector<Fate> fates_of(const std::vector<TruthRecord>& records) {
    std::vector<Fate> fates;
    for (const TruthRecord& record : records)
        fates.push_back(record.fate);
    return fates;
}

// The list holds options only, with no program name in front; an empty list therefore asks the
// parser for its defaults.
std::vector<std::string> to_arguments(const QStringList& arguments) {
    std::vector<std::string> converted;
    for (const QString& argument : arguments)
        converted.push_back(argument.toStdString());
    return converted;
}

// Sends `frames` short frames A->B, each cut on its own by the idle UART.
Harness run_frames(const ChannelConfig& channel, int frames) {
    // The channel is the one thing a caller varies; buffer and pacing stay as instant_config()
    // sets them.
    LinkConfig config = instant_config();
    config.channel = channel;
    Harness harness(config);
    for (int i = 0; i < frames; ++i) {
        // Starting at i * 8 makes the writes join up into one continuous stream, so callers can
        // compare the output with a single stream_bytes(frames * 8).
        harness.write(Side::a, stream_bytes(8, i * 8));
        // Moving the clock on gives the UART its silence. Without this step the writes would
        // follow each other with nothing between them to end a frame.
        harness.advance_to(harness.now + 1ms);
    }
    return harness;
}

} // namespace

// Qt Test runs the private slots, calling the one with the `_data` suffix first to fill the table
// and then its namesake once per row. The class has no fields: each test builds its own harness or
// parses its own arguments, so no test depends on another having run.
class TestLoraSimModel : public QObject {
    Q_OBJECT

private slots:
    void frames_are_cut_by_size_and_by_idle_gap_data();
    void frames_are_cut_by_size_and_by_idle_gap();
    void buffer_overflows_only_when_the_bench_outruns_the_air_data();
    void buffer_overflows_only_when_the_bench_outruns_the_air();
    void both_directions_share_one_half_duplex_channel();
    void output_leaves_at_the_receiving_ports_baud_rate_data();
    void output_leaves_at_the_receiving_ports_baud_rate();
    void output_to_a_closed_port_is_discarded();
    void same_seed_gives_same_fates();
    void independent_loss_rate_is_plausible();
    void burst_losses_cluster();
    void corrupted_frames_carry_exactly_the_recorded_flips();
    void the_buffer_holds_exactly_its_capacity_data();
    void the_buffer_holds_exactly_its_capacity();
    void the_truth_gives_seconds_and_milliseconds();
    void command_line_shapes_the_link_data();
    void command_line_shapes_the_link();
    void bad_command_lines_are_refused_data();
    void bad_command_lines_are_refused();
    void log_level_follows_the_flags_data();
    void log_level_follows_the_flags();
};

// Times are in character times, so the rows hold at whatever baud rate the harness uses. QFETCH
// finds a column by its name and type, and both must match the test below.
void TestLoraSimModel::frames_are_cut_by_size_and_by_idle_gap_data() {
    QTest::addColumn<QList<int>>("chunks");
    QTest::addColumn<double>("gap_chars"); // UART silence between chunks, in character times
    QTest::addColumn<QList<int>>("frame_lengths");
    QTest::addColumn<double>("first_frame_start_chars");

    // 20 characters to arrive plus 3 of silence: the frame starts at 23.
    QTest::newRow("short write waits for the idle gap")
        << QList<int>{20} << 0.0 << QList<int>{20} << 23.0;
    QTest::newRow("full sub-packet goes at once")
        << QList<int>{58} << 0.0 << QList<int>{58} << 58.0;
    // 150 = 58 + 58 + 34. The first frame is full after 58 characters and needs no silence; only
    // the 34-byte rest has to wait for the gap.
    QTest::newRow("long write is cut into sub-packets")
        << QList<int>{150} << 0.0 << QList<int>{58, 58, 34} << 58.0;
    // The module cuts when no byte has completed for 3 character times, so a
    // silence of 2 character times already ends a frame.
    QTest::newRow("short pause keeps one frame")
        << QList<int>{10, 10} << 1.5 << QList<int>{20} << 24.5;
    // After 2.5 silent character times the next byte would complete 3.5 after the last one, beyond
    // the limit of 3, so the first frame goes at 10 + 3 = 13. With 1.5 it completes after 2.5, and
    // the joined frame goes at 10 + 1.5 + 10 + 3 = 24.5.
    QTest::newRow("long pause makes two frames")
        << QList<int>{10, 10} << 2.5 << QList<int>{10, 10} << 13.0;
}

void TestLoraSimModel::frames_are_cut_by_size_and_by_idle_gap() {
    QFETCH(QList<int>, chunks);
    QFETCH(double, gap_chars);
    QFETCH(QList<int>, frame_lengths);
    QFETCH(double, first_frame_start_chars);

    Harness harness(preset_config("19.2"));
    const SimDuration char_time = harness.model.char_time(Side::a);
    int written = 0;
    for (int chunk : chunks) {
        harness.write(Side::a, stream_bytes(chunk, written));
        written += chunk;
        // The clock has to cover the chunk's own time on the UART as well as the silence: 10 bytes
        // with a gap of 1.5 take 11.5 character times. Advancing by the gap alone would queue the
        // next chunk behind bytes still arriving.
        const auto pause = std::chrono::duration_cast<SimDuration>(char_time * (chunk + gap_chars));
        harness.advance_to(harness.now + pause);
    }
    QVERIFY(harness.run_until_idle());

    const auto frames = harness.records_from(Side::a);
    QList<int> lengths;
    for (const TruthRecord& frame : frames)
        lengths.append(frame.length);
    QCOMPARE(lengths, frame_lengths);
    const auto expected_start =
        std::chrono::duration_cast<SimDuration>(char_time * first_frame_start_chars);
    // Character times are rounded to clock ticks, once in the model and again in the expected
    // value, hence a tolerance instead of equality.
    QVERIFY(std::chrono::abs(frames.front().time - expected_start) <= 1us);
    // Wherever the cuts fall, the receiver must see the same bytes in the same order.
    QCOMPARE(harness.received_on(Side::b), stream_bytes(written));
}

void TestLoraSimModel::buffer_overflows_only_when_the_bench_outruns_the_air_data() {
    QTest::addColumn<QString>("preset");
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("overflows");

    // 0.3 kbit/s carries ~20 bytes/s; 9600 baud brings 960 bytes/s.
    QTest::newRow("9600 baud into 0.3 kbit/s") << "0.3" << 9600 << true;
    // 19.2 kbit/s carries ~2 kB/s; 1200 baud brings 120 bytes/s.
    QTest::newRow("1200 baud into 19.2 kbit/s") << "19.2" << 1200 << false;
}

// In the overflowing row 2000 bytes arrive in about 2.1 s while the air takes some 40, so the
// 512-byte buffer has to fill. In the other row the air is faster than the UART and nothing piles
// up.
void TestLoraSimModel::buffer_overflows_only_when_the_bench_outruns_the_air() {
    QFETCH(QString, preset);
    QFETCH(int, baud);
    QFETCH(bool, overflows);

    constexpr int STREAM_BYTES = 2000;
    Harness harness(preset_config(preset), baud, baud);
    const QByteArray sent = stream_bytes(STREAM_BYTES);
    harness.write(Side::a, sent);
    QVERIFY(harness.run_until_idle());

    const auto records = harness.records_from(Side::a);
    // Checked before the byte counts, since those mean little if a byte is recorded twice or not
    // at all.
    QVERIFY(records_partition_stream(records, STREAM_BYTES));
    const auto overflowed = harness.model.stats().count(Side::a, Fate::overflow).bytes;
    QCOMPARE(overflowed > 0, overflows);
    if (overflows) // the buffer and the frame on the air were full
        QVERIFY(overflowed <= STREAM_BYTES - DEFAULT_BUFFER_BYTES);
    // The expected output is built from the records, so the bytes that came through must be
    // exactly those not logged as overflow.
    QCOMPARE(harness.received_on(Side::b), expected_output(sent, records));
}

void TestLoraSimModel::both_directions_share_one_half_duplex_channel() {
    Harness harness(preset_config("2.4"));
    // Three full sub-packets per side keep both modules supplied with frames, which the
    // turn-taking check needs: a side that ran dry would let the other send twice running.
    const QByteArray from_a = stream_bytes(3 * 58, 0);
    const QByteArray from_b = stream_bytes(3 * 58, 1000);
    harness.write(Side::a, from_a);
    harness.write(Side::b, from_b);
    QVERIFY(harness.run_until_idle());

    auto frames = harness.records;
    QCOMPARE(frames.size(), std::size_t{6});
    // Sorting by start time puts both directions into one sequence, so that neighbours in the list
    // are neighbours on the air.
    std::sort(frames.begin(), frames.end(),
              [](const auto& x, const auto& y) { return x.time < y.time; });
    for (std::size_t i = 1; i < frames.size(); ++i) {
        // A frame may start at the very moment the one before it ends, hence >= and not >.
        QVERIFY2(frames[i].time >= frames[i - 1].time + frames[i - 1].airtime,
                 "two frames overlap on the air");
        QVERIFY2(frames[i].from != frames[i - 1].from, "modules with frames ready take turns");
    }
    QCOMPARE(harness.received_on(Side::b), from_a);
    QCOMPARE(harness.received_on(Side::a), from_b);
}

void TestLoraSimModel::output_leaves_at_the_receiving_ports_baud_rate_data() {
    QTest::addColumn<int>("baud_b");
    QTest::newRow("slow receiver") << 9600;
    QTest::newRow("fast receiver") << 115200;
}

void TestLoraSimModel::output_leaves_at_the_receiving_ports_baud_rate() {
    QFETCH(int, baud_b);

    // A's 57600 baud differs from both receiver rates, so pacing the output by the wrong port
    // would show.
    Harness harness(preset_config("19.2"), 57600, baud_b);
    harness.write(Side::a, stream_bytes(40));
    // Steps from deadline to deadline and stops at the first record, which appears when the
    // frame's airtime is over. A fixed, longer advance could run past the output that is measured
    // next.
    while (harness.records.empty())
        harness.advance_to(*harness.model.next_deadline());
    const TruthRecord& frame = harness.records.front();
    const SimTime air_end = frame.time + frame.airtime;
    const SimDuration char_time = harness.model.char_time(Side::b);
    // A character is ten bits on the wire: about 1.04 ms at 9600 baud and 87 µs at 115200.
    QCOMPARE(char_time, from_seconds(10.0 / baud_b));

    // The extra half character puts the probe midway between the end of byte 25 and the end of
    // byte 26, so rounding can't change the count.
    harness.advance_to(air_end + char_time * 25 + char_time / 2);
    QCOMPARE(harness.received_on(Side::b).size(), 25);
    harness.advance_to(air_end + char_time * 40);
    QCOMPARE(harness.received_on(Side::b), stream_bytes(40));
}

void TestLoraSimModel::output_to_a_closed_port_is_discarded() {
    Harness harness(preset_config("19.2"));
    // The port is closed before the write, so the whole frame finds it closed.
    harness.model.set_port(Side::b, {false, 9600}, harness.now);
    harness.write(Side::a, stream_bytes(30));
    QVERIFY(harness.run_until_idle());

    QVERIFY(harness.received_on(Side::b).isEmpty());
    // One frame leaves two records here: `delivered` for its way over the air and `discarded` for
    // the output that had no open port. Both count under the sender, A, so lengths can't simply be
    // summed over all of A's records.
    const auto discarded = harness.records_from(Side::a, Fate::discarded);
    QCOMPARE(discarded.size(), std::size_t{1});
    QCOMPARE(discarded.front().length, 30);
    QCOMPARE(harness.records_from(Side::a, Fate::delivered).size(), std::size_t{1});
}

void TestLoraSimModel::same_seed_gives_same_fates() {
    const auto fates_for_seed = [](std::uint64_t seed) {
        ChannelConfig channel;
        channel.loss = 0.2;
        channel.corruption = 0.1;
        channel.seed = seed;
        // Only the fates are compared, in sending order; the seed is the sole difference between
        // calls.
        return fates_of(run_frames(channel, 300).records);
    };
    const auto first = fates_for_seed(42);
    QCOMPARE(first.size(), std::size_t{300});
    QCOMPARE(fates_for_seed(42), first);
    // With 300 frames and three possible fates, two seeds agreeing throughout is practically
    // impossible, and fixed seeds make the outcome the same on each run.
    QVERIFY(fates_for_seed(43) != first);
}

void TestLoraSimModel::independent_loss_rate_is_plausible() {
    ChannelConfig channel;
    channel.loss = 0.2;
    channel.seed = 7;
    const Harness harness = run_frames(channel, 2000);
    const auto lost = harness.model.stats().count(Side::a, Fate::lost).records;
    // 400 expected, standard deviation ~18.
    QVERIFY2(lost > 310 && lost < 490, qPrintable(QString::number(lost)));
    QCOMPARE(harness.received_on(Side::b),
             expected_output(stream_bytes(2000 * 8), harness.records));
}

void TestLoraSimModel::burst_losses_cluster() {
    ChannelConfig channel;
    // The share of bad time is 0.05 / (0.05 + 0.25) = 1/6, and a burst lasts 1 / 0.25 = 4 frames.
    // As a bad frame is lost with probability 1.0, about 500 of 3000 should go.
    channel.burst = BurstLoss{0.05, 0.25, 1.0}; // bad 1/6 of the time, bursts of 4 on average
    channel.seed = 11;
    const auto fates = fates_of(run_frames(channel, 3000).records);

    int lost = 0;
    int bursts = 0;
    for (std::size_t i = 0; i < fates.size(); ++i) {
        if (fates[i] != Fate::lost)
            continue;
        ++lost;
        // A burst starts at a lost frame whose predecessor was not lost; the test for 0 comes
        // first because frame 0 has no predecessor. Lost, lost, delivered, lost gives 3 losses in
        // 2 bursts, a mean of 1.5.
        if (i == 0 || fates[i - 1] != Fate::lost)
            ++bursts;
    }
    QVERIFY2(lost > 300 && lost < 700, qPrintable(QString::number(lost)));
    // Independent losses at this rate would give runs of ~1.2 frames.
    const double mean_burst = static_cast<double>(lost) / bursts;
    QVERIFY2(mean_burst > 2.5, qPrintable(QString::number(mean_burst)));
}

void TestLoraSimModel::corrupted_frames_carry_exactly_the_recorded_flips() {
    ChannelConfig channel;
    channel.corruption = 0.3;
    channel.seed = 5;
    const Harness harness = run_frames(channel, 200);
    const auto corrupted = harness.records_from(Side::a, Fate::corrupted);
    // About 60 of 200 are expected. The minimum keeps the loop below from passing on an empty or
    // tiny list.
    QVERIFY(corrupted.size() > 30);
    for (const TruthRecord& record : corrupted) {
        QVERIFY(!record.flipped_bits.empty());
        // Bits are numbered from 0 within the frame, so 8 bytes allow 0 to 63.
        QVERIFY(record.flipped_bits.back() < record.length * 8);
    }
    // The recorded flips are applied to the sent stream to get the expected output, so a flip that
    // is logged but not made, or made but not logged, shows up as a difference.
    QCOMPARE(harness.received_on(Side::b), expected_output(stream_bytes(200 * 8), harness.records));
}

void TestLoraSimModel::the_buffer_holds_exactly_its_capacity_data() {
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("overflowed");
    QTest::newRow("the capacity") << DEFAULT_BUFFER_BYTES << 0;
    QTest::newRow("one byte more") << DEFAULT_BUFFER_BYTES + 1 << 1;
}

// While B's frame holds the air, A's frames can't leave: a write that reaches
// A's module at once fills its buffer and nothing else.
void TestLoraSimModel::the_buffer_holds_exactly_its_capacity() {
    QFETCH(int, written);
    QFETCH(int, overflowed);
    LinkConfig config = preset_config(QStringLiteral("2.4"));
    // With pacing on, the bytes would trickle in at the baud rate and B's frame could leave the
    // air before the buffer was full.
    config.uart_pacing = false;
    Harness harness(config);
    harness.write(Side::b, stream_bytes(1));
    // Cut after 3 idle character times (3.1 ms at 9600 baud), then 103 ms on the air.
    harness.advance_to(10ms);
    // Confirms the premise of the test: B's record would exist if its frame had finished, and A's
    // module could then start sending.
    QCOMPARE(harness.records_from(Side::b).size(), std::size_t(0)); // still on the air

    const QByteArray sent = stream_bytes(written);
    harness.write(Side::a, sent);
    QVERIFY(harness.run_until_idle());

    const auto lost = harness.records_from(Side::a, Fate::overflow);
    // `overflowed` serves as byte count and record count alike, which works because the rows use
    // only 0 and 1.
    QCOMPARE(harness.model.stats().count(Side::a, Fate::overflow).bytes, std::uint64_t(overflowed));
    QCOMPARE(lost.size(), std::size_t(overflowed));
    if (overflowed) {
        // The refused byte is the newest, at offset 512; bytes already in the buffer are not
        // pushed out to make room.
        QCOMPARE(lost.front().offset, std::uint64_t(DEFAULT_BUFFER_BYTES));
        QCOMPARE(lost.front().length, 1);
        // An overflow is stamped with the moment of the write, 10 ms, and has no airtime because
        // it was not sent.
        QCOMPARE(to_json_line(lost.front()),
                 QByteArray(R"({"time":0.010000,"direction":"A->B","offset":512,"length":1,)"
                            R"("airtime_ms":0.000,"fate":"overflow"})"
                            "\n"));
    }
    QCOMPARE(harness.received_on(Side::b), sent.left(DEFAULT_BUFFER_BYTES));
}

// 58 bytes at 9600 baud, 10 bits each, fill a sub-packet 60.417 ms after the
// write; SF7/BW500 (19.2 kbit/s) carries them in (12.25 + 98) symbols of 0.256 ms.
void TestLoraSimModel::the_truth_gives_seconds_and_milliseconds() {
    Harness harness(preset_config(QStringLiteral("19.2")));
    // Starting at 1.5 s gives the time a whole-second part as well as a fraction: 1.5 + 0.060417 =
    // 1.560417. A mix-up of seconds and milliseconds would stand out.
    harness.advance_to(1500ms);
    harness.write(Side::a, stream_bytes(58));
    QVERIFY(harness.run_until_idle());
    const auto frames = harness.records_from(Side::a);
    QCOMPARE(frames.size(), std::size_t(1));
    // 110.25 symbols of 0.256 ms make 28.224 ms. The start is in seconds with six decimals, the
    // airtime in milliseconds with three.
    QCOMPARE(to_json_line(frames.front()),
             QByteArray(R"({"time":1.560417,"direction":"A->B","offset":0,"length":58,)"
                        R"("airtime_ms":28.224,"fate":"delivered"})"
                        "\n"));
}

void TestLoraSimModel::command_line_shapes_the_link_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("sf"); // 0: no airtime
    QTest::addColumn<double>("bw_khz");
    QTest::addColumn<int>("buffer");
    QTest::addColumn<bool>("pacing");

    QTest::newRow("defaults: 2.4 kbit/s") << QStringList{} << 11 << 500.0 << 512 << true;
    QTest::newRow("preset") << QStringList{"--air-rate", "0.3"} << 12 << 125.0 << 512 << true;
    // The explicit --sf wins although it comes before the preset, while the 500 kHz still comes
    // from the preset. The rate is also accepted with a trailing k.
    QTest::newRow("SF over a preset, any order")
        << QStringList{"--sf=9", "--air-rate", "19.2k"} << 9 << 500.0 << 512 << true;
    QTest::newRow("ideal") << QStringList{"--profile", "ideal"} << 0 << 0.0 << (1 << 20) << false;
    // Explicit options replace the profile's own values, here pacing off and a 1 MiB buffer, but
    // leave the link without airtime.
    QTest::newRow("ideal with pacing and a small buffer")
        << QStringList{"--profile", "ideal", "--uart-pacing", "on",
                       "--buffer",  "100",   "--sub-packet",  "50"}
        << 0 << 0.0 << 100 << true;
}

void TestLoraSimModel::command_line_shapes_the_link() {
    QFETCH(QStringList, arguments);
    QFETCH(int, sf);
    QFETCH(double, bw_khz);
    QFETCH(int, buffer);
    QFETCH(bool, pacing);

    const LinkConfig link = parse_command_line(to_arguments(arguments)).settings.link;
    QCOMPARE(link.lora.has_value(), sf != 0);
    // Without LoRa parameters there is nothing to compare, so bw_khz goes unused in the ideal
    // rows.
    if (link.lora) {
        QCOMPARE(link.lora->spreading_factor, sf);
        QCOMPARE(link.lora->bandwidth_hz, bw_khz * 1000.0);
    }
    QCOMPARE(link.buffer_bytes, buffer);
    QCOMPARE(link.uart_pacing, pacing);
}

void TestLoraSimModel::bad_command_lines_are_refused_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("unknown option") << QStringList{"--speed", "9"};
    QTest::newRow("missing value") << QStringList{"--loss"};
    QTest::newRow("probability above 1") << QStringList{"--loss", "1.5"};
    QTest::newRow("trailing garbage") << QStringList{"--seed", "12x"};
    QTest::newRow("unknown preset") << QStringList{"--air-rate", "3.6"};
    QTest::newRow("odd bandwidth") << QStringList{"--bw", "100"};
    QTest::newRow("coding rate 4/9") << QStringList{"--cr", "4/9"};
    QTest::newRow("LoRa frame over 255 bytes") << QStringList{"--sub-packet", "300"};
    // These last rows use options that are acceptable by themselves and refused for what they are
    // combined with, or for what is absent.
    QTest::newRow("airtime option with ideal") << QStringList{"--profile", "ideal", "--sf", "7"};
    QTest::newRow("burst option without bursts") << QStringList{"--burst-leave", "0.5"};
    // Only one path is given, so the clash is with port A's default; this row has to follow if
    // that default changes.
    QTest::newRow("same path twice") << QStringList{"--port-b", "/tmp/lora-a"};
}

void TestLoraSimModel::bad_command_lines_are_refused() {
    QFETCH(QStringList, arguments);
    // An exception of a different type fails the test too, so bad input must end in UsageError and
    // not in some conversion error.
    QVERIFY_THROWS_EXCEPTION(UsageError, parse_command_line(to_arguments(arguments)));
}

void TestLoraSimModel::log_level_follows_the_flags_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("level");
    // The levels travel through the table as int, which spares registering the enum with Qt's
    // meta-type system.
    QTest::newRow("none") << QStringList{} << int(LogLevel::normal);
    QTest::newRow("-v") << QStringList{"-v"} << int(LogLevel::verbose);
    QTest::newRow("--verbose") << QStringList{"--verbose"} << int(LogLevel::verbose);
    QTest::newRow("-q") << QStringList{"-q"} << int(LogLevel::quiet);
    QTest::newRow("--quiet") << QStringList{"--quiet"} << int(LogLevel::quiet);
}

void TestLoraSimModel::log_level_follows_the_flags() {
    QFETCH(QStringList, arguments);
    QFETCH(int, level);
    QCOMPARE(int(parse_command_line(to_arguments(arguments)).settings.log_level), level);
}

// Supplies a main() without a GUI application, so the tests run with no display. The .moc include
// after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestLoraSimModel)
#include "test_lora_sim_model.moc"
