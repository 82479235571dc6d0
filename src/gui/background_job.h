#pragma once

// Work that may take a while, done off the UI thread. Some of the link
// library's predictions simulate the module's buffer packet by packet, which
// for a long run at a slow UART can take seconds; the window must not freeze
// while the user types. One piece of work runs at a time; a request made
// meanwhile waits, replacing any other waiting one, and only the result of the
// latest request is shown.

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class BackgroundJob : public QObject {
    Q_OBJECT
public:
    // Runs off the UI thread and returns what to do with its result on the UI thread.
    using Work = std::function<std::function<void()>()>;

    explicit BackgroundJob(QObject* parent = nullptr);
    // Results still on their way are dropped; work under way finishes on its own.
    ~BackgroundJob() override;

    // UI thread. The result of every earlier request is dropped from now on.
    void post(Work work);
    // Drops the result of every request made so far.
    void cancel();
    // True while a request has yet to deliver its result.
    bool busy() const { return _running || _waiting.has_value(); }

private:
    struct Shared;
    void _start_waiting();
    void _on_done(const std::function<void()>& deliver, int generation);

    std::shared_ptr<Shared> _shared;
    std::optional<Work> _waiting;
    int _generation = 0;
    int _waiting_generation = 0;
    bool _running = false;
};
