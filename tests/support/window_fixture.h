#pragma once

// The real bench window as tests, benchmarks and tools drive it: device panels
// opened the way a user opens them, and waits that keep the window's event loop
// (its incoming poll and queued updates) running.

#include "main_window.h"
#include "port_panel.h"
#include "pty_bridge.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <functional>

// Types the port and the role into a device panel and opens it; true when it is open.
inline bool open_panel(PortPanel* panel, const QString& port, const QString& role) {
    panel->port_field()->setCurrentText(port);
    panel->role_field()->setCurrentText(role);
    panel->open();
    return panel->is_open();
}

// Runs the event loop until `done` holds or `limit_ms` pass; true when it held.
inline bool run_until(const std::function<bool()>& done, int limit_ms) {
    QEventLoop loop;
    QTimer check;
    QElapsedTimer elapsed;
    elapsed.start();
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || elapsed.hasExpired(limit_ms))
            loop.quit();
    });
    check.start(2);
    if (!done())
        loop.exec();
    return done();
}

// A window with Device A sending (TX) on one end of a bridge and Device B
// receiving (RX) on the other. The window is declared last so that it goes
// first: its ports close while the bridge is still there.
struct LinkedWindow {
    LinkedWindow() {
        open_panel(window.panel_a(), link.port_a(), QStringLiteral("TX"));
        open_panel(window.panel_b(), link.port_b(), QStringLiteral("RX"));
    }
    bool both_open() const { return window.panel_a()->is_open() && window.panel_b()->is_open(); }

    PtyBridge link;
    MainWindow window;
};
