// Throughput of the stream parsers and CRCs. A reader thread reads chunks of up
// to 1024 bytes, so that is the chunking that matters; one 1 MiB chunk shows
// that a large backlog costs no more per byte.
//
// The packet test parses with feed_views (no copy of any packet, results kept
// in a reused vector). feed() copies every packet's bytes into its result; its
// figure is kept for comparison: a 1 MiB feed of 32-byte packets returns 32768
// results, about 4 MB of heap, which glibc may hand back to the kernel after
// every iteration and fault in again.

#include "packet.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>

namespace {

constexpr qsizetype STREAM_BYTES = 1 << 20;
constexpr qsizetype READER_CHUNK = 1024;
constexpr int TEST_PACKET_SIZE = 32;
constexpr int DATA_CHUNK_SIZE = 192; // the largest chunk size the window offers

QByteArray clean_test_stream() {
    QByteArray stream;
    for (std::int64_t seq = 0; stream.size() + TEST_PACKET_SIZE <= STREAM_BYTES; ++seq)
        stream += build_test_packet(seq, TEST_PACKET_SIZE);
    return stream;
}

QByteArray random_payload(qsizetype length) {
    QByteArray bytes(length, Qt::Uninitialized);
    QRandomGenerator rng(42);
    for (char& byte : bytes)
        byte = static_cast<char>(rng.bounded(256));
    return bytes;
}

QByteArray clean_file_stream() {
    const QByteArray payload = random_payload(DATA_CHUNK_SIZE);
    const qsizetype packet_len = DATA_CHUNK_SIZE + FILE_OVERHEAD;
    QByteArray stream;
    for (std::int64_t seq = 1; stream.size() + packet_len <= STREAM_BYTES; ++seq)
        stream += build_file_packet(TYPE_DATA, seq, payload);
    return stream;
}

// Feeds the whole stream per iteration, in pieces of `chunk` bytes, to one
// parser (as a run does: one parser for all its chunks), and fails the run if a
// single packet goes missing.
template <typename Parser, typename Feed, typename... Args>
void feed_stream(benchmark::State& state, const QByteArray& stream, qsizetype chunk,
                 std::size_t expected_packets, Feed feed, Args... args) {
    Parser parser(args...);
    for (auto _ : state) {
        std::size_t packets = 0;
        for (qsizetype pos = 0; pos < stream.size(); pos += chunk) {
            const QByteArrayView piece =
                QByteArrayView(stream).sliced(pos, std::min(chunk, stream.size() - pos));
            const auto& results = feed(parser, piece);
            packets += results.size();
            benchmark::DoNotOptimize(results.data());
        }
        if (packets != expected_packets) {
            state.SkipWithError("parser lost packets");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
}

void BM_test_stream_parser(benchmark::State& state) {
    static const QByteArray stream = clean_test_stream();
    feed_stream<TestStreamParser>(
        state, stream, state.range(0), std::size_t(stream.size() / TEST_PACKET_SIZE),
        [](TestStreamParser & parser, QByteArrayView piece) -> const auto& {
            return parser.feed_views(piece);
        },
        TEST_PACKET_SIZE);
}

// As the packet test's engine parses: each packet handed to a callback.
void BM_test_stream_parser_each(benchmark::State& state) {
    static const QByteArray stream = clean_test_stream();
    TestStreamParser parser(TEST_PACKET_SIZE);
    for (auto _ : state) {
        std::size_t good = 0;
        for (qsizetype pos = 0; pos < stream.size(); pos += qsizetype(state.range(0))) {
            const QByteArrayView piece = QByteArrayView(stream).sliced(
                pos, std::min<qsizetype>(state.range(0), stream.size() - pos));
            parser.feed_each(piece, [&good](const TestPacketView& packet) { good += packet.ok; });
        }
        if (good != std::size_t(stream.size() / TEST_PACKET_SIZE)) {
            state.SkipWithError("parser lost packets");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
}

void BM_test_stream_parser_copying(benchmark::State& state) {
    static const QByteArray stream = clean_test_stream();
    feed_stream<TestStreamParser>(
        state, stream, state.range(0), std::size_t(stream.size() / TEST_PACKET_SIZE),
        [](TestStreamParser& parser, QByteArrayView piece) { return parser.feed(piece); },
        TEST_PACKET_SIZE);
}

void BM_file_stream_parser(benchmark::State& state) {
    static const QByteArray stream = clean_file_stream();
    feed_stream<FileStreamParser>(
        state, stream, state.range(0),
        std::size_t(stream.size() / (DATA_CHUNK_SIZE + FILE_OVERHEAD)),
        [](FileStreamParser& parser, QByteArrayView piece) { return parser.feed(piece); });
}

// Headers that announce 4096 bytes and never check out, back to back: every
// sixth byte begins a would-be packet whose check spans the next 4 KiB.
QByteArray false_header_stream() {
    const QByteArray header = QByteArray::fromHex("5a0200011000");
    QByteArray stream;
    while (stream.size() + header.size() <= STREAM_BYTES)
        stream += header;
    return stream;
}

// The same parser on noise, for comparison: any stream should cost about as much.
void BM_file_stream_parser_false_headers(benchmark::State& state) {
    static const QByteArray stream = false_header_stream();
    feed_stream<FileStreamParser>(
        state, stream, state.range(0), 0,
        [](FileStreamParser& parser, QByteArrayView piece) { return parser.feed(piece); });
}

void BM_file_stream_parser_random(benchmark::State& state) {
    static const QByteArray stream = random_payload(STREAM_BYTES);
    feed_stream<FileStreamParser>(
        state, stream, state.range(0), 0,
        [](FileStreamParser& parser, QByteArrayView piece) { return parser.feed(piece); });
}

void BM_crc8(benchmark::State& state) {
    static const QByteArray data = random_payload(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(crc8(data));
    state.SetBytesProcessed(state.iterations() * data.size());
}

void BM_crc16(benchmark::State& state) {
    static const QByteArray data = random_payload(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(crc16(data));
    state.SetBytesProcessed(state.iterations() * data.size());
}

} // namespace

BENCHMARK(BM_test_stream_parser)->Arg(READER_CHUNK)->Arg(STREAM_BYTES);
BENCHMARK(BM_test_stream_parser_each)->Arg(READER_CHUNK)->Arg(STREAM_BYTES);
BENCHMARK(BM_test_stream_parser_copying)->Arg(READER_CHUNK)->Arg(STREAM_BYTES);
BENCHMARK(BM_file_stream_parser)->Arg(READER_CHUNK)->Arg(STREAM_BYTES);
BENCHMARK(BM_file_stream_parser_false_headers)->Arg(READER_CHUNK)->Arg(STREAM_BYTES);
BENCHMARK(BM_file_stream_parser_random)->Arg(READER_CHUNK)->Arg(STREAM_BYTES);
BENCHMARK(BM_crc8)->Arg(4096);
BENCHMARK(BM_crc16)->Arg(4096);

BENCHMARK_MAIN();
