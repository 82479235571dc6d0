#pragma once

// Fixed-size test packets with a CRC-8, and the stream parser that cuts a byte
// stream (read in arbitrary chunks) back into packets.

#include "crc.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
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

// One packet cut from the stream, checked, without a copy of its bytes.
struct TestPacketView {
    QByteArrayView bytes; // the packet as received; valid until the parser's next call
    std::uint8_t seq = 0; // the SEQ byte; to be trusted only when `ok`
    bool crc_ok = false;
    bool ok = false; // CRC and content both correct

    TestPacketResult to_result() const; // with a copy of the bytes
};

// Where a parser hands each packet: a reference to any callable taking a
// TestPacketView, cheap to pass and never owning it.
class TestPacketSink {
public:
    template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, TestPacketSink>)
        TestPacketSink(F&& callable) // NOLINT: implicit, so a lambda can be passed as it is
        : _callable(const_cast<void*>(static_cast<const void*>(&callable))),
          _call([](void* target, const TestPacketView& packet) {
              (*static_cast<std::remove_reference_t<F>*>(target))(packet);
          }) {}

    void operator()(const TestPacketView& packet) const { _call(_callable, packet); }

private:
    void* _callable;
    void (*_call)(void*, const TestPacketView&);
};

// Cuts a stream into packets of a fixed size, aligning on TEST_MAGIC.
//
// A cut that fails its check is looked at once more before it is handed on:
// when a good packet starts at a later TEST_MAGIC inside it, the bytes before
// that one were noise (say, what was left of a packet whose first byte was
// damaged) and the good packet is taken. Without this a stray TEST_MAGIC would
// swallow the start of the good packet after it, which then counted as lost
// although it arrived intact.
class TestStreamParser {
public:
    // Throws std::invalid_argument when size < TEST_MIN_SIZE.
    explicit TestStreamParser(int size);

    // Appends `data` and hands `sink` every packet it completes, in stream order. The
    // views point into `data` or into the parser and are valid during the call only.
    // Nothing is allocated once the parser has warmed up.
    void feed_each(QByteArrayView data, TestPacketSink sink);
    // The same, collected: the views stay valid until the parser's next call.
    const std::vector<TestPacketView>& feed_views(QByteArrayView data);
    // The same, with a copy of every packet's bytes.
    std::vector<TestPacketResult> feed(QByteArrayView data);
    // At the end of a stream: decides what the held-back bytes are without waiting
    // for more (a whole cut is handed on as it is, a shorter rest is noise).
    const std::vector<TestPacketView>& flush();
    void flush_each(TestPacketSink sink);

    int size() const { return _size; }
    // Bytes held back for the next feed: a packet start still lacking its tail, or
    // a failed cut waiting for the bytes that tell whether a good packet starts inside it.
    QByteArrayView buf() const { return _held; }
    // Bytes skipped so far because they can't belong to any packet.
    std::uint64_t noise_bytes() const { return _noise_bytes; }
    // Told of every stretch of skipped bytes, in stream order among the packets
    // handed on; the view is valid during the call only.
    void set_noise_sink(std::function<void(QByteArrayView)> sink) { _noise_sink = std::move(sink); }

private:
    enum class Ending { more_may_come, end_of_stream };
    qsizetype _cut(QByteArrayView data, qsizetype pos, qsizetype stop_before, Ending ending,
                   TestPacketSink sink);
    bool _is_good_packet(QByteArrayView candidate) const;
    void _emit(QByteArrayView packet, bool good, TestPacketSink sink) const;
    void _skip(QByteArrayView bytes);
    void _feed_across_held(QByteArrayView& data, TestPacketSink sink);

    int _size;
    QByteArray _canonical; // every good packet of this size, 256 of them, for a fast check
    QByteArray _held;      // held back between calls; starts with TEST_MAGIC
    QByteArray _joined;    // held bytes followed by the start of a chunk; views may point here
    std::vector<TestPacketView> _views;
    std::uint64_t _noise_bytes = 0;
    std::function<void(QByteArrayView)> _noise_sink;
};

// Tells how many packets a stretch of received bytes that were cut into no
// intact packet can stand for, by splitting it into pieces. A piece that
// starts like a packet (TEST_MAGIC, then a SEQ its payload follows) runs on
// while its bytes follow that packet, a lone wrong byte (a flipped bit)
// included. Any other piece runs while its bytes count up as a payload does,
// up to the CRC that closes it (known from the payload); a break in the count
// starts the next piece. A piece never holds more than one packet's worth of
// bytes. So a frame cut short followed by the tail of a later packet is two
// pieces, and a packet with a damaged first byte is one.
//
// A piece that starts like a packet and breaks off takes up a later stretch of
// that packet only when the stretch runs on to the packet's own CRC: a stretch
// of payload alone reads the same as one of a packet a few SEQs later.
//
// Bytes are taken in any chunks; `out(bytes, starts_piece)` is told of every
// stretch of the input as soon as its piece is known (up to a packet's length
// later).
class UnmatchedPieces {
public:
    // Throws std::invalid_argument when size < TEST_MIN_SIZE.
    explicit UnmatchedPieces(int size);

    template <typename Sink> void add(QByteArrayView bytes, Sink&& out) {
        for (const char byte : bytes) {
            _pending[std::size_t(_first + _held++)] = std::uint8_t(byte);
            if (_held == _window)
                _decide_first(true, out);
        }
        _flush_run(out);
    }
    // The stretch is over (an intact packet came): the held bytes are decided
    // without what would follow them.
    template <typename Sink> void end_stretch(Sink&& out) {
        while (_held > 0)
            _decide_first(false, out);
        _flush_run(out);
        _piece = Piece::none;
    }

private:
    static constexpr int LOOKAHEAD = 3;
    enum class Piece { none, head, other };

    struct Tail {
        std::uint8_t seq = 0;
        int offset = 0;
    };
    std::uint8_t _expected(int offset) const;
    std::uint8_t _expected_of(std::uint8_t seq, int offset) const;
    Tail _tail_ahead(int available) const;
    std::uint8_t _ahead(int at) const { return _pending[std::size_t(_first + at)]; }
    bool _starts_head(int available) const;
    static bool _seq_hit(std::uint8_t seq, std::uint8_t first, std::uint8_t second);
    bool _runs_to_own_crc(int from, int available) const;
    int _later_offset(std::uint8_t seq, std::uint8_t byte, int offset) const;
    template <typename Sink> void _decide_first(bool full, Sink& out) {
        const bool starts = _step(full ? _window : _held);
        if (starts) {
            _flush_run(out);
            _run_starts_piece = true;
        }
        ++_run;
        --_held;
        if (++_first == _window) {
            // The held bytes move back to the front once per window, not per byte.
            std::copy_n(_pending.begin() + _first, _held, _pending.begin());
            _first = 0;
        }
    }
    template <typename Sink> void _flush_run(Sink& out) {
        if (_run > 0)
            out(std::int64_t(_run), _run_starts_piece);
        _run = 0;
        _run_starts_piece = false;
    }
    // Places _pending[0] (with `available` bytes known from there); true when it starts a piece.
    bool _step(int available);

    int _size;
    std::uint8_t _crc[256];
    int _window; // bytes looked at before the first of them is placed
    std::vector<std::uint8_t> _pending;
    int _first = 0; // where the held bytes start in _pending
    int _held = 0;
    Piece _piece = Piece::none;
    std::uint8_t _seq = 0;
    std::uint8_t _seq_byte = 0; // as it came, when the payload told another SEQ
    std::uint8_t _previous = 0; // the byte before, in the current piece
    bool _closed = false;       // the current piece ended with a CRC
    bool _counting = false;     // its last bytes counted up as a payload does
    int _offset = 0;            // bytes of the current piece so far
    std::int64_t _run = 0;
    bool _run_starts_piece = false;
};
