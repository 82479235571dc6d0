// Feeds arbitrary bytes to TestStreamParser in arbitrary pieces and checks what
// the packet test relies on: every result describes a whole cut of the agreed
// size, the held-back bytes stay short, and the chunking never matters.
//
// Input layout: byte 0 picks the packet size (4..64); byte 1 says how many of
// the next bytes are piece lengths (0..15); the rest is the stream, cut into
// pieces of those lengths in turn (one piece when there are none).

#include "fuzz_support.h"
#include "packet.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int MAX_FUZZ_SIZE = 64;
constexpr int MAX_PIECE_LENGTHS = 16;

struct FuzzInput {
    int packet_size = TEST_MIN_SIZE;
    QByteArrayView stream;
    std::vector<QByteArrayView> pieces;
};

std::optional<FuzzInput> read_input(QByteArrayView bytes) {
    if (bytes.size() < 2)
        return std::nullopt;
    FuzzInput input;
    input.packet_size =
        TEST_MIN_SIZE + std::uint8_t(bytes[0]) % (MAX_FUZZ_SIZE - TEST_MIN_SIZE + 1);
    const qsizetype length_count =
        std::min<qsizetype>(std::uint8_t(bytes[1]) % MAX_PIECE_LENGTHS, bytes.size() - 2);
    std::vector<qsizetype> lengths;
    for (qsizetype i = 0; i < length_count; ++i)
        lengths.push_back(1 + std::uint8_t(bytes[2 + i]));
    input.stream = bytes.sliced(2 + length_count);
    input.pieces = cut_into_pieces(input.stream, lengths);
    return input;
}

void check_result(const TestPacketResult& result, int packet_size) {
    require(result.seq && result.size && result.crc_ok, "seq, size and crc_ok present");
    require(*result.size == packet_size, "size equals the parser's size");
    require(result.raw.size() == packet_size, "raw holds one whole cut");
    require(std::uint8_t(result.raw[0]) == TEST_MAGIC, "a cut starts with the magic byte");
    require(*result.seq == std::uint8_t(result.raw[1]), "seq is the second byte");
    require(!result.ok || *result.crc_ok, "ok implies crc_ok");
    const TestPacketResult again = parse_test_packet(result.raw);
    require(again.ok == result.ok && again.crc_ok == result.crc_ok,
            "same verdict as parsing alone");
}

void check_held_back(const TestStreamParser& parser) {
    require(parser.buf().size() < 2 * parser.size(), "less than two packets held back");
    require(parser.buf().isEmpty() || std::uint8_t(parser.buf()[0]) == TEST_MAGIC,
            "held-back bytes start with the magic byte");
}

bool same_results(const std::vector<TestPacketResult>& a, const std::vector<TestPacketResult>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].raw != b[i].raw || a[i].ok != b[i].ok || a[i].seq != b[i].seq ||
            a[i].crc_ok != b[i].crc_ok)
            return false;
    }
    return true;
}

void check_stream_parser(const FuzzInput& input) {
    TestStreamParser in_pieces(input.packet_size);
    std::vector<TestPacketResult> piecewise;
    for (const QByteArrayView piece : input.pieces) {
        for (TestPacketResult& result : in_pieces.feed(piece)) {
            check_result(result, input.packet_size);
            piecewise.push_back(std::move(result));
        }
        check_held_back(in_pieces);
    }

    TestStreamParser at_once(input.packet_size);
    const std::vector<TestPacketResult> whole = at_once.feed(input.stream);
    require(same_results(piecewise, whole), "pieces give the same results as one chunk");
    require(in_pieces.buf() == at_once.buf(), "pieces leave the same bytes held back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = read_input(QByteArrayView(data, qsizetype(size)));
    if (input)
        check_stream_parser(*input);
    return 0;
}
