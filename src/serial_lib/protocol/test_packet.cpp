#include "test_packet.h"

#include <QString>

#include <algorithm>
#include <bit>
#include <cstring>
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

// Good packets of sizes up to this are compared against a table of all 256 of
// them (64 KiB at most); larger ones are checked byte by byte.
constexpr int MAX_TABLED_SIZE = 256;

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

TestPacketResult TestPacketView::to_result() const {
    TestPacketResult result;
    result.raw = bytes.toByteArray();
    result.ok = ok;
    result.seq = seq;
    result.size = static_cast<int>(bytes.size());
    result.crc_ok = crc_ok;
    return result;
}

TestStreamParser::TestStreamParser(int size) : _size(size) {
    require_test_size(size);
    if (size <= MAX_TABLED_SIZE) {
        _canonical.reserve(256 * size);
        for (int seq = 0; seq < 256; ++seq)
            _canonical += build_test_packet(seq, size);
    }
    _held.reserve(2 * size);
    _joined.reserve(4 * size);
}

void TestStreamParser::feed_each(QByteArrayView data, TestPacketSink sink) {
    if (!_held.isEmpty())
        _feed_across_held(data, sink);
    if (!data.isEmpty()) {
        // The chunk is cut in place; only an unfinished tail is copied.
        const qsizetype stop = _cut(data, 0, data.size(), Ending::more_may_come, sink);
        _held.append(data.sliced(stop));
    }
}

const std::vector<TestPacketView>& TestStreamParser::feed_views(QByteArrayView data) {
    _views.clear();
    _views.reserve(std::size_t((_held.size() + data.size()) / _size + 1));
    feed_each(data, [this](const TestPacketView& packet) { _views.push_back(packet); });
    return _views;
}

std::vector<TestPacketResult> TestStreamParser::feed(QByteArrayView data) {
    std::vector<TestPacketResult> results;
    feed_each(data,
              [&results](const TestPacketView& packet) { results.push_back(packet.to_result()); });
    return results;
}

void TestStreamParser::flush_each(TestPacketSink sink) {
    if (_held.isEmpty())
        return;
    _joined.resize(0);
    _joined.append(_held);
    _held.resize(0);
    _cut(_joined, 0, _joined.size(), Ending::end_of_stream, sink);
}

const std::vector<TestPacketView>& TestStreamParser::flush() {
    _views.clear();
    flush_each([this](const TestPacketView& packet) { _views.push_back(packet); });
    return _views;
}

// The held bytes need at most two packets' worth after them to be decided, so
// they are joined with just that much of the chunk; once the cutting has moved
// past them it goes on in the chunk itself.
void TestStreamParser::_feed_across_held(QByteArrayView& data, TestPacketSink sink) {
    const qsizetype held_size = _held.size();
    const qsizetype taken = std::min<qsizetype>(data.size(), 2 * qsizetype(_size));
    _joined.resize(0);
    _joined.append(_held);
    _joined.append(data.first(taken));
    _held.resize(0);
    const qsizetype stop = _cut(_joined, 0, held_size, Ending::more_may_come, sink);
    if (stop < held_size) {
        // Still undecided: the chunk was shorter than what is needed.
        _held.append(QByteArrayView(_joined).sliced(stop));
        data = {};
        return;
    }
    data = data.sliced(stop - held_size);
}

// Cuts packets from `data` starting at `pos`, and returns where it stopped: at the
// end, at a packet start that must wait for more bytes, or at the first packet
// start at or after `stop_before`.
qsizetype TestStreamParser::_cut(QByteArrayView data, qsizetype pos, qsizetype stop_before,
                                 Ending ending, TestPacketSink sink) {
    const qsizetype end = data.size();
    for (;;) {
        const qsizetype start = data.indexOf(static_cast<char>(TEST_MAGIC), pos);
        if (start < 0) {
            _skip(data.sliced(pos, end - pos));
            return end;
        }
        _skip(data.sliced(pos, start - pos));
        pos = start;
        if (pos >= stop_before)
            return pos;
        if (end - pos < _size) {
            if (ending == Ending::more_may_come)
                return pos;
            _skip(data.sliced(pos, end - pos));
            return end;
        }
        const QByteArrayView cut = data.sliced(pos, _size);
        if (_is_good_packet(cut)) {
            _emit(cut, true, sink);
            pos += _size;
            continue;
        }
        // A good packet starting inside the failed cut shows the cut was a false start.
        bool undecided = false;
        qsizetype good_start = -1;
        for (qsizetype inner = data.indexOf(static_cast<char>(TEST_MAGIC), pos + 1);
             inner >= 0 && inner < pos + _size;
             inner = data.indexOf(static_cast<char>(TEST_MAGIC), inner + 1)) {
            if (end - inner < _size) {
                undecided = true;
                break;
            }
            if (_is_good_packet(data.sliced(inner, _size))) {
                good_start = inner;
                break;
            }
        }
        if (good_start >= 0) {
            _skip(data.sliced(pos, good_start - pos));
            pos = good_start;
            continue;
        }
        if (undecided && ending == Ending::more_may_come)
            return pos;
        _emit(cut, false, sink);
        pos += _size;
    }
}

bool TestStreamParser::_is_good_packet(QByteArrayView candidate) const {
    if (!_canonical.isEmpty()) {
        const qsizetype seq = byte_at(candidate, 1);
        return std::memcmp(candidate.data(), _canonical.constData() + seq * _size,
                           std::size_t(_size)) == 0;
    }
    return byte_at(candidate, _size - 1) == crc8(candidate.first(_size - 1)) &&
           test_payload_follows_seq(candidate);
}

void TestStreamParser::_emit(QByteArrayView packet, bool good, TestPacketSink sink) const {
    TestPacketView view;
    view.bytes = packet;
    view.seq = byte_at(packet, 1);
    view.ok = good;
    view.crc_ok = good || byte_at(packet, _size - 1) == crc8(packet.first(_size - 1));
    sink(view);
}

void TestStreamParser::_skip(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return;
    _noise_bytes += std::uint64_t(bytes.size());
    if (_noise_sink)
        _noise_sink(bytes);
}

UnmatchedPieces::UnmatchedPieces(int size)
    : _size(size), _window(std::max(LOOKAHEAD + 1, size)), _pending(2 * std::size_t(_window)) {
    require_test_size(size);
    for (int seq = 0; seq < 256; ++seq)
        _crc[seq] = std::uint8_t(build_test_packet(seq, size).back());
}

std::uint8_t UnmatchedPieces::_expected(int offset) const {
    return _expected_of(_seq, offset);
}

// TEST_MAGIC, then a SEQ, the first payload byte equal to it and the next one
// above it, one of those three bytes allowed to be wrong; or TEST_MAGIC and a
// SEQ followed by a later stretch of that same packet (its CRC, or two payload
// bytes of it), the middle dropped.
bool UnmatchedPieces::_starts_head(int available) const {
    if (available < 3 || _ahead(0) != TEST_MAGIC)
        return false;
    const std::uint8_t seq = _ahead(1);
    const std::uint8_t first = _ahead(2);
    if (first == seq || first == _crc[seq])
        return true;
    if (available < 4)
        return false;
    const std::uint8_t second = _ahead(3);
    return _seq_hit(seq, first, second) || second == std::uint8_t(seq + 1) ||
           (_later_offset(seq, first, 2) > 0 && second == _crc[seq]);
}

// A SEQ byte that the first two payload bytes contradict, one bit off the SEQ
// they tell: a flipped bit, not the start of a packet cut short after its SEQ.
bool UnmatchedPieces::_seq_hit(std::uint8_t seq, std::uint8_t first, std::uint8_t second) {
    return first != seq && second == std::uint8_t(first + 1) &&
           std::popcount(unsigned(seq ^ first)) == 1;
}

// The offset of `byte` as a payload byte of the packet with SEQ `seq`, when that
// lies after `offset` (bytes between went missing); 0 when it doesn't.
int UnmatchedPieces::_later_offset(std::uint8_t seq, std::uint8_t byte, int offset) const {
    const int at = std::uint8_t(byte - seq) + 2;
    return at > offset && at < _size - 1 ? at : 0;
}

// The bytes from the first held on are this piece's packet from offset `from`
// to its CRC, a lone flipped payload byte allowed.
bool UnmatchedPieces::_runs_to_own_crc(int from, int available) const {
    const int length = _size - from;
    if (available < length || _ahead(length - 1) != _crc[_seq])
        return false;
    int wrong = 0;
    for (int at = 0; at < length - 1; ++at)
        wrong += _ahead(at) != _expected(from + at);
    return wrong <= 1;
}

// The held bytes from the first on are the end of a packet, up to and with its
// CRC, from at least its last payload byte: the packet's SEQ and the offset of
// the first of them, or an offset of 0.
UnmatchedPieces::Tail UnmatchedPieces::_tail_ahead(int available) const {
    // A run of payload bytes counting up, maybe after the SEQ byte that the
    // first of them repeats; the CRC must close it.
    const int start = available >= 2 && _ahead(1) == _ahead(0) ? 1 : 0;
    int end = start + 1;
    while (end < available && end - start < _size - 3 &&
           _ahead(end) == std::uint8_t(_ahead(end - 1) + 1))
        ++end;
    if (end >= available)
        return {};
    const auto seq = std::uint8_t(_ahead(end - 1) - (_size - 4));
    if (_ahead(end) != _crc[seq])
        return {};
    const int offset = _size - 1 - end;
    if (offset < 1 || (start == 1 && offset != 1) || (start == 0 && offset < 2))
        return {};
    return {seq, offset};
}

std::uint8_t UnmatchedPieces::_expected_of(std::uint8_t seq, int offset) const {
    if (offset == 0)
        return TEST_MAGIC;
    if (offset == 1)
        return seq;
    if (offset == _size - 1)
        return _crc[seq];
    return std::uint8_t(seq + (offset - 2));
}

bool UnmatchedPieces::_step(int available) {
    const std::uint8_t byte = _ahead(0);
    bool continues = false;
    if (_piece == Piece::head && _offset < _size) {
        // A wrong byte ends the piece only when the one after it is wrong too:
        // a lone flipped byte stays part of its packet.
        const bool wrong = byte != _expected(_offset);
        const bool next_wrong =
            available >= 2 && _offset + 1 < _size && _ahead(1) != _expected(_offset + 1);
        // The last byte of a stretch can't be checked against the next: it is a
        // flipped bit only when it is one bit away from what was due.
        const bool last_unlike =
            available == 1 && wrong && std::popcount(unsigned(byte ^ _expected(_offset))) > 1;
        continues = !wrong || (!next_wrong && !last_unlike);
        if (!continues && byte == _crc[_seq]) {
            // Its own CRC after bytes of it went missing: the piece ends here.
            continues = true;
            _offset = _size - 1;
        } else if (!continues && _seq_byte != _seq && byte == _crc[_seq_byte]) {
            // The SEQ byte was right after all: the payload that seemed to start
            // at once started later, the bytes between lost, and here is its CRC.
            continues = true;
            _seq = _seq_byte;
            _offset = _size - 1;
        } else if (const int later = _later_offset(_seq, byte, _offset);
                   !continues && later > 0 && _runs_to_own_crc(later, available)) {
            // The rest of the same packet, the bytes between lost.
            continues = true;
            _offset = later;
        } else if (const Tail tail = _tail_ahead(available); wrong && tail.offset > 0) {
            // The end of a packet up to its CRC: this packet's own end when what
            // came so far fits its start (the SEQ guessed from the payload may
            // have been wrong), else another packet's, which starts a piece.
            continues = _offset == 1 || _seq_byte == tail.seq || _seq == tail.seq;
            if (continues) {
                _seq = tail.seq;
                _offset = tail.offset;
            }
        }
    } else if (_piece == Piece::other && _offset < _size && !_closed) {
        // A payload counts up; a lone wrong byte is a flipped bit, and the first
        // payload byte repeats the SEQ before it.
        const bool counts_on = byte == std::uint8_t(_previous + 1);
        const bool after_flip = available >= 2 && _ahead(1) == std::uint8_t(_previous + 2);
        const bool repeats_seq = _offset == 2 && byte == _previous;
        const bool closes = _offset >= 2 && byte == _crc[std::uint8_t(_previous - (_size - 4))];
        // Only a count that was running can break; bytes that never counted are
        // noise. A TEST_MAGIC the count runs through is a payload byte; any other
        // may start a packet.
        const bool head = !counts_on && _starts_head(available);
        // The end of a packet that these bytes can't lead into starts a piece
        // of its own: a cut-off start of one packet, then the tail of another.
        const Tail tail = counts_on || closes ? Tail{} : _tail_ahead(available);
        const bool other_tail =
            tail.offset > 0 &&
            std::popcount(unsigned(_previous ^ _expected_of(tail.seq, tail.offset - 1))) > 1;
        continues =
            !head && !other_tail &&
            (_offset == 1 || !_counting || counts_on || after_flip || repeats_seq || closes);
        _closed = closes && !counts_on;
        _counting = counts_on;
    }
    _previous = byte;
    if (continues) {
        ++_offset;
        return false;
    }
    if (_starts_head(available)) {
        _piece = Piece::head;
        // The payload tells the SEQ when the SEQ byte itself was hit.
        const bool seq_hit = _seq_hit(_ahead(1), _ahead(2), _ahead(3));
        _seq_byte = _ahead(1);
        _seq = seq_hit ? _ahead(2) : _ahead(1);
    } else {
        _piece = Piece::other;
    }
    _closed = false;
    _counting = false;
    _offset = 1;
    return true;
}
