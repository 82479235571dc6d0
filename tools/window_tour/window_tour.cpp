// Drives the real bench window into a given state for the screenshots in
// docs/: opens Device A as TX and Device B as RX on the given ports, runs the
// tool the scene asks for, shows its tab, then touches the ready file and
// waits to be killed. Used by scripts/screenshots.sh under Xvfb.

#include "debug_log_tab.h"
#include "file_transfer_tab.h"
#include "main_window.h"
#include "packet_test_tab.h"
#include "port_panel.h"
#include "window_fixture.h"

#include <QApplication>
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

void run_packet_test(MainWindow& window, std::function<void()> then) {
    PacketTestTab* tab = window.packet_test_tab();
    tab->size_field()->setCurrentText(QStringLiteral("8"));
    tab->interval_field()->setText(QStringLiteral("20"));
    tab->start_test();
    when([tab] { return !tab->is_running(); }, std::move(then));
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
    tab->interval_field()->setText(QStringLiteral("5"));
    tab->start_send();
    when([tab] { return tab->recv_status()->text().contains(QStringLiteral("Receive complete")); },
         std::move(then));
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s PORT_A PORT_B window|packet|log|file READY_FILE\n",
                     argv[0]);
        return 2;
    }
    const QString scene = QString::fromLocal8Bit(argv[3]);
    const QString ready_file = QString::fromLocal8Bit(argv[4]);
    QTemporaryDir folder;

    MainWindow window;
    window.move(0, 0);
    window.show();
    open_panel(window.panel_a(), QString::fromLocal8Bit(argv[1]), QStringLiteral("TX"));
    open_panel(window.panel_b(), QString::fromLocal8Bit(argv[2]), QStringLiteral("RX"));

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
    else
        ready(window.packet_test_tab());
    return app.exec();
}
