/*
 * Runs the link emulator on a thread of its own and turns the truth file it writes into answers
 * about what became of the bytes sent. Each JSON line becomes one record, and the free functions
 * select records by direction and compare byte ranges of the sent stream with them. Offsets count
 * from the first byte written to a port, so a test has to track what it wrote there. The usual
 * order is to write, wait until the emulator is idle, and only then read the truth, since a frame
 * still under way may have no record yet.
 */
#include "emulator_fixture.h"

#include "options.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <iterator>
#include <string>

using namespace lora_sim;

// A file that can't be opened gives the same empty result as a file without lines. A line that
// doesn't parse as a JSON object still adds a record, with zero numbers and empty strings.
std::vector<TruthLine> read_truth(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::vector<TruthLine> lines;
    while (!file.atEnd()) {
        const QJsonObject object = QJsonDocument::fromJson(file.readLine()).object();
        TruthLine line;
        line.time = object["time"].toDouble();
        line.direction = object["direction"].toString();
        line.offset = static_cast<std::uint64_t>(object["offset"].toInteger());
        line.length = object["length"].toInt();
        line.airtime_ms = object["airtime_ms"].toDouble();
        line.fate = object["fate"].toString();
        for (const QJsonValue bit : object["flipped_bits"].toArray())
            line.flipped_bits.push_back(bit.toInt());
        // The optional fields are set only when the key is there, so a measured 0 stays distinct
        // from no measurement.
        if (object.contains("rssi_dbm"))
            line.rssi_dbm = object["rssi_dbm"].toDouble();
        if (object.contains("snr_db"))
            line.snr_db = object["snr_db"].toDouble();
        if (object.contains("rssi_byte"))
            line.rssi_byte = object["rssi_byte"].toInt();
        lines.push_back(line);
    }
    return lines;
}

QString direction_from(Side from) {
    return QString::fromLatin1(direction_name(from));
}

std::vector<TruthLine> truth_from(const std::vector<TruthLine>& truth, Side from) {
    const QString direction = direction_from(from);
    std::vector<TruthLine> selected;
    std::copy_if(truth.begin(), truth.end(), std::back_inserter(selected),
                 [&direction](const TruthLine& line) { return line.direction == direction; });
    return selected;
}

QByteArray delivered_stream(const QByteArray& sent, const std::vector<TruthLine>& truth,
                            Side from) {
    QByteArray expected;
    for (const TruthLine& line : truth_from(truth, from)) {
        // Bytes of any other fate leave no gap in the result: the next frame's bytes follow
        // directly.
        if (line.fate != "delivered" && line.fate != "corrupted")
            continue;
        QByteArray bytes = sent.mid(static_cast<qsizetype>(line.offset), line.length);
        // Bits are numbered from the frame's start, lowest bit of each byte first: bit 10 is in
        // byte 10 / 8 = 1 with mask 1 << 2 = 4.
        for (int bit : line.flipped_bits)
            bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
        expected += bytes;
    }
    return expected;
}

// A stretch of a corrupted frame crossed the air intact when none of the
// frame's flipped bits falls inside it: a frame that carries several packets
// may damage one and deliver the others unharmed.
ArrivedBytes arrived_bytes(const std::vector<TruthLine>& truth, Side from, std::uint64_t offset,
                           int length) {
    // Sums the overlap of the wanted range with each frame that arrived. For bytes 140 to 159 and
    // a frame at offset 100 of length 50, the overlap is 140 to 149, so 10 bytes count. Flipped
    // bit 330 lies in byte 100 + 41 = 141 and counts too, while bit 16 lies in byte 102 and
    // doesn't.
    ArrivedBytes arrived;
    const std::uint64_t wanted_end = offset + static_cast<std::uint64_t>(length);
    for (const TruthLine& line : truth_from(truth, from)) {
        if (line.fate != "delivered" && line.fate != "corrupted")
            continue;
        const std::uint64_t begin = std::max(line.offset, offset);
        const std::uint64_t end =
            std::min(line.offset + static_cast<std::uint64_t>(line.length), wanted_end);
        // Tested before subtracting, because the unsigned difference would wrap to a huge count
        // when the frame lies outside the range.
        if (end <= begin)
            continue;
        arrived.bytes += end - begin;
        for (int bit : line.flipped_bits) {
            const std::uint64_t at = line.offset + static_cast<std::uint64_t>(bit / 8);
            arrived.flipped_bits += at >= begin && at < end;
        }
    }
    return arrived;
}

bool delivered_intact(const std::vector<TruthLine>& truth, Side from, std::uint64_t offset,
                      int length) {
    // The byte count has to match as well: a range of which only 80 of 100 bytes arrived may have
    // no flipped bit and still isn't intact.
    const ArrivedBytes arrived = arrived_bytes(truth, from, offset, length);
    return arrived.bytes == static_cast<std::uint64_t>(length) && arrived.flipped_bits == 0;
}

PacketTruth packet_truth(const std::vector<TruthLine>& truth, Side from, std::uint64_t offset,
                         int length) {
    const ArrivedBytes arrived = arrived_bytes(truth, from, offset, length);
    if (arrived.bytes == 0)
        return PacketTruth::missing;
    if (arrived.bytes == static_cast<std::uint64_t>(length) && arrived.flipped_bits == 0)
        return PacketTruth::intact;
    return PacketTruth::damaged;
}

const TruthLine* frame_carrying(const std::vector<TruthLine>& truth, Side from,
                                std::uint64_t offset) {
    // Walks `truth` itself instead of the copy truth_from makes, because the result points into
    // the vector. The pointer holds only while the caller keeps that vector alive and unchanged,
    // so don't pass a temporary and keep the result.
    const QString direction = direction_from(from);
    for (const TruthLine& line : truth)
        if (line.direction == direction && (line.fate == "delivered" || line.fate == "corrupted") &&
            line.offset <= offset && offset < line.offset + std::uint64_t(line.length))
            return &line;
    return nullptr;
}

std::uint64_t bytes_with_fate(const std::vector<TruthLine>& truth, Side from, const QString& fate) {
    std::uint64_t bytes = 0;
    // Counts whole frames by their recorded length; a corrupted frame counts in full, however few
    // of its bits flipped.
    for (const TruthLine& line : truth_from(truth, from))
        if (line.fate == fate)
            bytes += static_cast<std::uint64_t>(line.length);
    return bytes;
}

// The list holds options only, without a program name in front. Going through the real parser
// gives tests the same defaults and checks as the command line.
LinkConfig link_from_command_line(const QStringList& arguments) {
    std::vector<std::string> args;
    for (const QString& argument : arguments)
        args.push_back(argument.toStdString());
    return parse_command_line(args).settings.link;
}

LinkConfig fast_lora_config(double loss, std::uint64_t seed, int buffer_bytes) {
    // QString::number keeps six significant digits, so a loss of 0.12345678 reaches the parser as
    // 0.123457.
    return link_from_command_line({"--air-rate", "19.2", "--loss", QString::number(loss), "--seed",
                                   QString::number(seed), "--buffer",
                                   QString::number(buffer_bytes)});
}

LinkConfig ideal_config() {
    return link_from_command_line({"--profile", "ideal"});
}

EmulatorThread::EmulatorThread(const LinkConfig& link) {
    // The folder name is unique; serial libraries derive lock files from the
    // port's base name, so that must be unique too.
    const QString prefix = _dir.path() + "/" + QFileInfo(_dir.path()).fileName();
    EmulatorSettings settings;
    settings.link = link;
    // For a folder /tmp/x-AbC the ports become /tmp/x-AbC/x-AbC-a and /tmp/x-AbC/x-AbC-b.
    settings.link_paths = {(prefix + "-a").toStdString(), (prefix + "-b").toStdString()};
    settings.truth_path = _dir.filePath("truth.jsonl").toStdString();
    settings.log_level = LogLevel::quiet;
    _emulator = std::make_unique<LinkEmulator>(settings);
    // Started last, because the thread uses _emulator at once.
    _thread = std::thread([this] { _emulator->run(); });
}

EmulatorThread::~EmulatorThread() {
    // Needed even when a test never calls stop(): destroying a std::thread that is still joinable
    // ends the program.
    stop();
}

// May be called more than once: after the join the thread is no longer joinable, so the
// destructor's call returns at once. The emulator object stays, so the paths and the truth can
// still be asked for.
void EmulatorThread::stop() {
    if (!_thread.joinable())
        return;
    _emulator->request_stop();
    _thread.join();
}

// From the settings rather than the port itself: those never change, while
// the emulator thread may be replacing a port's pty.
QString EmulatorThread::port_path(Side side) const {
    return QString::fromStdString(_emulator->settings().link_paths[side_index(side)]);
}

QString EmulatorThread::truth_path() const {
    return QString::fromStdString(*_emulator->settings().truth_path);
}

// Reads the file anew on each call, so a vector taken earlier doesn't show later frames.
std::vector<TruthLine> EmulatorThread::truth() const {
    return read_truth(truth_path());
}

std::vector<TruthLine> EmulatorThread::truth(Side from) const {
    return truth_from(truth(), from);
}

// `bytes_in` is a running total, not the size of the last write: after two bursts of 100 bytes,
// pass 200. Idleness alone isn't enough, because the emulator is also idle before it has picked up
// bytes just written.
bool EmulatorThread::wait_until_idle(Side from, std::uint64_t bytes_in, int timeout_ms) const {
    return QTest::qWaitFor(
        [this, from, bytes_in] {
            // One snapshot serves both conditions, so they describe the same moment.
            const EmulatorStatus now = status();
            return now.idle && now.stats.uart_in(from) >= bytes_in;
        },
        timeout_ms);
}

bool EmulatorThread::wait_until_idle(std::uint64_t bytes_in_a, std::uint64_t bytes_in_b,
                                     int timeout_ms) const {
    return QTest::qWaitFor(
        [this, bytes_in_a, bytes_in_b] {
            const EmulatorStatus now = status();
            return now.idle && now.stats.uart_in(Side::a) >= bytes_in_a &&
                   now.stats.uart_in(Side::b) >= bytes_in_b;
        },
        timeout_ms);
}

bool EmulatorThread::wait_for_port_open(Side side, bool open, int timeout_ms) const {
    return QTest::qWaitFor(
        [this, side, open] { return status().ports[side_index(side)].open == open; }, timeout_ms);
}

bool EmulatorThread::vanish_port(Side side, int timeout_ms) {
    return _set_port_present(side, false, timeout_ms);
}

bool EmulatorThread::restore_port(Side side, int timeout_ms) {
    return _set_port_present(side, true, timeout_ms);
}

// Asks for the change, then polls the status until it shows. A timeout doesn't withdraw the
// request, so the port may still change after a false result.
bool EmulatorThread::_set_port_present(Side side, bool present, int timeout_ms) {
    _emulator->set_port_present(side, present);
    return QTest::qWaitFor(
        [this, side, present] { return status().present[side_index(side)] == present; },
        timeout_ms);
}

QStringList link_arguments(const EmulatorThread& emulator) {
    return {"--tx", emulator.port_path(Side::a), "--rx", emulator.port_path(Side::b)};
}

// Packets are taken to lie back to back from the stream's first byte: with size 50, packet 3
// covers bytes 150 to 199. Anything else written to port A earlier would shift them all. The truth
// is read once, before the loop.
std::int64_t intact_packets(const EmulatorThread& emulator, int size, std::int64_t count) {
    const std::vector<TruthLine> truth = emulator.truth(Side::a);
    std::int64_t intact = 0;
    for (std::int64_t i = 0; i < count; ++i)
        intact += delivered_intact(truth, Side::a, std::uint64_t(i * size), size);
    return intact;
}
