#include "packet_test_run.h"

#include "debug_logger.h"
#include "serial_pair.h"
#include "stored_text.h"
#include "test_packet.h"

#include <QCoreApplication>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

using Clock = std::chrono::steady_clock;

// Deliveries of a module emptying its buffer come a frame apart; the host
// reading them may pause now and then, so quiet is a few frames, never less than this.
constexpr milliseconds MIN_DRAIN_QUIET = 200ms;
// Without the air settings nothing tells how long a module may still be emptying
// its buffer: the drain waits for quiet up to this long.
constexpr milliseconds UNKNOWN_DRAIN_LIMIT = 10s;
// Added to what the model says can still be on its way: the module's frame
// timing, the UART and the host's scheduling are not exact.
constexpr milliseconds MODEL_MARGIN = 2s;
constexpr milliseconds MIN_SETTLE_QUIET = 1s;
constexpr milliseconds MIN_SETTLE_LIMIT = 60s;
constexpr milliseconds MAX_WAIT = 24h; // no clock arithmetic near overflow

// The roles as the log and the messages name them.
const QString TX = role_name(DeviceRole::tx);
const QString RX = role_name(DeviceRole::rx);

milliseconds capped(milliseconds duration) {
    return std::clamp(duration, 0ms, MAX_WAIT);
}

// Unmatched bytes kept for the log's rows, per stretch between intact packets:
// enough for every packet a long burst of damage stands for, and bounded.
constexpr qsizetype MAX_KEPT_UNMATCHED_PACKETS = 64;

QString arrival_note(const PacketLedger::Arrival& arrival) {
    switch (arrival.kind) {
    case PacketLedger::ArrivalKind::ok:
        return {};
    case PacketLedger::ArrivalKind::damaged:
        return stored_text(stored::NOTE_MISMATCH);
    case PacketLedger::ArrivalKind::out_of_order:
        return stored_text(stored::NOTE_OUT_OF_ORDER).arg(arrival.index);
    case PacketLedger::ArrivalKind::duplicate:
        return stored_text(stored::NOTE_DUPLICATE).arg(arrival.index);
    case PacketLedger::ArrivalKind::ambiguous:
        return stored_text(stored::NOTE_AMBIGUOUS);
    case PacketLedger::ArrivalKind::stale:
        break;
    }
    return stored_text(stored::NOTE_STALE);
}

// As written, like every end message the reports keep; the window translates it
// when it shows it.
QString arriving_text(std::uint64_t bytes, milliseconds listened,
                      std::optional<milliseconds> since_last) {
    const char* text = since_last ? stored::STILL_RECEIVING_LAST : stored::STILL_RECEIVING;
    QString said = stored_text(text).arg(bytes).arg(std::chrono::duration<double>(listened).count(),
                                                    0, 'f', 1);
    return since_last ? said.arg(since_last->count()) : said;
}

} // namespace

std::chrono::nanoseconds late_margin(std::chrono::milliseconds interval) {
    // A wake-up a few hundred microseconds late is the system timer's ordinary
    // slack, not a disturbance of the schedule.
    return std::max<std::chrono::nanoseconds>(1ms, std::chrono::nanoseconds(interval) / 4);
}

bool PacingRecord::fell_short() const {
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
    QString text =
        QCoreApplication::translate("PacketTestRun",
                                    "Pacing: one packet every %1 ms on average (asked %2 ms), %3 "
                                    "late send(s)")
            .arg(QString::number(achieved_ms, 'f', 3), format_ms(asked_ms))
            .arg(late_sends);
    if (fell_short())
        text += QCoreApplication::translate("PacketTestRun",
                                            " — pacing fell short: %1 % slower than asked")
                    .arg(QString::number((achieved_ms / asked_ms - 1.0) * 100.0, 'f', 1));
    return text + QLatin1Char('.');
}

QString still_arriving_text(const PacketTestSnapshot& snapshot) {
    return arriving_text(snapshot.drained_bytes, snapshot.drain_time, snapshot.since_last_drained);
}

QString mixed_figures_note(const PacketTestSnapshot& snapshot) {
    if (!snapshot.possibly_mixed)
        return {};
    return QCoreApplication::translate(
        "PacketTestRun", "Started while the RX device was still receiving earlier traffic: these "
                         "figures may be mixed with it.");
}

PacketTestSettings with_air_settings(PacketTestSettings settings, const AirSettings& air,
                                     const ModuleModel& module) {
    if (!air.known())
        return settings;
    settings.frame_airtime = longest_frame_airtime(air, module, settings.size);
    // Packets sent apart leave the module one frame each, so a full buffer of them
    // is as many frames, each with its preamble and header: far longer on the air
    // than the same bytes in full sub-packets.
    const int frame_bytes = std::clamp(settings.size, 1, std::max(module.sub_packet_bytes, 1));
    const int frames = (std::max(module.buffer_bytes, 0) + frame_bytes - 1) / frame_bytes;
    settings.buffer_airtime =
        std::chrono::ceil<milliseconds>(frames * lora_time_on_air(*air.lora, frame_bytes));
    return settings;
}

QString device_label(const QString& role, const QString& port) {
    return stored_text(stored::DEVICE_LABEL).arg(role, port);
}

QString describe_end(const PacketTestSnapshot& snapshot) {
    const PacketTestEnd end = snapshot.end.value_or(PacketTestEnd::completed);
    if (snapshot.counts.sent == 0 && end != PacketTestEnd::rx_busy) {
        if (end == PacketTestEnd::completed || end == PacketTestEnd::settled)
            return QCoreApplication::translate("PacketTestRun",
                                               "Nothing tested: no packet was sent.");
        if (end == PacketTestEnd::stopped)
            return QCoreApplication::translate("PacketTestRun",
                                               "Stopped before the first packet: nothing tested.");
    }
    const QString in_flight =
        snapshot.in_flight_at_stop > 0
            ? QCoreApplication::translate(
                  "PacketTestRun",
                  " %1 packet(s) still on the way were not waited for: counted as in "
                  "flight at stop, not as lost.")
                  .arg(snapshot.in_flight_at_stop)
            : QString();
    switch (end) {
    case PacketTestEnd::completed:
        return QCoreApplication::translate("PacketTestRun",
                                           "Finished: every packet accounted for.");
    case PacketTestEnd::settled:
        return QCoreApplication::translate(
                   "PacketTestRun", "Finished: the link went quiet with %1 packet(s) missing.")
            .arg(snapshot.counts.lost);
    case PacketTestEnd::stopped:
        if (!in_flight.isEmpty())
            return QCoreApplication::translate("PacketTestRun", "Stopped after %1 packet(s).")
                       .arg(snapshot.counts.sent) +
                   in_flight;
        return QCoreApplication::translate(
                   "PacketTestRun",
                   "Stopped after %1 packet(s); what was on the way was waited for.")
            .arg(snapshot.counts.sent);
    case PacketTestEnd::rx_busy:
        return QCoreApplication::translate("PacketTestRun", "Not started: %1")
            .arg(snapshot.end_message);
    case PacketTestEnd::time_limit:
    case PacketTestEnd::send_failed:
    case PacketTestEnd::device_closed:
    case PacketTestEnd::device_lost:
        break;
    }
    if (!in_flight.isEmpty())
        return QCoreApplication::translate("PacketTestRun", "Run ended: %1.")
                   .arg(snapshot.end_message) +
               in_flight;
    return QCoreApplication::translate("PacketTestRun", "Run ended: %1").arg(snapshot.end_message);
}

RunSummary PacketTestSnapshot::summary() const {
    RunSummary summary;
    summary.sent = counts.sent;
    summary.received_ok = counts.received_ok;
    summary.damaged = counts.damaged;
    summary.lost = counts.lost;
    const std::int64_t decided = counts.sent - in_flight_at_stop;
    if (decided > 0)
        summary.success_rate =
            static_cast<double>(counts.received_ok) / static_cast<double>(decided) * 100.0;
    return summary;
}

double PacketTestSnapshot::goodput_bytes_per_second() const {
    const double seconds = std::chrono::duration<double>(active_time).count();
    if (seconds <= 0.0 || counts.received_ok == 0)
        return 0.0;
    return double(counts.received_ok) * packet_size / seconds;
}

PacketTestTiming PacketTestTiming::of(const PacketTestSettings& settings,
                                      milliseconds longest_gap) {
    const milliseconds pause = capped(milliseconds(settings.interval_ms));
    const milliseconds frame = capped(settings.frame_airtime.value_or(0ms));
    PacketTestTiming timing{};
    timing.pause = pause;
    timing.drain_quiet = std::max(MIN_DRAIN_QUIET, capped(frame * 3));
    if (settings.buffer_airtime) {
        // A full buffer going out, a frame under way on either side of it, and a margin:
        // nothing sent before can arrive later than that, nor anything of this run after
        // its last packet. Deliveries while the buffer empties come a frame apart.
        const milliseconds in_flight =
            capped(capped(*settings.buffer_airtime) + capped(2 * frame) + MODEL_MARGIN);
        timing.drain_limit = std::max(timing.drain_quiet, in_flight);
        timing.settle_quiet = std::max(MIN_SETTLE_QUIET, capped(2 * frame));
        timing.settle_limit = std::max(timing.settle_quiet, in_flight);
        return timing;
    }
    timing.drain_limit = std::max(UNKNOWN_DRAIN_LIMIT, capped(timing.drain_quiet * 10));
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
          notifier(std::move(callbacks_)), parser(settings_.size),
          ledger(PacketLedger::DEFAULT_WINDOW, settings_.size), pieces(settings_.size) {
        ledger.record_decisions(log != nullptr);
        parser.set_noise_sink([this](QByteArrayView bytes) { take_unmatched(bytes); });
        if (settings.rssi_byte) {
            splitter.emplace(*settings.rssi_byte);
            rssi = RssiRecord(settings.rssi_byte->encoding);
        }
    }

    void run();
    void on_chunk(QByteArrayView chunk, Clock::time_point at);
    void on_device_closed(const QString& role, const QString& port, const QString& reason,
                          bool lost);
    // How listening ends: settled (what was missing is lost), or cut short (what
    // was still on its way stays in flight, apart from the lost packets).
    enum class Listening { settled, cut_short };
    void finish(PacketTestEnd end, const QString& message,
                Listening listening = Listening::settled);
    // The user's Stop: sending ends and the run settles, or, when it isn't
    // sending, the run ends at once.
    void request_stop();
    // Sending ends for `end` (Stop, or the TX device failing or going away); the
    // run settles and then ends as that.
    void end_sending(PacketTestEnd end, const QString& message);
    enum class Decision { none, keep_draining, start_anyway };
    void decide(Decision decision);

    // The sender thread's steps; false when the run has ended meanwhile.
    bool drain_until_quiet();
    bool send_packet(std::int64_t index, const QByteArray& packet, Clock::time_point due,
                     milliseconds interval);
    bool wait_until(Clock::time_point time);
    std::optional<Clock::time_point> first_send_time() const;
    void settle();

    // Under `mutex`.
    void take_frame(const RssiFrameSplitter::Frame& frame);
    // A burst held for its RSSI byte ends when the line has been quiet a frame gap.
    void flush_quiet_frames_locked();
    // When the next held burst ends, if no byte comes first; `time` without one.
    Clock::time_point next_wake_locked(Clock::time_point time) const;
    std::optional<double> unmatched_rssi_at(std::int64_t offset) const;
    void take_packet(const TestPacketView& packet, Clock::time_point at);
    void take_unmatched(QByteArrayView bytes);
    void log_decisions();
    bool finished_locked() const { return phase == PacketTestPhase::finished; }
    bool sending_ended_locked() const { return finished_locked() || sending_end.has_value(); }
    void end_locked(PacketTestEnd end, const QString& message, Listening listening);

    const Endpoints endpoints;
    const PacketTestSettings settings;
    DebugLogger* const log;
    RunNotifier notifier;

    mutable std::mutex mutex;
    std::condition_variable wake; // the sender thread's waits
    mutable std::condition_variable finished_cv;
    TestStreamParser parser;
    std::optional<RssiFrameSplitter> splitter; // with the RSSI byte on
    std::optional<RssiRecord> rssi;
    std::optional<double> frame_rssi; // of the frame being parsed
    // Where the frames of `unmatched` start, with their RSSI, for damaged packets' rows.
    std::vector<std::pair<qsizetype, std::optional<double>>> unmatched_rssi;
    PacketLedger ledger;
    PacketTestPhase phase = PacketTestPhase::draining;
    std::optional<PacketTestEnd> end;
    QString end_message;
    std::uint64_t drained_bytes = 0;
    UnmatchedPieces pieces;
    QByteArray unmatched; // since the newest intact packet, for the log
    std::optional<Clock::time_point> drain_start;
    bool held = false;
    Decision decision = Decision::none;
    bool possibly_mixed = false;
    // Why sending ended early, once it has: the run settles, then ends as this.
    std::optional<std::pair<PacketTestEnd, QString>> sending_end;
    std::optional<Clock::time_point> last_arrival;
    std::optional<Clock::time_point> first_send;
    Clock::time_point last_send;
    std::int64_t announced_sends = 0; // a failed write included: it left on time all the same
    std::optional<Clock::time_point> last_intact_arrival;
    milliseconds longest_gap{0};
    std::vector<SerialSubscription> subscriptions;
    // Sends that left more than late_margin() after their due time.
    std::int64_t late_sends = 0;
};

void PacketTestRun::State::on_chunk(QByteArrayView chunk, Clock::time_point at) {
    bool accounted = false;
    {
        std::lock_guard lock(mutex);
        if (finished_locked())
            return;
        if (phase == PacketTestPhase::draining) {
            drained_bytes += std::uint64_t(chunk.size());
            last_arrival = at;
            return;
        }
        if (last_arrival)
            longest_gap =
                std::max(longest_gap, std::chrono::duration_cast<milliseconds>(at - *last_arrival));
        last_arrival = at;
        if (splitter)
            splitter->feed(chunk, at,
                           [this](const RssiFrameSplitter::Frame& frame) { take_frame(frame); });
        else
            parser.feed_each(chunk,
                             [this, at](const TestPacketView& packet) { take_packet(packet, at); });
        accounted = phase == PacketTestPhase::settling && ledger.all_accounted();
    }
    if (accounted)
        wake.notify_all();
    notifier.progress();
}

// A frame's packets are parsed when the frame has ended, so each knows the
// frame's RSSI; they count as arrived when its last chunk was read.
void PacketTestRun::State::take_frame(const RssiFrameSplitter::Frame& frame) {
    frame_rssi = frame.rssi_dbm;
    if (frame.rssi_byte && rssi)
        rssi->add(*frame.rssi_byte);
    parser.feed_each(frame.payload, [this, &frame](const TestPacketView& packet) {
        take_packet(packet, frame.at);
    });
}

void PacketTestRun::State::flush_quiet_frames_locked() {
    if (splitter)
        splitter->flush_if_quiet(
            Clock::now(), [this](const RssiFrameSplitter::Frame& frame) { take_frame(frame); });
}

Clock::time_point PacketTestRun::State::next_wake_locked(Clock::time_point time) const {
    if (!splitter)
        return time;
    const std::optional<Clock::time_point> deadline = splitter->quiet_deadline();
    return deadline ? std::min(time, *deadline) : time;
}

std::optional<double> PacketTestRun::State::unmatched_rssi_at(std::int64_t offset) const {
    std::optional<double> found;
    for (const auto& [start, dbm] : unmatched_rssi) {
        if (start > offset)
            break;
        found = dbm;
    }
    return offset < 0 ? frame_rssi : found;
}

void PacketTestRun::State::take_packet(const TestPacketView& packet, Clock::time_point at) {
    if (!packet.ok) {
        take_unmatched(packet.bytes);
        return;
    }
    pieces.end_stretch([this](std::int64_t bytes, bool starts_piece) {
        ledger.on_unmatched_bytes(bytes, starts_piece);
    });
    const PacketLedger::Arrival arrival = ledger.on_arrival(packet.seq, packet.ok, at);
    if (arrival.latency)
        last_intact_arrival = at;
    if (frame_rssi && arrival.index >= 0)
        ledger.note_rssi(arrival.index, *frame_rssi);
    if (!log)
        return;
    log_decisions();
    if (arrival.kind == PacketLedger::ArrivalKind::ok) {
        unmatched.resize(0);
        unmatched_rssi.clear();
    }
    std::optional<double> latency_ms;
    if (arrival.latency)
        latency_ms = std::chrono::duration<double, std::milli>(*arrival.latency).count();
    log->log(RX, packet.seq, packet.bytes.size(), packet.ok, arrival_note(arrival),
             packet.bytes.toByteArray(), latency_ms, LogKind::packet, frame_rssi);
}

// Bytes that were cut into no intact packet: what they stand for is decided
// once the next intact packet (or the end of the run) shows what is missing.
void PacketTestRun::State::take_unmatched(QByteArrayView bytes) {
    pieces.add(bytes, [this](std::int64_t count, bool starts_piece) {
        ledger.on_unmatched_bytes(count, starts_piece);
    });
    if (!log)
        return;
    if (splitter && (unmatched_rssi.empty() || unmatched_rssi.back().second != frame_rssi) &&
        unmatched_rssi.size() < std::size_t(MAX_KEPT_UNMATCHED_PACKETS) * 2)
        unmatched_rssi.emplace_back(unmatched.size(), frame_rssi);
    unmatched.append(bytes.first(std::min(
        bytes.size(),
        std::max<qsizetype>(0, MAX_KEPT_UNMATCHED_PACKETS * settings.size - unmatched.size()))));
}

// A row for every fate the ledger has settled: a damaged packet with the bytes
// that stand for it, a packet given up as lost, bytes that stand for no packet.
void PacketTestRun::State::log_decisions() {
    const qsizetype size = settings.size;
    for (const PacketLedger::Decision& decision : ledger.decisions()) {
        const QByteArray bytes = decision.offset < 0 ? QByteArray()
                                                     : unmatched.mid(qsizetype(decision.offset),
                                                                     qsizetype(decision.count));
        switch (decision.kind) {
        case PacketLedger::Decision::Kind::damaged: {
            const std::optional<double> dbm = unmatched_rssi_at(decision.offset);
            if (dbm)
                ledger.note_rssi(decision.first, *dbm);
            log->log(RX, decision.first % 256, decision.count, false,
                     stored_text(stored::NOTE_DAMAGED).arg(decision.first), bytes, std::nullopt,
                     LogKind::packet, dbm);
            break;
        }
        case PacketLedger::Decision::Kind::noise:
            log->log(RX, std::nullopt, decision.count, false, stored_text(stored::NOTE_NOISE),
                     bytes, std::nullopt, LogKind::noise);
            break;
        case PacketLedger::Decision::Kind::lost: {
            // The log keeps only its newest rows: older ones of a long run would go at once.
            const std::int64_t shown = std::min<std::int64_t>(decision.count, log->max_events());
            for (std::int64_t index = decision.first + decision.count - shown;
                 index < decision.first + decision.count; ++index)
                log->log(RX, index % 256, size, false, stored_text(stored::NOTE_LOST).arg(index),
                         {}, std::nullopt, LogKind::lost);
            break;
        }
        }
    }
    ledger.clear_decisions();
}

void PacketTestRun::State::on_device_closed(const QString& role, const QString& port,
                                            const QString& reason, bool lost) {
    const QString device = device_label(role, port);
    const PacketTestEnd how = lost ? PacketTestEnd::device_lost : PacketTestEnd::device_closed;
    const QString message = lost ? stored_text(stored::DEVICE_WAS_LOST).arg(device, reason)
                                 : stored_text(stored::DEVICE_WAS_CLOSED).arg(device);
    // Without the TX device nothing more is sent, but what left it is still on the
    // air: the RX side listens on for it. Without the RX device nothing more can be
    // heard: what was on its way stays in flight.
    if (role == TX) {
        std::unique_lock lock(mutex);
        if (phase == PacketTestPhase::sending || phase == PacketTestPhase::settling) {
            lock.unlock();
            end_sending(how, message);
            return;
        }
    }
    finish(how, message, Listening::cut_short);
}

void PacketTestRun::State::end_sending(PacketTestEnd how, const QString& message) {
    {
        std::lock_guard lock(mutex);
        if (finished_locked() || sending_end)
            return;
        sending_end = std::pair{how, message};
    }
    wake.notify_all();
    notifier.progress();
}

void PacketTestRun::State::request_stop() {
    std::pair<PacketTestEnd, QString> how{PacketTestEnd::stopped,
                                          stored_text(stored::STOPPED_BY_USER)};
    bool at_once = false;
    {
        std::lock_guard lock(mutex);
        if (finished_locked())
            return;
        if (phase == PacketTestPhase::sending && !sending_end) {
            sending_end = how;
        } else {
            at_once = true;
            // A TX device that went away stays the reason the run ended.
            if (sending_end && sending_end->first != PacketTestEnd::stopped)
                how = *sending_end;
        }
    }
    if (at_once) {
        finish(how.first, how.second, Listening::cut_short);
        return;
    }
    wake.notify_all();
    notifier.progress();
}

void PacketTestRun::State::decide(Decision chosen) {
    {
        std::lock_guard lock(mutex);
        if (!held)
            return;
        // No longer held from now on: the front asks once per hold.
        held = false;
        decision = chosen;
    }
    wake.notify_all();
}

void PacketTestRun::State::end_locked(PacketTestEnd how, const QString& message,
                                      Listening listening) {
    // A burst still held for its RSSI byte was a whole frame.
    if (splitter)
        splitter->flush([this](const RssiFrameSplitter::Frame& frame) { take_frame(frame); });
    // A packet start still held back is decided now: a damaged last packet counts as damaged.
    parser.flush_each([this](const TestPacketView& packet) {
        take_packet(packet, last_arrival.value_or(Clock::now()));
    });
    pieces.end_stretch([this](std::int64_t bytes, bool starts_piece) {
        ledger.on_unmatched_bytes(bytes, starts_piece);
    });
    // Cut short, the packets still ahead of the newest arrival are neither lost nor
    // received: the ledger is left unfinished, and counts them in flight.
    if (listening == Listening::settled)
        ledger.finish();
    if (log)
        log_decisions();
    phase = PacketTestPhase::finished;
    end = how;
    end_message = message;
}

// Ends the run unless it has ended already, then lets go of the devices and
// tells the owner, once.
void PacketTestRun::State::finish(PacketTestEnd how, const QString& message, Listening listening) {
    std::vector<SerialSubscription> released;
    {
        std::lock_guard lock(mutex);
        if (!finished_locked())
            end_locked(how, message, listening);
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
    drain_start = start;
    Clock::time_point limit = start + timing.drain_limit;
    // Quiet is counted from the last byte heard, so traffic that trickles in keeps
    // the run from starting however long it lasts, up to the bound.
    const auto quiet_until = [&] {
        return std::max(start, last_arrival.value_or(start)) + timing.drain_quiet;
    };
    for (;;) {
        if (finished_locked())
            return false;
        if (held || decision != Decision::none) {
            // The link may go quiet while the question is open; the run still waits
            // for the answer rather than start under it.
            wake.wait(lock, [this] { return finished_locked() || decision != Decision::none; });
            if (finished_locked())
                return false;
            const Decision chosen = std::exchange(decision, Decision::none);
            if (chosen == Decision::start_anyway) {
                possibly_mixed = Clock::now() < quiet_until();
                break;
            }
            limit = Clock::now() + timing.drain_limit;
            lock.unlock();
            notifier.progress();
            lock.lock();
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (now >= quiet_until())
            break;
        if (now >= limit) {
            if (settings.when_busy == BusyStart::start_anyway) {
                possibly_mixed = true;
                break;
            }
            if (settings.when_busy == BusyStart::give_up) {
                const QString message = arriving_text(
                    drained_bytes, std::chrono::duration_cast<milliseconds>(now - start),
                    std::chrono::duration_cast<milliseconds>(now - *last_arrival));
                lock.unlock();
                finish(PacketTestEnd::rx_busy, message);
                return false;
            }
            held = true;
            lock.unlock();
            notifier.progress();
            lock.lock();
            continue;
        }
        wake.wait_until(lock, std::min(quiet_until(), limit));
    }
    phase = PacketTestPhase::sending;
    last_arrival.reset();
    return true;
}

bool PacketTestRun::State::send_packet(std::int64_t index, const QByteArray& packet,
                                       Clock::time_point due, milliseconds interval) {
    {
        std::lock_guard lock(mutex);
        if (sending_ended_locked())
            return false;
        // Announced before the write: the packet may be parsed before the write returns.
        const Clock::time_point now = Clock::now();
        ledger.on_sent(now);
        if (!first_send)
            first_send = now;
        last_send = now;
        ++announced_sends;
        if (now - due > late_margin(interval))
            ++late_sends;
    }
    QString failure;
    try {
        endpoints.tx->send(packet);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = stored_text(stored::UNKNOWN_ERROR);
    }
    {
        std::lock_guard lock(mutex);
        if (finished_locked())
            return false;
        if (failure.isEmpty()) {
            if (log)
                log->log(TX, index, packet.size(), true, {}, packet);
        } else {
            ledger.on_send_failed(index);
            if (log)
                log->log(TX, index, packet.size(), false,
                         stored_text(stored::SEND_FAILED).arg(failure));
        }
    }
    if (!failure.isEmpty()) {
        // A write that failed because the device went away or was closed ends the run
        // as that, whichever of the two the run heard of first.
        if (!endpoints.tx->is_open()) {
            const std::optional<QString> lost_reason = endpoints.tx->last_error();
            on_device_closed(TX, endpoints.tx->port(), lost_reason.value_or(QString()),
                             lost_reason.has_value());
        } else {
            end_sending(PacketTestEnd::send_failed, stored_text(stored::SEND_FAILED).arg(failure));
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

bool PacketTestRun::State::wait_until(Clock::time_point time) {
    // A packet already due goes at once; the send itself looks whether sending has ended.
    if (Clock::now() >= time)
        return true;
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait_until(lock, next_wake_locked(time), [this] { return sending_ended_locked(); });
        if (sending_ended_locked())
            return false;
        if (splitter && splitter->held() > 0) {
            flush_quiet_frames_locked();
            if (splitter->held() == 0) {
                lock.unlock();
                notifier.progress();
                lock.lock();
                continue;
            }
        }
        if (Clock::now() >= time)
            return true;
    }
}

void PacketTestRun::State::settle() {
    std::unique_lock lock(mutex);
    if (finished_locked())
        return;
    phase = PacketTestPhase::settling;
    const Clock::time_point start = Clock::now();
    lock.unlock();
    notifier.progress();
    lock.lock();
    for (;;) {
        if (finished_locked())
            return;
        const PacketTestTiming timing = PacketTestTiming::of(settings, longest_gap);
        const Clock::time_point quiet_until =
            std::max(start, last_arrival.value_or(start)) + timing.settle_quiet;
        const Clock::time_point limit = start + timing.settle_limit;
        flush_quiet_frames_locked();
        std::optional<PacketTestEnd> how;
        if (ledger.all_accounted())
            how = PacketTestEnd::completed;
        else if (Clock::now() >= quiet_until)
            how = PacketTestEnd::settled;
        else if (Clock::now() >= limit)
            how = PacketTestEnd::time_limit;
        if (how) {
            // Sending that ended early ends the run as that, once it has settled.
            const std::optional<std::pair<PacketTestEnd, QString>> early = sending_end;
            lock.unlock();
            const auto limit_s =
                std::chrono::duration_cast<std::chrono::seconds>(timing.settle_limit).count();
            if (early)
                finish(early->first, early->second);
            else
                finish(*how, *how == PacketTestEnd::time_limit
                                 ? stored_text(stored::STILL_ARRIVING).arg(limit_s)
                                 : QString());
            return;
        }
        wake.wait_until(lock, next_wake_locked(std::min(quiet_until, limit)));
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
        const Clock::time_point due = start + index * interval;
        if (!wait_until(due))
            return;
        if (!send_packet(index, packets[std::size_t(index % 256)], due, interval))
            return;
        // The schedule counts from the moment the first packet was announced, which
        // the run's active time and the first latency count from too.
        if (index == 0)
            start = first_send_time().value_or(start);
    }
}

PacketTestRun::PacketTestRun(Endpoints endpoints, PacketTestSettings settings, DebugLogger* log,
                             Callbacks callbacks)
    : _state(std::make_shared<State>(std::move(endpoints), settings, log, std::move(callbacks))) {}

PacketTestRun::~PacketTestRun() {
    stop_now();
}

void PacketTestRun::start() {
    const std::shared_ptr<State> state = _state;
    const std::weak_ptr<State> weak = state;
    for (const auto& device :
         {std::pair{TX, state->endpoints.tx}, std::pair{RX, state->endpoints.rx}}) {
        const QString role = device.first;
        const std::shared_ptr<SerialPair>& endpoint = device.second;
        if (!endpoint) {
            state->finish(PacketTestEnd::device_closed,
                          stored_text(stored::NO_DEVICE_OPEN).arg(role));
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
        if (!endpoint->is_open()) {
            state->finish(PacketTestEnd::device_closed,
                          stored_text(stored::DEVICE_NOT_OPEN).arg(device_label(role, port)));
            return;
        }
    }
    // Every way out of sending (the last packet, Stop, the TX device going away)
    // settles; settling returns at once when the run has ended.
    std::thread([state] {
        state->run();
        state->settle();
    }).detach();
}

void PacketTestRun::stop() {
    _state->request_stop();
}

void PacketTestRun::stop_now() {
    _state->request_stop(); // while sending: the reason it ends
    _state->finish(PacketTestEnd::stopped, stored_text(stored::STOPPED_BY_USER),
                   State::Listening::cut_short);
    _state->notifier.close();
}

void PacketTestRun::keep_draining() {
    _state->decide(State::Decision::keep_draining);
}

void PacketTestRun::start_anyway() {
    _state->decide(State::Decision::start_anyway);
}

bool PacketTestRun::wait_finished(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_state->mutex);
    return _state->finished_cv.wait_for(lock, timeout,
                                        [this] { return _state->finished_locked(); });
}

const PacketTestSettings& PacketTestRun::settings() const {
    return _state->settings;
}

PacketTestSnapshot PacketTestRun::snapshot() const {
    std::lock_guard lock(_state->mutex);
    PacketTestSnapshot snapshot;
    snapshot.phase = _state->phase;
    snapshot.end = _state->end;
    snapshot.end_message = _state->end_message;
    snapshot.counts = _state->ledger.counts();
    snapshot.noise_bytes = std::uint64_t(_state->ledger.noise_bytes());
    snapshot.drained_bytes = _state->drained_bytes;
    snapshot.held = _state->held;
    snapshot.possibly_mixed = _state->possibly_mixed;
    snapshot.stopping = _state->sending_end.has_value() && !_state->finished_locked();
    if (_state->finished_locked())
        snapshot.in_flight_at_stop = snapshot.counts.in_flight;
    if (_state->phase == PacketTestPhase::draining && _state->drain_start) {
        const Clock::time_point now = Clock::now();
        snapshot.drain_time = std::chrono::duration_cast<milliseconds>(now - *_state->drain_start);
        if (_state->last_arrival)
            snapshot.since_last_drained =
                std::chrono::duration_cast<milliseconds>(now - *_state->last_arrival);
    }
    snapshot.latency = _state->ledger.latencies().summary();
    snapshot.loss_periods = _state->ledger.loss_periods();
    snapshot.delay_variation = _state->ledger.delay_variation();
    snapshot.packet_size = _state->settings.size;
    snapshot.rssi = _state->rssi;
    snapshot.pacing.late_sends = _state->late_sends;
    snapshot.pacing.asked = milliseconds(_state->settings.interval_ms);
    if (_state->announced_sends > 1)
        snapshot.pacing.achieved =
            (_state->last_send - *_state->first_send) / (_state->announced_sends - 1);
    if (_state->first_send && _state->last_intact_arrival)
        snapshot.active_time = *_state->last_intact_arrival - *_state->first_send;
    return snapshot;
}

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
