#pragma once

// Fixed-size test packets with a CRC-8, and the stream parser that cuts a byte
// stream (read in arbitrary chunks) back into packets.

#include "crc.h"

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
