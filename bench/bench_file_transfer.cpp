// A 1 MiB file sent with FileSender over a pty link to a FileReceiver on the
// other side, with no pause between packets: the throughput of the protocol
// code and the serial endpoint, not of a radio. The same through
// FileTransferRun (both ends as one engine), and the receiver alone on a
// stream held in memory, clean and with damaged packets, for its cost per packet.

#include "file_transfer.h"
#include "file_transfer_run.h"
#include "pty_bridge.h"
#include "received_chunks.h"
#include "serial_pair.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>

namespace {

constexpr int FILE_SIZE = 1 << 20;
constexpr int CHUNK_SIZE = 192;
constexpr int TIMEOUT_MS = 120000;

QByteArray random_contents() {
    QByteArray contents(FILE_SIZE, Qt::Uninitialized);
    QRandomGenerator rng(2024);
    for (char& byte : contents)
        byte = static_cast<char>(rng.bounded(256));
    return contents;
}

QString write_random_file(const QTemporaryDir& dir) {
    const QByteArray contents = random_contents();
    const QString path = dir.filePath("random.bin");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        throw std::runtime_error("cannot write the benchmark file");
    return path;
}

struct Outcome {
    bool finished = false;
    bool ok = false;
};

// One whole transfer; the receiver is fed on this thread, as the UI thread would.
Outcome transfer_once(const QString& path, const QString& save_dir) {
    // A received file never replaces an earlier one: start from an empty folder.
    QDir(save_dir).removeRecursively();
    PtyBridge link;
    auto tx = std::make_shared<SerialPair>(link.port_a());
    SerialPair rx_port(link.port_b());
    ReceivedChunks rx(rx_port);
    tx->open();
    rx_port.open();

    Outcome outcome;
    FileReceiver receiver(save_dir, {}, [&](const QString&, bool ok, const TransferVerdict&) {
        outcome.finished = true;
        outcome.ok = ok;
    });
    FileSender sender(tx, CHUNK_SIZE, {}, {}, 0.0);
    std::exception_ptr send_error;
    std::thread sending([&] {
        try {
            sender.send_file(path);
        } catch (...) {
            send_error = std::current_exception();
        }
    });
    const QDeadlineTimer deadline(TIMEOUT_MS);
    while (!outcome.finished && !deadline.hasExpired()) {
        if (const std::optional<QByteArray> chunk = rx.get(0.05))
            receiver.feed(*chunk);
    }
    sending.join();
    if (send_error)
        std::rethrow_exception(send_error);
    return outcome;
}

void send_one_mebibyte_file(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = write_random_file(dir);
    bool all_ok = true;
    std::chrono::duration<double> elapsed{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = transfer_once(path, dir.filePath("received"));
        elapsed += std::chrono::steady_clock::now() - start;
        all_ok = all_ok && outcome.finished && outcome.ok;
    }
    if (!all_ok)
        state.SkipWithError("the received file was not judged ok");
    const double seconds_per_file = elapsed.count() / static_cast<double>(state.iterations());
    state.counters["s/file"] = seconds_per_file;
    state.counters["MB/s"] = static_cast<double>(FILE_SIZE) / 1e6 / seconds_per_file;
    state.counters["verdict_ok"] = all_ok ? 1 : 0;
}
BENCHMARK(send_one_mebibyte_file)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void run_one_mebibyte_file(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = write_random_file(dir);
    bool all_ok = true;
    std::chrono::duration<double> elapsed{0};
    for (auto _ : state) {
        PtyBridge link;
        auto tx = std::make_shared<SerialPair>(link.port_a());
        auto rx = std::make_shared<SerialPair>(link.port_b());
        tx->open();
        rx->open();
        FileTransferSettings settings;
        settings.file_path = path;
        settings.save_dir = dir.filePath("received");
        settings.chunk_size = CHUNK_SIZE;
        settings.interval = std::chrono::milliseconds(0);
        const auto start = std::chrono::steady_clock::now();
        FileTransferRun run(tx, rx, settings);
        run.start();
        const bool ended = run.wait(std::chrono::milliseconds(TIMEOUT_MS));
        elapsed += std::chrono::steady_clock::now() - start;
        all_ok = all_ok && ended && run.verdict() && run.verdict()->ok;
    }
    if (!all_ok)
        state.SkipWithError("the received file was not judged ok");
    const double seconds_per_file = elapsed.count() / static_cast<double>(state.iterations());
    state.counters["s/file"] = seconds_per_file;
    state.counters["MB/s"] = static_cast<double>(FILE_SIZE) / 1e6 / seconds_per_file;
}
BENCHMARK(run_one_mebibyte_file)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole stream of a 1 MiB transfer, every `damage_every`-th DATA packet
// (0: none) with one payload bit flipped.
QByteArray transfer_stream(const QByteArray& contents, int damage_every) {
    const QByteArray md5 = QCryptographicHash::hash(contents, QCryptographicHash::Md5).toHex();
    QByteArray stream = build_file_packet(
        TYPE_META, 0, "random.bin|" + QByteArray::number(contents.size()) + "|" + md5);
    int seq = 1;
    for (qsizetype pos = 0; pos < contents.size(); pos += CHUNK_SIZE, ++seq) {
        QByteArray packet = build_file_packet(TYPE_DATA, seq, contents.mid(pos, CHUNK_SIZE));
        if (damage_every > 0 && seq % damage_every == 0)
            packet[FILE_HEADER_LEN + 7] = static_cast<char>(packet[FILE_HEADER_LEN + 7] ^ 0x04);
        stream += packet;
    }
    return stream + build_file_packet(TYPE_END, seq, md5);
}

// Fed as reader threads hand bytes over, in chunks of up to 1024; the verdict
// (file written and digested, fates diagnosed) included.
void receive_from_memory(benchmark::State& state) {
    const int damage_every = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    const QByteArray stream = transfer_stream(random_contents(), damage_every);
    std::int64_t damaged = 0;
    bool judged = true;
    for (auto _ : state) {
        bool done = false;
        FileReceiver receiver(dir.filePath("received"), {},
                              [&](const QString&, bool, const TransferVerdict& verdict) {
                                  done = true;
                                  damaged = verdict.damaged();
                              });
        for (qsizetype pos = 0; pos < stream.size(); pos += SerialPair::READ_CHUNK)
            receiver.feed(QByteArrayView(stream).sliced(
                pos, std::min<qsizetype>(SerialPair::READ_CHUNK, stream.size() - pos)));
        judged = judged && done;
        // Each verdict keeps its file beside the earlier ones: clear them untimed.
        state.PauseTiming();
        QDir(dir.filePath("received")).removeRecursively();
        state.ResumeTiming();
    }
    if (!judged)
        state.SkipWithError("no verdict");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * stream.size());
    state.counters["packets/s"] =
        benchmark::Counter(static_cast<double>(FILE_SIZE / CHUNK_SIZE + 2),
                           benchmark::Counter::kIsIterationInvariantRate);
    state.counters["damaged"] = static_cast<double>(damaged);
}
BENCHMARK(receive_from_memory)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // The serial endpoints need an application object for their I/O threads.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
