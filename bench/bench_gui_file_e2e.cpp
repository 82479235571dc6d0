// A whole file transfer through the real window over a pty link with no pause
// between packets: a 1 MiB file leaves Device A in chunks of 192 bytes and must
// be judged complete and correct on Device B. Measures how long the send and
// the verdict take and the throughput end to end.

#include "file_transfer_tab.h"
#include "window_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int FILE_SIZE = 1 << 20;
constexpr int RUN_LIMIT_MS = 300000;
const QString VERDICT_OK = QStringLiteral("✅ Complete and correct (MD5 matches, no packets lost)");
const QString SEND_VERIFIED = QStringLiteral("Send complete: received and verified");

// Every byte value, with the packets' magic byte among them.
bool write_test_file(const QString& path) {
    QByteArray content(FILE_SIZE, Qt::Uninitialized);
    for (int i = 0; i < FILE_SIZE; ++i)
        content[i] = static_cast<char>((i * 7 + i / 256 + 3) & 0xFF);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

void file_transfer_1mib_chunk_192_interval_0(benchmark::State& state) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("payload.bin"));
    if (!dir.isValid() || !write_test_file(source)) {
        state.SkipWithError("cannot write the file to send");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto linked = std::make_unique<LinkedWindow>();
        FileTransferTab* tab = linked->window.file_transfer_tab();
        tab->file_path_field()->setText(source);
        tab->chunk_field()->setCurrentText(QStringLiteral("192"));
        tab->interval_field()->setText(QStringLiteral("0"));
        tab->save_dir_field()->setText(dir.filePath(QStringLiteral("saved")));
        state.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        tab->start_send();
        run_until([&] { return !tab->is_sending(); }, RUN_LIMIT_MS);
        const double sent_s = clock.nsecsElapsed() / 1e9;
        run_until([&] { return tab->recv_status()->text().startsWith("Receive complete"); },
                  RUN_LIMIT_MS);
        const double judged_s = clock.nsecsElapsed() / 1e9;

        state.PauseTiming();
        const QString status = tab->recv_status()->text();
        state.counters["send_s"] = sent_s;
        state.counters["verdict_s"] = judged_s;
        state.counters["MB_per_s"] = FILE_SIZE / 1e6 / judged_s;
        state.counters["bytes_bridged"] =
            double(linked->link.forwarded(PtyBridge::Direction::AtoB));
        run_until([&] { return tab->send_status()->text() == SEND_VERIFIED; }, RUN_LIMIT_MS);
        QString failure;
        if (tab->send_status()->text() != SEND_VERIFIED)
            failure = tab->send_status()->text();
        else if (!status.endsWith(VERDICT_OK))
            failure = status.isEmpty() ? QStringLiteral("no verdict") : status;
        linked->window.close();
        linked.reset();
        // A skipped benchmark must not resume its timing: the reason would be lost
        // in an abort.
        if (!failure.isEmpty()) {
            state.SkipWithError(qPrintable(failure));
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(file_transfer_1mib_chunk_192_interval_0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace
