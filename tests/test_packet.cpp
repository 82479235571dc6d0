// Both wire formats, their CRCs and their stream parsers. The stream property
// tests build their expectations from plain bit-by-bit reference code below,
// never from the library under test.

#include "packet.h"

#include <QList>
#include <QRandomGenerator>
#include <QTest>

#include <functional>
#include <stdexcept>

namespace {

// Stands in the data tables for an optional that must be empty. It can't clash with a real value:
// sequence numbers, sizes and types are never negative, and a CRC verdict is 0 or 1.
constexpr int ABSENT = -1;

// fromHex skips characters that aren't hex digits, so the bytes can be written with spaces between
// them.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// Each byte is XORed into the register and shifted out from the top bit, folding in 0x07 whenever
// a 1 drops out. The start value 0 is also the CRC of no bytes. For the single byte 01, seven
// shifts give 80 and the eighth gives 07.
std::uint8_t reference_crc8(QByteArrayView data) {
    std::uint8_t reg = 0x00;
    for (const char c : data) {
        reg ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 0x80) ? static_cast<std::uint8_t>((reg << 1) ^ 0x07)
                               : static_cast<std::uint8_t>(reg << 1);
    }
    return reg;
}

// The byte enters at the top of the 16-bit register, and each 1 shifted out folds in 0x1021.
// Starting from FFFF rather than 0 makes leading zero bytes change the result, and FFFF is the CRC
// of no bytes.
std::uint16_t reference_crc16(QByteArrayView data) {
    std::uint16_t reg = 0xFFFF;
    for (const char c : data) {
        reg ^= static_cast<std::uint16_t>(static_cast<std::uint8_t>(c) << 8);
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 0x8000) ? static_cast<std::uint16_t>((reg << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(reg << 1);
    }
    return reg;
}

// Lays out A5, SEQ, size - 3 payload bytes counting up from SEQ modulo 256, and the CRC. SEQ 254
// at size 8 carries FE FF 00 01 02. `size` must be at least 4 to leave room for one payload byte.
QByteArray reference_test_packet(int seq, int size) {
    QByteArray packet;
    packet.append(char(0xA5));
    packet.append(char(seq));
    for (int i = 0; i < size - 3; ++i)
        packet.append(char((seq + i) % 256));
    // The CRC is computed before append runs, so it covers the A5, the SEQ and the payload but not
    // itself.
    packet.append(char(reference_crc8(packet)));
    return packet;
}

// Lays out 5A, type, SEQ and LEN with the high byte first, then the payload and its CRC, also high
// byte first. That makes 6 bytes before the payload and 2 after it: "abc" gives an 11-byte packet.
QByteArray reference_file_packet(int ptype, int seq, const QByteArray& payload) {
    QByteArray packet;
    for (const int byte :
         {0x5A, ptype, seq >> 8, seq & 0xFF, int(payload.size() >> 8), int(payload.size() & 0xFF)})
        packet.append(char(byte));
    packet.append(payload);
    // Kept in a variable because appending the high byte changes `packet`; computing the CRC again
    // for the low byte would cover one byte too many.
    const std::uint16_t crc = reference_crc16(packet);
    packet.append(char(crc >> 8));
    packet.append(char(crc & 0xFF));
    return packet;
}

// Bits count from the lowest bit of byte 0, so bit 60 is mask 10 in byte 7. The bytes come by
// value and the caller's packet stays intact.
QByteArray with_bit_flipped(QByteArray bytes, int bit) {
    bytes[bit / 8] = char(bytes[bit / 8] ^ (1 << (bit % 8)));
    return bytes;
}

QByteArray random_bytes(QRandomGenerator& rng, int count, std::optional<char> avoided = {}) {
    QByteArray bytes;
    while (bytes.size() < count) {
        const char byte = char(rng.bounded(256));
        // An empty optional differs from every char, so without `avoided` all 256 values get in. A
        // rejected byte is drawn again and the result still has `count` bytes.
        if (byte != avoided)
            bytes.append(byte);
    }
    return bytes;
}

// Cuts `stream` into pieces of the given lengths; whatever is left forms one more piece.
QByteArrayList split(const QByteArray& stream, const QList<int>& lengths) {
    QByteArrayList pieces;
    qsizetype pos = 0;
    for (const int length : lengths) {
        // mid() clips at the end of the stream, so a length that is too large gives a short or
        // empty piece.
        pieces.append(stream.mid(pos, length));
        pos += length;
    }
    // With no lengths at all the whole stream becomes one piece, which is how the tables ask for a
    // single feed.
    if (pos < stream.size())
        pieces.append(stream.mid(pos));
    return pieces;
}

QByteArrayList random_split(QRandomGenerator& rng, const QByteArray& stream, int max_piece) {
    QList<int> lengths;
    for (qsizetype left = stream.size(); left > 0;) {
        // Draws 1 to max_piece bytes and clips to what is left, so no piece is empty and the
        // lengths add up to the stream exactly. `max_piece` must be at least 1.
        const int length = int(std::min<qsizetype>(left, 1 + rng.bounded(max_piece)));
        lengths.append(length);
        left -= length;
    }
    return split(stream, lengths);
}

// Returns the message of the std::invalid_argument thrown by `action`, or an empty string if
// nothing was thrown, which then fails the comparison with the expected text. An exception of
// another type passes through.
QString invalid_argument_text(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::invalid_argument& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// What a stream parser must make of one cut of test-packet bytes.
struct ExpectedTestResult {
    QByteArray raw;
    bool ok;
};

// Payload byte i must be SEQ + i - 2 modulo 256, as byte 2 repeats the SEQ; the last byte is the
// CRC and is left out. With SEQ FE, byte 4 must be 00: the outer cast does the wrapping.
bool payload_follows_seq(const QByteArray& raw) {
    for (int i = 2; i < raw.size() - 1; ++i)
        if (std::uint8_t(raw[i]) != std::uint8_t(std::uint8_t(raw[1]) + i - 2))
            return false;
    return true;
}

// Both checks are needed: random bytes can match an 8-bit CRC by chance, about once in 256, and
// still not count up from their SEQ.
ExpectedTestResult expected_cut(const QByteArray& cut) {
    const bool crc_ok = reference_crc8(cut.first(cut.size() - 1)) == std::uint8_t(cut.back());
    return {cut, crc_ok && payload_follows_seq(cut)};
}

// `expected` lists, in stream order, what the parser must hand on: intact packets and failed cuts.
// Noise has no entry, so a result made from noise shows up as one too many.
struct TestStream {
    QByteArray bytes;
    std::vector<ExpectedTestResult> expected;
};

// A stray 0xA5 followed by `noise_len` noise bytes and a real packet: the cut of
// `size` bytes that starts at the stray byte fails, a good packet starts inside it,
// so the stray bytes are noise and the packet comes through whole.
void append_stray_before_packet(TestStream& stream, QRandomGenerator& rng, int size) {
    // At most size - 2 noise bytes follow the stray A5, so the packet starts no later than the
    // last byte of the failing cut. At size 8 the head has 1 to 7 bytes; with 8 the cut would hold
    // no packet start and would have to be reported.
    const int noise_len = int(rng.bounded(size - 1));
    const QByteArray head = QByteArray(1, char(0xA5)) + random_bytes(rng, noise_len, char(0xA5));
    const QByteArray packet = reference_test_packet(int(rng.bounded(256)), size);
    stream.bytes += head + packet;
    stream.expected.push_back({packet, true});
}

// Out of ten segments, on average five are intact packets, three are noise, one is a stray A5 with
// enough bytes after it for a full cut, and one is a stray A5 just before a packet. Each branch
// adds its bytes and what they must yield together, which keeps the two lists in step.
TestStream random_test_stream(QRandomGenerator& rng, int size, int segments) {
    TestStream stream;
    for (int i = 0; i < segments; ++i) {
        const int kind = int(rng.bounded(10));
        if (kind < 5) {
            const QByteArray packet = reference_test_packet(int(rng.bounded(256)), size);
            stream.bytes += packet;
            stream.expected.push_back({packet, true});
        } else if (kind < 8) {
            // Without an A5 no packet can start in here, so these bytes add no expected result.
            stream.bytes += random_bytes(rng, int(rng.bounded(2 * size)), char(0xA5));
        } else if (kind < 9) {
            // At least size - 1 bytes follow the A5, so the whole cut lies inside this segment,
            // and no other A5 in it can start a packet. The cut is therefore handed on, and
            // whatever is left after it is noise.
            const QByteArray stray =
                QByteArray(1, char(0xA5)) +
                random_bytes(rng, size - 1 + int(rng.bounded(size)), char(0xA5));
            stream.bytes += stray;
            // The verdict is computed, not taken to be false: at size 4 three random bytes can
            // make an intact packet by chance.
            stream.expected.push_back(expected_cut(stray.first(size)));
        } else {
            append_stray_before_packet(stream, rng, size);
        }
    }
    return stream;
}

// Only intact packets are expected here. Damaged ones yield nothing, unlike in TestStream, where a
// failed cut is a result too.
struct FileStream {
    QByteArray bytes;
    QByteArrayList expected_packets;
};

// One packet in twenty draws its length from the full range up to FILE_MAX_PAYLOAD, the others
// stay within 256 bytes, so long waits occur without swelling the stream. Types run from 1 to 4,
// those the stream parser yields. The payload may hold 5A bytes, which mustn't start a second
// packet.
QByteArray random_file_packet(QRandomGenerator& rng) {
    const int payload_len =
        rng.bounded(20) == 0 ? int(rng.bounded(FILE_MAX_PAYLOAD + 1)) : int(rng.bounded(257));
    return reference_file_packet(1 + int(rng.bounded(4)), int(rng.bounded(65536)),
                                 random_bytes(rng, payload_len));
}

// A plausible header whose packet never arrives: it holds the parser up until
// enough later bytes have come to prove it false.
QByteArray false_start(QRandomGenerator& rng) {
    QByteArray bytes = reference_file_packet(1 + int(rng.bounded(4)), int(rng.bounded(65536)),
                                             random_bytes(rng, int(rng.bounded(4097))));
    return bytes.first(FILE_HEADER_LEN + int(rng.bounded(20)));
}

// Packets make up four segments in ten; the rest is line noise, packets with one bit flipped,
// false starts and the two bytes 5A FF. Only the first kind adds to expected_packets, so the
// parser must get past all the others without losing a packet that follows them.
FileStream random_file_stream(QRandomGenerator& rng, int segments) {
    FileStream stream;
    for (int i = 0; i < segments; ++i) {
        const int kind = int(rng.bounded(10));
        if (kind < 4) {
            const QByteArray packet = random_file_packet(rng);
            stream.bytes += packet;
            stream.expected_packets.append(packet);
        } else if (kind < 6) {
            // Unlike the noise for test packets this may contain 5A, so a false header can turn up
            // here by chance.
            stream.bytes += random_bytes(rng, int(rng.bounded(64)));
        } else if (kind < 8) {
            const QByteArray packet = random_file_packet(rng);
            // The flip can hit any bit, header and CRC included. In the LEN field it changes how
            // many bytes the would-be packet claims, so the parser may have to wait for bytes that
            // belong to the next packets.
            stream.bytes += with_bit_flipped(packet, int(rng.bounded(packet.size() * 8)));
        } else if (kind < 9) {
            stream.bytes += false_start(rng);
        } else {
            stream.bytes += hex("5A FF");
        }
    }
    // Enough quiet line at the end to settle the longest false start.
    stream.bytes += QByteArray(FILE_MAX_PAYLOAD + FILE_OVERHEAD, '\0');
    return stream;
}

} // namespace

// The builder tests compare against fixed bytes or the reference code, and the parser tests run
// single packets and whole streams. A stream test makes a stream with its expected results, feeds
// it in pieces, then compares the results in order and checks what the parser still holds. Random
// streams and cuts come from fixed seeds, so a failure can be repeated.
class TestPacket : public QObject {
    Q_OBJECT

private slots:
    void crc8_check_values_data();
    void crc8_check_values();
    void crc16_check_values_data();
    void crc16_check_values();
    void crcs_match_bitwise_definitions();
    void crc16_of_a_stretch_from_registers();

    void build_test_packet_vectors_data();
    void build_test_packet_vectors();
    void test_sizes_below_four_are_rejected_data();
    void test_sizes_below_four_are_rejected();
    void parse_test_packet_cases_data();
    void parse_test_packet_cases();
    void test_stream_chunking_data();
    void test_stream_chunking();
    void test_stream_property_data();
    void test_stream_property();
    void test_stream_flush_and_noise_data();
    void test_stream_flush_and_noise();
    void unmatched_bytes_split_into_packets_data();
    void unmatched_bytes_split_into_packets();

    void build_file_packet_vectors_data();
    void build_file_packet_vectors();
    void build_file_packet_limits_data();
    void build_file_packet_limits();
    void parse_file_packet_cases_data();
    void parse_file_packet_cases();
    void file_stream_resynchronisation_data();
    void file_stream_resynchronisation();
    void file_stream_skips_any_flipped_payload_bit_data();
    void file_stream_skips_any_flipped_payload_bit();
    void file_stream_property_data();
    void file_stream_property();
    void file_stream_finds_packets_among_false_headers_data();
    void file_stream_finds_packets_among_false_headers();
    void file_stream_reads_false_headers_at_most_twice();
};

// ---- CRCs ----

void TestPacket::crc8_check_values_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("crc");
    // The published check value for polynomial 07 with start value 0. It ties down the bit order
    // and the start value, which a comparison with the reference code alone would leave to that
    // code.
    QTest::newRow("check string") << QByteArray("123456789") << 0xF4;
    QTest::newRow("no bytes") << QByteArray() << 0x00;
}

void TestPacket::crc8_check_values() {
    QFETCH(QByteArray, data);
    QFETCH(int, crc);
    // Converted to int to match the column: QCOMPARE needs one type on both sides, and a failure
    // then prints numbers.
    QCOMPARE(int(crc8(data)), crc);
}

void TestPacket::crc16_check_values_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("crc");
    QTest::newRow("check string") << QByteArray("123456789") << 0x29B1;
    // With no bytes the register keeps its start value, FFFF, and nothing is XORed in at the end.
    QTest::newRow("no bytes") << QByteArray() << 0xFFFF;
}

void TestPacket::crc16_check_values() {
    QFETCH(QByteArray, data);
    QFETCH(int, crc);
    QCOMPARE(int(crc16(data)), crc);
}

void TestPacket::crcs_match_bitwise_definitions() {
    QRandomGenerator rng(8);
    // Takes each length from 0 to 599, so code that handles several bytes at a step meets every
    // remainder.
    for (int length = 0; length < 600; ++length) {
        const QByteArray data = random_bytes(rng, length);
        QCOMPARE(crc8(data), reference_crc8(data));
        QCOMPARE(crc16(data), reference_crc16(data));
    }
}

// The CRC of any stretch of a stream follows from the registers at its two ends.
void TestPacket::crc16_of_a_stretch_from_registers() {
    QRandomGenerator rng(9);
    const QByteArray stream = random_bytes(rng, 20000);
    // One entry more than the stream has bytes: registers[i] is the register after the first i
    // bytes, so a stretch from `from` to `from + length` has a register at both ends, even when it
    // is empty.
    std::vector<std::uint16_t> registers(std::size_t(stream.size()) + 1);
    // The start drops out of the result. A CRC is linear over XOR, so the share of the register at
    // the front can be carried across the stretch, taken out and replaced by that of FFFF, the
    // start value of crc16.
    registers[0] = 0x1234; // any start
    crc16_registers(registers[0], stream, registers.data() + 1);
    // Among these are an empty stretch, which must give FFFF, one of 4102 bytes, which is a header
    // with the largest payload, lengths on both sides of 2^13, and one that ends with the stream:
    // 11 + 19989 = 20000.
    for (const auto& [from, length] : std::vector<std::pair<int, int>>{
             {0, 0}, {0, 9}, {5, 1}, {100, 4102}, {3, 8191}, {7, 8192}, {11, 19989}}) {
        const QByteArray stretch = stream.mid(from, length);
        QCOMPARE(crc16_of_stretch(registers[std::size_t(from)],
                                  registers[std::size_t(from + length)], length),
                 reference_crc16(stretch));
    }
    for (int i = 0; i < 500; ++i) {
        const int from = int(rng.bounded(int(stream.size())));
        // The + 1 lets a stretch reach the end of the stream and also allows length 0. `from +
        // length` is then at most 20000, the last index of `registers`.
        const int length = int(rng.bounded(int(stream.size()) - from + 1));
        QCOMPARE(crc16_of_stretch(registers[std::size_t(from)],
                                  registers[std::size_t(from + length)], length),
                 reference_crc16(stream.mid(from, length)));
    }
}

// ---- Test packets ----

void TestPacket::build_test_packet_vectors_data() {
    QTest::addColumn<qint64>("seq");
    QTest::addColumn<int>("size");
    // The expected bytes are written out instead of built by reference_test_packet, so an error
    // shared by the library and the reference would still show.
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("smallest") << qint64(0) << 4 << hex("A5 00 00 88");
    QTest::newRow("size 8") << qint64(5) << 8 << hex("A5 05 05 06 07 08 09 14");
    // Only the low byte counts: the payload runs FE FF 00 01 02, without a carry into another
    // byte.
    QTest::newRow("payload wraps past FF") << qint64(254) << 8 << hex("A5 FE FE FF 00 01 02 96");
    QTest::newRow("seq 256 wraps to 0") << qint64(256) << 4 << hex("A5 00 00 88");
    // Sequence numbers are taken modulo 256 in both directions: 256 becomes 00 and -1 becomes FF,
    // and the payload starts from the wrapped value.
    QTest::newRow("negative seq wraps to FF") << qint64(-1) << 4 << hex("A5 FF FF AC");
}

void TestPacket::build_test_packet_vectors() {
    QFETCH(qint64, seq);
    QFETCH(int, size);
    QFETCH(QByteArray, expected);
    QCOMPARE(build_test_packet(seq, size), expected);
}

void TestPacket::test_sizes_below_four_are_rejected_data() {
    QTest::addColumn<int>("size");
    QTest::newRow("3") << 3;
    QTest::newRow("0") << 0;
    QTest::newRow("-7") << -7;
}

void TestPacket::test_sizes_below_four_are_rejected() {
    QFETCH(int, size);
    // The whole message is compared, with the rejected size filled in, so a change of its wording
    // has to be made here too.
    const QString expected = QString::fromUtf8(u8"測試封包大小至少要 4 bytes (目前 %1)").arg(size);
    QCOMPARE(invalid_argument_text([&] { build_test_packet(0, size); }), expected);
    // The parser must refuse the size on construction, before any bytes arrive, with the same text
    // as the builder.
    QCOMPARE(invalid_argument_text([&] { TestStreamParser parser(size); }), expected);
}

void TestPacket::parse_test_packet_cases_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("seq");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("crc_ok");

    // One payload byte is FF instead of 07. The row below gives it a matching CRC, so crc_ok is
    // true while ok is false: a good CRC alone doesn't make a test packet good.
    const QByteArray altered = hex("A5 05 05 06 FF 08 09");
    QTest::newRow("good") << hex("A5 05 05 06 07 08 09 14") << true << 5 << 8 << 1;
    QTest::newRow("payload altered, CRC recomputed")
        << altered + char(reference_crc8(altered)) << false << 5 << 8 << 1;
    // A wrong CRC still leaves SEQ and size readable, so both are reported beside the failed
    // verdict.
    QTest::newRow("CRC damaged") << hex("A5 05 05 06 07 08 09 15") << false << 5 << 8 << 0;
    QTest::newRow("longer than the window offers")
        << reference_test_packet(7, 64) << true << 7 << 64 << 1;
    // Fewer than 4 bytes, or a first byte other than A5, means there is no packet to read: each
    // optional stays empty, which is a different answer from a failed CRC.
    QTest::newRow("three bytes") << hex("A5 00 00") << false << ABSENT << ABSENT << ABSENT;
    QTest::newRow("no bytes") << QByteArray() << false << ABSENT << ABSENT << ABSENT;
    QTest::newRow("wrong first byte") << hex("5A 00 00 88") << false << ABSENT << ABSENT << ABSENT;
}

void TestPacket::parse_test_packet_cases() {
    QFETCH(QByteArray, raw);
    QFETCH(bool, ok);
    QFETCH(int, seq);
    QFETCH(int, size);
    QFETCH(int, crc_ok);
    const TestPacketResult result = parse_test_packet(raw);
    QCOMPARE(result.ok, ok);
    QCOMPARE(result.seq.value_or(ABSENT), seq);
    QCOMPARE(result.size.value_or(ABSENT), size);
    // crc_ok has three states, mapped to -1, 0 and 1. It is read only when set, as dereferencing
    // an empty optional is undefined.
    QCOMPARE(result.crc_ok ? int(*result.crc_ok) : ABSENT, crc_ok);
    // The input comes back in `raw` even when nothing in it could be parsed.
    QCOMPARE(result.raw, raw);
}

void TestPacket::test_stream_chunking_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<int>>("pieces");
    // One count per feed, so the list must be as long as `pieces` plus one more if those leave a
    // rest. It pins down when a result appears, not only that it does.
    QTest::addColumn<QList<int>>("results_per_feed");
    QTest::addColumn<QList<int>>("seqs");
    QTest::addColumn<QList<bool>>("oks");
    QTest::addColumn<QByteArray>("left");

    const QByteArray p8 = reference_test_packet(1, 8);
    QTest::newRow("3 bytes then 5") << 8 << p8 << QList<int>{3, 5} << QList<int>{0, 1}
                                    << QList<int>{1} << QList<bool>{true} << QByteArray();
    // The first 31 feeds must stay silent and the last byte completes the packet, so no result is
    // early or late.
    QTest::newRow("one byte at a time") << 32 << reference_test_packet(200, 32) << QList<int>(32, 1)
                                        << QList<int>(31, 0) + QList<int>{1} << QList<int>{200}
                                        << QList<bool>{true} << QByteArray();
    QTest::newRow("leading 00 11 dropped")
        << 8 << hex("00 11") + reference_test_packet(9, 8) << QList<int>{10} << QList<int>{1}
        << QList<int>{9} << QList<bool>{true} << QByteArray();
    QTest::newRow("noise without A5")
        << 8 << hex("00 11 22 FF 5A") << QList<int>{5} << QList<int>{0} << QList<int>{}
        << QList<bool>{} << QByteArray();
    QTest::newRow("two packets in one chunk")
        << 4 << reference_test_packet(1, 4) + reference_test_packet(2, 4) << QList<int>{8}
        << QList<int>{2} << QList<int>{1, 2} << QList<bool>{true, true} << QByteArray();
    // The leading 00 is dropped at once, while the 10 bytes from the A5 on stay in the buffer for
    // the next feed.
    QTest::newRow("partial packet kept")
        << 16 << hex("00") + reference_test_packet(3, 16).first(10) << QList<int>{11}
        << QList<int>{0} << QList<int>{} << QList<bool>{} << reference_test_packet(3, 16).first(10);
    // The payload counts from A0 to AC, so byte 7 is an A5, and the first piece of 7 bytes ends
    // just before it. A parser that looked for a start in the new piece, not in what it already
    // holds, would begin a packet there.
    QTest::newRow("A5 inside an aligned payload")
        << 16 << reference_test_packet(0xA0, 16) << QList<int>{7, 9} << QList<int>{0, 1}
        << QList<int>{0xA0} << QList<bool>{true} << QByteArray();
    // The cut A5 00 A5 04 04 05 06 07 fails and a good packet starts inside it:
    // A5 00 was noise, and the packet after it isn't swallowed.
    QTest::newRow("stray A5 before a packet is noise")
        << 8 << hex("A5 00") + reference_test_packet(4, 8) + reference_test_packet(5, 8)
        << QList<int>{5, 13} << QList<int>{0, 2} << QList<int>{4, 5} << QList<bool>{true, true}
        << QByteArray();
    // A damaged packet whose payload holds an A5: whether a good packet starts
    // there is known only when the bytes after it have come.
    QTest::newRow("damaged packet waits for the bytes that decide it")
        << 8 << with_bit_flipped(reference_test_packet(0xA3, 8), 60) + reference_test_packet(6, 8)
        << QList<int>{8, 8} << QList<int>{0, 2} << QList<int>{0xA3, 6} << QList<bool>{false, true}
        << QByteArray();
}

void TestPacket::test_stream_chunking() {
    QFETCH(int, size);
    QFETCH(QByteArray, stream);
    QFETCH(QList<int>, pieces);
    QFETCH(QList<int>, results_per_feed);
    QFETCH(QList<int>, seqs);
    QFETCH(QList<bool>, oks);
    QFETCH(QByteArray, left);

    TestStreamParser parser(size);
    QList<int> counts;
    QList<int> got_seqs;
    QList<bool> got_oks;
    for (const QByteArray& piece : split(stream, pieces)) {
        const auto results = parser.feed(piece);
        counts.append(int(results.size()));
        for (const TestPacketResult& result : results) {
            // Checked in the loop because each result, failed ones included, must span exactly one
            // packet size.
            QCOMPARE(result.size.value_or(ABSENT), size);
            got_seqs.append(result.seq.value_or(ABSENT));
            got_oks.append(result.ok);
        }
    }
    QCOMPARE(counts, results_per_feed);
    QCOMPARE(got_seqs, seqs);
    QCOMPARE(got_oks, oks);
    // What the parser still holds after the last feed. Bytes it has used or dropped as noise
    // mustn't show up here.
    QCOMPARE(parser.buf().toByteArray(), left);
}

void TestPacket::test_stream_property_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("max_piece");
    QTest::addColumn<quint32>("seed");
    for (const int size : {4, 8, 16, 32}) {
        for (const int max_piece : {1, 13, 1024}) {
            const QByteArray name = QByteArray::number(size) + " byte packets, pieces up to " +
                                    QByteArray::number(max_piece);
            // Each of the 12 combinations gets its own seed, for example 8013 for size 8 and
            // pieces up to 13, so the rows don't share a stream.
            QTest::newRow(name.constData())
                << size << max_piece << quint32(size * 1000 + max_piece);
        }
    }
}

void TestPacket::test_stream_property() {
    QFETCH(int, size);
    QFETCH(int, max_piece);
    QFETCH(quint32, seed);
    QRandomGenerator rng(seed);
    // The stream is drawn first and its cuts after it from the same generator. Swapping the two,
    // or drawing anything in between, changes the test data for a seed.
    const TestStream stream = random_test_stream(rng, size, 300);

    TestStreamParser parser(size);
    std::vector<TestPacketResult> results;
    for (const QByteArray& piece : random_split(rng, stream.bytes, max_piece)) {
        for (TestPacketResult& result : parser.feed(piece))
            results.push_back(std::move(result));
        // A failed cut waits only for packets that could start inside it. At size 8 the last such
        // start is byte 7, whose packet ends at byte 14, so with 15 bytes in hand everything is
        // settled and the buffer stays below 16.
        QVERIFY(parser.buf().size() < 2 * size);
        // Bytes before the first A5 can't belong to a packet and must go during the feed, so what
        // is kept starts with the A5.
        QVERIFY(parser.buf().isEmpty() || std::uint8_t(parser.buf()[0]) == TEST_MAGIC);
    }

    // No flush is needed: the failed cuts expected from this stream hold no second A5, so none is
    // left waiting for later bytes. The sizes are compared first because the loop indexes both
    // lists.
    QCOMPARE(results.size(), stream.expected.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        const ExpectedTestResult& expected = stream.expected[i];
        QCOMPARE(results[i].raw, expected.raw);
        QCOMPARE(results[i].ok, expected.ok);
        QCOMPARE(results[i].seq.value_or(ABSENT), int(std::uint8_t(expected.raw[1])));
        QCOMPARE(results[i].size.value_or(ABSENT), size);
        QVERIFY(results[i].crc_ok.has_value());
        // Checked apart from `ok`, since a failed cut can carry a matching CRC by chance.
        QCOMPARE(*results[i].crc_ok,
                 reference_crc8(expected.raw.first(size - 1)) == std::uint8_t(expected.raw.back()));
    }
}

void TestPacket::test_stream_flush_and_noise_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("fed_results");
    QTest::addColumn<QList<bool>>("flushed_oks");
    QTest::addColumn<int>("noise");

    // The packet is A5 A3 A3 A4 A5 A6 A7 and a CRC with one bit flipped. A packet could start at
    // byte 4 and would end at byte 11, but only 8 bytes come, so feed yields nothing and flush has
    // to decide.
    const QByteArray damaged_with_inner_a5 = with_bit_flipped(reference_test_packet(0xA3, 8), 60);
    QTest::newRow("clean stream") << reference_test_packet(1, 8) << 1 << QList<bool>{} << 0;
    // Two bytes before the packet and one after it make 3 bytes of noise.
    QTest::newRow("noise around a packet")
        << hex("00 11") + reference_test_packet(1, 8) + hex("22") << 1 << QList<bool>{} << 3;
    // A damaged packet counts as a packet, not as noise, so the noise stays at 0.
    QTest::newRow("a damaged last packet is handed on at the end")
        << damaged_with_inner_a5 << 0 << QList<bool>{false} << 0;
    // Five bytes can't make a packet of 8. The 33 is noise from the start, and the flush adds the
    // four bytes from the first A5 on.
    QTest::newRow("a short rest is noise at the end")
        << hex("33 A5 00 A5 04") << 0 << QList<bool>{} << 5;
}

void TestPacket::test_stream_flush_and_noise() {
    QFETCH(QByteArray, stream);
    QFETCH(int, fed_results);
    QFETCH(QList<bool>, flushed_oks);
    QFETCH(int, noise);

    TestStreamParser parser(8);
    QCOMPARE(int(parser.feed_views(stream).size()), fed_results);
    QList<bool> oks;
    for (const TestPacketView& view : parser.flush())
        oks.append(view.ok);
    QCOMPARE(oks, flushed_oks);
    // After a flush nothing is left over that could run into later bytes.
    QVERIFY(parser.buf().isEmpty());
    // The count covers the feed and the flush together.
    QCOMPARE(parser.noise_bytes(), std::uint64_t(noise));
}

// ---- File packets ----

namespace {

// Takes a byte index and a mask, where with_bit_flipped counts bits. The default mask changes a
// single bit.
QByteArray flipped(QByteArray bytes, int at, char mask = 0x10) {
    bytes[at] = char(bytes[at] ^ mask);
    return bytes;
}

} // namespace

void TestPacket::unmatched_bytes_split_into_packets_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<int>>("pieces");
    // Bytes per call to add(): 64 passes each of these rows in one go, smaller values cut them up.
    // The pieces mustn't depend on it.
    QTest::addColumn<int>("chunk");

    const QByteArray p9 = build_test_packet(9, 8);   // a5 09 09 0a 0b 0c 0d crc
    const QByteArray p40 = build_test_packet(40, 8); // a5 28 28 29 2a 2b 2c crc
    // One wrong byte doesn't split a packet: 0B becomes 1B, yet the bytes on both sides still fit
    // packet 9.
    QTest::newRow("a payload byte flipped") << flipped(p9, 4) << QList<int>{8} << 64;
    // No A5 is left to mark the start, so the piece has to be recognised by the bytes that follow.
    QTest::newRow("the first byte flipped") << flipped(p9, 0) << QList<int>{8} << 64;
    QTest::newRow("the SEQ byte flipped") << flipped(p9, 1) << QList<int>{8} << 64;
    QTest::newRow("the CRC flipped, byte by byte") << flipped(p9, 7) << QList<int>{8} << 1;
    QTest::newRow("two damaged packets back to back")
        << flipped(p9, 3) + flipped(p40, 5) << QList<int>{8, 8} << 3;
    // The bytes are A5 09 09 0A 0B, then 2A 2B 2C and a CRC. After 0B packet 9 would go on with
    // 0C, so 2A starts a new piece.
    QTest::newRow("cut short, then the tail of a later packet")
        << p9.first(5) + p40.sliced(4) << QList<int>{5, 4} << 64;
    QTest::newRow("a tail, then a head cut after its first byte")
        << p40.sliced(5) + p9.first(1) << QList<int>{3, 1} << 2;
    // A5 09 09 and then the CRC of packet 9: the four payload bytes between are gone, but the last
    // byte still belongs to this head.
    QTest::newRow("a head that lost its middle keeps its CRC")
        << p9.first(3) + p9.sliced(7) << QList<int>{4} << 64;
    // Bytes dropped by a full buffer leave holes: a packet that lost its middle
    // is one piece when its end runs on to its own CRC.
    QTest::newRow("a head, a hole, then its own end")
        << p9.first(3) + p9.sliced(5) << QList<int>{6} << 64;
    // Here A5 09 is followed by 0C 0D and the CRC, all at home in packet 9, so the five bytes are
    // one piece. In the next row 2B 2C can't belong to packet 9, and the same kind of head is a
    // piece of its own.
    QTest::newRow("a start cut after its SEQ, a hole, then its own end")
        << p9.first(2) + p9.sliced(5) << QList<int>{5} << 2;
    QTest::newRow("a head cut after its SEQ, then another packet's end")
        << p9.first(2) + p40.sliced(5) << QList<int>{2, 3} << 64;
    // The end of packet 10 is 0C 0D 0E and its CRC. After 0B the bytes 0C 0D read on as packet 9,
    // whose payload ends there, so the first piece takes 7 bytes and 0E with the CRC forms the
    // second.
    QTest::newRow("a head, then the end of the next packet reading on from it")
        << p9.first(5) + build_test_packet(10, 8).sliced(4) << QList<int>{7, 2} << 64;
    QTest::newRow("a last byte many bits off starts a packet")
        << p9.first(6) + p40.first(1) << QList<int>{6, 1} << 64;
    // Eleven bytes without any packet structure are cut by length alone: 8, then the remaining 3.
    QTest::newRow("no piece holds more than a packet")
        << QByteArray(10, char(0x11)) + QByteArray(1, char(0x12)) << QList<int>{8, 3} << 64;
}

// Each piece of a stretch that fits no intact packet stands for one packet.
void TestPacket::unmatched_bytes_split_into_packets() {
    QFETCH(QByteArray, bytes);
    QFETCH(QList<int>, pieces);
    QFETCH(int, chunk);

    UnmatchedPieces splitter(8);
    QList<int> got;
    // The splitter reports runs of bytes, and a piece may come in several runs. A new entry opens
    // when `starts_piece` is set; the isEmpty() test makes sure the first run has an entry to add
    // to.
    const auto out = [&got](std::int64_t count, bool starts_piece) {
        if (starts_piece || got.isEmpty())
            got.append(0);
        got.last() += int(count);
    };
    for (qsizetype at = 0; at < bytes.size(); at += chunk)
        splitter.add(
            QByteArrayView(bytes).sliced(at, std::min<qsizetype>(chunk, bytes.size() - at)), out);
    // Must come before the comparison: it gets the same callback and can still report bytes.
    splitter.end_stretch(out);
    QCOMPARE(got, pieces);
}

void TestPacket::build_file_packet_vectors_data() {
    QTest::addColumn<int>("ptype");
    QTest::addColumn<qint64>("seq");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("END, no payload")
        << TYPE_END << qint64(1) << QByteArray() << hex("5A 03 00 01 00 00 21 64");
    // Reads as 5A, type 02, SEQ 0001, LEN 0003, then 61 62 63 and the CRC 37C1, with the high byte
    // first in each two-byte field.
    QTest::newRow("DATA abc") << TYPE_DATA << qint64(1) << QByteArray("abc")
                              << hex("5A 02 00 01 00 03 61 62 63 37 C1");
    // SEQ has 16 bits, so 65536 becomes 0000 and -1 becomes FFFF. The CRC differs from the row
    // above because it covers the SEQ as well.
    QTest::newRow("seq 65536 wraps to 0") << TYPE_DATA << qint64(65536) << QByteArray("abc")
                                          << hex("5A 02 00 00 00 03 61 62 63 72 61");
    QTest::newRow("negative seq wraps to FFFF")
        << TYPE_DATA << qint64(-1) << QByteArray("abc") << hex("5A 02 FF FF 00 03 61 62 63 83 AF");
    QTest::newRow("ACK") << TYPE_ACK << qint64(7) << QByteArray("xy")
                         << hex("5A 04 00 07 00 02 78 79 CD 1A");
}

void TestPacket::build_file_packet_vectors() {
    QFETCH(int, ptype);
    QFETCH(qint64, seq);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, expected);
    QCOMPARE(build_file_packet(ptype, seq, payload), expected);
}

void TestPacket::build_file_packet_limits_data() {
    QTest::addColumn<int>("ptype");
    QTest::addColumn<int>("payload_len");
    QTest::addColumn<bool>("accepted");
    // The builder takes any type that fits in one byte, also those the stream parser skips, and
    // refuses the values just outside.
    QTest::newRow("type 0") << 0 << 0 << true;
    QTest::newRow("type 255") << 255 << 0 << true;
    QTest::newRow("type -1") << -1 << 0 << false;
    QTest::newRow("type 256") << 256 << 0 << false;
    // LEN has 16 bits, so 65535 is the most a header can state. That is more than the stream
    // parser waits for, which gives up on a LEN above 4096.
    QTest::newRow("payload 65535") << TYPE_DATA << FILE_MAX_BUILD_PAYLOAD << true;
    QTest::newRow("payload 65536") << TYPE_DATA << FILE_MAX_BUILD_PAYLOAD + 1 << false;
}

void TestPacket::build_file_packet_limits() {
    QFETCH(int, ptype);
    QFETCH(int, payload_len);
    QFETCH(bool, accepted);
    const QByteArray payload(payload_len, 'x');
    // A refused packet has nothing to compare, so the test ends here once the exception has been
    // seen.
    if (!accepted) {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, build_file_packet(ptype, 0, payload));
        return;
    }
    QCOMPARE(build_file_packet(ptype, 0, payload), reference_file_packet(ptype, 0, payload));
}

void TestPacket::parse_file_packet_cases_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("ptype");
    QTest::addColumn<int>("seq");
    QTest::addColumn<QByteArray>("payload");

    const QByteArray abc = hex("5A 02 00 01 00 03 61 62 63 37 C1");
    QTest::newRow("good") << abc << true << 2 << 1 << QByteArray("abc");
    // Bit 80 is the lowest bit of the last CRC byte, C1 to C0. Type, SEQ and payload are still
    // handed out, so a caller has to look at `ok` before using them.
    QTest::newRow("CRC damaged") << with_bit_flipped(abc, 10 * 8) << false << 2 << 1
                                 << QByteArray("abc");
    // Bit 56 is the lowest bit of byte 7 and turns 'b' (62) into 'c' (63). The payload is reported
    // as received, damage included.
    QTest::newRow("payload bit flipped")
        << with_bit_flipped(abc, 7 * 8) << false << 2 << 1 << QByteArray("acc");
    // parse_file_packet checks form and CRC but not the type; only the stream parser leaves types
    // out. SEQ 300 is 01 2C, so both of its bytes are in use.
    QTest::newRow("unknown type, good CRC")
        << reference_file_packet(9, 300, "z") << true << 9 << 300 << QByteArray("z");
    QTest::newRow("seven bytes") << abc.first(7) << false << ABSENT << ABSENT << QByteArray();
    QTest::newRow("wrong first byte")
        << hex("A5") + abc.mid(1) << false << ABSENT << ABSENT << QByteArray();
    // The length must be exactly LEN + 8. For "abc" that is 11, so 10 and 12 bytes are both
    // refused without reading any field.
    QTest::newRow("one byte short") << abc.chopped(1) << false << ABSENT << ABSENT << QByteArray();
    QTest::newRow("one byte extra") << abc + '\0' << false << ABSENT << ABSENT << QByteArray();
}

void TestPacket::parse_file_packet_cases() {
    QFETCH(QByteArray, raw);
    QFETCH(bool, ok);
    QFETCH(int, ptype);
    QFETCH(int, seq);
    QFETCH(QByteArray, payload);
    const FilePacketResult result = parse_file_packet(raw);
    QCOMPARE(result.ok, ok);
    QCOMPARE(result.ptype.value_or(ABSENT), ptype);
    QCOMPARE(result.seq.value_or(ABSENT), seq);
    QCOMPARE(result.payload, payload);
    QCOMPARE(result.raw, raw);
}

void TestPacket::file_stream_resynchronisation_data() {
    QTest::addColumn<QByteArray>("stream");
    // An empty list feeds the stream in one piece, as split() makes one piece of whatever the
    // lengths leave over.
    QTest::addColumn<QList<int>>("pieces");
    QTest::addColumn<QList<int>>("results_per_feed");
    QTest::addColumn<QByteArrayList>("packets");
    QTest::addColumn<QByteArray>("left");

    const QByteArray abc = reference_file_packet(TYPE_DATA, 1, "abc");
    const QByteArray end = reference_file_packet(TYPE_END, 2, {});
    QTest::newRow("one byte at a time")
        << abc << QList<int>(abc.size(), 1) << QList<int>(abc.size() - 1, 0) + QList<int>{1}
        << QByteArrayList{abc} << QByteArray();
    QTest::newRow("two packets in one chunk")
        << abc + end << QList<int>{} << QList<int>{2} << QByteArrayList{abc, end} << QByteArray();
    QTest::newRow("false start 5A FF") << hex("5A FF") + abc << QList<int>{} << QList<int>{1}
                                       << QByteArrayList{abc} << QByteArray();
    // The flipped bit is in the first payload byte. The damaged packet yields no result at all,
    // where the test-packet parser would hand on a failed one.
    QTest::newRow("damaged packet then a good one")
        << with_bit_flipped(abc, 6 * 8 + 3) + end << QList<int>{} << QList<int>{1}
        << QByteArrayList{end} << QByteArray();
    QTest::newRow("TYPE 4 yielded")
        << reference_file_packet(TYPE_ACK, 3, "ack") << QList<int>{} << QList<int>{1}
        << QByteArrayList{reference_file_packet(TYPE_ACK, 3, "ack")} << QByteArray();
    // The packet is intact but of a type the stream doesn't carry, so it is passed over without a
    // failed result, and the packet behind it is still found.
    QTest::newRow("TYPE 5 skipped despite a good CRC")
        << reference_file_packet(5, 3, "q") + end << QList<int>{} << QList<int>{1}
        << QByteArrayList{end} << QByteArray();
    // Nothing after the bogus header can complete it, so nothing may be held back.
    QTest::newRow("LEN 4097 dropped at once") << hex("5A 02 00 01 10 01") << QList<int>{}
                                              << QList<int>{0} << QByteArrayList{} << QByteArray();
    QTest::newRow("LEN 4097 then a good packet")
        << hex("5A 02 00 01 10 01") + end << QList<int>{} << QList<int>{1} << QByteArrayList{end}
        << QByteArray();
    const QByteArray biggest = reference_file_packet(TYPE_DATA, 4, QByteArray(4096, 'Z'));
    // The packet has 4096 + 8 = 4104 bytes. The first 4100 yield nothing and must be kept; the
    // last 4 complete it.
    QTest::newRow("LEN 4096 waited for") << biggest << QList<int>{4100} << QList<int>{0, 1}
                                         << QByteArrayList{biggest} << QByteArray();
    // Three bytes of header can't be judged yet, so they stay, while the 00 before them goes.
    QTest::newRow("short header kept") << hex("00 5A 02 00") << QList<int>{} << QList<int>{0}
                                       << QByteArrayList{} << hex("5A 02 00");
    QTest::newRow("no 5A leaves nothing")
        << hex("01 02 03 A5") << QList<int>{} << QList<int>{0} << QByteArrayList{} << QByteArray();
    // A damaged packet carrying 5A 01 .. LEN 32 in its payload: that false
    // header holds the good packet back until 40 bytes from it have arrived.
    const QByteArray carrier = with_bit_flipped(
        reference_file_packet(TYPE_DATA, 5, hex("5A 01 00 00 00 20 77 77")), 13 * 8);
    // What the parser holds from the false 5A on: 8 payload and 2 CRC bytes of the carrier, then
    // the 8 bytes of `end`, 18 in all. The false header claims 32 + 8 = 40, so 22 filler bytes in
    // the second feed settle it and release `end`.
    const QByteArray held = carrier.mid(6) + end;
    QTest::newRow("false header inside a damaged packet delays, never loses")
        << carrier + end + QByteArray(40 - held.size(), '\0')
        << QList<int>{int(carrier.size() + end.size())} << QList<int>{0, 1} << QByteArrayList{end}
        << QByteArray();
}

void TestPacket::file_stream_resynchronisation() {
    QFETCH(QByteArray, stream);
    QFETCH(QList<int>, pieces);
    QFETCH(QList<int>, results_per_feed);
    QFETCH(QByteArrayList, packets);
    QFETCH(QByteArray, left);

    FileStreamParser parser;
    QList<int> counts;
    QByteArrayList got;
    for (const QByteArray& piece : split(stream, pieces)) {
        const auto results = parser.feed(piece);
        counts.append(int(results.size()));
        for (const FilePacketResult& result : results) {
            // The stream parser hands out intact packets only; a result that isn't ok is an error
            // in itself.
            QVERIFY(result.ok);
            got.append(result.raw);
        }
    }
    QCOMPARE(counts, results_per_feed);
    QCOMPARE(got, packets);
    QCOMPARE(parser.buf(), left);
}

void TestPacket::file_stream_skips_any_flipped_payload_bit_data() {
    QTest::addColumn<int>("bit");
    // Covers the three payload bytes, 8 bits each; the header and the CRC stay as they are.
    for (int bit = 0; bit < 24; ++bit)
        QTest::newRow(QByteArray::number(bit).constData()) << bit;
}

void TestPacket::file_stream_skips_any_flipped_payload_bit() {
    QFETCH(int, bit);
    const QByteArray damaged =
        with_bit_flipped(hex("5A 02 00 01 00 03 61 62 63 37 C1"), FILE_HEADER_LEN * 8 + bit);
    const QByteArray good = reference_file_packet(TYPE_DATA, 2, "def");
    const QByteArray stream = damaged + good;

    FileStreamParser whole;
    // Both packets in one feed: the failed CRC of the first must send the search on within the
    // same call, as no later feed would trigger it.
    const auto at_once = whole.feed(stream);
    QCOMPARE(at_once.size(), std::size_t(1));
    QCOMPARE(at_once[0].raw, good);
    QCOMPARE(at_once[0].seq.value_or(ABSENT), 2);

    FileStreamParser bytewise;
    QByteArrayList got;
    // Each view points at the loop variable and is good for one feed only, so the parser has to
    // copy what it wants to keep.
    for (const char byte : stream)
        for (const FilePacketResult& result : bytewise.feed(QByteArrayView(&byte, 1)))
            got.append(result.raw);
    QCOMPARE(got, QByteArrayList{good});
}

void TestPacket::file_stream_property_data() {
    QTest::addColumn<int>("max_piece");
    QTest::addColumn<quint32>("seed");
    QTest::newRow("single bytes") << 1 << quint32(11);
    QTest::newRow("pieces up to 16") << 16 << quint32(12);
    QTest::newRow("reader-sized pieces") << 1024 << quint32(13);
    QTest::newRow("pieces up to 9000") << 9000 << quint32(14);
}

void TestPacket::file_stream_property() {
    QFETCH(int, max_piece);
    QFETCH(quint32, seed);
    QRandomGenerator rng(seed);
    const FileStream stream = random_file_stream(rng, 400);

    FileStreamParser parser;
    QList<FilePacketResult> results;
    qsizetype most_held = 0;
    for (const QByteArray& piece : random_split(rng, stream.bytes, max_piece)) {
        for (FilePacketResult& result : parser.feed(piece))
            results.append(std::move(result));
        // The longest would-be packet has 4096 + 8 = 4104 bytes. Once that many are there the
        // front header is proved or dropped, so at most 4103 can stay after a feed.
        QVERIFY(parser.buf().size() < FILE_MAX_PAYLOAD + FILE_OVERHEAD);
        most_held = std::max(most_held, parser.buf().size());
    }
    // The generated false starts must actually have pushed the buffer towards its bound.
    QVERIFY(most_held > FILE_MAX_PAYLOAD / 2);

    // Compared before the loop, which indexes both lists with the same counter.
    QCOMPARE(results.size(), stream.expected_packets.size());
    for (qsizetype i = 0; i < results.size(); ++i) {
        const QByteArray& expected = stream.expected_packets[i];
        QVERIFY(results[i].ok);
        QCOMPARE(results[i].raw, expected);
        QCOMPARE(results[i].ptype.value_or(ABSENT), int(std::uint8_t(expected[1])));
        // The casts keep bytes from 80 up from turning negative before the two halves of the SEQ
        // are joined.
        QCOMPARE(results[i].seq.value_or(ABSENT),
                 (std::uint8_t(expected[2]) << 8) | std::uint8_t(expected[3]));
        QCOMPARE(results[i].payload,
                 expected.mid(FILE_HEADER_LEN, expected.size() - FILE_OVERHEAD));
    }
}

// Headers that announce 4096 bytes and never check out, back to back, with
// genuine packets among them: one of 4096 bytes whose header is the flood's own
// pattern, and small ones at every offset within the pattern.
void TestPacket::file_stream_finds_packets_among_false_headers_data() {
    QTest::addColumn<int>("max_piece");
    QTest::addColumn<quint32>("seed");
    QTest::newRow("single bytes") << 1 << quint32(21);
    QTest::newRow("reader-sized pieces") << 1024 << quint32(22);
    // 0 stands for the whole stream in one feed. It never reaches random_split, which needs a
    // piece size of at least 1.
    QTest::newRow("one piece") << 0 << quint32(23);
}

void TestPacket::file_stream_finds_packets_among_false_headers() {
    QFETCH(int, max_piece);
    QFETCH(quint32, seed);
    QRandomGenerator rng(seed);
    // A header of type 2 with SEQ 1 and LEN 1000 in hex, which is 4096. Repeated, each copy claims
    // the 4 KiB after it, so hundreds of claims overlap.
    const QByteArray pattern = hex("5A 02 00 01 10 00");
    const auto flood = [&](int headers) { return pattern.repeated(headers); };

    const QByteArray big = reference_file_packet(TYPE_DATA, 1, random_bytes(rng, 4096));
    // Guards the set-up: with another type, SEQ or length the big packet would stand out from the
    // flood, and the case would no longer test what it is for.
    QVERIFY(big.startsWith(pattern));
    // 700 headers are 4200 bytes, more than the 4104 one of them claims, so the first false
    // packets end inside the flood and the later ones reach into the real packet.
    QByteArray stream = flood(700) + big;
    QByteArrayList expected{big};
    for (int offset = 0; offset < pattern.size(); ++offset) {
        const QByteArray small = reference_file_packet(TYPE_END, 2 + offset, "x");
        // The first `offset` bytes of another header shift the small packet against the six-byte
        // pattern, from 0 to 5 bytes. A parser that stepped on by whole headers would miss five of
        // these six.
        stream += flood(700) + pattern.first(offset) + small;
        expected.append(small);
    }
    // Quiet line settles the last false headers.
    stream += QByteArray(FILE_MAX_PAYLOAD + FILE_OVERHEAD, '\0');

    FileStreamParser parser;
    QByteArrayList got;
    const QByteArrayList pieces =
        max_piece == 0 ? QByteArrayList{stream} : random_split(rng, stream, max_piece);
    for (const QByteArray& piece : pieces)
        for (const FilePacketResult& result : parser.feed(piece))
            got.append(result.raw);
    // The SEQs run from 1 to 7, so no two packets are alike and a packet that is lost, doubled or
    // out of order shows.
    QCOMPARE(got, expected);
    QVERIFY(parser.buf().isEmpty());
}

// Checking one would-be packet after another must not read the 4 KiB after
// each false header again: the work stays within twice the stream.
void TestPacket::file_stream_reads_false_headers_at_most_twice() {
    // 300000 bytes with a would-be header every six. Computing a CRC afresh for each would read
    // about 49000 times 4102 bytes, some 200 million.
    const QByteArray flood = hex("5A 02 00 01 10 00").repeated(50000);
    FileStreamParser parser;
    // The last step has only 992 bytes left, hence the min(): sliced() must stay within the data.
    // No CRC in the flood checks out, so each feed has to come back empty.
    for (qsizetype pos = 0; pos < flood.size(); pos += 1024)
        QVERIFY(parser
                    .feed(QByteArrayView(flood).sliced(
                        pos, std::min<qsizetype>(1024, flood.size() - pos)))
                    .empty());
    // Every header but those of the last 4 KiB has been judged false.
    QVERIFY(parser.skipped() > flood.size() - FILE_MAX_PAYLOAD - FILE_OVERHEAD);
    // Here the bound is 600000 bytes. It counts bytes read, not time, so the test gives the same
    // answer on a slow machine.
    QVERIFY2(parser.bytes_checked() <= 2 * flood.size(),
             qPrintable(QStringLiteral("%1 bytes read to check a %2-byte stream")
                            .arg(parser.bytes_checked())
                            .arg(flood.size())));
}

// No application object is created, as nothing here needs an event loop. The .moc include below
// supplies the meta-object code for the Q_OBJECT class defined in this .cpp file.
QTEST_APPLESS_MAIN(TestPacket)
#include "test_packet.moc"
