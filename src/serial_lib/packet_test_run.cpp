/*
 * Runs one packet test from a sending endpoint to a receiving one. A detached sender thread waits
 * for the receiver to go quiet, writes packets on a fixed schedule and then waits for stragglers,
 * while received chunks are cut into packets and booked in a ledger under the same mutex. The
 * phase moves from draining through sending and settling to finished, and can jump to finished at
 * any point. Sender, device callbacks and stop() all end the run through one function, where the
 * first caller decides the outcome. Readers get copies taken under the lock, so they can poll a
 * live run.
 */
#include "packet_test_run.h"

#include "debug_logger.h"
#include "serial_pair.h"
#include "test_packet.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

using Clock = std::chrono::steady_clock;

// Floors for the waits worked out in PacketTestTiming::of: long frames, long intervals or observed
// gaps raise a wait above its floor, and nothing lowers it.
constexpr milliseconds MIN_DRAIN_QUIET = 200ms;
constexpr milliseconds MIN_DRAIN_LIMIT = 3s;
constexpr milliseconds MIN_SETTLE_QUIET = 1s;
constexpr milliseconds MIN_SETTLE_LIMIT = 60s;
constexpr milliseconds MAX_WAIT = 24h; // no clock arithmetic near overflow

const QString TX = QStringLiteral("TX");
const QString RX = QStringLiteral("RX");

// A negative duration becomes zero and a huge one a day, so the result can be added to a clock
// reading. Products are capped again after multiplying.
milliseconds capped(milliseconds duration) {
    return std::clamp(duration, 0ms, MAX_WAIT);
}

// A damaged cut is only taken for a test packet when its payload mostly still
// counts up; anything else (bytes of a file transfer, noise) is no packet of ours.
bool looks_like_test_packet(QByteArrayView bytes) {
    const qsizetype payload = bytes.size() - TEST_OVERHEAD;
    if (payload < 4)
        return true; // too short to tell
    // Counts the steps between neighbouring payload bytes that go up by one, with 255 to 0
    // counting as a rise. The loop starts at the second payload byte and stops before the CRC.
    int rising = 0;
    for (qsizetype i = 3; i < bytes.size() - 1; ++i)
        rising += std::uint8_t(bytes[i]) == std::uint8_t(std::uint8_t(bytes[i - 1]) + 1);
    // At least half the steps must rise. A 10-byte cut has 7 payload bytes and 6 steps, so 3 are
    // enough; one corrupted byte in the middle spoils only two steps and leaves 4.
    return 2 * rising >= payload - 1;
}

QString arrival_note(const PacketLedger::Arrival& arrival) {
    switch (arrival.kind) {
    case PacketLedger::ArrivalKind::ok:
        return {};
    case PacketLedger::ArrivalKind::damaged:
        return QStringLiteral("CRC or content mismatch");
    case PacketLedger::ArrivalKind::out_of_order:
        return QStringLiteral("out of order: packet %1").arg(arrival.index);
    case PacketLedger::ArrivalKind::duplicate:
        return QStringLiteral("duplicate of packet %1").arg(arrival.index);
    case PacketLedger::ArrivalKind::stale:
        break;
    }
    return QStringLiteral("stale: matches no packet of this run");
}

} // namespace

// A quarter of the interval, but at least 1 ms: 100 ms between packets allows 25 ms of lateness,
// and 4 ms or less allows 1 ms.
std::chrono::nanoseconds late_margin(std::chrono::milliseconds interval) {
    // A wake-up a few hundred microseconds late is the system timer's ordinary
    // slack, not a disturbance of the schedule.
    return std::max<std::chrono::nanoseconds>(1ms, std::chrono::nanoseconds(interval) / 4);
}

bool PacingRecord::fell_short() const {
    // With no measured average, or with packets asked for back to back, there is no pace to miss.
    if (!achieved || asked <= std::chrono::nanoseconds{0})
        return false;
    // In whole nanoseconds and parts per thousand, so that exactly 0.5 % over is within.
    return achieved->count() * 1000 >
           asked.count() * std::int64_t(1000.0 + PACING_TOLERANCE * 1000.0);
}

QString PacingRecord::text() const {
    if (!achieved)
        return {};
    const double achieved_ms = std::chrono::duration<double, std::milli>(*achieved).count();
    const double asked_ms = std::chrono::duration<double, std::milli>(asked).count();
    QString text = QStringLiteral("Pacing: one packet every %1 ms on average (asked %2 ms), %3 "
                                  "late send(s)")
                       .arg(QString::number(achieved_ms, 'f', 3), format_ms(asked_ms))
                       .arg(late_sends);
    // True only for a positive asked interval, so the division below can't be by zero. An average
    // of 10.2 ms where 10 ms was asked reads as 2.0 % slower.
    if (fell_short())
        text += QStringLiteral(" — pacing fell short: %1 % slower than asked")
                    .arg(QString::number((achieved_ms / asked_ms - 1.0) * 100.0, 'f', 1));
    return text + QLatin1Char('.');
}

QString device_label(const QString& role, const QString& port) {
    return QStringLiteral("%1 device %2").arg(role, port);
}

// Expects a snapshot whose end is set; one without an end is described as completed.
QString describe_end(const PacketTestSnapshot& snapshot) {
    switch (snapshot.end.value_or(PacketTestEnd::completed)) {
    case PacketTestEnd::completed:
        return QStringLiteral("Finished: every packet accounted for.");
    case PacketTestEnd::settled:
        return QStringLiteral("Finished: the link went quiet with %1 packet(s) missing.")
            .arg(snapshot.counts.lost);
    case PacketTestEnd::stopped:
        return QStringLiteral("Stopped: counted up to the moment the run was stopped.");
    // These ends carry details known only where they were detected, so their text comes from the
    // stored message.
    case PacketTestEnd::time_limit:
    case PacketTestEnd::send_failed:
    case PacketTestEnd::device_closed:
    case PacketTestEnd::device_lost:
        break;
    }
    return QStringLiteral("Run ended: %1").arg(snapshot.end_message);
}

RunSummary PacketTestSnapshot::summary() const {
    RunSummary summary;
    summary.sent = counts.sent;
    summary.received_ok = counts.received_ok;
    summary.damaged = counts.damaged;
    summary.lost = counts.lost;
    // With nothing sent the rate keeps its default instead of dividing by zero.
    if (counts.sent > 0)
        summary.success_rate =
            static_cast<double>(counts.received_ok) / static_cast<double>(counts.sent) * 100.0;
    return summary;
}

// Counts whole intact packets, header and CRC included: 1000 packets of 64 bytes over 2 s give
// 32000 bytes per second. Damaged packets add nothing.
double PacketTestSnapshot::goodput_bytes_per_second() const {
    const double seconds = std::chrono::duration<double>(active_time).count();
    if (seconds <= 0.0 || counts.received_ok == 0)
        return 0.0;
    return double(counts.received_ok) * packet_size / seconds;
}

// With a 1000 ms interval, 400 ms of airtime and no gap seen, drain_quiet is 600 ms, drain_limit 6
// s, settle_quiet 3 s (three intervals outweigh two frames) and settle_limit stays at its floor of
// 60 s. A missing airtime counts as zero.
PacketTestTiming PacketTestTiming::of(const PacketTestSettings& settings,
                                      milliseconds longest_gap) {
    const milliseconds pause = capped(milliseconds(settings.interval_ms));
    const milliseconds frame = capped(settings.frame_airtime.value_or(0ms));
    PacketTestTiming timing{};
    timing.pause = pause;
    timing.drain_quiet = std::max(MIN_DRAIN_QUIET, capped(frame * 3 / 2));
    timing.drain_limit = std::max(MIN_DRAIN_LIMIT, capped(timing.drain_quiet * 10));
    // The quiet time must outlast the pauses this link has already shown, or a slow link would be
    // declared silent between two bursts. A longest gap of 4 s asks for at least 6 s.
    timing.settle_quiet = std::max(
        {MIN_SETTLE_QUIET, capped(3 * pause), capped(2 * frame), capped(longest_gap * 3 / 2)});
    timing.settle_limit = std::max(MIN_SETTLE_LIMIT, capped(4 * timing.settle_quiet));
    return timing;
}

// Everything the run's threads share. The sender thread and the subscriptions
// hold it, so a run that is let go of while a write is still under way finishes
// that write on its own without reaching anything that is gone.
struct PacketTestRun::State {
    State(Endpoints endpoints_, PacketTestSettings settings_, DebugLogger* log_,
          Callbacks callbacks_)
        : endpoints(std::move(endpoints_)), settings(settings_), log(log_),
          notifier(std::move(callbacks_)), parser(settings_.size) {}

    void run();
    void on_chunk(QByteArrayView chunk, Clock::time_point at);
    void on_device_closed(const QString& role, const QString& port, const QString& reason,
                          bool lost);
    // Takes `mutex` itself, so callers must have released it.
    void finish(PacketTestEnd end, const QString& message);

    // The sender thread's steps; false when the run has ended meanwhile.
    bool drain_until_quiet();
    bool send_packet(std::int64_t index, const QByteArray& packet);
    bool wait_until(Clock::time_point time);
    void note_send_time(Clock::time_point due, milliseconds interval);
    std::optional<Clock::time_point> first_send_time() const;
    void settle();

    // Under `mutex`.
    void take_packet(const TestPacketView& packet, Clock::time_point at);
    bool finished_locked() const { return phase == PacketTestPhase::finished; }
    void end_locked(PacketTestEnd end, const QString& message);

    const Endpoints endpoints;
    const PacketTestSettings settings;
    DebugLogger* const log;
    RunNotifier notifier;

    // Guards the mutable run data below. The endpoints, settings and log pointer are const and
    // read without it, and the notifier is called with it released.
    mutable std::mutex mutex;
    std::condition_variable wake; // the sender thread's waits
    mutable std::condition_variable finished_cv;
    TestStreamParser parser;
    PacketLedger ledger;
    PacketTestPhase phase = PacketTestPhase::draining;
    // Set together with the finished phase, and empty until then.
    std::optional<PacketTestEnd> end;
    QString end_message;
    std::uint64_t drained_bytes = 0;
    // Bytes of damaged cuts that didn't look like test packets; the snapshot adds them to the
    // parser's noise.
    std::uint64_t implausible_bytes = 0;
    std::optional<Clock::time_point> last_arrival;
    std::optional<Clock::time_point> first_send;
    std::optional<Clock::time_point> last_intact_arrival;
    milliseconds longest_gap{0};
    // Emptied by finish(), which is what disconnects the run from the devices.
    std::vector<SerialSubscription> subscriptions;
    // When the sends left against their schedule.
    std::optional<Clock::time_point> first_due;
    // Like first_due, this holds the clock reading taken just before a send, not the scheduled
    // time. It has a meaning only once scheduled_sends is above zero.
    Clock::time_point last_due_send;
    std::int64_t scheduled_sends = 0;
    std::int64_t late_sends = 0;
};

void PacketTestRun::State::on_chunk(QByteArrayView chunk, Clock::time_point at) {
    bool accounted = false;
    {
        std::lock_guard lock(mutex);
        // Chunks that come in after the end are dropped, so the final figures no longer change.
        if (finished_locked())
            return;
        // Leftovers from before the run are counted but kept from the parser, where they could
        // pass for packets of this run.
        if (phase == PacketTestPhase::draining) {
            drained_bytes += std::uint64_t(chunk.size());
            last_arrival = at;
            return;
        }
        if (last_arrival)
            longest_gap =
                std::max(longest_gap, std::chrono::duration_cast<milliseconds>(at - *last_arrival));
        last_arrival = at;
        parser.feed_each(chunk,
                         [this, at](const TestPacketView& packet) { take_packet(packet, at); });
        // The sender is woken early only when nothing is missing any more. Other arrivals merely
        // move its deadline, which it works out again when its current wait runs out.
        accounted = phase == PacketTestPhase::settling && ledger.all_accounted();
    }
    if (accounted)
        wake.notify_all();
    notifier.progress();
}

void PacketTestRun::State::take_packet(const TestPacketView& packet, Clock::time_point at) {
    // An intact packet skips the plausibility check. A damaged one that fails it never reaches the
    // ledger, so foreign bytes can't be credited to a missing packet.
    if (!packet.ok && !looks_like_test_packet(packet.bytes)) {
        implausible_bytes += std::uint64_t(packet.bytes.size());
        return;
    }
    const PacketLedger::Arrival arrival = ledger.on_arrival(packet.seq, packet.ok, at);
    // Only arrivals matched as in order or out of order carry a latency, so duplicates and damaged
    // packets don't stretch the active time.
    if (arrival.latency)
        last_intact_arrival = at;
    if (!log)
        return;
    std::optional<double> latency_ms;
    if (arrival.latency)
        latency_ms = std::chrono::duration<double, std::milli>(*arrival.latency).count();
    log->log(RX, packet.seq, packet.bytes.size(), packet.ok, arrival_note(arrival),
             packet.bytes.toByteArray(), latency_ms);
}

void PacketTestRun::State::on_device_closed(const QString& role, const QString& port,
                                            const QString& reason, bool lost) {
    const QString device = device_label(role, port);
    if (lost)
        finish(PacketTestEnd::device_lost, QStringLiteral("%1 was lost: %2").arg(device, reason));
    else
        finish(PacketTestEnd::device_closed, QStringLiteral("%1 was closed").arg(device));
}

void PacketTestRun::State::end_locked(PacketTestEnd how, const QString& message) {
    // A packet start still held back is decided now: a damaged last packet counts as damaged.
    parser.flush_each([this](const TestPacketView& packet) {
        // Uses the time of the last chunk, because the bytes came in then; the current time would
        // add the quiet wait to the latency.
        take_packet(packet, last_arrival.value_or(Clock::now()));
    });
    // Must follow the flush: a finished ledger books every arrival as stale, and the held-back
    // packet would then count as lost.
    ledger.finish();
    phase = PacketTestPhase::finished;
    end = how;
    end_message = message;
}

// Ends the run unless it has ended already, then lets go of the devices and
// tells the owner, once.
void PacketTestRun::State::finish(PacketTestEnd how, const QString& message) {
    // A later caller leaves the first outcome alone but still takes whatever subscriptions were
    // stored since, such as one that start() added just after a device closed.
    std::vector<SerialSubscription> released;
    {
        std::lock_guard lock(mutex);
        if (!finished_locked())
            end_locked(how, message);
        // Outside the lock: ending a subscription may wait for its callback,
        // which may be waiting for this lock.
        released.swap(subscriptions);
    }
    released.clear();
    wake.notify_all();
    finished_cv.notify_all();
    notifier.finished();
}

bool PacketTestRun::State::drain_until_quiet() {
    const PacketTestTiming timing = PacketTestTiming::of(settings);
    std::unique_lock lock(mutex);
    const Clock::time_point start = Clock::now();
    const Clock::time_point limit = start + timing.drain_limit;
    for (;;) {
        if (finished_locked())
            return false;
        // Silence is measured from the later of the start and the last chunk. With 200 ms of quiet
        // and a 3 s limit, bytes every 100 ms keep pushing the deadline until the limit, and
        // sending then begins regardless.
        const Clock::time_point quiet_until =
            std::max(start, last_arrival.value_or(start)) + timing.drain_quiet;
        const Clock::time_point until = std::min(quiet_until, limit);
        if (Clock::now() >= until)
            break;
        wake.wait_until(lock, until);
    }
    // Switched under the same lock as the check above, so each chunk falls clearly before or after
    // the start of sending. Clearing last_arrival keeps the pause since the old traffic out of
    // longest_gap.
    phase = PacketTestPhase::sending;
    last_arrival.reset();
    return true;
}

bool PacketTestRun::State::send_packet(std::int64_t index, const QByteArray& packet) {
    {
        std::lock_guard lock(mutex);
        if (finished_locked())
            return false;
        // Announced before the write: the packet may be parsed before the write returns.
        const Clock::time_point now = Clock::now();
        ledger.on_sent(now);
        if (!first_send)
            first_send = now;
    }
    // The write runs without the lock, since it may block while the receiving side needs the lock
    // to book packets.
    QString failure;
    try {
        endpoints.tx->send(packet);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    {
        std::lock_guard lock(mutex);
        // When the run ended during the write, the ledger is already closed and the outcome of
        // this packet is no longer recorded.
        if (finished_locked())
            return false;
        if (failure.isEmpty()) {
            // The log gets the index in the run here but the SEQ byte on the receiving side:
            // packet 300 appears as 300 for TX and as 44 for RX.
            if (log)
                log->log(TX, index, packet.size(), true, {}, packet);
        } else {
            // Takes the announcement back, so a packet that never left isn't counted as sent or
            // lost.
            ledger.on_send_failed(index);
            if (log)
                log->log(TX, index, packet.size(), false,
                         QStringLiteral("Send failed: %1").arg(failure));
        }
    }
    // Handled after the lock is released, because both ways of ending the run below lock the mutex
    // again.
    if (!failure.isEmpty()) {
        // A write that failed because the device went away or was closed ends the run
        // as that, whichever of the two the run heard of first.
        if (!endpoints.tx->is_open()) {
            const std::optional<QString> lost_reason = endpoints.tx->last_error();
            on_device_closed(TX, endpoints.tx->port(), lost_reason.value_or(QString()),
                             lost_reason.has_value());
        } else {
            finish(PacketTestEnd::send_failed, QStringLiteral("Send failed: %1").arg(failure));
        }
        return false;
    }
    notifier.progress();
    return true;
}

std::optional<Clock::time_point> PacketTestRun::State::first_send_time() const {
    std::lock_guard lock(mutex);
    return first_send;
}

void PacketTestRun::State::note_send_time(Clock::time_point due, milliseconds interval) {
    // Read before locking, so time spent waiting for the mutex isn't booked as a late send.
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(mutex);
    if (now - due > late_margin(interval))
        ++late_sends;
    if (!first_due)
        first_due = now;
    last_due_send = now;
    ++scheduled_sends;
}

bool PacketTestRun::State::wait_until(Clock::time_point time) {
    std::unique_lock lock(mutex);
    // The predicate ignores wake-ups that don't end the run. A time already past returns at once,
    // which lets a late sender catch up.
    wake.wait_until(lock, time, [this] { return finished_locked(); });
    return !finished_locked();
}

void PacketTestRun::State::settle() {
    std::unique_lock lock(mutex);
    if (finished_locked())
        return;
    phase = PacketTestPhase::settling;
    const Clock::time_point start = Clock::now();
    // Released around the notification, since a listener that asks for a snapshot needs this
    // mutex.
    lock.unlock();
    notifier.progress();
    lock.lock();
    for (;;) {
        if (finished_locked())
            return;
        // Worked out on every pass, because longest_gap may have grown while waiting.
        const PacketTestTiming timing = PacketTestTiming::of(settings, longest_gap);
        const Clock::time_point quiet_until =
            std::max(start, last_arrival.value_or(start)) + timing.settle_quiet;
        const Clock::time_point limit = start + timing.settle_limit;
        std::optional<PacketTestEnd> how;
        // A full count wins over an expired deadline, and silence wins over the limit, so
        // time_limit is reported only while bytes keep coming.
        if (ledger.all_accounted())
            how = PacketTestEnd::completed;
        else if (Clock::now() >= quiet_until)
            how = PacketTestEnd::settled;
        else if (Clock::now() >= limit)
            how = PacketTestEnd::time_limit;
        if (how) {
            // finish() locks the mutex itself. If another thread ends the run in between, its
            // outcome stands and this one is ignored.
            lock.unlock();
            const auto limit_s =
                std::chrono::duration_cast<std::chrono::seconds>(timing.settle_limit).count();
            finish(*how,
                   *how == PacketTestEnd::time_limit
                       ? QStringLiteral("Bytes were still arriving %1 s after the last packet")
                             .arg(limit_s)
                       : QString());
            return;
        }
        wake.wait_until(lock, std::min(quiet_until, limit));
    }
}

void PacketTestRun::State::run() {
    if (!drain_until_quiet())
        return;
    notifier.progress();
    std::vector<QByteArray> packets; // one per SEQ, built once
    packets.reserve(256);
    for (int seq = 0; seq < 256; ++seq)
        packets.push_back(build_test_packet(seq, settings.size));
    // Packet k is due at start + k × interval, so that the rate is the one asked for
    // whatever a write or a late wake-up costs: a late packet leaves at once and the
    // ones after it keep their own times, where scheduling each from the previous
    // wake-up would add every delay to the rest of the run.
    const milliseconds interval = PacketTestTiming::of(settings).pause;
    Clock::time_point start = Clock::now();
    for (std::int64_t index = 0; index < settings.count; ++index) {
        // With a 10 ms interval packet 3 is due 30 ms after the start, even if packet 2 left at 27
        // ms instead of 20.
        const Clock::time_point due = start + index * interval;
        if (!wait_until(due))
            return;
        note_send_time(due, interval);
        // SEQ has 8 bits, so the prebuilt packets repeat: packet 256 is sent as SEQ 0 again.
        if (!send_packet(index, packets[std::size_t(index % 256)]))
            return;
        // The schedule counts from the moment the first packet was announced, which
        // the run's active time and the first latency count from too.
        if (index == 0)
            start = first_send_time().value_or(start);
    }
    // With a count of zero the loop is skipped, settle() finds nothing missing, and the run
    // completes at once.
    settle();
}

PacketTestRun::PacketTestRun(Endpoints endpoints, PacketTestSettings settings, DebugLogger* log,
                             Callbacks callbacks)
    : _state(std::make_shared<State>(std::move(endpoints), settings, log, std::move(callbacks))) {}

// Doesn't wait for the sender thread, and a run that has already ended keeps its outcome.
PacketTestRun::~PacketTestRun() {
    stop();
}

void PacketTestRun::start() {
    const std::shared_ptr<State> state = _state;
    // The state stores the subscriptions, so callbacks holding it strongly would form a cycle and
    // keep it alive.
    const std::weak_ptr<State> weak = state;
    for (const auto& device :
         {std::pair{TX, state->endpoints.tx}, std::pair{RX, state->endpoints.rx}}) {
        const QString role = device.first;
        const std::shared_ptr<SerialPair>& endpoint = device.second;
        if (!endpoint) {
            state->finish(PacketTestEnd::device_closed,
                          QStringLiteral("No %1 device is open").arg(role));
            return;
        }
        const QString port = endpoint->port();
        SerialSubscriber subscriber;
        if (role == RX)
            subscriber.on_chunk = [weak](QByteArrayView chunk, Clock::time_point at) {
                if (const auto alive = weak.lock())
                    alive->on_chunk(chunk, at);
            };
        subscriber.on_closed = [weak, role, port](const QString& reason, bool lost) {
            if (const auto alive = weak.lock())
                alive->on_device_closed(role, port, reason, lost);
        };
        SerialSubscription subscription = endpoint->subscribe(std::move(subscriber));
        {
            std::lock_guard lock(state->mutex);
            state->subscriptions.push_back(std::move(subscription));
        }
        // Checked after subscribing: a device that closed before the subscription existed may have
        // sent no callback, and the run would otherwise start on a dead port.
        if (!endpoint->is_open()) {
            state->finish(PacketTestEnd::device_closed,
                          QStringLiteral("%1 is not open").arg(device_label(role, port)));
            return;
        }
    }
    // The thread owns a share of the state, so it can outlive this object while a write is
    // blocked.
    std::thread([state] { state->run(); }).detach();
}

void PacketTestRun::stop() {
    _state->finish(PacketTestEnd::stopped, QStringLiteral("Stopped by the user"));
    // Closed after finish(), which may still have the end to report through it.
    _state->notifier.close();
}

// Returns true at once when the run has already ended, and false when the timeout passes first.
bool PacketTestRun::wait_finished(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_state->mutex);
    return _state->finished_cv.wait_for(lock, timeout,
                                        [this] { return _state->finished_locked(); });
}

const PacketTestSettings& PacketTestRun::settings() const {
    return _state->settings;
}

// Everything is read under one lock, so counts, latency and pacing describe the same moment.
PacketTestSnapshot PacketTestRun::snapshot() const {
    std::lock_guard lock(_state->mutex);
    PacketTestSnapshot snapshot;
    snapshot.phase = _state->phase;
    snapshot.end = _state->end;
    snapshot.end_message = _state->end_message;
    snapshot.counts = _state->ledger.counts();
    snapshot.noise_bytes = _state->parser.noise_bytes() + _state->implausible_bytes;
    snapshot.drained_bytes = _state->drained_bytes;
    snapshot.latency = _state->ledger.latencies().summary();
    snapshot.packet_size = _state->settings.size;
    snapshot.pacing.late_sends = _state->late_sends;
    snapshot.pacing.asked = milliseconds(_state->settings.interval_ms);
    // An average needs two sends: three at 0, 10 and 24 ms span two intervals and give 12 ms.
    if (_state->scheduled_sends > 1)
        snapshot.pacing.achieved =
            (_state->last_due_send - *_state->first_due) / (_state->scheduled_sends - 1);
    // Ends at the last intact arrival, so the quiet wait while settling doesn't lower the goodput.
    if (_state->first_send && _state->last_intact_arrival)
        snapshot.active_time = *_state->last_intact_arrival - *_state->first_send;
    return snapshot;
}

// Returns a copy, which the caller can read without the lock while the run goes on.
PacketTimeline PacketTestRun::timeline() const {
    std::lock_guard lock(_state->mutex);
    return _state->ledger.timeline();
}

LatencyHistogram PacketTestRun::latency_histogram() const {
    std::lock_guard lock(_state->mutex);
    return _state->ledger.latencies();
}

LossRuns PacketTestRun::loss_runs() const {
    std::lock_guard lock(_state->mutex);
    return _state->ledger.loss_runs();
}
