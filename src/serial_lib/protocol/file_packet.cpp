#include "file_packet.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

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

bool is_plausible_file_header(QByteArrayView header) {
    const int ptype = byte_at(header, 1);
    return ptype >= TYPE_META && ptype <= TYPE_ACK && read_be16(header, 4) <= FILE_MAX_PAYLOAD;
}

bool file_crc_matches(QByteArrayView packet) {
    const qsizetype crc_at = packet.size() - FILE_CRC_LEN;
    return read_be16(packet, crc_at) == crc16(packet.first(crc_at));
}

// What the bytes from a 0x5A on make of it, up to the CRC check.
struct FrameVerdict {
    enum Kind { WAIT, FALSE_START, CHECK_CRC };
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
    return {FrameVerdict::CHECK_CRC, packet_len};
}

// Registers older than this many bytes behind the next would-be packet are let go.
constexpr qsizetype REGISTERS_KEPT_BEHIND = 4096;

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

} // namespace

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
    return _scan(false);
}

std::vector<FilePacketResult> FileStreamParser::flush() {
    return _scan(true);
}

std::vector<FilePacketResult> FileStreamParser::_scan(bool give_up_waiting) {
    std::vector<FilePacketResult> results;
    const QByteArrayView view(_buf);
    // Consumed bytes are cut off once at the end, keeping a feed linear in its input.
    qsizetype pos = 0;
    for (;;) {
        const qsizetype start = view.indexOf(static_cast<char>(FILE_MAGIC), pos);
        if (start < 0) {
            _skipped += view.size() - pos;
            pos = view.size();
            break;
        }
        _skipped += start - pos;
        pos = start;
        const FrameVerdict verdict = judge_frame(view.sliced(pos));
        if (verdict.kind == FrameVerdict::WAIT && !give_up_waiting)
            break;
        // A failed CRC means this 0x5A was a payload byte, not a packet start:
        // a genuine packet may begin right after it.
        if (verdict.kind != FrameVerdict::CHECK_CRC || !_crc_matches(pos, verdict.length)) {
            ++_skipped;
            ++pos;
            continue;
        }
        results.push_back(accepted_file_packet(view.sliced(pos, verdict.length)));
        results.back().skipped_before = _skipped;
        _skipped = 0;
        pos += verdict.length;
    }
    _buf.remove(0, pos);
    _base += pos;
    if (_buf.isEmpty())
        _registers.clear();
    release_spare_capacity(_buf);
    return results;
}

// Would-be packets are checked in stream order. One whose bytes no earlier
// check has read is checked directly. Once checks overlap, the registers along
// the stream are kept instead: each check needs the registers at its two ends
// only, they are added as checks reach further, begun afresh past a gap, and let
// go once behind every check to come. So no byte is read more than twice.
bool FileStreamParser::_crc_matches(qsizetype at, qsizetype packet_len) {
    const qsizetype covered = packet_len - FILE_CRC_LEN;
    const std::uint16_t carried = read_be16(_buf, at + covered);
    const std::int64_t from = _base + at;
    const std::int64_t to = from + covered;
    const auto last_known = [this] {
        return _registers_from + static_cast<std::int64_t>(_registers.size()) - 1;
    };
    const bool within_registers =
        !_registers.empty() && from >= _registers_from && from <= last_known();
    if (!within_registers && from >= _checked_to) {
        _registers.clear();
        _checked_to = to;
        _bytes_checked += covered;
        return carried == crc16(QByteArrayView(_buf).sliced(at, covered));
    }
    if (!within_registers) {
        _registers.assign(1, 0xFFFF); // any start will do: only differences count
        _registers_from = from;
    } else if (const std::int64_t behind = from - _registers_from;
               behind > REGISTERS_KEPT_BEHIND &&
               behind * 2 > static_cast<std::int64_t>(_registers.size())) {
        _registers.erase(_registers.begin(), _registers.begin() + behind);
        _registers_from = from;
    }
    if (const std::int64_t missing = to - last_known(); missing > 0) {
        const std::size_t known = _registers.size();
        const qsizetype first_byte = static_cast<qsizetype>(last_known() - _base);
        _registers.resize(known + static_cast<std::size_t>(missing));
        _bytes_checked += missing;
        crc16_registers(_registers[known - 1],
                        QByteArrayView(_buf).sliced(first_byte, static_cast<qsizetype>(missing)),
                        _registers.data() + known);
    }
    _checked_to = std::max(_checked_to, to);
    return carried == crc16_of_stretch(_registers[static_cast<std::size_t>(from - _registers_from)],
                                       _registers[static_cast<std::size_t>(to - _registers_from)],
                                       covered);
}
