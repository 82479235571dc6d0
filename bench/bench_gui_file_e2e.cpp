// A whole file transfer through the real window over a pty link with no pause
// between packets: a 1 MiB file leaves Device A in chunks of 192 bytes and must
// be judged complete and correct on Device B. Measures how long the send and
// the verdict take and the throughput end to end.

#include "file_transfer_tab.h"
#include "main_window.h"
#include "port_panel.h"
#include "pty_bridge.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace {

constexpr int FILE_SIZE = 1 << 20;
constexpr int RUN_LIMIT_MS = 300000;
const QString VERDICT_OK = QStringLiteral("✅ Complete and correct (MD5 matches, no packets lost)");
const QString SEND_DONE = QStringLiteral("Send complete, waiting for the receiver to confirm...");

// Runs the event loop until `done` holds or the limit passes; true when it held.
bool run_until(const std::function<bool()>& done, int limit_ms) {
    QEventLoop loop;
    QTimer check;
    QElapsedTimer elapsed;
    elapsed.start();
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || elapsed.hasExpired(limit_ms))
            loop.quit();
    });
    check.start(2);
    loop.exec();
    return done();
}

void open_panel(PortPanel* panel, const QString& port, const QString& role) {
    panel->port_field()->setCurrentText(port);
    panel->role_field()->setCurrentText(role);
    panel->open();
}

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
        PtyBridge link;
        auto window = std::make_unique<MainWindow>();
        open_panel(window->panel_a(), link.port_a(), QStringLiteral("TX"));
        open_panel(window->panel_b(), link.port_b(), QStringLiteral("RX"));
        FileTransferTab* tab = window->file_transfer_tab();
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
        state.counters["bytes_bridged"] = double(link.forwarded(PtyBridge::Direction::AtoB));
        if (tab->send_status()->text() != SEND_DONE)
            state.SkipWithError(qPrintable(tab->send_status()->text()));
        else if (!status.endsWith(VERDICT_OK))
            state.SkipWithError(
                qPrintable(status.isEmpty() ? QStringLiteral("no verdict") : status));
        window->close();
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(file_transfer_1mib_chunk_192_interval_0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
