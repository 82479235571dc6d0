#pragma once

// Variable-length file packets with a CRC-16, and the stream parser that cuts a
// byte stream back into packets, resynchronising after false starts.

#include "crc.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <vector>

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
    // From a stream parser: bytes it passed over, as not part of any good packet,
    // between the packet it yielded before this one and this one.
    std::int64_t skipped_before = 0;
};

// Throws std::invalid_argument for a ptype outside 0..255 or a payload over 65535 bytes.
// `seq` is reduced mod 65536.
QByteArray build_file_packet(int ptype, std::int64_t seq, QByteArrayView payload);

FilePacketResult parse_file_packet(const QByteArray& raw);

// Cuts a stream into file packets; hands on only packets whose CRC matches and
// steps forward one byte after a false start. Each byte costs about the same
// whatever the stream: overlapping would-be packets (false headers back to
// back) are checked from CRC registers kept along the stream, so their bytes
// are not read again for every one of them.
class FileStreamParser {
public:
    // Returns the good packets that `data` completes, in stream order.
    std::vector<FilePacketResult> feed(QByteArrayView data);
    // For when no more bytes are coming: gives up waiting for the rest of a
    // packet whose header is held, takes it for a false start and returns the
    // good packets found in the bytes after it. Leaves the buffer empty.
    std::vector<FilePacketResult> flush();

    // Bytes held back for the next feed (always fewer than FILE_MAX_PAYLOAD + FILE_OVERHEAD).
    const QByteArray& buf() const { return _buf; }
    // Bytes passed over since the last packet yielded (held-back bytes not counted).
    std::int64_t skipped() const { return _skipped; }
    // How many bytes the CRC checks have read so far: never more than twice the
    // bytes fed, whatever they are.
    std::int64_t bytes_checked() const { return _bytes_checked; }

private:
    std::vector<FilePacketResult> _scan(bool give_up_waiting);
    bool _crc_matches(qsizetype at, qsizetype packet_len);

    QByteArray _buf;
    std::int64_t _skipped = 0;
    // Where _buf[0] is in the whole stream.
    std::int64_t _base = 0;
    // CRC-16 registers along a stretch of the stream: _registers[k] is the register
    // after the bytes from stream position _registers_from up to _registers_from + k.
    std::int64_t _registers_from = 0;
    std::vector<std::uint16_t> _registers;
    // The stream position up to which checks have read.
    std::int64_t _checked_to = 0;
    std::int64_t _bytes_checked = 0;
};
