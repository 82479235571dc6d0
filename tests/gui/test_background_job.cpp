// The window's off-UI-thread work: only the latest request's result is shown,
// a cancelled or orphaned result never is, and a job gone before its work
// ends is never called back.

#include "background_job.h"

#include <QtTest>

#include <atomic>
#include <future>
#include <memory>
#include <vector>

namespace {

// Work that waits until the test lets it finish, then hands back `value`.
class HeldWork {
public:
    BackgroundJob::Work make(int value, std::vector<int>& delivered) {
        auto released = _release.get_future().share();
        return [released, value, &delivered, started = _started]() -> std::function<void()> {
            started->store(true);
            released.wait();
            return [value, &delivered] { delivered.push_back(value); };
        };
    }
    bool started() const { return _started->load(); }
    void release() { _release.set_value(); }

private:
    std::promise<void> _release;
    std::shared_ptr<std::atomic<bool>> _started = std::make_shared<std::atomic<bool>>(false);
};

BackgroundJob::Work quick(int value, std::vector<int>& delivered) {
    return [value, &delivered]() -> std::function<void()> {
        return [value, &delivered] { delivered.push_back(value); };
    };
}

} // namespace

class TestBackgroundJob : public QObject {
    Q_OBJECT

private slots:
    void delivers_on_the_ui_thread();
    void only_the_latest_request_is_delivered();
    void a_cancelled_result_is_dropped();
    void a_job_destroyed_mid_work_is_never_called_back();
};

void TestBackgroundJob::delivers_on_the_ui_thread() {
    BackgroundJob job;
    std::vector<int> delivered;
    Qt::HANDLE delivered_on = nullptr;
    Qt::HANDLE worked_on = nullptr;
    job.post([&]() -> std::function<void()> {
        worked_on = QThread::currentThreadId();
        return [&] {
            delivered_on = QThread::currentThreadId();
            delivered.push_back(1);
        };
    });
    QVERIFY(job.busy());
    QTRY_VERIFY(!job.busy());
    QCOMPARE(delivered, std::vector<int>{1});
    QCOMPARE(delivered_on, QThread::currentThreadId());
    QVERIFY(worked_on != QThread::currentThreadId());
}

// While one piece of work runs, later requests replace each other; the one
// running when they came is no longer wanted either.
void TestBackgroundJob::only_the_latest_request_is_delivered() {
    BackgroundJob job;
    std::vector<int> delivered;
    HeldWork first;
    job.post(first.make(1, delivered));
    QTRY_VERIFY(first.started());
    job.post(quick(2, delivered));
    job.post(quick(3, delivered));
    first.release();
    QTRY_VERIFY(!job.busy());
    QCOMPARE(delivered, std::vector<int>{3});
}

void TestBackgroundJob::a_cancelled_result_is_dropped() {
    BackgroundJob job;
    std::vector<int> delivered;
    HeldWork held;
    job.post(held.make(1, delivered));
    QTRY_VERIFY(held.started());
    job.post(quick(2, delivered));
    job.cancel();
    held.release();
    QTRY_VERIFY(!job.busy());
    QTest::qWait(20);
    QVERIFY(delivered.empty());

    job.post(quick(4, delivered));
    QTRY_VERIFY(!job.busy());
    QCOMPARE(delivered, std::vector<int>{4});
}

void TestBackgroundJob::a_job_destroyed_mid_work_is_never_called_back() {
    std::vector<int> delivered;
    HeldWork held;
    auto job = std::make_unique<BackgroundJob>();
    job->post(held.make(1, delivered));
    QTRY_VERIFY(held.started());
    job.reset();
    held.release();
    QTest::qWait(100);
    QVERIFY(delivered.empty());
}

QTEST_MAIN(TestBackgroundJob)
#include "test_background_job.moc"
