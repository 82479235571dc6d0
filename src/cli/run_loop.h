#pragma once

// One engine's run on the command line: the event loop the serial ports need,
// an interval line about once a second, the progress bar or lines, and Ctrl+C
// asking the run to stop. The engine runs on its own threads and says when it
// has finished.

#include <QEventLoop>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class Session;

struct ProgressState {
    double fraction = -1.0; // 0 to 1, or below 0 when not known
    QString text;
};

class RunLoop {
public:
    struct Hooks {
        std::function<void()> stop;                   // on Ctrl+C: end the run
        std::function<ProgressState()> progress;      // what the progress says now
        std::function<QJsonObject()> interval_fields; // an interval line's figures
        std::function<void()> tick = {};              // a few times a second (optional)
    };

    RunLoop(Session& session, Hooks hooks);
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // From any thread, once the engine has finished; exec() then returns.
    void finished();
    // Runs the event loop until finished() (which may have come already).
    void exec();

private:
    void _on_tick();
    void _on_interval();

    Session& _session;
    Hooks _hooks;
    QObject _context;
    QEventLoop _loop;
    QTimer _tick_timer;
    QTimer _interval_timer;
    bool _finished = false;
};
