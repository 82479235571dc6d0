#pragma once

// The two wire formats of the link: fixed-size test packets with a CRC-8 and
// variable-length file packets with a CRC-16, each with a stream parser that
// cuts a byte stream (read in arbitrary chunks) back into packets.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <vector>

// ---- Test packets: A5 | SEQ | payload (SEQ+i mod 256) | CRC-8 ----

inline constexpr std::uint8_t TEST_MAGIC = 0xA5;
inline constexpr int TEST_OVERHEAD = 3;
inline constexpr int TEST_MIN_SIZE = TEST_OVERHEAD + 1;

struct TestPacketResult {
    bool ok = false;            // CRC and content both correct
    std::optional<int> seq;     // absent only when the bytes were no test packet at all
    std::optional<int> size;    // length of the packet in bytes
    std::optional<bool> crc_ok; // CRC correct
    QByteArray raw;             // the packet's bytes as received
};

// CRC-8/SMBUS: poly 0x07, init 0x00, no reflection, no final XOR.
std::uint8_t crc8(QByteArrayView data);

// Builds a packet of exactly `size` bytes; `seq` is reduced mod 256.
// Throws std::invalid_argument when size < TEST_MIN_SIZE.
QByteArray build_test_packet(std::int64_t seq, int size);

// Checks any byte string of 4 or more bytes as a test packet.
TestPacketResult parse_test_packet(const QByteArray& raw);

// Cuts a stream into packets of a fixed size, aligning on TEST_MAGIC.
class TestStreamParser {
public:
    // Throws std::invalid_argument when size < TEST_MIN_SIZE.
    explicit TestStreamParser(int size);

    // Appends `data` and returns every packet it completes, in stream order.
    std::vector<TestPacketResult> feed(QByteArrayView data);

    int size() const { return _size; }
    // Bytes held back for the next feed.
    const QByteArray& buf() const { return _buf; }

private:
    int _size;
    QByteArray _buf;
};

// ---- File packets: 5A | TYPE | SEQ(2) | LEN(2) | payload | CRC-16(2), big-endian ----

inline constexpr std::uint8_t FILE_MAGIC = 0x5A;
inline constexpr int TYPE_META = 1;
inline constexpr int TYPE_DATA = 2;
inline constexpr int TYPE_END = 3;
inline constexpr int TYPE_ACK = 4; // reserved: parsed, never sent, never acted on
inline constexpr int FILE_HEADER_LEN = 6;
inline constexpr int FILE_CRC_LEN = 2;
inline constexpr int FILE_OVERHEAD = FILE_HEADER_LEN + FILE_CRC_LEN;
inline constexpr int FILE_MAX_PAYLOAD = 4096; // the most a stream parser accepts
inline constexpr int FILE_MAX_BUILD_PAYLOAD = 65535;

struct FilePacketResult {
    bool ok = false;          // well formed and the CRC matches
    std::optional<int> ptype; // present when the header was read and the length matched
    std::optional<int> seq;
    QByteArray payload;
    QByteArray raw; // the whole packet as received
};

// CRC-16/IBM-3740 (CCITT-FALSE): poly 0x1021, init 0xFFFF, no reflection, no final XOR.
std::uint16_t crc16(QByteArrayView data);

// Throws std::invalid_argument for a ptype outside 0..255 or a payload over 65535 bytes.
// `seq` is reduced mod 65536.
QByteArray build_file_packet(int ptype, std::int64_t seq, QByteArrayView payload);

FilePacketResult parse_file_packet(const QByteArray& raw);

// Cuts a stream into file packets; hands on only packets whose CRC matches and
// steps forward one byte after a false start.
class FileStreamParser {
public:
    // Returns the good packets that `data` completes, in stream order.
    std::vector<FilePacketResult> feed(QByteArrayView data);

    // Bytes held back for the next feed (always fewer than FILE_MAX_PAYLOAD + FILE_OVERHEAD).
    const QByteArray& buf() const { return _buf; }

private:
    QByteArray _buf;
};
