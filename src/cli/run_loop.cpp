/*
 * Runs the Qt event loop in the caller's thread while an engine works on its own, calling the
 * hooks from two timers. The fast timer drives the tick hook and the bar, the slow one the JSON
 * interval line and, off a terminal, the progress lines. The engine ends the run through
 * finished().
 */
#include "run_loop.h"

#include "session.h"

#include <QMetaObject>

namespace {

constexpr int TICK_MS = 200;
constexpr int INTERVAL_MS = 1000;

} // namespace

RunLoop::RunLoop(Session& session, Hooks hooks) : _session(session), _hooks(std::move(hooks)) {
    _tick_timer.setInterval(TICK_MS);
    _interval_timer.setInterval(INTERVAL_MS);
    QObject::connect(&_tick_timer, &QTimer::timeout, &_context, [this] { _on_tick(); });
    QObject::connect(&_interval_timer, &QTimer::timeout, &_context, [this] { _on_interval(); });
    _session.interrupts().set_handler([this] {
        if (_hooks.stop)
            _hooks.stop();
    });
}

// The handler captures this, so it must be taken back before the object goes.
RunLoop::~RunLoop() {
    _session.interrupts().set_handler({});
}

void RunLoop::finished() {
    // Queued to the thread of _context, so _finished is touched only there and needs no lock.
    QMetaObject::invokeMethod(
        &_context,
        [this] {
            _finished = true;
            _loop.quit();
        },
        Qt::QueuedConnection);
}

void RunLoop::exec() {
    // A request that came before the run began stops it at once.
    if (_session.interrupts().interrupted() && _hooks.stop)
        _hooks.stop();
    _tick_timer.start();
    _interval_timer.start();
    _on_tick();
    // quit() has no effect on a loop that isn't running, hence the flag.
    while (!_finished)
        _loop.exec();
    _tick_timer.stop();
    _interval_timer.stop();
    // One last tick picks up what happened since the timer last fired.
    if (_hooks.tick)
        _hooks.tick();
    _session.console().clear_bar();
}

void RunLoop::_on_tick() {
    if (_hooks.tick)
        _hooks.tick();
    if (_session.console().progress_on_terminal() && _hooks.progress) {
        const ProgressState state = _hooks.progress();
        _session.console().show_bar(state.fraction, state.text);
    }
}

void RunLoop::_on_interval() {
    if (_hooks.interval_fields)
        _session.write(QStringLiteral("interval"), _hooks.interval_fields());
    if (!_session.console().progress_on_terminal() && _hooks.progress)
        _session.console().progress_line(QStringLiteral("%1 s  %2")
                                             .arg(_session.elapsed_s(), 0, 'f', 1)
                                             .arg(_hooks.progress().text));
}
