// The emulator's received-signal figures: the RSSI byte after each frame it
// puts out, the frame loss and bit errors its signal model derives from the
// SNR, and that with these options off the link behaves exactly as before.
// First on the model's virtual clock, then through the running emulator.

#include "emulator_fixture.h"
#include "link_model.h"
#include "model_harness.h"
#include "options.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

using namespace lora_sim;
using namespace lora_sim_testing;
using namespace std::chrono_literals;

namespace {

LinkConfig config_from(const QStringList& arguments) {
    std::vector<std::string> converted;
    for (const QString& argument : arguments)
        converted.push_back(argument.toStdString());
    return parse_command_line(converted).settings.link;
}

// The model at a UART fast enough that short writes 1 ms apart stay frames of their own.
constexpr int FAST_BAUD = 115200;

// How many frames from A had `fate`.
int frames_with(const Harness& harness, Fate fate) {
    return static_cast<int>(harness.records_from(Side::a, fate).size());
}

// `frames` short writes A->B, each its own frame.
Harness run_frames(const QStringList& arguments, int frames) {
    Harness harness(
        config_from(QStringList{"--buffer", "1048576", "--uart-pacing", "off"} + arguments),
        FAST_BAUD, FAST_BAUD);
    for (int i = 0; i < frames; ++i) {
        harness.write(Side::a, stream_bytes(8, i * 8));
        harness.advance_to(harness.now + 1ms);
    }
    harness.run_until_idle();
    return harness;
}

struct Fates {
    Fate fate;
    std::uint64_t offset;
    int length;
    std::vector<int> bits;
    bool operator==(const Fates&) const = default;
};

std::vector<Fates> fates_of(const std::vector<TruthRecord>& records) {
    std::vector<Fates> fates;
    for (const TruthRecord& record : records)
        fates.push_back({record.fate, record.offset, record.length, record.flipped_bits});
    return fates;
}

double mean_of(const std::vector<double>& values) {
    double sum = 0.0;
    for (double value : values)
        sum += value;
    return sum / static_cast<double>(values.size());
}

} // namespace

class TestLoraSimSignal : public QObject {
    Q_OBJECT

private slots:
    void rssi_byte_follows_every_frame_data();
    void rssi_byte_follows_every_frame();
    void options_off_leave_the_seeded_fates_alone();
    void loss_rises_as_snr_falls_below_the_floor_data();
    void loss_rises_as_snr_falls_below_the_floor();
    void spread_and_path_loss_set_the_recorded_rssi();
    void no_byte_goes_to_a_closed_port();
    void truth_lines_carry_the_signal_only_when_asked();
    void bad_signal_options_are_refused_data();
    void bad_signal_options_are_refused();
    void emulator_puts_the_byte_after_each_frame_data();
    void emulator_puts_the_byte_after_each_frame();
};

void TestLoraSimSignal::rssi_byte_follows_every_frame_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("byte");
    QTest::addColumn<double>("rssi");
    // −(256 − 0xA5) = −91 dBm.
    QTest::newRow("0xA5, common encoding") << QStringList{"--rssi", "-91"} << 0xA5 << -91.0;
    // −0x5A / 2 = −45 dBm.
    QTest::newRow("0x5A, half-dB steps")
        << QStringList{"--rssi", "-45", "--rssi-offset", "0", "--rssi-scale", "-0.5"} << 0x5A
        << -45.0;
    // −136 + 0x5A = −46 dBm.
    QTest::newRow("0x5A, offset") << QStringList{"--rssi", "-46", "--rssi-offset", "-136"} << 0x5A
                                  << -46.0;
    // Stronger than the byte can say: held at its top, −(256 − 255) = −1 dBm.
    QTest::newRow("held at the top") << QStringList{"--rssi", "10"} << 0xFF << -1.0;
    // No model: the steady −60 dBm, byte 196.
    QTest::newRow("byte alone") << QStringList{} << 196 << -60.0;
}

void TestLoraSimSignal::rssi_byte_follows_every_frame() {
    QFETCH(QStringList, options);
    QFETCH(int, byte);
    QFETCH(double, rssi);
    // 19.2 kbit/s is SF7/500 kHz: −111.0 dBm noise floor, far below these signals.
    Harness harness(config_from(QStringList{"--air-rate", "19.2", "--rssi-byte"} + options),
                    FAST_BAUD, FAST_BAUD);
    // 150 bytes at once: frames of 58, 58 and 34, cut by the sub-packet; then
    // two short writes, each cut by the idle UART.
    harness.write(Side::a, stream_bytes(150));
    QVERIFY(harness.run_until_idle());
    for (int size : {5, 1}) {
        harness.write(Side::a,
                      stream_bytes(size, static_cast<int>(harness.sent_from(Side::a).size())));
        QVERIFY(harness.run_until_idle());
    }
    QCOMPARE(harness.records.size(), std::size_t{5});
    std::vector<int> lengths;
    for (const TruthRecord& record : harness.records) {
        QCOMPARE(record.fate, Fate::delivered);
        QCOMPARE(record.rssi_byte, std::optional<int>(byte));
        QCOMPARE(record.rssi_dbm, std::optional<double>(rssi));
        lengths.push_back(record.length);
    }
    QCOMPARE(lengths, (std::vector<int>{58, 58, 34, 5, 1}));
    QCOMPARE(harness.received_on(Side::b),
             expected_output(harness.sent_from(Side::a), harness.records));
    QCOMPARE(harness.received_on(Side::b).size(), 156 + 5);
    QCOMPARE(int(static_cast<std::uint8_t>(harness.received_on(Side::b)[58])), byte);
    QCOMPARE(int(static_cast<std::uint8_t>(harness.received_on(Side::b).back())), byte);
    // Each frame and its byte come out as one piece, never paused inside: the
    // bench finds the byte by the silence after a burst.
    std::vector<qsizetype> pieces;
    for (const QByteArray& piece : harness.pieces[side_index(Side::b)])
        pieces.push_back(piece.size());
    QCOMPARE(pieces, (std::vector<qsizetype>{59, 59, 35, 6, 2}));
}

// A seeded lossy run gives the same fates, bit for bit, with the byte on,
// and with a signal model whose signal is too strong to lose anything: the
// model draws from a generator of its own.
void TestLoraSimSignal::options_off_leave_the_seeded_fates_alone() {
    const QStringList lossy{"--sf", "7",         "--bw", "125",    "--loss",
                            "0.2",  "--corrupt", "0.1",  "--seed", "42"};
    const Harness plain = run_frames(lossy, 300);
    const Harness with_byte = run_frames(lossy + QStringList{"--rssi-byte"}, 300);
    const Harness strong_signal = run_frames(lossy + QStringList{"--rssi", "-40"}, 300);
    QCOMPARE(plain.records.size(), std::size_t{300});
    QVERIFY(frames_with(plain, Fate::lost) > 30);
    QVERIFY(frames_with(plain, Fate::corrupted) > 10);
    QCOMPARE(fates_of(with_byte.records), fates_of(plain.records));
    QCOMPARE(fates_of(strong_signal.records), fates_of(plain.records));
    for (const TruthRecord& record : plain.records)
        QVERIFY(!record.rssi_dbm && !record.snr_db && !record.rssi_byte);
    // Without the byte the output is the frames alone; with it, one more byte each.
    QCOMPARE(plain.received_on(Side::b), expected_output(plain.sent_from(Side::a), plain.records));
    QCOMPARE(strong_signal.received_on(Side::b), plain.received_on(Side::b));
    const int arrived = frames_with(plain, Fate::delivered) + frames_with(plain, Fate::corrupted);
    QCOMPARE(with_byte.received_on(Side::b).size(), plain.received_on(Side::b).size() + arrived);
    QCOMPARE(with_byte.received_on(Side::b),
             expected_output(with_byte.sent_from(Side::a), with_byte.records));
}

void TestLoraSimSignal::loss_rises_as_snr_falls_below_the_floor_data() {
    QTest::addColumn<QString>("rssi");
    QTest::addColumn<double>("snr");
    QTest::addColumn<double>("loss");
    QTest::addColumn<double>("damaged");
    // SF7/125 kHz, NF 6: noise floor −174 + 50.969 + 6 = −117.031 dBm, SNR
    // floor −7.5 dB. d = SNR + 7.5; loss = 1 / (1 + e^d); damaged (of the
    // frames that arrive) = 0.1 / (1 + e^(d − 2)).
    // −130: d = −5.469, e^d = 0.00422: loss 0.996, damaged 0.0999.
    QTest::newRow("d -5.5") << "-130" << -12.969 << 0.996 << 0.0999;
    // −126: d = −1.469, e^d = 0.230: loss 1 / 1.230 = 0.813, damaged 0.097.
    QTest::newRow("d -1.5") << "-126" << -8.969 << 0.813 << 0.097;
    // −125: d = −0.469, e^d = 0.626: loss 0.615, damaged 0.092.
    QTest::newRow("d -0.5") << "-125" << -7.969 << 0.615 << 0.092;
    // −124: d = 0.531, e^d = 1.701: loss 0.370, damaged 0.081.
    QTest::newRow("d +0.5") << "-124" << -6.969 << 0.370 << 0.081;
    // −123: d = 1.531, e^d = 4.623: loss 0.178, damaged 0.062.
    QTest::newRow("d +1.5") << "-123" << -5.969 << 0.178 << 0.062;
    // −121: d = 3.531, e^d = 34.15: loss 0.028, damaged 0.018.
    QTest::newRow("d +3.5") << "-121" << -3.969 << 0.028 << 0.018;
    // −110: d = 14.5: nothing lost or damaged.
    QTest::newRow("d +14.5") << "-110" << 7.031 << 0.0 << 0.0;
}

void TestLoraSimSignal::loss_rises_as_snr_falls_below_the_floor() {
    QFETCH(QString, rssi);
    QFETCH(double, snr);
    QFETCH(double, loss);
    QFETCH(double, damaged);
    constexpr int FRAMES = 2000;
    const Harness harness =
        run_frames({"--sf", "7", "--bw", "125", "--rssi", rssi, "--seed", "9"}, FRAMES);
    QCOMPARE(harness.records.size(), std::size_t{FRAMES});
    for (const TruthRecord& record : harness.records) {
        QCOMPARE(record.rssi_dbm, std::optional<double>(rssi.toDouble()));
        QVERIFY(record.snr_db && std::abs(*record.snr_db - snr) < 0.001);
    }
    const int lost = frames_with(harness, Fate::lost);
    const int corrupted = frames_with(harness, Fate::corrupted);
    const double lost_share = double(lost) / FRAMES;
    // Two thousand draws: three standard deviations stay under 0.034.
    QVERIFY2(std::abs(lost_share - loss) < 0.035, qPrintable(QString::number(lost_share)));
    if (FRAMES - lost > 100) {
        const double damaged_share = double(corrupted) / (FRAMES - lost);
        QVERIFY2(std::abs(damaged_share - damaged) < 0.03,
                 qPrintable(QString::number(damaged_share)));
    }
    if (loss == 0.0)
        QCOMPARE(lost + corrupted, 0);
}

void TestLoraSimSignal::spread_and_path_loss_set_the_recorded_rssi() {
    // A Gaussian spread of 3 dB around −100 dBm, in whole-dB steps.
    const Harness spread =
        run_frames({"--sf", "7", "--bw", "125", "--rssi", "-100", "--rssi-spread", "3"}, 2000);
    std::vector<double> rssi;
    for (const TruthRecord& record : spread.records) {
        QCOMPARE(*record.rssi_dbm, std::round(*record.rssi_dbm));
        rssi.push_back(*record.rssi_dbm);
    }
    const double mean = mean_of(rssi);
    double square_sum = 0.0;
    for (double value : rssi)
        square_sum += (value - mean) * (value - mean);
    const double deviation = std::sqrt(square_sum / static_cast<double>(rssi.size()));
    QVERIFY2(std::abs(mean + 100.0) < 0.3, qPrintable(QString::number(mean)));
    // Rounding to whole dB adds 1/12 dB² of variance: sqrt(9.083) = 3.014.
    QVERIFY2(std::abs(deviation - 3.0) < 0.25, qPrintable(QString::number(deviation)));

    // 14 dBm over 1000 m at 868 MHz, exponent 2.7: the first metre loses
    // 20·log10(4π · 868e6 / 299792458) = 31.218 dB, the rest 27 · 3 = 81 dB:
    // −98.218 dBm, reported as −98; SNR −98 + 117.031 = 19.031 dB.
    const Harness path = run_frames(
        {"--sf", "7", "--bw", "125", "--tx-power", "14", "--distance", "1000", "--rssi-byte"}, 3);
    for (const TruthRecord& record : path.records) {
        QCOMPARE(record.rssi_dbm, std::optional<double>(-98.0));
        QVERIFY(std::abs(*record.snr_db - 19.031) < 0.001);
        QCOMPARE(record.rssi_byte, std::optional<int>(256 - 98));
    }
    // Default exponent 2.7 and frequency 868 MHz; 22 dBm over 2000 m:
    // 22 − 31.218 − 27 · 3.30103 = −98.346, reported as −98.
    const Harness defaults = run_frames({"--sf", "7", "--bw", "125", "--distance", "2000"}, 1);
    QCOMPARE(defaults.records.front().rssi_dbm, std::optional<double>(-98.0));
    // 4 m at exponent 2 from 10 dBm at 433 MHz: 25.178 + 12.041 dB: −27.219, reported as −27.
    const Harness near = run_frames({"--sf", "7", "--bw", "125", "--tx-power", "10", "--distance",
                                     "4", "--path-loss-exponent", "2", "--frequency", "433"},
                                    1);
    QCOMPARE(near.records.front().rssi_dbm, std::optional<double>(-27.0));
}

// The byte is no part of the bench's stream: when the receiving port closes
// during a frame's output, only the frame's own bytes are discarded (all of
// them: with the byte on, a frame leaves as one burst at its end).
void TestLoraSimSignal::no_byte_goes_to_a_closed_port() {
    Harness harness(config_from({"--air-rate", "19.2", "--rssi-byte", "--rssi", "-91"}), FAST_BAUD,
                    FAST_BAUD);
    harness.model.set_port(Side::b, {true, 9600}, harness.now);
    harness.write(Side::a, stream_bytes(58));
    // The frame is on the air from 5 ms (58 chars at 115200 baud) for
    // 28 ms, then leaves port B at 9600 baud, about 1 ms a byte: at 45 ms it
    // would be partly out, byte by byte; as a burst, none of it is.
    harness.advance_to(SimTime(45ms));
    harness.model.set_port(Side::b, {false, 9600}, harness.now);
    QVERIFY(harness.run_until_idle());
    const TruthRecord& frame = harness.records.front();
    QCOMPARE(frame.fate, Fate::delivered);
    QCOMPARE(frame.rssi_byte, std::optional<int>(0xA5));
    const auto out = static_cast<std::uint64_t>(harness.received_on(Side::b).size());
    QCOMPARE(out, std::uint64_t{0});
    QVERIFY(harness.records.size() > 1);
    std::uint64_t next = out;
    for (std::size_t i = 1; i < harness.records.size(); ++i) {
        const TruthRecord& discard = harness.records[i];
        QCOMPARE(discard.fate, Fate::discarded);
        QCOMPARE(discard.offset, next);
        next += static_cast<std::uint64_t>(discard.length);
    }
    QCOMPARE(next, std::uint64_t{58});

    // Closed when the frame arrives: the frame is discarded whole, no byte.
    harness.write(Side::a, stream_bytes(10, 58));
    const std::size_t before = harness.records.size();
    QVERIFY(harness.run_until_idle());
    QCOMPARE(harness.records.size(), before + 2);
    QVERIFY(!harness.records[before].rssi_byte);
    QCOMPARE(harness.records[before + 1].fate, Fate::discarded);
    QCOMPARE(harness.records[before + 1].length, 10);
    QCOMPARE(static_cast<std::uint64_t>(harness.received_on(Side::b).size()), out);
}

void TestLoraSimSignal::truth_lines_carry_the_signal_only_when_asked() {
    TruthRecord record{SimTime(1'500'000'000ns), Side::a, 58, 20, SimDuration(28'224'000ns),
                       Fate::delivered,          {},      {}, {}, {}};
    QCOMPARE(to_json_line(record),
             QByteArray(R"({"time":1.500000,"direction":"A->B","offset":58,"length":20,)"
                        R"("airtime_ms":28.224,"fate":"delivered"})"
                        "\n"));
    record.rssi_dbm = -91.0;
    record.snr_db = 20.01;
    record.rssi_byte = 0xA5;
    QCOMPARE(to_json_line(record),
             QByteArray(R"({"time":1.500000,"direction":"A->B","offset":58,"length":20,)"
                        R"("airtime_ms":28.224,"fate":"delivered","rssi_dbm":-91.0,)"
                        R"("snr_db":20.0,"rssi_byte":165})"
                        "\n"));
}

void TestLoraSimSignal::bad_signal_options_are_refused_data() {
    QTest::addColumn<QStringList>("options");
    QTest::newRow("both ways at once") << QStringList{"--rssi", "-90", "--distance", "100"};
    QTest::newRow("power without distance") << QStringList{"--tx-power", "14"};
    QTest::newRow("spread without a signal") << QStringList{"--rssi-spread", "3"};
    QTest::newRow("encoding without the byte") << QStringList{"--rssi-offset", "0"};
    QTest::newRow("zero scale") << QStringList{"--rssi-byte", "--rssi-scale", "0"};
    QTest::newRow("no airtime, no noise floor")
        << QStringList{"--profile", "ideal", "--rssi", "-90"};
    QTest::newRow("no distance") << QStringList{"--distance", "0"};
}

void TestLoraSimSignal::bad_signal_options_are_refused() {
    QFETCH(QStringList, options);
    QVERIFY_THROWS_EXCEPTION(UsageError, config_from(options));
}

namespace {

// The truth file's air frames from port A, as lines.
std::vector<QJsonObject> air_frames_from_a(const QString& path) {
    std::vector<QJsonObject> frames;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return frames;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.value("direction").toString() == "A->B" &&
            object.value("airtime_ms").toDouble() > 0.0)
            frames.push_back(object);
    }
    return frames;
}

int open_raw(const QString& path) {
    const int fd = open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios settings{};
    if (fd >= 0 && tcgetattr(fd, &settings) == 0) {
        cfmakeraw(&settings);
        cfsetspeed(&settings, B115200);
        tcsetattr(fd, TCSANOW, &settings);
    }
    return fd;
}

// Writes all of `bytes`, waiting while the pty is full; false on timeout.
bool write_all(int fd, const QByteArray& bytes, int timeout_ms) {
    qsizetype written = 0;
    QDeadlineTimer deadline(timeout_ms);
    while (written < bytes.size() && !deadline.hasExpired()) {
        pollfd entry{fd, POLLOUT, 0};
        poll(&entry, 1, 50);
        const ssize_t count =
            write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (count > 0)
            written += count;
    }
    return written == bytes.size();
}

QByteArray read_bytes(int fd, qsizetype want, int timeout_ms) {
    QByteArray bytes;
    QDeadlineTimer deadline(timeout_ms);
    while (bytes.size() < want && !deadline.hasExpired()) {
        pollfd entry{fd, POLLIN, 0};
        poll(&entry, 1, 20);
        std::array<char, 4096> chunk{};
        const ssize_t count = read(fd, chunk.data(), chunk.size());
        if (count > 0)
            bytes.append(chunk.data(), count);
    }
    return bytes;
}

} // namespace

void TestLoraSimSignal::emulator_puts_the_byte_after_each_frame_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("byte");
    QTest::newRow("0xA5") << QStringList{"--rssi", "-91"} << 0xA5;
    QTest::newRow("0x5A") << QStringList{"--rssi", "-45",          "--rssi-offset",
                                         "0",      "--rssi-scale", "-0.5"}
                          << 0x5A;
    // A spread: the bytes differ, and each is its frame's recorded RSSI.
    QTest::newRow("spread") << QStringList{"--rssi", "-80", "--rssi-spread", "6"} << -1;
}

void TestLoraSimSignal::emulator_puts_the_byte_after_each_frame() {
    QFETCH(QStringList, options);
    QFETCH(int, byte);
    EmulatorThread emulator(link_from_command_line(
        QStringList{"--air-rate", "19.2", "--rssi-byte", "--seed", "5"} + options));
    const int a = open_raw(emulator.port_path(Side::a));
    const int b = open_raw(emulator.port_path(Side::b));
    QVERIFY(a >= 0 && b >= 0);
    QVERIFY(emulator.wait_for_port_open(Side::a) && emulator.wait_for_port_open(Side::b));
    // Frames as the module cuts them: several per write, however the UART's
    // pauses fall; the truth says where each one ended.
    const QByteArray sent = stream_bytes(600);
    QVERIFY(write_all(a, sent, SETTLE_TIMEOUT_MS));
    QVERIFY(emulator.wait_until_idle(Side::a, static_cast<std::uint64_t>(sent.size())));
    const auto frames = air_frames_from_a(emulator.truth_path());
    QVERIFY(frames.size() >= 11); // 600 / 58, rounded up
    QByteArray expected;
    std::set<int> bytes_seen;
    for (const QJsonObject& frame : frames) {
        QCOMPARE(frame.value("fate").toString(), QString("delivered"));
        expected += sent.mid(frame.value("offset").toInteger(), frame.value("length").toInt());
        const int frame_byte = frame.value("rssi_byte").toInt(-1);
        // The byte is the frame's RSSI in the chosen encoding.
        const double encoded = options.contains("-0.5") ? -0.5 * frame_byte : frame_byte - 256.0;
        QCOMPARE(encoded, frame.value("rssi_dbm").toDouble());
        QVERIFY(frame.contains("snr_db"));
        if (byte >= 0)
            QCOMPARE(frame_byte, byte);
        bytes_seen.insert(frame_byte);
        expected += static_cast<char>(frame_byte);
    }
    if (byte < 0)
        QVERIFY(bytes_seen.size() > 3);
    const QByteArray received = read_bytes(b, expected.size(), SETTLE_TIMEOUT_MS);
    QCOMPARE(received.size(), expected.size());
    QCOMPARE(received, expected);
    close(a);
    close(b);
}

QTEST_GUILESS_MAIN(TestLoraSimSignal)
#include "test_lora_sim_signal.moc"
