// How a run tells its owner: callbacks that call back into the run (stop it, close
// its notifier) from the run's own threads, and a close that leaves nothing
// calling the owner afterwards.

#include "run_callbacks.h"

#include <QtTest>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Long enough for a loaded machine; a deadlock is forever.
constexpr auto WATCHDOG = 20s;

// Runs `job` on a thread of its own; false when it hasn't returned in time. A job that
// hangs is left behind with whatever it holds, so the test fails rather than hangs.
bool returns_in_time(std::function<void()> job) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    std::thread([job = std::move(job), done] {
        job();
        done->set_value();
    }).detach();
    return future.wait_for(WATCHDOG) == std::future_status::ready;
}

// Opens when released; lets a callback stay under way while the test looks.
class Gate {
public:
    void open() { _open.set_value(); }
    void pass() { _opened.wait(); }

private:
    std::promise<void> _open;
    std::shared_future<void> _opened{_open.get_future().share()};
};

} // namespace

class TestRunCallbacks : public QObject {
    Q_OBJECT

private slots:
    void a_callback_may_close_its_notifier_data();
    void a_callback_may_close_its_notifier();
    void two_callbacks_closing_at_once_both_return();
    void close_waits_for_a_call_under_way_then_nothing_is_called();
    void finished_is_told_once_whatever_the_threads();
};

void TestRunCallbacks::a_callback_may_close_its_notifier_data() {
    QTest::addColumn<bool>("from_finished");
    QTest::newRow("progress") << false;
    QTest::newRow("finished") << true;
}

// The owner's Stop inside a progress or finished callback: the run closes its
// notifier on the very thread that is calling out.
void TestRunCallbacks::a_callback_may_close_its_notifier() {
    QFETCH(bool, from_finished);
    // Leaked if the call hangs: the stuck thread still holds them.
    struct Context {
        std::atomic<int> calls{0};
        std::unique_ptr<RunNotifier> notifier;
    };
    auto* context = new Context;
    const auto closing = [context] {
        ++context->calls;
        context->notifier->close();
    };
    context->notifier = std::make_unique<RunNotifier>(from_finished ? RunCallbacks{{}, closing}
                                                                    : RunCallbacks{closing, {}});
    const bool returned = returns_in_time([context, from_finished] {
        if (from_finished)
            context->notifier->finished();
        else
            context->notifier->progress();
    });
    QVERIFY2(returned, "a callback that closed the notifier never returned");
    QCOMPARE(context->calls.load(), 1);
    // Closed from inside: nothing is called after it.
    context->notifier->progress();
    context->notifier->finished();
    QCOMPARE(context->calls.load(), 1);
    delete context;
}

// Two threads each in a callback that stops the run: neither may wait for the other.
void TestRunCallbacks::two_callbacks_closing_at_once_both_return() {
    struct Context {
        std::atomic<int> inside{0};
        std::unique_ptr<RunNotifier> notifier;
    };
    auto* context = new Context;
    context->notifier =
        std::make_unique<RunNotifier>(RunCallbacks{[context] {
                                                       // Both are inside before either closes.
                                                       ++context->inside;
                                                       while (context->inside.load() < 2)
                                                           std::this_thread::yield();
                                                       context->notifier->close();
                                                   },
                                                   {}});
    const bool returned = returns_in_time([context] {
        std::thread other([context] { context->notifier->progress(); });
        context->notifier->progress();
        other.join();
    });
    QVERIFY2(returned, "two callbacks closing at once never returned");
    delete context;
}

// The owner frees what its callbacks use once close() returns: a call still under
// way on another thread must end first, and no call may start afterwards.
void TestRunCallbacks::close_waits_for_a_call_under_way_then_nothing_is_called() {
    Gate entered;
    Gate release;
    std::atomic<int> calls{0};
    std::atomic<bool> running{false};
    RunNotifier notifier({[&] {
                              ++calls;
                              running = true;
                              entered.open();
                              release.pass();
                              running = false;
                          },
                          {}});
    std::thread caller([&] { notifier.progress(); });
    entered.pass();
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        notifier.close();
        // The callback must be over by now.
        closed = !running.load();
    });
    // close() may not return while the callback runs; give it the chance to go wrong.
    std::this_thread::sleep_for(100ms);
    QVERIFY(running.load());
    release.open();
    closer.join();
    caller.join();
    QVERIFY(closed.load());
    notifier.progress();
    notifier.finished();
    QCOMPARE(calls.load(), 1);
}

void TestRunCallbacks::finished_is_told_once_whatever_the_threads() {
    std::atomic<int> finished_calls{0};
    RunNotifier notifier({{}, [&finished_calls] { ++finished_calls; }});
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&notifier] {
            for (int k = 0; k < 100; ++k)
                notifier.finished();
        });
    for (auto& thread : threads)
        thread.join();
    QCOMPARE(finished_calls.load(), 1);
}

QTEST_GUILESS_MAIN(TestRunCallbacks)
#include "test_run_callbacks.moc"
