#include "packet.h"

#include <QString>

#include <array>
#include <stdexcept>
#include <string>

namespace {

// Slicing by eight: table k holds what one byte contributes to the register
// when k zero bytes follow it, so eight bytes cost eight independent lookups
// instead of a chain of eight dependent ones. Every entry comes from the
// bitwise register update itself, so the fast path cannot drift from it.
constexpr int SLICES = 8;

template <typename Reg, Reg POLY> constexpr Reg shift_in_byte(Reg reg) {
    constexpr Reg top_bit = Reg(1) << (sizeof(Reg) * 8 - 1);
    for (int bit = 0; bit < 8; ++bit)
        reg = (reg & top_bit) ? static_cast<Reg>((reg << 1) ^ POLY) : static_cast<Reg>(reg << 1);
    return reg;
}

template <typename Reg, Reg POLY>
constexpr std::array<std::array<Reg, 256>, SLICES> make_crc_tables() {
    constexpr int top_shift = sizeof(Reg) * 8 - 8;
    std::array<std::array<Reg, 256>, SLICES> tables{};
    for (int byte = 0; byte < 256; ++byte)
        tables[0][byte] = shift_in_byte<Reg, POLY>(static_cast<Reg>(byte << top_shift));
    for (int k = 1; k < SLICES; ++k) {
        for (int byte = 0; byte < 256; ++byte) {
            const Reg prev = tables[k - 1][byte];
            tables[k][byte] =
                static_cast<Reg>(static_cast<Reg>(prev << 8) ^ tables[0][prev >> top_shift]);
        }
    }
    return tables;
}

constexpr auto CRC8_TABLES = make_crc_tables<std::uint8_t, 0x07>();
constexpr auto CRC16_TABLES = make_crc_tables<std::uint16_t, 0x1021>();

std::uint8_t byte_at(QByteArrayView data, qsizetype index) {
    return static_cast<std::uint8_t>(data[index]);
}

std::uint16_t read_be16(QByteArrayView data, qsizetype index) {
    return static_cast<std::uint16_t>((byte_at(data, index) << 8) | byte_at(data, index + 1));
}

void append_be16(QByteArray& out, std::uint16_t value) {
    out.append(static_cast<char>(value >> 8));
    out.append(static_cast<char>(value & 0xFF));
}

// Remainders of negative numbers must still land in 0..modulus-1.
std::int64_t wrap(std::int64_t value, std::int64_t modulus) {
    const std::int64_t rest = value % modulus;
    return rest < 0 ? rest + modulus : rest;
}

void require_test_size(int size) {
    if (size < TEST_MIN_SIZE) {
        throw std::invalid_argument(QString::fromUtf8(u8"測試封包大小至少要 %1 bytes (目前 %2)")
                                        .arg(TEST_MIN_SIZE)
                                        .arg(size)
                                        .toStdString());
    }
}

bool test_payload_follows_seq(QByteArrayView raw) {
    const std::uint8_t seq = byte_at(raw, 1);
    const qsizetype payload_end = raw.size() - 1;
    for (qsizetype i = 2; i < payload_end; ++i) {
        if (byte_at(raw, i) != static_cast<std::uint8_t>(seq + (i - 2)))
            return false;
    }
    return true;
}

bool is_plausible_file_header(QByteArrayView header) {
    const int ptype = byte_at(header, 1);
    return ptype >= TYPE_META && ptype <= TYPE_ACK && read_be16(header, 4) <= FILE_MAX_PAYLOAD;
}

bool file_crc_matches(QByteArrayView packet) {
    const qsizetype crc_at = packet.size() - FILE_CRC_LEN;
    return read_be16(packet, crc_at) == crc16(packet.first(crc_at));
}

// What the bytes from a 0x5A on make of it.
struct FrameVerdict {
    enum Kind { WAIT, FALSE_START, PACKET };
    Kind kind;
    qsizetype length = 0;
};

FrameVerdict judge_frame(QByteArrayView from_magic) {
    if (from_magic.size() < FILE_HEADER_LEN)
        return {FrameVerdict::WAIT};
    if (!is_plausible_file_header(from_magic))
        return {FrameVerdict::FALSE_START};
    const qsizetype packet_len = FILE_OVERHEAD + read_be16(from_magic, 4);
    if (from_magic.size() < packet_len)
        return {FrameVerdict::WAIT};
    // A failed CRC means this 0x5A was a payload byte, not a packet start:
    // a genuine packet may begin right after it.
    if (!file_crc_matches(from_magic.first(packet_len)))
        return {FrameVerdict::FALSE_START};
    return {FrameVerdict::PACKET, packet_len};
}

// One huge chunk must not leave its allocation behind for the life of the
// parser, which never holds more than one packet's worth between feeds.
void release_spare_capacity(QByteArray& buf) {
    constexpr qsizetype RETAINED_CAPACITY = 64 * 1024;
    if (buf.capacity() > RETAINED_CAPACITY)
        buf.squeeze();
}

// The stream parser has already checked the frame and its CRC; checking again
// through parse_file_packet would cost a second pass over the payload.
FilePacketResult accepted_file_packet(QByteArrayView packet) {
    FilePacketResult result;
    result.ok = true;
    result.ptype = byte_at(packet, 1);
    result.seq = read_be16(packet, 2);
    result.raw = packet.toByteArray();
    result.payload = result.raw.sliced(FILE_HEADER_LEN, packet.size() - FILE_OVERHEAD);
    return result;
}

// Appends every whole packet in `data` to `results` and returns how many bytes
// are done with: everything but a final packet start still lacking its tail.
qsizetype cut_test_packets(QByteArrayView data, int size, std::vector<TestPacketResult>& results) {
    qsizetype pos = 0;
    for (;;) {
        const qsizetype start = data.indexOf(static_cast<char>(TEST_MAGIC), pos);
        if (start < 0)
            return data.size();
        if (data.size() - start < size)
            return start;
        results.push_back(parse_test_packet(data.sliced(start, size).toByteArray()));
        pos = start + size;
    }
}

} // namespace

// ---- Test packets ----

std::uint8_t crc8(QByteArrayView data) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    qsizetype left = data.size();
    std::uint8_t reg = 0x00;
    for (; left >= SLICES; left -= SLICES, bytes += SLICES) {
        reg = CRC8_TABLES[7][bytes[0] ^ reg] ^ CRC8_TABLES[6][bytes[1]] ^ CRC8_TABLES[5][bytes[2]] ^
              CRC8_TABLES[4][bytes[3]] ^ CRC8_TABLES[3][bytes[4]] ^ CRC8_TABLES[2][bytes[5]] ^
              CRC8_TABLES[1][bytes[6]] ^ CRC8_TABLES[0][bytes[7]];
    }
    for (; left > 0; --left, ++bytes)
        reg = CRC8_TABLES[0][reg ^ *bytes];
    return reg;
}

QByteArray build_test_packet(std::int64_t seq, int size) {
    require_test_size(size);
    const auto seq8 = static_cast<std::uint8_t>(wrap(seq, 256));
    QByteArray packet(size, Qt::Uninitialized);
    packet[0] = static_cast<char>(TEST_MAGIC);
    packet[1] = static_cast<char>(seq8);
    for (int i = 0; i < size - TEST_OVERHEAD; ++i)
        packet[2 + i] = static_cast<char>(static_cast<std::uint8_t>(seq8 + i));
    packet[size - 1] = static_cast<char>(crc8(QByteArrayView(packet).first(size - 1)));
    return packet;
}

TestPacketResult parse_test_packet(const QByteArray& raw) {
    TestPacketResult result;
    result.raw = raw;
    if (raw.size() < TEST_MIN_SIZE || byte_at(raw, 0) != TEST_MAGIC)
        return result;
    const QByteArrayView view(raw);
    const bool crc_ok = byte_at(view, view.size() - 1) == crc8(view.first(view.size() - 1));
    result.seq = byte_at(view, 1);
    result.size = static_cast<int>(raw.size());
    result.crc_ok = crc_ok;
    result.ok = crc_ok && test_payload_follows_seq(view);
    return result;
}

TestStreamParser::TestStreamParser(int size) : _size(size) {
    require_test_size(size);
}

std::vector<TestPacketResult> TestStreamParser::feed(QByteArrayView data) {
    std::vector<TestPacketResult> results;
    if (!_buf.isEmpty()) {
        // What was held back starts with the magic byte and lacks only its tail.
        const qsizetype missing = _size - _buf.size();
        if (data.size() < missing) {
            _buf.append(data);
            return results;
        }
        _buf.append(data.first(missing));
        results.push_back(parse_test_packet(_buf));
        data = data.sliced(missing);
    }
    // The chunk is cut in place and only its unfinished tail is copied, so a
    // feed costs one pass over its bytes whatever their number.
    const qsizetype consumed = cut_test_packets(data, _size, results);
    _buf = data.sliced(consumed).toByteArray();
    return results;
}

// ---- File packets ----

std::uint16_t crc16(QByteArrayView data) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    qsizetype left = data.size();
    std::uint16_t reg = 0xFFFF;
    for (; left >= SLICES; left -= SLICES, bytes += SLICES) {
        reg = CRC16_TABLES[7][bytes[0] ^ (reg >> 8)] ^ CRC16_TABLES[6][bytes[1] ^ (reg & 0xFF)] ^
              CRC16_TABLES[5][bytes[2]] ^ CRC16_TABLES[4][bytes[3]] ^ CRC16_TABLES[3][bytes[4]] ^
              CRC16_TABLES[2][bytes[5]] ^ CRC16_TABLES[1][bytes[6]] ^ CRC16_TABLES[0][bytes[7]];
    }
    for (; left > 0; --left, ++bytes)
        reg = static_cast<std::uint16_t>((reg << 8) ^ CRC16_TABLES[0][(reg >> 8) ^ *bytes]);
    return reg;
}

QByteArray build_file_packet(int ptype, std::int64_t seq, QByteArrayView payload) {
    if (ptype < 0 || ptype > 255)
        throw std::invalid_argument("file packet type must be 0..255, got " +
                                    std::to_string(ptype));
    if (payload.size() > FILE_MAX_BUILD_PAYLOAD)
        throw std::invalid_argument("file packet payload must be at most 65535 bytes, got " +
                                    std::to_string(payload.size()));
    QByteArray packet;
    packet.reserve(FILE_OVERHEAD + payload.size());
    packet.append(static_cast<char>(FILE_MAGIC));
    packet.append(static_cast<char>(ptype));
    append_be16(packet, static_cast<std::uint16_t>(wrap(seq, 65536)));
    append_be16(packet, static_cast<std::uint16_t>(payload.size()));
    packet.append(payload);
    append_be16(packet, crc16(packet));
    return packet;
}

FilePacketResult parse_file_packet(const QByteArray& raw) {
    FilePacketResult result;
    result.raw = raw;
    if (raw.size() < FILE_OVERHEAD || byte_at(raw, 0) != FILE_MAGIC)
        return result;
    const qsizetype payload_len = read_be16(raw, 4);
    if (raw.size() != FILE_OVERHEAD + payload_len)
        return result;
    result.ptype = byte_at(raw, 1);
    result.seq = read_be16(raw, 2);
    result.payload = raw.sliced(FILE_HEADER_LEN, payload_len);
    result.ok = file_crc_matches(raw);
    return result;
}

std::vector<FilePacketResult> FileStreamParser::feed(QByteArrayView data) {
    _buf.append(data);
    std::vector<FilePacketResult> results;
    const QByteArrayView view(_buf);
    // Consumed bytes are cut off once at the end, keeping a feed linear in its input.
    qsizetype pos = 0;
    for (;;) {
        const qsizetype start = view.indexOf(static_cast<char>(FILE_MAGIC), pos);
        if (start < 0) {
            pos = view.size();
            break;
        }
        pos = start;
        const FrameVerdict verdict = judge_frame(view.sliced(pos));
        if (verdict.kind == FrameVerdict::WAIT)
            break;
        if (verdict.kind == FrameVerdict::FALSE_START) {
            ++pos;
            continue;
        }
        results.push_back(accepted_file_packet(view.sliced(pos, verdict.length)));
        pos += verdict.length;
    }
    _buf.remove(0, pos);
    release_spare_capacity(_buf);
    return results;
}
