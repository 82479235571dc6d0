// Drives the real bench window into a given state for the screenshots in
// docs/: opens Device A as TX and Device B as RX on the given ports, gives the
// modules' air settings, runs the tool the scene asks for, shows its tab, then
// touches the ready file and waits to be killed. Used by scripts/screenshots.sh
// under Xvfb, over the link emulator started with the same air data rate.

#include "air_settings_bar.h"
#include "debug_log_tab.h"
#include "file_transfer_tab.h"
#include "main_window.h"
#include "packet_test_tab.h"
#include "port_panel.h"
#include "sweep_tab.h"
#include "window_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

// Re-checks `done` every 100 ms and runs `then` once it holds.
void when(std::function<bool()> done, std::function<void()> then) {
    if (done()) {
        then();
        return;
    }
    QTimer::singleShot(100, [done = std::move(done), then = std::move(then)]() mutable {
        when(std::move(done), std::move(then));
    });
}

// As the user picks it in the row under the device panels.
void pick_air_rate(MainWindow& window, const QString& preset) {
    QComboBox* rates = window.air_settings_bar()->rate_field();
    rates->setCurrentIndex(rates->findData(preset));
}

// Faster than the air carries 16-byte packets at 19.2 kbit/s: the warning comes
// before the run, and the module's buffer overflows part way through it.
void run_packet_test(MainWindow& window, std::function<void()> then) {
    PacketTestTab* tab = window.packet_test_tab();
    tab->size_field()->setCurrentText(QStringLiteral("16"));
    tab->count_field()->setText(QStringLiteral("300"));
    tab->interval_field()->setText(QStringLiteral("10"));
    tab->start_test();
    when([tab] { return !tab->is_running() && !tab->findings_pending(); }, std::move(then));
}

void run_file_transfer(MainWindow& window, const QString& folder, std::function<void()> then) {
    const QString path = folder + QStringLiteral("/sensor_log.csv");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        for (int i = 0; i < 200; ++i)
            file.write(
                QStringLiteral("%1,%2,%3\n").arg(i).arg(20.0 + i % 7).arg(55 - i % 5).toUtf8());
    }
    file.close();
    FileTransferTab* tab = window.file_transfer_tab();
    tab->file_path_field()->setText(path);
    tab->save_dir_field()->setText(folder + QStringLiteral("/received"));
    tab->interval_field()->setText(QStringLiteral("25"));
    tab->start_send();
    when(
        [tab] {
            return tab->recv_status()->text().contains(QStringLiteral("Receive complete")) &&
                   !tab->goodput_label()->text().isEmpty();
        },
        std::move(then));
}

// Two sizes around their boundaries at 19.2 kbit/s: the table shows where
// each size stops losing packets.
void run_sweep(MainWindow& window, std::function<void()> then) {
    SweepTab* tab = window.sweep_tab();
    tab->sizes_field()->setText(QStringLiteral("8,32"));
    tab->count_field()->setText(QStringLiteral("60"));
    tab->intervals_field()->setText(QStringLiteral("auto"));
    tab->start_sweep();
    when([tab] { return !tab->is_running(); }, std::move(then));
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s PORT_A PORT_B window|packet|log|file|sweep READY_FILE\n",
                     argv[0]);
        return 2;
    }
    const QString scene = QString::fromLocal8Bit(argv[3]);
    const QString ready_file = QString::fromLocal8Bit(argv[4]);
    QTemporaryDir folder;

    MainWindow window;
    window.move(0, 0);
    // The window as it opens; the tools' scenes tall enough for the Packet
    // Test tab's charts without scrolling.
    if (scene != QLatin1String("window"))
        window.resize(960, 960);
    window.show();
    open_panel(window.panel_a(), QString::fromLocal8Bit(argv[1]), QStringLiteral("TX"));
    open_panel(window.panel_b(), QString::fromLocal8Bit(argv[2]), QStringLiteral("RX"));
    if (scene != QLatin1String("window"))
        pick_air_rate(window, QStringLiteral("19.2"));

    auto ready = [&window, ready_file](QWidget* tab) {
        window.notebook()->setCurrentWidget(tab);
        // One more poll and paint, so the screen shows the final state.
        QTimer::singleShot(800, [ready_file] {
            QFile marker(ready_file);
            marker.open(QIODevice::WriteOnly);
        });
    };
    if (scene == QLatin1String("packet"))
        run_packet_test(window, [&] { ready(window.packet_test_tab()); });
    else if (scene == QLatin1String("log"))
        run_packet_test(window, [&] { ready(window.debug_log_tab()); });
    else if (scene == QLatin1String("file"))
        run_file_transfer(window, folder.path(), [&] { ready(window.file_transfer_tab()); });
    else if (scene == QLatin1String("sweep"))
        run_sweep(window, [&] { ready(window.sweep_tab()); });
    else
        ready(window.packet_test_tab());
    return app.exec();
}
