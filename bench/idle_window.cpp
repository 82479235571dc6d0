// Idle cost of the running window: opens both device panels on the given ports,
// lets the window sit for a while, then reports the process's CPU use and
// resident memory over that time. Run by bench/idle_cost.sh.

#include "main_window.h"
#include "port_panel.h"
#include "window_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

namespace {

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long resident_kib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT_A PORT_B [SECONDS]\n", argv[0]);
        return 2;
    }
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;

    MainWindow window;
    window.show();
    open_panel(window.panel_a(), QString::fromLocal8Bit(argv[1]), QStringLiteral("TX"));
    open_panel(window.panel_b(), QString::fromLocal8Bit(argv[2]), QStringLiteral("RX"));
    if (!window.panel_a()->is_open() || !window.panel_b()->is_open()) {
        std::fprintf(stderr, "could not open both ports\n");
        return 1;
    }

    // Let start-up work settle before measuring.
    double cpu_start = 0.0;
    QElapsedTimer wall;
    QTimer::singleShot(2000, [&] {
        cpu_start = cpu_seconds();
        wall.start();
        QTimer::singleShot(seconds * 1000, [&] {
            const double cpu = cpu_seconds() - cpu_start;
            const double elapsed = double(wall.elapsed()) / 1000.0;
            std::printf("idle window, both ports open: %.2f s CPU over %.1f s = %.3f%% of one "
                        "core; resident memory %ld KiB\n",
                        cpu, elapsed, 100.0 * cpu / elapsed, resident_kib());
            window.close();
        });
    });
    return app.exec();
}
