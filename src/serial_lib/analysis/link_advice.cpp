/*
 * Works out how fast packets can be sent through a buffering radio module and, after a run, why
 * some went missing. predict_first_overflow answers in closed form where it can and otherwise
 * replays the run with BufferModel; advise_pacing calls it repeatedly to find the shortest
 * interval that fits. The advice and warning texts are worded from the finished PacingAdvice. For
 * a finished run, fate_record_of supplies what explain_losses takes, which checks the loss pattern
 * against the predicted overflow; weigh_signal can then replace or extend a diagnosis using the
 * RSSI near the losses.
 */
#include "link_advice.h"

#include <QCoreApplication>
#include <QStringList>

#include "run_summary.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

namespace {

// A run that comes this close to the air's rate fills the buffer only after
// millions of packets; the prediction stops looking there.
constexpr std::int64_t MAX_SIMULATED_PACKETS = 20'000'000;
// Losses count as the buffer's doing when this share of them comes after the
// packet where the buffer model says it fills.
constexpr double OVERFLOW_SHARE = 0.8;
// The longest run of losses that still reads as scattered rather than as a burst.
constexpr std::int64_t MIN_BURST_RUN = 3;

double to_ms(nanoseconds duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Rounds up because the result is used as a smallest interval: 201.3 ms becomes 202 ms, while 201
// ms would send slightly faster than the air and let the buffer creep full.
milliseconds ceil_ms(nanoseconds duration) {
    return std::chrono::ceil<milliseconds>(std::max(duration, nanoseconds{0}));
}

QString format_rate(double bytes_per_second) {
    return QString::number(bytes_per_second, 'f', bytes_per_second < 100.0 ? 1 : 0);
}

// The module as the prediction follows it, one packet at a time: bytes wait in
// the buffer until a full sub-packet or an idle UART cuts them into a frame,
// frames go on the air one after another and leave the buffer as they do.
class BufferModel {
public:
    // The period is never shorter than a packet's time through the UART, so an interval of 0 means
    // back to back. Only references to lora and module are kept, so both must outlive the model.
    BufferModel(const LoraParams& lora, const ModuleModel& module, const PacingQuestion& run)
        : _lora(lora), _module(module), _packet(run.packet_bytes),
          _uart(uart_time(run.packet_bytes, run.baud)),
          _idle(nanoseconds(
              std::llround(double(uart_time(1, run.baud).count()) * module.idle_chars))),
          _period(std::max<nanoseconds>(_uart, run.interval)) {}

    // False when the packet finds no room.
    bool take_packet(std::int64_t index) {
        // Calls must come with rising indices from 0, since each one moves the buffer and air
        // state forward to this packet's time.
        const nanoseconds start = _period * index;
        // The rest of the previous packet is cut at the moment the idle time ran out, not when
        // this packet starts, so its frame can already have gone on the air in between.
        if (_uncut > 0 && start >= _last_byte + _idle)
            _cut(_last_byte + _idle, _uncut);
        // Frames that start before this packet's last byte arrives have given up their space, so
        // this must run before the room check.
        _start_frames_due_by(start + _uart);
        if (_waiting_bytes + _uncut + _packet > _module.buffer_bytes)
            return false;
        _uncut += _packet;
        _last_byte = start + _uart;
        const int frame = std::max(_module.sub_packet_bytes, 1);
        // One packet can fill several frames: 120 bytes with a sub-packet of 58 give two full
        // frames and leave 4 bytes uncut, to be joined by the next packet or cut by a pause.
        while (_uncut >= frame)
            _cut(_last_byte, frame);
        return true;
    }

private:
    struct Frame {
        nanoseconds cut;
        int bytes;
    };

    // Moves bytes from uncut to waiting, so their total in the buffer stays the same; only a frame
    // going on the air frees room. Cuts are made in time order, which keeps the queue in sending
    // order.
    void _cut(nanoseconds at, int bytes) {
        _frames.push_back({at, bytes});
        _uncut -= bytes;
        _waiting_bytes += bytes;
    }

    void _start_frames_due_by(nanoseconds time) {
        while (!_frames.empty()) {
            // A frame starts once it is cut and the frame before it has left the air, whichever is
            // later. Its bytes are released at the start of the transmission, not at its end.
            const nanoseconds start = std::max(_frames.front().cut, _air_free);
            if (start > time)
                return;
            _air_free = start + lora_time_on_air(_lora, _frames.front().bytes);
            _waiting_bytes -= _frames.front().bytes;
            _frames.pop_front();
        }
    }

    const LoraParams& _lora;
    const ModuleModel& _module;
    const int _packet;
    const nanoseconds _uart;
    const nanoseconds _idle;
    const nanoseconds _period;
    std::deque<Frame> _frames;
    // The sum of the bytes of all frames in _frames; _cut and _start_frames_due_by keep the two in
    // step.
    int _waiting_bytes = 0;
    // Bytes received but not yet framed; fewer than a full sub-packet whenever take_packet has
    // accepted a packet.
    int _uncut = 0;
    nanoseconds _last_byte{0};
    nanoseconds _air_free{0};
};

// Counts only bins that begin at or after first_index. With 100 packets per bin and a first_index
// of 250, the bin from 200 to 299 is left out and counting starts at 300, so losses just after the
// index may be missed but none before it are included.
std::int64_t lost_from(const FateRecord& fates, std::int64_t first_index) {
    std::int64_t lost = 0;
    for (std::size_t bin = 0; bin < fates.bins.size(); ++bin)
        if (std::int64_t(bin) * fates.packets_per_bin >= first_index)
            lost += fates.bins[bin].lost;
    return lost;
}

std::int64_t lost_in(const FateRecord& fates) {
    return lost_from(fates, 0);
}

// Losses that start late and keep on look like a filling buffer; when the air
// keeps up at the run's settings they were the channel's doing.
LossDiagnosis late_losses_without_overflow(const FateRecord& fates, std::int64_t lost) {
    // Bursts need an average of at least two losses per run and one run of MIN_BURST_RUN or more.
    // Ten losses in 4 runs, the longest 4, count as bursts (10 >= 8); ten losses in 6 runs do not
    // (10 < 12).
    const bool in_bursts = fates.loss_runs > 0 && lost >= 2 * fates.loss_runs &&
                           fates.longest_loss_run >= MIN_BURST_RUN;
    if (in_bursts)
        return {LossCause::burst_loss,
                QStringLiteral("Packets were lost in bursts, although the air keeps up at this "
                               "interval: interference or fading that comes and goes.")};
    return {LossCause::random_loss,
            QStringLiteral("Packets were lost along the run although the air keeps up at this "
                           "interval: a weak or disturbed radio channel rather than the sending "
                           "rate.")};
}

// When every packet is a frame of its own and the packets come faster than the
// air carries them, the air is busy from the first frame on: frame k goes on air
// at a fixed pace, and the packets waiting before packet i follow in closed form.
// They never fall from one packet to the next, so the first packet that finds
// the buffer full is found by halving, however long the run.
std::optional<std::int64_t>
first_overflow_with_saturated_air(nanoseconds period, nanoseconds first_cut,
                                  nanoseconds air_per_packet, nanoseconds uart, int packet_bytes,
                                  int buffer_bytes, std::int64_t count) {
    const auto overflows = [&](std::int64_t index) {
        const nanoseconds last_byte = period * index + uart;
        // Frame k starts at first_cut + k * air_per_packet, hence the + 1 for frame 0. The cap at
        // index keeps the packet now arriving from counting as already sent.
        const std::int64_t started =
            last_byte < first_cut
                ? 0
                : std::min<std::int64_t>(index, (last_byte - first_cut) / air_per_packet + 1);
        const std::int64_t waiting = index - started;
        // The arriving packet needs room next to those waiting. With a period of 100 ms, 200 ms on
        // the air, a UART time of 4 ms and the first cut at 10 ms, 40-byte packets and a 512-byte
        // buffer, packet 23 finds 11 waiting and fits (480 bytes); packet 24 finds 12 and
        // overflows (520).
        return (waiting + 1) * packet_bytes > buffer_bytes;
    };
    // Because the number waiting never falls, a last packet that fits means all fit. The check
    // also gives the search its starting condition, that high overflows.
    if (!overflows(count - 1))
        return std::nullopt;
    std::int64_t low = 0;
    std::int64_t high = count - 1;
    // Throughout, high overflows and every packet below low fits, so they meet at the first
    // overflow. This holds only while the period is shorter than air_per_packet: then at most one
    // more frame starts per packet.
    while (low < high) {
        const std::int64_t middle = low + (high - low) / 2;
        if (overflows(middle))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

} // namespace

std::optional<std::int64_t> simulate_first_overflow(const LoraParams& lora,
                                                    const ModuleModel& module,
                                                    const PacingQuestion& run) {
    if (run.count <= 0)
        return std::nullopt;
    // A packet larger than the whole buffer is refused even when the buffer is empty, so the very
    // first one is lost. predict_first_overflow makes the same check to give the same answer.
    if (run.packet_bytes > module.buffer_bytes)
        return 0;
    BufferModel model(lora, module, run);
    const std::int64_t packets = std::min(run.count, MAX_SIMULATED_PACKETS);
    for (std::int64_t index = 0; index < packets; ++index)
        if (!model.take_packet(index))
            return index;
    return std::nullopt;
}

std::optional<std::int64_t> predict_first_overflow(const LoraParams& lora,
                                                   const ModuleModel& module,
                                                   const PacingQuestion& run) {
    if (run.count <= 0)
        return std::nullopt;
    if (run.packet_bytes > module.buffer_bytes)
        return 0;
    const nanoseconds uart = uart_time(run.packet_bytes, run.baud);
    // Period and idle time are computed just as in the BufferModel constructor; if they differed,
    // the shortcuts and the simulation would disagree.
    const nanoseconds period = std::max<nanoseconds>(uart, run.interval);
    const nanoseconds idle =
        nanoseconds(std::llround(double(uart_time(1, run.baud).count()) * module.idle_chars));
    const int sub_packet = std::max(module.sub_packet_bytes, 1);
    const nanoseconds air_per_packet = message_time_on_air(lora, module, run.packet_bytes);
    // Silence between packets cuts every packet into frames of its own.
    const bool cut_apart = period - uart >= idle;
    // Each packet's frames leave before the next packet comes: the buffer never fills.
    if (cut_apart && period >= air_per_packet)
        return std::nullopt;
    // Here the period is shorter than the time on air, since the other case has returned above.
    // Packets larger than a sub-packet make several frames each, which the closed form does not
    // cover, so they go on to the simulation.
    if (cut_apart && run.packet_bytes <= sub_packet) {
        // A packet that exactly fills a sub-packet is cut with its last byte; a shorter one is cut
        // only after the idle time has passed.
        const nanoseconds first_cut =
            uart + (run.packet_bytes < sub_packet ? idle : nanoseconds{0});
        return first_overflow_with_saturated_air(period, first_cut, air_per_packet, uart,
                                                 run.packet_bytes, module.buffer_bytes, run.count);
    }
    // Packets that run together into full frames: when the UART brings bytes no faster
    // than the air carries full frames, no more than a couple of frames ever wait.
    const double bytes_in_per_ns = double(run.packet_bytes) / double(period.count());
    const double bytes_out_per_ns =
        double(sub_packet) / double(lora_time_on_air(lora, sub_packet).count());
    // The buffer must also hold those frames and the arriving packet: with a sub-packet of 58 and
    // 40-byte packets that is 156 bytes. A smaller buffer goes to the simulation even when the
    // rates match.
    if (!cut_apart && bytes_in_per_ns <= bytes_out_per_ns &&
        module.buffer_bytes >= 2 * sub_packet + run.packet_bytes)
        return std::nullopt;
    return simulate_first_overflow(lora, module, run);
}

PacingAdvice advise_pacing(const LoraParams& lora, const ModuleModel& module,
                           const PacingQuestion& run, const RadioRegion& region) {
    PacingAdvice advice;
    advice.region = region;
    advice.time_on_air = message_time_on_air(lora, module, run.packet_bytes);
    advice.uart_time = uart_time(run.packet_bytes, run.baud);
    advice.air_interval = ceil_ms(advice.time_on_air);
    advice.region_interval = duty_cycle_interval(region, advice.time_on_air);
    // On a tie the air is named as the limit, so the duty cycle is mentioned only when it really
    // asks for a longer interval.
    advice.binding =
        advice.region_interval > advice.air_interval ? PacingLimit::duty_cycle : PacingLimit::air;
    advice.sustained_interval = std::max(advice.air_interval, advice.region_interval);
    advice.first_overflow = predict_first_overflow(lora, module, run);
    advice.air_bytes_per_second =
        run.packet_bytes / std::chrono::duration<double>(advice.time_on_air).count();
    // A packet longer than a sub-packet is split, so its longest frame is a full sub-packet:
    // 200-byte packets with a sub-packet of 58 give 58 bytes.
    advice.longest_frame =
        lora_time_on_air(lora, std::min(run.packet_bytes, std::max(module.sub_packet_bytes, 1)));
    // The dereference relies on dwell_applies being true only for a region that has a dwell limit,
    // so the order of the two conditions matters.
    advice.dwell_exceeded = dwell_applies(region, lora.bandwidth_hz) &&
                            advice.longest_frame > nanoseconds(*region.dwell_limit);

    // The smallest interval at which this many packets fit, found by halving.
    PacingQuestion trial = run;
    milliseconds low{0};
    milliseconds high = advice.air_interval;
    // Relies on a longer interval never overflowing where a shorter one fits. From 0 to 8 ms, if 4
    // overflows, 6 fits and 5 overflows, the result is 6. air_interval itself is not tried; it is
    // the answer when every shorter interval tried overflows.
    while (low < high) {
        trial.interval = low + (high - low) / 2;
        if (predict_first_overflow(lora, module, trial))
            low = trial.interval + milliseconds(1);
        else
            high = trial.interval;
    }
    advice.run_interval = low;
    // A run whose whole airtime fits the hourly budget may send it in a burst;
    // a longer one keeps to the duty cycle packet by packet.
    const AirtimeUse burst = airtime_use(region, run.count, advice.time_on_air, nanoseconds{0});
    // An interval of zero gives the airtime use of the run sent as one burst. Only a share over 1
    // lifts run_interval to the region's interval; otherwise what the buffer allows stands, even
    // if it is shorter than the duty cycle asks packet by packet.
    if (burst.hourly_budget_share && *burst.hourly_budget_share > 1.0 &&
        advice.region_interval > advice.run_interval) {
        advice.run_interval = advice.region_interval;
        advice.run_binding = PacingLimit::duty_cycle;
    }
    // Uses the spacing the packets really get: when the UART needs longer than the chosen
    // interval, the UART time counts.
    advice.airtime = airtime_use(region, run.count, advice.time_on_air,
                                 std::max<nanoseconds>(advice.uart_time, run.interval));
    return advice;
}

// Falls back to the time on air when the region has no duty cycle, so asking for the duty cycle
// text is allowed for any region.
QString pacing_limit_text(const PacingAdvice& advice, PacingLimit limit) {
    if (limit == PacingLimit::air || !advice.region.duty_cycle)
        return QCoreApplication::translate("LinkAdvice", "the time on air");
    // duty_cycle is a fraction, so 0.01 is shown as 1. The percent sign followed by a space is not
    // a place marker to QString::arg, which matters because this text is itself inserted into
    // longer messages.
    return QCoreApplication::translate("LinkAdvice", "the %1 % duty cycle of %2 (%3)")
        .arg(*advice.region.duty_cycle * 100.0, 0, 'g', 3)
        .arg(advice.region.id, advice.region.source);
}

QString dwell_warning(const PacingAdvice& advice) {
    if (!advice.dwell_exceeded || !advice.region.dwell_limit)
        return {};
    return QCoreApplication::translate(
               "LinkAdvice",
               "⚠️ A frame takes %1 ms on the air, over the %2 ms dwell limit of %3 (%4): no "
               "interval makes this legal; send shorter packets or use a faster air rate.")
        .arg(format_ms(to_ms(advice.longest_frame)))
        .arg(advice.region.dwell_limit->count())
        .arg(advice.region.id, advice.region.source);
}

// Collects up to three independent warnings, one per line. With none the join gives an empty
// string, which pacing_advice_text takes as nothing to add.
QString pacing_warning(const PacingAdvice& advice, const PacingQuestion& run) {
    QStringList warnings;
    if (advice.first_overflow)
        warnings << QCoreApplication::translate(
                        "LinkAdvice",
                        "⚠️ At %1 ms the module's buffer overflows from about packet %2 on: "
                        "expect losses from there.")
                        .arg(run.interval.count())
                        .arg(*advice.first_overflow);
    if (const QString dwell = dwell_warning(advice); !dwell.isEmpty())
        warnings << dwell;
    // Both conditions are needed: a short interval alone is accepted while the run's airtime stays
    // within the hourly budget.
    if (advice.airtime.hourly_budget_share && *advice.airtime.hourly_budget_share > 1.0 &&
        run.interval < advice.region_interval)
        warnings << QCoreApplication::translate(
                        "LinkAdvice",
                        "⚠️ At %1 ms this run breaks %2: use %3 ms or more, or fewer packets.")
                        .arg(run.interval.count())
                        .arg(pacing_limit_text(advice, PacingLimit::duty_cycle))
                        .arg(advice.region_interval.count());
    return warnings.join(QLatin1Char('\n'));
}

QString pacing_advice_text(const AirSettings& air, const std::optional<PacingAdvice>& advice,
                           const PacingQuestion& run, const QString& what) {
    // This check must come first, as everything below dereferences advice.
    if (!air.known() || !advice)
        return QCoreApplication::translate(
            "LinkAdvice", "Air settings unknown: choose the modules' air data rate to see the "
                          "time on air and the smallest safe interval.");
    QString text;
    if (advice->binding == PacingLimit::air)
        text = QCoreApplication::translate(
                   "LinkAdvice", "Time on air: %1 ms per %2 at %3. The air keeps up at an "
                                 "interval of %4 ms or more")
                   .arg(format_ms(to_ms(advice->time_on_air)), what, air.describe())
                   .arg(advice->sustained_interval.count());
    else
        text = QCoreApplication::translate(
                   "LinkAdvice", "Time on air: %1 ms per %2 at %3. The air keeps up at an "
                                 "interval of %4 ms or more; %5 needs %6 ms or more")
                   .arg(format_ms(to_ms(advice->time_on_air)), what, air.describe())
                   .arg(advice->air_interval.count())
                   .arg(pacing_limit_text(*advice, PacingLimit::duty_cycle))
                   .arg(advice->sustained_interval.count());
    // Mentioned only when the buffer lets this run go faster than the sustained interval; the
    // packet count is named because the shorter interval holds for a run of this length, not for a
    // longer one.
    if (advice->run_interval < advice->sustained_interval)
        text += QCoreApplication::translate("LinkAdvice",
                                            "; %1 packets fit the module's buffer down to %2 ms")
                    .arg(run.count)
                    .arg(advice->run_interval.count());
    text += QLatin1Char('.');
    text +=
        QLatin1Char('\n') + airtime_use_text(advice->airtime, advice->region,
                                             QCoreApplication::translate("LinkAdvice", "This run"));
    if (const QString warning = pacing_warning(*advice, run); !warning.isEmpty())
        text += QLatin1Char('\n') + warning;
    return text;
}

QString goodput_text(const Goodput& goodput) {
    QString text = QCoreApplication::translate("LinkAdvice", "Goodput: %1 B/s")
                       .arg(format_rate(goodput.achieved_bytes_per_second));
    // Without a possible rate above zero the share is left out, which also avoids dividing by
    // zero.
    if (goodput.possible_bytes_per_second && *goodput.possible_bytes_per_second > 0.0)
        text +=
            QCoreApplication::translate("LinkAdvice",
                                        " of %1 B/s the air carries in packets of this size (%2 %)")
                .arg(format_rate(*goodput.possible_bytes_per_second))
                .arg(goodput.achieved_bytes_per_second / *goodput.possible_bytes_per_second * 100.0,
                     0, 'f', 0);
    return text + QLatin1Char('.');
}

FateRecord fate_record_of(const PacketTimeline& timeline, const LossRuns& runs) {
    FateRecord record;
    // The bins are filled by position, so ok, damaged and lost must stay in the order of the
    // record's bin members. The width copied below lets lost_from turn a bin number back into a
    // packet index.
    for (const TimelineBin& bin : timeline.bins())
        record.bins.push_back({bin.ok, bin.damaged, bin.lost});
    record.packets_per_bin = timeline.width();
    record.loss_runs = runs.runs;
    record.longest_loss_run = runs.longest;
    record.first_lost = runs.first_lost;
    return record;
}

LossDiagnosis explain_losses(const FateRecord& fates, const AirSettings& air,
                             const ModuleModel& module, const PacingQuestion& run) {
    // The pattern alone decides when nothing was lost, nothing arrived or the air settings are
    // unknown; the last check also protects the dereference of air.lora below.
    const LossDiagnosis pattern = diagnose_losses(fates);
    if (pattern.cause == LossCause::none || pattern.cause == LossCause::nothing_received ||
        !air.known())
        return pattern;
    const std::optional<std::int64_t> overflow = predict_first_overflow(*air.lora, module, run);
    const std::int64_t lost = lost_in(fates);
    // The pattern blames the sending rate, but the model finds no overflow at these settings, so
    // the losses are sorted again into bursts or scattered ones.
    if (!overflow && pattern.cause == LossCause::sending_too_fast)
        return late_losses_without_overflow(fates, lost);
    // An overflow can only explain losses that come after it. Of 50 losses, 45 from the predicted
    // packet on are enough to blame the buffer; with 30 the pattern's own cause is kept.
    if (!overflow || lost == 0 ||
        double(lost_from(fates, *overflow)) < OVERFLOW_SHARE * double(lost))
        return pattern;
    // No region is passed, so the interval recommended in the text is what the air needs, without
    // any duty cycle.
    const PacingAdvice advice = advise_pacing(*air.lora, module, run);
    return {LossCause::sending_too_fast,
            QCoreApplication::translate(
                "LinkAdvice",
                "Sending faster than the air: a %1-byte packet takes %2 ms on the air "
                "but one left every %3 ms, so the module's %4-byte buffer filled and "
                "overflowed from about packet %5 on (first loss: packet %6). An "
                "interval of %7 ms or more keeps up.")
                .arg(run.packet_bytes)
                .arg(format_ms(to_ms(advice.time_on_air)))
                .arg(format_ms(to_ms(std::max<nanoseconds>(advice.uart_time, run.interval))))
                .arg(module.buffer_bytes)
                .arg(*overflow)
                .arg(fates.first_lost)
                .arg(advice.sustained_interval.count())};
}

// A lost packet has no RSSI of its own: the packets received next to it, on
// either side, tell what the signal was when it went missing.
std::optional<double> rssi_at_losses(const PacketTimeline& timeline, const SignalSummary& signal) {
    const std::vector<TimelineBin> bins = timeline.bins();
    const auto mean_of = [](const TimelineBin& bin) {
        return bin.rssi_sum_dbm / double(bin.rssi_count);
    };
    std::vector<std::optional<double>> before(bins.size());
    std::vector<std::optional<double>> after(bins.size());
    // Each bin takes its own mean RSSI or else the one carried over from the bin before, so one
    // pass finds the nearest reading on this side. The next loop does the same from the end.
    for (std::size_t i = 0; i < bins.size(); ++i)
        before[i] = bins[i].rssi_count > 0 ? std::optional(mean_of(bins[i]))
                    : i > 0                ? before[i - 1]
                                           : std::nullopt;
    // The decrement inside the condition lets the unsigned index reach 0 and stop without wrapping
    // round.
    for (std::size_t i = bins.size(); i-- > 0;)
        after[i] = bins[i].rssi_count > 0 ? std::optional(mean_of(bins[i]))
                   : i + 1 < bins.size()  ? after[i + 1]
                                          : std::nullopt;
    double sum = 0.0;
    double weight = 0.0;
    for (std::size_t i = 0; i < bins.size(); ++i) {
        const std::int64_t failed = bins[i].lost + bins[i].damaged;
        if (failed == 0)
            continue;
        // Three losses in a bin without RSSI, between bins at -80 and -100 dBm, add -540 to the
        // sum and 6 to the weight, giving -90 dBm. A bin with RSSI of its own counts that value on
        // both sides; one with a reading on a single side adds only half the weight per failure.
        for (const std::optional<double>& side : {before[i], after[i]}) {
            if (!side)
                continue;
            sum += *side * double(failed);
            weight += double(failed);
        }
    }
    // No weight means that no packet failed or no bin has RSSI; the run's median then stands in,
    // if any signal frames were seen.
    if (weight == 0.0)
        return signal.frames > 0 ? std::optional<double>(signal.median_dbm) : std::nullopt;
    return sum / weight;
}

LossDiagnosis weigh_signal(LossDiagnosis diagnosis, const PacketTimeline& timeline,
                           const SignalSummary& signal) {
    // Without a sensitivity there is no margin to judge, and without losses or any reception there
    // is no cause to weigh, so the diagnosis passes through unchanged.
    if (diagnosis.cause == LossCause::none || diagnosis.cause == LossCause::nothing_received ||
        !signal.sensitivity_dbm)
        return diagnosis;
    const std::optional<double> at_losses = rssi_at_losses(timeline, signal);
    if (!at_losses)
        return diagnosis;
    const double margin = *at_losses - *signal.sensitivity_dbm;
    // With a sensitivity of -120 dBm, losses at -117 have a margin of 3 dB and the weak signal
    // replaces whatever cause was found before. At -113 (7 dB) the diagnosis is left as it is, and
    // at -105 (15 dB) it keeps its cause and gains a sentence.
    if (margin < WEAK_SIGNAL_MARGIN_DB)
        return {LossCause::weak_signal,
                QCoreApplication::translate(
                    "LinkAdvice",
                    "Weak signal: packets were lost at an RSSI of about %1 dBm, %2 dB from the "
                    "receiver's sensitivity (%3 dBm at %4), where a LoRa receiver starts to miss "
                    "frames. Bring the modules closer or clear the path, raise the transmit "
                    "power, or choose a slower air rate (a higher spreading factor).")
                    .arg(format_db(*at_losses), format_db(margin),
                         format_db(*signal.sensitivity_dbm), signal.air_label)};
    if (margin >= STRONG_SIGNAL_MARGIN_DB)
        diagnosis.explanation +=
            QLatin1Char(' ') +
            QCoreApplication::translate(
                "LinkAdvice",
                "The signal was strong where packets were lost (about %1 dBm, %2 dB above the "
                "sensitivity), so it is not the cause: look at the sending rate or at "
                "interference.")
                .arg(format_db(*at_losses), format_db(margin));
    return diagnosis;
}
