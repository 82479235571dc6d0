/*
 * Exercises the debug logger from the outside: bounded storage, running statistics, numbered
 * snapshots, row formatting, CSV export and use from several threads. Table-driven tests take
 * their rows from the slot of the same name ending in _data, and each test builds its own logger,
 * so no state passes between tests. Where timestamps matter, the logger is given a scripted clock
 * in place of real time. The logger's statistics are compared with fixed numbers or with a slow
 * recount over the events it still holds. The export tests compare whole files byte for byte, and
 * one of them needs the TEST_DATA_DIR environment variable to find its expected file.
 */
#include "debug_logger.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace {

// Hands out the given timestamps in turn, so rows and files can be compared byte for byte.
DebugLogger::Clock fixed_clock(std::vector<double> stamps) {
    // The position sits behind a shared pointer so that copies of the returned lambda go on from
    // the same place, and so that the lambda can advance it without being mutable. Because at()
    // checks bounds, a clock read more often than the test planned throws instead of reading past
    // the stamps.
    auto next = std::make_shared<std::size_t>(0);
    return [stamps = std::move(stamps), next] { return stamps.at((*next)++); };
}

// Gives an empty array when the file can't be opened, which looks the same as an empty file. A
// caller comparing two files must therefore first check that the expected one isn't empty.
QByteArray read_all(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The statistics the logger should report, counted the slow way.
LogStats walked_stats(const std::vector<LogEvent>& events) {
    LogStats stats;
    for (const LogEvent& event : events) {
        // A failed TX still counts as sent; the ok flag only splits RX events into received and
        // damaged. Any other direction is left out of the counts.
        if (event.direction == QLatin1StringView("TX"))
            ++stats.sent;
        else if (event.direction == QLatin1StringView("RX"))
            ++(event.ok ? stats.received_ok : stats.damaged);
    }
    // With nothing sent, lost and success_rate keep their LogStats defaults, which also avoids
    // dividing by zero.
    if (stats.sent > 0) {
        // Clamped because more can arrive than was sent: 2 sent and 3 received would give -1. The
        // rate isn't clamped, so the same case gives 150 percent.
        stats.lost = std::max<std::int64_t>(0, stats.sent - stats.received_ok - stats.damaged);
        stats.success_rate =
            static_cast<double>(stats.received_ok) / static_cast<double>(stats.sent) * 100.0;
    }
    return stats;
}

// The rates are compared exactly, with no tolerance, so the logger has to arrive at the very same
// double as walked_stats.
bool same_stats(const LogStats& a, const LogStats& b) {
    return a.sent == b.sent && a.received_ok == b.received_ok && a.damaged == b.damaged &&
           a.lost == b.lost && a.success_rate == b.success_rate;
}

void log_many(DebugLogger& logger, const QString& direction, bool ok, int count) {
    for (int i = 0; i < count; ++i)
        logger.log(direction, i, 8, ok);
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot named with the _data suffix
// isn't run as a test but fills the table for its partner, so the two names must stay in step.
class TestDebugLogger : public QObject {
    Q_OBJECT

private slots:
    void stats_data();
    void stats();
    void stats_follow_rollover_and_clear();
    void capacity_rollover();
    void a_late_event_takes_its_read_time_data();
    void a_late_event_takes_its_read_time();
    void snapshot_since_data();
    void snapshot_since();
    void snapshot_after_clear();
    void as_row_data();
    void as_row();
    void export_matches_expected_bytes();
    void export_of_empty_logger_is_bom_and_header();
    void export_failure_throws_and_keeps_events_data();
    void export_failure_throws_and_keeps_events();
    void concurrent_logging_while_reading();
};

void TestDebugLogger::stats_data() {
    QTest::addColumn<int>("tx_ok");
    QTest::addColumn<int>("tx_fail");
    QTest::addColumn<int>("rx_ok");
    QTest::addColumn<int>("rx_fail");
    QTest::addColumn<qint64>("lost");
    QTest::addColumn<double>("success_rate");

    QTest::newRow("empty") << 0 << 0 << 0 << 0 << qint64(0) << 0.0;
    // Lost is 10 - 7 - 1 = 2, and the rate counts only the good ones: 7 of 10 is 70 percent.
    QTest::newRow("10 sent, 7 ok, 1 crc fail") << 10 << 0 << 7 << 1 << qint64(2) << 70.0;
    QTest::newRow("more received than sent") << 2 << 0 << 3 << 0 << qint64(0) << 150.0;
    QTest::newRow("one failed send") << 0 << 1 << 0 << 0 << qint64(1) << 0.0;
    QTest::newRow("received without sending") << 0 << 0 << 4 << 2 << qint64(0) << 0.0;
    // Sent is 3 + 1 = 4, so 2 received leave 2 lost and a rate of 50 percent.
    QTest::newRow("failed sends count as sent") << 3 << 1 << 2 << 0 << qint64(2) << 50.0;
}

void TestDebugLogger::stats() {
    QFETCH(int, tx_ok);
    QFETCH(int, tx_fail);
    QFETCH(int, rx_ok);
    QFETCH(int, rx_fail);
    QFETCH(qint64, lost);
    QFETCH(double, success_rate);

    DebugLogger logger;
    // The largest row logs 18 events, far below the default capacity, so rollover can't disturb
    // these counts.
    log_many(logger, QStringLiteral("TX"), true, tx_ok);
    log_many(logger, QStringLiteral("RX"), true, rx_ok);
    log_many(logger, QStringLiteral("TX"), false, tx_fail);
    log_many(logger, QStringLiteral("RX"), false, rx_fail);

    const LogStats stats = logger.stats();
    QCOMPARE(stats.sent, tx_ok + tx_fail);
    QCOMPARE(stats.received_ok, rx_ok);
    QCOMPARE(stats.damaged, rx_fail);
    QCOMPARE(stats.lost, lost);
    QCOMPARE(stats.success_rate, success_rate);
}

void TestDebugLogger::stats_follow_rollover_and_clear() {
    DebugLogger logger(3);
    logger.log(QStringLiteral("TX"), 1, 8, true);
    logger.log(QStringLiteral("TX"), 2, 8, true);
    logger.log(QStringLiteral("RX"), 1, 8, true);
    logger.log(QStringLiteral("RX"), 2, 8, false); // pushes out the first TX

    // Held now are TX 2, the good RX 1 and the damaged RX 2. Lost would be 1 - 1 - 1 = -1 and is
    // clamped to 0, while the rate is 1 of 1.
    LogStats stats = logger.stats();
    QCOMPARE(stats.sent, 1);
    QCOMPARE(stats.received_ok, 1);
    QCOMPARE(stats.damaged, 1);
    QCOMPARE(stats.lost, 0);
    QCOMPARE(stats.success_rate, 100.0);
    QVERIFY(same_stats(stats, walked_stats(logger.events())));

    logger.clear();
    stats = logger.stats();
    QVERIFY(same_stats(stats, LogStats{}));
}

void TestDebugLogger::capacity_rollover() {
    DebugLogger logger;
    QCOMPARE(logger.max_events(), 5000);
    // The bound is inclusive, so 5001 events go in, one more than fits, and only seq 0 is pushed
    // out.
    for (int seq = 0; seq <= 5000; ++seq)
        logger.log(QStringLiteral("TX"), seq, 8, true);

    const std::vector<LogEvent> events = logger.events();
    QCOMPARE(events.size(), std::size_t(5000));
    QCOMPARE(events.front().seq, std::optional<std::int64_t>(1));
    QCOMPARE(events.back().seq, std::optional<std::int64_t>(5000));
    // The total counts every event ever logged, including those no longer held.
    QCOMPARE(logger.total_logged(), std::uint64_t(5001));
    QCOMPARE(logger.stats().sent, 5000);

    // This RX pushes out the TX with seq 1, so sent has to fall by one although nothing was
    // cleared.
    logger.log(QStringLiteral("RX"), 7, 8, true);
    QCOMPARE(logger.total_logged(), std::uint64_t(5002));
    QCOMPARE(logger.events().front().seq, std::optional<std::int64_t>(2));
    QCOMPARE(logger.stats().sent, 4999);
}

// An event logged a while after its bytes were read takes the time they were
// read, but the time line never runs backwards.
void TestDebugLogger::a_late_event_takes_its_read_time_data() {
    QTest::addColumn<bool>("tx_first");       // a TX event logged at 100.0 first
    QTest::addColumn<double>("logged_at");    // the clock when the RX event is logged
    QTest::addColumn<double>("read_seconds"); // how long before that its bytes were read
    QTest::addColumn<double>("expected");
    QTest::newRow("read 2 s before it is logged") << false << 103.0 << 2.0 << 101.0;
    QTest::newRow("read after the TX event before it") << true << 103.0 << 2.0 << 101.0;
    // The read time works out as 101 - 2 = 99, before the TX event at 100, so it is raised to 100.
    QTest::newRow("read before the TX event before it") << true << 101.0 << 2.0 << 100.0;
    // A negative age puts the read one second in the future; the result stays at the clock's 103
    // instead of becoming 104.
    QTest::newRow("a read time ahead of the clock") << false << 103.0 << -1.0 << 103.0;
}

void TestDebugLogger::a_late_event_takes_its_read_time() {
    QFETCH(bool, tx_first);
    QFETCH(double, logged_at);
    QFETCH(double, read_seconds);
    QFETCH(double, expected);
    // One stamp for each log call, so this also relies on the logger reading its clock once per
    // event.
    DebugLogger logger(
        DebugLogger::DEFAULT_MAX_EVENTS,
        fixed_clock(tx_first ? std::vector{100.0, logged_at} : std::vector{logged_at}));
    if (tx_first)
        logger.log(QStringLiteral("TX"), 1, 8, true);
    // The read time is on the steady clock while the timestamps come from the scripted one, so
    // only the age of the read can carry over between them. The cast is needed because fractional
    // seconds don't convert implicitly to the clock's whole ticks.
    const auto read_at = std::chrono::steady_clock::now() -
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(read_seconds));
    const LogEvent event = logger.log(QStringLiteral("RX"), 1, 8, true, {}, {}, std::nullopt,
                                      LogKind::packet, std::nullopt, read_at);
    // Logging itself takes a little time, which counts as waiting.
    QVERIFY2(event.ts <= expected && event.ts > expected - 0.05,
             qPrintable(QString::number(event.ts, 'f', 6)));
    QCOMPARE(logger.events().back().ts, event.ts);
}

void TestDebugLogger::snapshot_since_data() {
    QTest::addColumn<quint64>("mark");
    QTest::addColumn<qint64>("first_seq"); // -1: no events expected
    QTest::addColumn<int>("count");

    // 5003 events logged into a logger of 5000: numbers 3 to 5002 are held.
    QTest::newRow("from the start") << quint64(0) << qint64(3) << 5000;
    QTest::newRow("mark on the oldest held") << quint64(3) << qint64(3) << 5000;
    // From number 4990 up to but not including 5003 makes 13 events.
    QTest::newRow("mark inside") << quint64(4990) << qint64(4990) << 13;
    QTest::newRow("mark at the end") << quint64(5003) << qint64(-1) << 0;
    // A mark beyond the end yields an empty snapshot, not an error.
    QTest::newRow("mark past the end") << quint64(9000) << qint64(-1) << 0;
}

void TestDebugLogger::snapshot_since() {
    QFETCH(quint64, mark);
    QFETCH(qint64, first_seq);
    QFETCH(int, count);

    DebugLogger logger;
    // Counting seq from 0 makes it equal to the event's running number, so first_seq can be
    // checked directly against mark.
    for (int seq = 0; seq < 5003; ++seq)
        logger.log(seq % 2 ? QStringLiteral("RX") : QStringLiteral("TX"), seq, 8, true);

    const LogSnapshot snapshot = logger.snapshot_since(mark);
    QCOMPARE(snapshot.first_held, std::uint64_t(3));
    QCOMPARE(snapshot.end, std::uint64_t(5003));
    QCOMPARE(snapshot.events.size(), std::size_t(count));
    // Calling front() or back() on an empty vector is undefined, so rows expecting no events stop
    // at the size check.
    if (count > 0) {
        QCOMPARE(snapshot.events.front().seq, std::optional<std::int64_t>(first_seq));
        QCOMPARE(snapshot.events.back().seq, std::optional<std::int64_t>(5002));
    }
    // The statistics cover all held events, whatever mark was asked for.
    QVERIFY(same_stats(snapshot.stats, walked_stats(logger.events())));
}

void TestDebugLogger::snapshot_after_clear() {
    DebugLogger logger(10);
    for (int seq = 0; seq < 12; ++seq)
        logger.log(QStringLiteral("TX"), seq, 8, true);
    logger.clear();

    // Clearing doesn't restart the numbering: after 12 events both bounds are 12. A reader's old
    // mark therefore never points at a newer event that reuses its number.
    LogSnapshot snapshot = logger.snapshot_since(5);
    QCOMPARE(snapshot.first_held, std::uint64_t(12));
    QCOMPARE(snapshot.end, std::uint64_t(12));
    QVERIFY(snapshot.events.empty());
    QCOMPARE(snapshot.stats.sent, 0);

    // This event gets number 12, so a reader whose mark was the previous end, 12, receives exactly
    // this one.
    logger.log(QStringLiteral("RX"), 99, 8, true);
    snapshot = logger.snapshot_since(12);
    QCOMPARE(snapshot.first_held, std::uint64_t(12));
    QCOMPARE(snapshot.end, std::uint64_t(13));
    QCOMPARE(snapshot.events.size(), std::size_t(1));
    QCOMPARE(snapshot.events.front().seq, std::optional<std::int64_t>(99));
    QCOMPARE(snapshot.stats.received_ok, 1);
}

void TestDebugLogger::as_row_data() {
    QTest::addColumn<double>("ts");
    QTest::addColumn<QString>("direction");
    QTest::addColumn<std::optional<std::int64_t>>("seq");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QStringList>("row");

    // The byte array is given its length because the second byte is zero and would otherwise end
    // the string.
    QTest::newRow("rounds down, a500")
        << 1700000000.1234 << "TX" << std::optional<std::int64_t>(3) << qint64(2) << true
        << QString() << QByteArray("\xA5\x00", 2)
        << QStringList{"1700000000.123", "TX", "3", "2", "OK", "", "a500"};
    // The fraction .9996 rounds to 1000 milliseconds, which must carry into the seconds:
    // ...01.9996 becomes ...02.000.
    QTest::newRow("rounds up with carry, absent seq")
        << 1700000001.9996 << "RX" << std::optional<std::int64_t>() << qint64(40) << false
        << "bad crc" << QByteArray::fromHex("5A0200FF")
        << QStringList{"1700000002.000", "RX", "", "40", "FAIL", "bad crc", "5a0200ff"};
    QTest::newRow("whole second keeps three zeros")
        << 1000000000.0 << "TX" << std::optional<std::int64_t>(65535) << qint64(0) << true << "x"
        << QByteArray() << QStringList{"1000000000.000", "TX", "65535", "0", "OK", "x", ""};
}

void TestDebugLogger::as_row() {
    QFETCH(double, ts);
    QFETCH(QString, direction);
    QFETCH(std::optional<std::int64_t>, seq);
    QFETCH(qint64, size);
    QFETCH(bool, ok);
    QFETCH(QString, note);
    QFETCH(QByteArray, raw);
    QFETCH(QStringList, row);

    QCOMPARE(LogEvent(ts, direction, seq, size, ok, note, raw).as_row(), row);

    // The same event through the logger, with its clock fixed.
    DebugLogger logger(DebugLogger::DEFAULT_MAX_EVENTS, fixed_clock({ts}));
    QCOMPARE(logger.log(direction, seq, size, ok, note, raw).as_row(), row);
}

void TestDebugLogger::export_matches_expected_bytes() {
    // Six stamps for the six log calls below; adding a call means adding a stamp and a line to the
    // expected file.
    DebugLogger logger(DebugLogger::DEFAULT_MAX_EVENTS,
                       fixed_clock({1700000000.1234, 1700000000.2346, 1700000000.5, 1700000001.0,
                                    1700000002.0004, 1700000003.25}));
    logger.log("TX", 1, 16, true, "plain", QByteArray::fromHex("a50102"));
    // The notes in these events hold a comma, quotes, a line feed, a lone carriage return and
    // non-ASCII text, the cases where CSV quoting and encoding matter.
    logger.log("RX", std::nullopt, 8, false, "a,b");
    // RSSI in the last column: whole dB as it is, a half step with its one decimal.
    logger.log("RX", 65535, 40, true, "say \"hi\"", QByteArray::fromHex("5a00"), 12.3456,
               LogKind::packet, -91.0);
    logger.log("TX", 2, 10, true, "line1\nline2", QByteArray::fromHex("ff"));
    logger.log("RX", 3, 9, false, "cr\rhere", QByteArray(1, '\0'), 0.0004, LogKind::packet, -90.5);
    logger.log("TX", 0, 0, true, QString::fromUtf8("中文備註 測試"));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("log.csv");
    logger.export_csv(path);

    const QString data_dir = qEnvironmentVariable("TEST_DATA_DIR");
    QVERIFY2(!data_dir.isEmpty(), "TEST_DATA_DIR is not set");
    const QByteArray expected = read_all(data_dir + "/debug_log_expected.csv");
    // Without this check, a missing expected file and a failed export would both read as empty and
    // compare equal.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(read_all(path), expected);
}

void TestDebugLogger::export_of_empty_logger_is_bom_and_header() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("empty.csv");
    // Old contents are put in place first, so the comparison also shows that the export replaces
    // the file instead of appending to it.
    QFile stale(path);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("older contents that must go\r\n");
    stale.close();

    DebugLogger().export_csv(path);
    // The first three bytes are the UTF-8 byte order mark. The escape \xBF ends there only because
    // t isn't a hex digit; a header starting with a letter from a to f would be swallowed into it.
    QCOMPARE(read_all(path), QByteArray("\xEF\xBB\xBFtimestamp,direction,seq,size,status,note,raw_"
                                        "hex,latency_ms,rssi_dbm\r\n"));
}

void TestDebugLogger::export_failure_throws_and_keeps_events_data() {
    QTest::addColumn<QString>("relative_path");
    QTest::newRow("folder missing") << "no/such/folder/log.csv";
    QTest::newRow("path is a folder") << "existing_folder";
}

void TestDebugLogger::export_failure_throws_and_keeps_events() {
    QFETCH(QString, relative_path);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Made for both rows, though only the second one aims the export at it.
    QVERIFY(QDir(dir.path()).mkdir("existing_folder"));
    const QString path = dir.filePath(relative_path);

    DebugLogger logger;
    logger.log("TX", 1, 8, true, "kept");
    logger.log("RX", 1, 8, false);
    const std::vector<LogEvent> before = logger.events();

    // Stays empty if nothing is thrown, so the check for the path below also fails when the export
    // wrongly succeeds.
    QString message;
    try {
        logger.export_csv(path);
    } catch (const std::runtime_error& error) {
        message = QString::fromUtf8(error.what());
    }
    QVERIFY2(message.contains(path), qPrintable(message));

    const std::vector<LogEvent> after = logger.events();
    QCOMPARE(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i)
        QCOMPARE(after[i].as_row(), before[i].as_row());
    QCOMPARE(logger.total_logged(), std::uint64_t(2));
}

// Four threads log while a reader keeps an incremental view the way the Debug
// Log table does: append what snapshot_since gives, drop below first_held.
void TestDebugLogger::concurrent_logging_while_reading() {
    constexpr int WRITERS = 4;
    constexpr int PER_WRITER = 20000;
    DebugLogger logger(500);

    std::atomic<int> writers_done{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; ++w) {
        // w is captured by value because the loop variable changes while the thread runs. It is
        // also logged as the event size, which later tells which writer an event came from.
        writers.emplace_back([&logger, &writers_done, w] {
            const QString direction = w % 2 ? QStringLiteral("RX") : QStringLiteral("TX");
            for (int seq = 0; seq < PER_WRITER; ++seq)
                logger.log(direction, seq, w, seq % 3 != 0, QString::number(w));
            ++writers_done;
        });
    }

    std::deque<LogEvent> view;
    std::uint64_t view_first = 0;
    std::uint64_t mark = 0;
    // Failures are collected here instead of checked at once: a failing QVERIFY returns from the
    // enclosing function, and destroying threads that haven't been joined would end the program.
    bool consistent = true;
    auto refresh_view = [&] {
        LogSnapshot snapshot = logger.snapshot_since(mark);
        // A snapshot must hold exactly the events from the later of mark and first_held up to end.
        // With mark 100, first_held 300 and end 800 that is 500 events.
        consistent = consistent && snapshot.end - snapshot.first_held <= 500 &&
                     snapshot.events.size() == snapshot.end - std::max(mark, snapshot.first_held);
        // The view holds only numbers below mark, so when first_held has passed mark every row in
        // it is out of date and the numbering restarts at first_held.
        if (snapshot.first_held > mark) { // rows dropped since the last look, maybe all of them
            view.clear();
            view_first = snapshot.first_held;
        }
        view.insert(view.end(), snapshot.events.begin(), snapshot.events.end());
        // Say the view held 100 to 599 and the snapshot reports first_held 250 and end 750: 600 to
        // 749 are appended, then 150 rows are dropped from the front. Appending first means the
        // deque can't run empty here.
        while (view_first < snapshot.first_held) {
            view.pop_front();
            ++view_first;
        }
        mark = snapshot.end;
    };
    while (writers_done.load() < WRITERS) {
        refresh_view();
        // Statistics and events must come from one snapshot; two separate calls could have a
        // writer log in between and disagree.
        const LogSnapshot full = logger.snapshot_since(0);
        consistent = consistent && same_stats(full.stats, walked_stats(full.events));
    }
    for (std::thread& writer : writers)
        writer.join();
    // Picks up whatever was logged after the loop's last look; with the writers joined, nothing
    // more can arrive.
    refresh_view();
    QVERIFY(consistent);

    QCOMPARE(logger.total_logged(), std::uint64_t(WRITERS * PER_WRITER));
    const std::vector<LogEvent> held = logger.events();
    QCOMPARE(held.size(), std::size_t(500));
    QCOMPARE(view.size(), held.size());
    std::map<std::int64_t, std::int64_t> last_seq_of_writer;
    for (std::size_t i = 0; i < held.size(); ++i) {
        QCOMPARE(view[i].as_row(), held[i].as_row());
        // Starting at -1 lets a writer's seq 0 pass the check below; try_emplace leaves an
        // existing entry alone. Order is checked only within one writer, since the threads may
        // interleave freely.
        const auto it = last_seq_of_writer.try_emplace(held[i].size, -1).first;
        QVERIFY2(*held[i].seq > it->second, "one writer's events out of order");
        it->second = *held[i].seq;
    }
    QVERIFY(same_stats(logger.stats(), walked_stats(held)));
}

// The guiless main creates a QCoreApplication, so no display is needed. The moc include has to
// follow because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDebugLogger)
#include "test_debug_logger.moc"
