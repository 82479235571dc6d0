#include "test_packet.h"

#include <QString>

#include <stdexcept>

namespace {

std::uint8_t byte_at(QByteArrayView data, qsizetype index) {
    return static_cast<std::uint8_t>(data[index]);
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
