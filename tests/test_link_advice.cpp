// What the bench predicts from the air settings, checked by hand-computed
// figures and against the link emulator: the buffer model's boundary, a sweep
// that finds it, and the cause named for each kind of loss.

#include "air_presets.h"
#include "debug_logger.h"
#include "emulator_fixture.h"
#include "link_advice.h"
#include "packet_test_run.h"
#include "serial_pair.h"
#include "sweep.h"

#include <QtTest>

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

namespace {

constexpr int RUN_TIMEOUT_MS = 60000;
constexpr qint32 BAUD = 115200;
// Fast enough for short tests, slow enough that a millisecond of scheduling
// jitter doesn't blur the boundary.
const QString TEST_AIR_RATE = QStringLiteral("9.6");

AirSettings preset(const QString& name) {
    return *AirSettings::from_preset(name);
}

PacingQuestion question(int size, std::int64_t count, std::int64_t interval_ms) {
    return {size, count, std::chrono::milliseconds(interval_ms), BAUD};
}

// Below this share of the model's boundary a run must overflow the buffer; the
// margin covers the model's whole-millisecond boundary and an uneven pace.
constexpr double SURELY_BELOW = 0.85;

// A log whose times are seconds on the steady clock, so that the pace the
// packets really left at can be read back from it.
std::unique_ptr<DebugLogger> pace_log() {
    return std::make_unique<DebugLogger>(DebugLogger::DEFAULT_MAX_EVENTS, [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    });
}

// The mean start-to-start interval of consecutive TX packets, in milliseconds,
// one figure per run: a run begins again at SEQ 0. The sender never goes faster
// than asked, but a busy machine can make it slower, and the link is given the
// pace it really got.
std::vector<double> paces_of(const DebugLogger& log) {
    std::vector<std::vector<double>> runs;
    for (const LogEvent& event : log.events()) {
        if (event.direction != QStringLiteral("TX"))
            continue;
        if (runs.empty() || event.seq == 0)
            runs.emplace_back();
        runs.back().push_back(event.ts);
    }
    std::vector<double> paces;
    for (const std::vector<double>& times : runs)
        paces.push_back(times.size() < 2
                            ? 0.0
                            : (times.back() - times.front()) * 1000.0 / double(times.size() - 1));
    return paces;
}

struct EmulatedLink {
    explicit EmulatedLink(const QStringList& options)
        : emulator(link_from_command_line(QStringList{"--air-rate", TEST_AIR_RATE} + options)),
          tx(std::make_shared<SerialPair>(emulator.port_path(Side::a), BAUD)),
          rx(std::make_shared<SerialPair>(emulator.port_path(Side::b), BAUD, "RX")) {
        tx->open();
        rx->open();
    }

    struct Outcome {
        PacketTestSnapshot snapshot;
        LossDiagnosis diagnosis;
        double pace_ms = 0.0; // the mean interval the packets really left at
    };

    Outcome run(int size, std::int64_t count, std::int64_t interval_ms) {
        PacketTestSettings settings;
        settings.size = size;
        settings.count = count;
        settings.interval_ms = interval_ms;
        const std::unique_ptr<DebugLogger> log = pace_log();
        PacketTestRun run({tx, rx}, settings, log.get(), {});
        run.start();
        run.wait_finished(std::chrono::milliseconds(RUN_TIMEOUT_MS));
        const FateRecord fates = fate_record_of(run.timeline(), run.loss_runs());
        const std::vector<double> paces = paces_of(*log);
        return {run.snapshot(),
                explain_losses(fates, preset(TEST_AIR_RATE), ModuleModel{},
                               question(size, count, interval_ms)),
                paces.empty() ? 0.0 : paces.front()};
    }

    EmulatorThread emulator;
    std::shared_ptr<SerialPair> tx;
    std::shared_ptr<SerialPair> rx;
};

} // namespace

class TestLinkAdvice : public QObject {
    Q_OBJECT

private slots:
    void advice_from_the_buffer_model_data();
    void advice_from_the_buffer_model();
    void the_shortcuts_agree_with_the_step_by_step_model();
    void packets_that_run_together_wait_uncut_data();
    void packets_that_run_together_wait_uncut();
    void unknown_air_settings_predict_nothing();
    void the_boundary_holds_on_the_emulated_link();
    void a_sweep_finds_the_boundary_within_one_step();
    void a_sweep_sustains_no_interval_shorter_than_the_time_on_air();
    void losses_are_explained_data();
    void losses_are_explained();
    void the_airtime_shown_is_the_emulators_busy_time();
};

void TestLinkAdvice::advice_from_the_buffer_model_data() {
    QTest::addColumn<QString>("air_rate");
    QTest::addColumn<int>("size");
    QTest::addColumn<double>("time_on_air_ms");
    QTest::addColumn<int>("sustained_ms");
    QTest::addColumn<int>("run_of_200_ms");

    // SF11/BW500: a 4.096 ms symbol, 50.176 ms of preamble, 5 symbols per 44 bits.
    QTest::newRow("2.4 kbit/s, 4 B") << "2.4" << 4 << 103.424 << 104 << 37;
    QTest::newRow("2.4 kbit/s, 8 B") << "2.4" << 8 << 123.904 << 124 << 85;
    QTest::newRow("2.4 kbit/s, 16 B") << "2.4" << 16 << 144.384 << 145 << 122;
    QTest::newRow("2.4 kbit/s, 32 B") << "2.4" << 32 << 205.824 << 206 << 190;
    // Larger than a sub-packet: two frames, each with its preamble.
    QTest::newRow("2.4 kbit/s, 100 B in two frames")
        << "2.4" << 100 << 308.224 + 246.784 << 556 << 543;
}

void TestLinkAdvice::advice_from_the_buffer_model() {
    QFETCH(QString, air_rate);
    QFETCH(int, size);
    QFETCH(double, time_on_air_ms);
    QFETCH(int, sustained_ms);
    QFETCH(int, run_of_200_ms);

    const AirSettings air = preset(air_rate);
    const PacingAdvice advice = advise_pacing(*air.lora, ModuleModel{}, question(size, 200, 10));
    const double got_ms = std::chrono::duration<double, std::milli>(advice.time_on_air).count();
    QCOMPARE(got_ms, time_on_air_ms);
    QCOMPARE(int(advice.sustained_interval.count()), sustained_ms);
    QCOMPARE(int(advice.run_interval.count()), run_of_200_ms);
    QVERIFY(advice.first_overflow.has_value()); // at 10 ms every one of these overflows

    // Just at the boundary the run fits; a millisecond less and it doesn't.
    QVERIFY(!predict_first_overflow(*air.lora, ModuleModel{}, question(size, 200, run_of_200_ms)));
    if (run_of_200_ms > 0)
        QVERIFY(predict_first_overflow(*air.lora, ModuleModel{},
                                       question(size, 200, run_of_200_ms - 1)));
    // At the sustained interval a run of any length fits.
    QVERIFY(!predict_first_overflow(*air.lora, ModuleModel{},
                                    question(size, 1'000'000'000, sustained_ms)));
    const QString warning = pacing_warning(advice, question(size, 200, 10));
    QVERIFY2(warning.contains(
                 QStringLiteral("overflows from about packet %1").arg(*advice.first_overflow)),
             qPrintable(warning));
}

// Whatever the sizes, air rates, UART speeds and intervals, the closed forms that
// keep the advice instant give the packet the step-by-step model gives.
void TestLinkAdvice::the_shortcuts_agree_with_the_step_by_step_model() {
    int compared = 0;
    int overflowing = 0;
    for (const QString& rate :
         {QStringLiteral("2.4"), QStringLiteral("9.6"), QStringLiteral("19.2")}) {
        const LoraParams lora = *preset(rate).lora;
        for (int size : {4, 8, 16, 32, 58, 100}) {
            for (int baud : {9600, 115200}) {
                for (int interval : {0, 1, 3, 10, 20, 37, 100, 250, 540, 600}) {
                    const PacingQuestion run{size, 3000, std::chrono::milliseconds(interval), baud};
                    const auto predicted = predict_first_overflow(lora, ModuleModel{}, run);
                    const auto simulated = simulate_first_overflow(lora, ModuleModel{}, run);
                    QVERIFY2(predicted == simulated,
                             qPrintable(QStringLiteral("%1 kbit/s, %2 B, %3 baud, %4 ms: %5 vs %6")
                                            .arg(rate)
                                            .arg(size)
                                            .arg(baud)
                                            .arg(interval)
                                            .arg(predicted.value_or(-1))
                                            .arg(simulated.value_or(-1))));
                    ++compared;
                    overflowing += predicted.has_value();
                }
            }
        }
    }
    QVERIFY(overflowing > 0 && overflowing < compared); // both kinds of answer were checked
}

void TestLinkAdvice::packets_that_run_together_wait_uncut_data() {
    QTest::addColumn<int>("buffer");
    QTest::addColumn<qint64>("first_overflow");

    // 10-byte packets back to back at 115200 baud (0.87 ms each) never leave the
    // UART idle, so only full 58-byte sub-packets are cut; at 2.4 kbit/s the
    // first frame (cut within packet 5) then holds the air for 308 ms, 350
    // packets' time. Before packet i the buffer holds every byte since:
    // 10 i - 58, framed or not. Packet i finds no room once 10 i - 58 + 10 > buffer.
    QTest::newRow("512-byte buffer: 10 i > 560") << 512 << qint64(57);
    // Packets 11 to 14 add to 58 framed and 4 to 34 uncut bytes: 58 + 34 + 10 > 100.
    QTest::newRow("100-byte buffer: 10 i > 148") << 100 << qint64(15);
}

void TestLinkAdvice::packets_that_run_together_wait_uncut() {
    QFETCH(int, buffer);
    QFETCH(qint64, first_overflow);
    ModuleModel module;
    module.buffer_bytes = buffer;
    const LoraParams lora = *preset(QStringLiteral("2.4")).lora;
    const PacingQuestion run = question(10, 200, 0);

    QCOMPARE(predict_first_overflow(lora, module, run),
             std::optional<std::int64_t>(first_overflow));
    QCOMPARE(simulate_first_overflow(lora, module, run),
             std::optional<std::int64_t>(first_overflow));
    if (buffer == ModuleModel{}.buffer_bytes) {
        const QString text =
            pacing_advice_text(preset(QStringLiteral("2.4")), advise_pacing(lora, module, run), run,
                               QStringLiteral("10-byte packet"));
        QVERIFY2(text.endsWith(QStringLiteral("\n⚠️ At 0 ms the module's buffer overflows from "
                                              "about packet 57 on: expect losses from there.")),
                 qPrintable(text));
    }
}

void TestLinkAdvice::unknown_air_settings_predict_nothing() {
    const QString text = pacing_advice_text(AirSettings::unknown(), std::nullopt,
                                            question(4, 50, 100), "4-byte packet");
    QVERIFY(!text.contains(QStringLiteral("ms")));
    QVERIFY(text.startsWith(QStringLiteral("Air settings unknown")));
    const FateRecord fates = fate_record_of({PacketFate::ok, PacketFate::ok, PacketFate::lost,
                                             PacketFate::ok, PacketFate::ok, PacketFate::ok});
    // Without air settings the cause comes from the pattern alone.
    QCOMPARE(explain_losses(fates, AirSettings::unknown(), ModuleModel{}, question(4, 6, 1)).cause,
             diagnose_losses(fates).cause);
}

// One interval below the model's boundary loses packets, one above loses none.
void TestLinkAdvice::the_boundary_holds_on_the_emulated_link() {
    constexpr int SIZE = 16;
    constexpr int COUNT = 60;
    const AirSettings air = preset(TEST_AIR_RATE);
    const PacingAdvice advice = advise_pacing(*air.lora, ModuleModel{}, question(SIZE, COUNT, 0));
    const std::int64_t boundary = advice.run_interval.count();
    QVERIFY2(boundary > 4, "the test needs a boundary well above a millisecond");

    EmulatedLink link({"--seed", "5"});
    // A busy machine may send slower than asked, and a run that really left at
    // the boundary's pace fits: ask for a faster pace until the packets left
    // well below the boundary. Back to back, the UART alone outruns the air.
    std::optional<EmulatedLink::Outcome> below;
    for (const std::int64_t interval : {boundary * 3 / 4, boundary / 2, std::int64_t{0}}) {
        below = link.run(SIZE, COUNT, interval);
        if (below->pace_ms < SURELY_BELOW * double(boundary))
            break;
    }
    QVERIFY2(below->snapshot.counts.lost > 0,
             qPrintable(QStringLiteral("below the boundary the buffer must overflow: packets "
                                       "left every %1 ms, the boundary is %2 ms")
                            .arg(below->pace_ms)
                            .arg(boundary)));
    QCOMPARE(below->diagnosis.cause, LossCause::sending_too_fast);
    const auto above = link.run(SIZE, COUNT, boundary * 5 / 4);
    QCOMPARE(above.snapshot.counts.received_ok, COUNT);
}

void TestLinkAdvice::a_sweep_finds_the_boundary_within_one_step() {
    constexpr int SIZE = 16;
    constexpr int COUNT = 60;
    const AirSettings air = preset(TEST_AIR_RATE);
    const SweepPlan plan = default_sweep_plan({SIZE}, COUNT, air, ModuleModel{}, BAUD);
    QVERIFY(plan.points.size() >= 5);
    const std::int64_t boundary =
        advise_pacing(*air.lora, ModuleModel{}, question(SIZE, COUNT, 0)).run_interval.count();

    EmulatedLink link({"--seed", "6"});
    const std::unique_ptr<DebugLogger> log = pace_log();
    Sweep sweep({link.tx, link.rx}, plan, log.get(), {});
    sweep.start();
    QVERIFY(sweep.wait_finished(std::chrono::milliseconds(10 * RUN_TIMEOUT_MS)));
    const SweepSnapshot done = sweep.snapshot();
    QCOMPARE(done.results.size(), plan.points.size());
    QVERIFY(done.end_message.isEmpty());
    const auto found = smallest_lossless_interval(done.results, SIZE);
    QVERIFY(found.has_value());
    // The grid step around the boundary: the found interval is the boundary's
    // grid point or its neighbour.
    std::vector<std::int64_t> grid;
    for (const SweepPoint& point : plan.points)
        grid.push_back(point.interval_ms);
    const auto at = [&grid](std::int64_t interval) {
        return std::lower_bound(grid.begin(), grid.end(), interval) - grid.begin();
    };
    const QString found_text =
        QStringLiteral("found %1 ms, the model says %2 ms").arg(*found).arg(boundary);
    // The sender is never faster than asked: above the boundary's neighbour every
    // point fits.
    QVERIFY2(at(*found) <= at(boundary) + 1, qPrintable(found_text));
    // Below it, what counts is the pace the packets really left at: a busy machine
    // may send slower than asked, and then the buffer rightly keeps up. Every
    // point whose packets left well below the boundary overflowed, so a point
    // more than a step below it fits only when its packets left slower.
    const std::vector<double> paces = paces_of(*log);
    QCOMPARE(paces.size(), done.results.size());
    for (std::size_t i = 0; i < paces.size(); ++i) {
        if (paces[i] < SURELY_BELOW * double(boundary))
            QVERIFY2(done.results[i].snapshot.counts.lost > 0,
                     qPrintable(QStringLiteral("%1 ms asked, packets left every %2 ms, no loss; %3")
                                    .arg(done.results[i].point.interval_ms)
                                    .arg(paces[i])
                                    .arg(found_text)));
    }
}

// 30 small packets fit the module's buffer at intervals well below the time on
// air: those points get every packet through with a growing queue, and the
// sweep must not take them for intervals a longer run can use.
void TestLinkAdvice::a_sweep_sustains_no_interval_shorter_than_the_time_on_air() {
    constexpr int SIZE = 8;
    constexpr int COUNT = 30;
    const AirSettings air = preset(TEST_AIR_RATE);
    const SweepPlan plan = default_sweep_plan({SIZE}, COUNT, air, ModuleModel{}, BAUD);
    const auto on_air = packet_time_on_air(air, ModuleModel{}, SIZE);
    QVERIFY(on_air);

    EmulatedLink link({"--seed", "5"});
    Sweep sweep({link.tx, link.rx}, plan, nullptr, {});
    sweep.start();
    QVERIFY(sweep.wait_finished(std::chrono::milliseconds(10 * RUN_TIMEOUT_MS)));
    const SweepSnapshot done = sweep.snapshot();
    QCOMPARE(done.results.size(), plan.points.size());
    const SizeRecommendation recommendation = recommend_for_size(done.results, SIZE, 1.0, on_air);
    QVERIFY2(recommendation.sustained, qPrintable(recommendation.text(COUNT)));
    QVERIFY(std::chrono::milliseconds(*recommendation.sustained) >= *on_air);
    int buffered = 0;
    for (const SweepResult& result : done.results) {
        const PointStanding standing = standing_of(result, 1.0, on_air);
        if (std::chrono::milliseconds(result.point.interval_ms) < *on_air)
            QVERIFY(standing != PointStanding::sustained);
        buffered += standing == PointStanding::buffered;
    }
    // The plan tries intervals down to 0.7 of what 30 packets need, which the buffer absorbs.
    QVERIFY2(buffered > 0, qPrintable(recommendation.text(COUNT)));
    // The latency of the shortest interval that passed grew along its run.
    const auto shortest =
        std::find_if(done.results.begin(), done.results.end(), [&](const SweepResult& result) {
            return result.point.interval_ms == recommendation.shortest_pass;
        });
    QVERIFY(shortest != done.results.end() && shortest->trend);
    QVERIFY2(shortest->trend->climbing, qPrintable(QStringLiteral("%1 → %2 ms")
                                                       .arg(shortest->trend->first_third_ms)
                                                       .arg(shortest->trend->last_third_ms)));
}

void TestLinkAdvice::losses_are_explained_data() {
    QTest::addColumn<QStringList>("link");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("interval_of_boundary"); // 0: at twice the time on air
    QTest::addColumn<int>("cause");

    QTest::newRow("sending faster than the air")
        << QStringList{"--seed", "21"} << 80 << 0.5 << int(LossCause::sending_too_fast);
    QTest::newRow("scattered random loss") << QStringList{"--loss", "0.25", "--seed", "22"} << 80
                                           << 0.0 << int(LossCause::random_loss);
    QTest::newRow("bursts") << QStringList{"--burst-enter", "0.06",   "--burst-leave",
                                           "0.2",           "--seed", "23"}
                            << 100 << 0.0 << int(LossCause::burst_loss);
    QTest::newRow("bit errors") << QStringList{"--corrupt", "0.3", "--seed", "24"} << 60 << 0.0
                                << int(LossCause::bit_errors);
    QTest::newRow("nothing received") << QStringList{"--loss", "1", "--seed", "25"} << 20 << 0.0
                                      << int(LossCause::nothing_received);
}

void TestLinkAdvice::losses_are_explained() {
    QFETCH(QStringList, link);
    QFETCH(int, count);
    QFETCH(double, interval_of_boundary);
    QFETCH(int, cause);
    constexpr int SIZE = 16;
    const AirSettings air = preset(TEST_AIR_RATE);
    const PacingAdvice advice = advise_pacing(*air.lora, ModuleModel{}, question(SIZE, count, 0));
    const std::int64_t interval =
        interval_of_boundary > 0
            ? std::llround(double(advice.run_interval.count()) * interval_of_boundary)
            : 2 * advice.sustained_interval.count();

    EmulatedLink emulated(link);
    auto outcome = emulated.run(SIZE, count, interval);
    // Overflow needs packets that really left faster than the boundary; a busy
    // machine may have sent them slower than asked, so ask for faster ones.
    for (const std::int64_t faster : {interval / 2, std::int64_t{0}}) {
        if (interval_of_boundary <= 0 ||
            outcome.pace_ms < SURELY_BELOW * double(advice.run_interval.count()))
            break;
        outcome = emulated.run(SIZE, count, faster);
    }
    QVERIFY2(outcome.snapshot.counts.received_ok < count,
             "the link should have failed some packets");
    QVERIFY2(int(outcome.diagnosis.cause) == cause, qPrintable(outcome.diagnosis.explanation));
    QVERIFY(!outcome.diagnosis.explanation.isEmpty());
}

// What the advice says a run will spend on the air is what the emulator's
// channel was busy with: each packet goes as one frame when the packets come
// further apart than the module's idle cut, whatever their fate.
void TestLinkAdvice::the_airtime_shown_is_the_emulators_busy_time() {
    constexpr int SIZE = 24;
    constexpr int COUNT = 30;
    const AirSettings air = preset(TEST_AIR_RATE);
    const PacingAdvice planned = advise_pacing(*air.lora, ModuleModel{}, question(SIZE, COUNT, 0));
    const std::int64_t interval = planned.sustained_interval.count() + 5;
    const PacingAdvice advice =
        advise_pacing(*air.lora, ModuleModel{}, question(SIZE, COUNT, interval));

    EmulatedLink link({"--seed", "5", "--loss", "0.1"});
    const auto outcome = link.run(SIZE, COUNT, interval);
    QCOMPARE(outcome.snapshot.counts.sent, COUNT);
    QVERIFY(link.emulator.wait_until_idle(Side::a, std::uint64_t(SIZE) * COUNT));
    const nanoseconds busy = link.emulator.status().stats.air_busy(Side::a);
    QCOMPARE(busy, advice.airtime.on_air);
    // 9.6 kbit/s is SF8 at 500 kHz, a symbol 256 / 500 kHz = 0.512 ms; 24 bytes:
    // 192 - 32 + 44 = 204 bits, ceil(204 / 32) = 7 blocks of 5, so 8 + 35 + 12.25 =
    // 55.25 symbols = 28.288 ms a packet, 30 of them 848.64 ms.
    QCOMPARE(busy, nanoseconds(848640us));
}

QTEST_GUILESS_MAIN(TestLinkAdvice)
#include "test_link_advice.moc"
