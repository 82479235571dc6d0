// Throughput of the stream parsers and CRCs. A reader thread hands the UI
// thread chunks of up to 1024 bytes, so that is the chunking that matters;
// one 1 MiB chunk shows that a large backlog costs no more per byte.
//
// A 1 MiB feed of 32-byte test packets returns 32768 results, about 4 MB of
// heap. With glibc's default heuristics that memory goes back to the kernel
// after every iteration and is faulted in again, which on a virtual machine
// can cost more than the parsing; GLIBC_TUNABLES=glibc.malloc.top_pad=8388608
// keeps it, as the long-running bench process would.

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

// Feeds the whole stream per iteration, in pieces of `chunk` bytes, to a fresh
// parser, and fails the run if a single packet goes missing.
template <typename Parser, typename... Args>
void feed_stream(benchmark::State& state, const QByteArray& stream, qsizetype chunk,
                 std::size_t expected_packets, Args... args) {
    for (auto _ : state) {
        Parser parser(args...);
        std::size_t packets = 0;
        for (qsizetype pos = 0; pos < stream.size(); pos += chunk) {
            const auto results = parser.feed(
                QByteArrayView(stream).sliced(pos, std::min(chunk, stream.size() - pos)));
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
    feed_stream<TestStreamParser>(state, stream, state.range(0),
                                  std::size_t(stream.size() / TEST_PACKET_SIZE), TEST_PACKET_SIZE);
}

void BM_file_stream_parser(benchmark::State& state) {
    static const QByteArray stream = clean_file_stream();
    feed_stream<FileStreamParser>(state, stream, state.range(0),
                                  std::size_t(stream.size() / (DATA_CHUNK_SIZE + FILE_OVERHEAD)));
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
BENCHMARK(BM_file_stream_parser)->Arg(READER_CHUNK)->Arg(STREAM_BYTES);
BENCHMARK(BM_crc8)->Arg(4096);
BENCHMARK(BM_crc16)->Arg(4096);

BENCHMARK_MAIN();
