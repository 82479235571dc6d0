// A 1 MiB file sent with FileSender over a pty link to a FileReceiver on the
// other side, with no pause between packets: the throughput of the protocol
// code and the serial endpoint, not of a radio.

#include "file_transfer.h"
#include "pty_bridge.h"
#include "serial_pair.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <exception>
#include <memory>
#include <thread>

namespace {

constexpr int FILE_SIZE = 1 << 20;
constexpr int CHUNK_SIZE = 192;
constexpr int TIMEOUT_MS = 120000;

QString write_random_file(const QTemporaryDir& dir) {
    QByteArray contents(FILE_SIZE, Qt::Uninitialized);
    QRandomGenerator rng(2024);
    for (char& byte : contents)
        byte = static_cast<char>(rng.bounded(256));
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
    PtyBridge link;
    auto tx = std::make_shared<SerialPair>(link.port_a());
    SerialPair rx(link.port_b());
    tx->open();
    rx.open();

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
        if (const std::optional<QByteArray> chunk = rx.get_received(0.05))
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
