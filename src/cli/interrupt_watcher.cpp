#include "interrupt_watcher.h"

#include <QObject>
#include <QtGlobal>

#include <atomic>

#if defined(Q_OS_WIN)
#include <QMetaObject>
#ifndef NOMINMAX
#define NOMINMAX // windows.h would otherwise define min and max as macros
#endif
#include <windows.h>
#elif defined(Q_OS_UNIX)
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// The first request asks the run to stop (a packet test then listens for what
// is still on its way), the second to end at once; a third ends the program.
constexpr int HANDLED_REQUESTS = 2;

} // namespace

struct InterruptWatcher::Private {
    void deliver() {
        interrupted = true;
        if (handler)
            handler();
    }

    std::function<void()> handler;
    bool interrupted = false;
    QObject context; // delivers on the event loop's thread

#if defined(Q_OS_UNIX)
    // A signal handler may only do async-signal-safe things: it writes a byte to
    // a pipe, and the event loop reads it (the self-pipe trick).
    int wake_pipe[2] = {-1, -1};
    QSocketNotifier* notifier = nullptr;
    struct sigaction previous_interrupt {};
    struct sigaction previous_terminate {};
#endif
};

#if defined(Q_OS_WIN)

namespace {

std::atomic<InterruptWatcher::Private*> current_watcher{nullptr};
std::atomic<int> requests_seen{0};

// Runs on a thread the system starts for the event.
BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    InterruptWatcher::Private* watcher = current_watcher.load();
    // FALSE hands a third request to the default handler, which ends the process.
    if (!watcher || requests_seen.fetch_add(1) >= HANDLED_REQUESTS)
        return FALSE;
    QMetaObject::invokeMethod(
        &watcher->context, [watcher] { watcher->deliver(); }, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

InterruptWatcher::InterruptWatcher() : _d(std::make_unique<Private>()) {
    current_watcher = _d.get();
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptWatcher::~InterruptWatcher() {
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
    current_watcher = nullptr;
}

#elif defined(Q_OS_UNIX)

namespace {

std::atomic<int> wake_fd{-1};
std::atomic<int> requests_seen{0};

void on_signal(int signal_number) {
    // After the requests that are ours, the next one is the system's again.
    if (requests_seen.fetch_add(1) + 1 >= HANDLED_REQUESTS) {
        struct sigaction system_way {};
        system_way.sa_handler = SIG_DFL;
        sigemptyset(&system_way.sa_mask);
        ::sigaction(SIGINT, &system_way, nullptr);
        ::sigaction(SIGTERM, &system_way, nullptr);
    }
    const char byte = char(signal_number);
    const int fd = wake_fd.load();
    if (fd >= 0) {
        // Nothing to do when the pipe is full: a wake-up is on its way already.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
}

void set_flags(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

} // namespace

InterruptWatcher::InterruptWatcher() : _d(std::make_unique<Private>()) {
    if (::pipe(_d->wake_pipe) != 0)
        return; // no watcher: Ctrl+C ends the program the system's way
    set_flags(_d->wake_pipe[0]);
    set_flags(_d->wake_pipe[1]);
    wake_fd = _d->wake_pipe[1];
    _d->notifier = new QSocketNotifier(_d->wake_pipe[0], QSocketNotifier::Read, &_d->context);
    Private* d = _d.get();
    QObject::connect(_d->notifier, &QSocketNotifier::activated, &_d->context, [d] {
        // One byte per request: two quick ones are still two.
        char bytes[16];
        ssize_t got = 0;
        while ((got = ::read(d->wake_pipe[0], bytes, sizeof bytes)) > 0)
            for (ssize_t i = 0; i < got; ++i)
                d->deliver();
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &_d->previous_interrupt);
    ::sigaction(SIGTERM, &action, &_d->previous_terminate);
}

InterruptWatcher::~InterruptWatcher() {
    if (_d->wake_pipe[0] < 0)
        return;
    ::sigaction(SIGINT, &_d->previous_interrupt, nullptr);
    ::sigaction(SIGTERM, &_d->previous_terminate, nullptr);
    wake_fd = -1;
    delete _d->notifier;
    ::close(_d->wake_pipe[0]);
    ::close(_d->wake_pipe[1]);
}

#else

InterruptWatcher::InterruptWatcher() : _d(std::make_unique<Private>()) {}
InterruptWatcher::~InterruptWatcher() = default;

#endif

void InterruptWatcher::set_handler(std::function<void()> handler) {
    _d->handler = std::move(handler);
}

bool InterruptWatcher::interrupted() const {
    return _d->interrupted;
}
