#include "packet_ledger.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace {

constexpr std::int64_t SEQ_MODULUS = 256;
constexpr std::int64_t MIN_WINDOW = SEQ_MODULUS;
// Send times must fit the latency this much better than the next packet in
// sequence before they overrule it: a couple of milliseconds, and several times
// the usual change of latency from one packet to the next.
constexpr std::int64_t MIN_TIMING_MARGIN_NS = 2'000'000;
constexpr std::int64_t JITTER_MARGINS = 8;
constexpr std::int64_t JITTER_SMOOTHING = 16;

std::int64_t nanoseconds_of(PacketLedger::Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// The distance from `from` up to the next index whose low 8 bits are `seq`.
std::int64_t steps_to_seq(std::int64_t from, std::uint8_t seq) {
    return ((std::int64_t{seq} - from) % SEQ_MODULUS + SEQ_MODULUS) % SEQ_MODULUS;
}

} // namespace

PacketLedger::PacketLedger(std::int64_t window)
    : _window(std::int64_t(std::bit_ceil(std::uint64_t(std::max(window, MIN_WINDOW))))),
      _mask(_window - 1), _sent_at_ns(std::size_t(_window), 0),
      _slots(std::size_t(_window), Slot::in_flight) {}

std::int64_t PacketLedger::on_sent(Clock::time_point at) {
    const std::int64_t index = _sent;
    if (index >= _window)
        _evict(index - _window);
    _sent_at_ns[_at(index)] = nanoseconds_of(at);
    _slots[_at(index)] = Slot::in_flight;
    ++_sent;
    return index;
}

void PacketLedger::on_send_failed(std::int64_t index) {
    if (!_finished && index == _sent - 1 && index > _frontier)
        --_sent;
}

PacketLedger::Arrival PacketLedger::on_arrival(std::uint8_t seq, bool ok, Clock::time_point at) {
    if (_finished || _sent == 0) {
        ++_counts.stale;
        return {ArrivalKind::stale, -1, std::nullopt};
    }
    if (!ok) {
        ++_unattributed_damaged;
        return {ArrivalKind::damaged, -1, std::nullopt};
    }
    const std::int64_t at_ns = nanoseconds_of(at);
    if (const auto index = _best_candidate(seq, at_ns))
        return _match(*index, at_ns);
    if (const auto index = _received_candidate(seq, at_ns)) {
        ++_counts.duplicates;
        return {ArrivalKind::duplicate, *index, std::nullopt};
    }
    ++_counts.stale;
    return {ArrivalKind::stale, -1, std::nullopt};
}

// Among the packets still in flight (or missing) that carry `seq` and were sent
// before `at_ns`: the next one in sequence order, unless the send times say
// clearly that another one fits the latency seen just before (a burst of more
// than 256 losses). When packets 256 apart left within the latency's usual
// jitter of each other, the times can't tell them apart and the order decides.
std::optional<std::int64_t> PacketLedger::_best_candidate(std::uint8_t seq,
                                                          std::int64_t at_ns) const {
    const std::int64_t oldest = _oldest_held();
    const auto usable = [&](std::int64_t index) {
        return index >= oldest && index < _sent && _slots[_at(index)] == Slot::in_flight &&
               _sent_at_ns[_at(index)] <= at_ns;
    };
    const std::int64_t expected = std::clamp(_newest_ok + 1, oldest, _sent - 1);
    const std::int64_t first_ahead = expected + steps_to_seq(expected, seq);

    std::optional<std::int64_t> in_order;
    for (std::int64_t index = first_ahead; index < _sent && !in_order; index += SEQ_MODULUS)
        if (usable(index))
            in_order = index;
    for (std::int64_t index = first_ahead - SEQ_MODULUS; index >= oldest && !in_order;
         index -= SEQ_MODULUS)
        if (usable(index))
            in_order = index;
    if (!in_order || !_reference_latency_ns)
        return in_order;

    const std::optional<std::int64_t> by_time = _best_fit_in_time(seq, at_ns, usable);
    if (!by_time || *by_time == *in_order)
        return in_order;
    const std::int64_t target_ns = at_ns - *_reference_latency_ns;
    const auto misfit = [&](std::int64_t index) {
        return std::llabs(_sent_at_ns[_at(index)] - target_ns);
    };
    const std::int64_t margin_ns = MIN_TIMING_MARGIN_NS + JITTER_MARGINS * _latency_jitter_ns;
    return misfit(*in_order) - misfit(*by_time) > margin_ns ? by_time : in_order;
}

// The usable candidate whose send time lies closest to the moment the packet
// would have left at the reference latency.
template <typename Usable>
std::optional<std::int64_t> PacketLedger::_best_fit_in_time(std::uint8_t seq, std::int64_t at_ns,
                                                            const Usable& usable) const {
    const std::int64_t oldest = _oldest_held();
    const std::int64_t target_ns = at_ns - *_reference_latency_ns;
    // Walk the candidates, whose send times rise with the index, to the pair that
    // straddles the target.
    const std::int64_t expected = std::clamp(_newest_ok + 1, oldest, _sent - 1);
    std::int64_t below = expected + steps_to_seq(expected, seq);
    if (below >= _sent)
        below -= SEQ_MODULUS;
    while (below + SEQ_MODULUS < _sent && _sent_at_ns[_at(below + SEQ_MODULUS)] <= target_ns)
        below += SEQ_MODULUS;
    while (below - SEQ_MODULUS >= oldest && below >= oldest && _sent_at_ns[_at(below)] > target_ns)
        below -= SEQ_MODULUS;

    // The nearest usable candidate on either side of that point.
    std::int64_t lower = below;
    while (lower >= oldest && !usable(lower))
        lower -= SEQ_MODULUS;
    std::int64_t upper = below + SEQ_MODULUS;
    while (upper < _sent && !usable(upper))
        upper += SEQ_MODULUS;
    const bool has_lower = lower >= oldest;
    const bool has_upper = upper < _sent;
    if (!has_lower && !has_upper)
        return std::nullopt;
    if (!has_lower)
        return upper;
    if (!has_upper)
        return lower;
    const auto misfit = [&](std::int64_t index) {
        return std::llabs(_sent_at_ns[_at(index)] - target_ns);
    };
    return misfit(upper) < misfit(lower) ? upper : lower;
}

// The packet a second copy most likely repeats.
std::optional<std::int64_t> PacketLedger::_received_candidate(std::uint8_t seq,
                                                              std::int64_t at_ns) const {
    const std::int64_t oldest = _oldest_held();
    const std::int64_t target_ns = at_ns - _reference_latency_ns.value_or(0);
    std::optional<std::int64_t> best;
    for (std::int64_t index = oldest + steps_to_seq(oldest, seq); index < _sent;
         index += SEQ_MODULUS) {
        if (_slots[_at(index)] != Slot::received || _sent_at_ns[_at(index)] > at_ns)
            continue;
        if (!best || std::llabs(_sent_at_ns[_at(index)] - target_ns) <
                         std::llabs(_sent_at_ns[_at(*best)] - target_ns))
            best = index;
    }
    return best;
}

PacketLedger::Arrival PacketLedger::_match(std::int64_t index, std::int64_t at_ns) {
    const std::chrono::nanoseconds latency(at_ns - _sent_at_ns[_at(index)]);
    const bool in_order = index > _newest_ok;
    if (index > _frontier) {
        _miss_up_to(index - 1);
        _frontier = index;
        _timeline.add(index, TimelineFate::ok);
    } else {
        // It had been counted missing.
        --_counts.lost;
        _timeline.change(index, TimelineFate::lost, TimelineFate::ok);
    }
    _slots[_at(index)] = Slot::received;
    if (in_order) {
        _credit_damaged_between(_newest_ok, index);
        _newest_ok = index;
    } else {
        ++_counts.out_of_order;
    }
    ++_counts.received_ok;
    if (_reference_latency_ns)
        _latency_jitter_ns +=
            (std::llabs(latency.count() - *_reference_latency_ns) - _latency_jitter_ns) /
            JITTER_SMOOTHING;
    _reference_latency_ns = latency.count();
    _latencies.add(latency);
    _timeline.add_latency(index, latency);
    return {in_order ? ArrivalKind::ok : ArrivalKind::out_of_order, index, latency};
}

void PacketLedger::_miss_up_to(std::int64_t last) {
    if (last <= _frontier)
        return;
    const std::int64_t count = last - _frontier;
    _counts.lost += count;
    _timeline.add_range(_frontier + 1, count, TimelineFate::lost);
    _frontier = last;
}

// Damaged arrivals seen since the intact packet `after` stand for packets
// missing between it and `before`; any more of them than that matched nothing.
void PacketLedger::_credit_damaged_between(std::int64_t after, std::int64_t before) {
    for (std::int64_t index = std::max(after + 1, _oldest_held());
         index < before && index <= _frontier && _unattributed_damaged > 0; ++index) {
        if (_slots[_at(index)] != Slot::in_flight)
            continue;
        _slots[_at(index)] = Slot::damaged;
        --_counts.lost;
        ++_counts.damaged;
        --_unattributed_damaged;
        _timeline.change(index, TimelineFate::lost, TimelineFate::damaged);
    }
    _counts.stale += _unattributed_damaged;
    _unattributed_damaged = 0;
}

void PacketLedger::finish() {
    if (_finished)
        return;
    _miss_up_to(_sent - 1);
    _credit_damaged_between(_newest_ok, _sent);
    for (std::int64_t index = _settled; index < _sent; ++index)
        _settle_in_order(index);
    _finished = true;
}

// Called once for every packet, in order, when it leaves the window.
void PacketLedger::_evict(std::int64_t index) {
    if (index < _settled)
        return;
    _miss_up_to(index);
    _settle_in_order(index);
}

void PacketLedger::_settle_in_order(std::int64_t index) {
    if (_slots[_at(index)] == Slot::in_flight) {
        if (_current_loss_run == 0) {
            ++_loss_runs.runs;
            if (_loss_runs.first_lost < 0)
                _loss_runs.first_lost = index;
        }
        _loss_runs.longest = std::max(_loss_runs.longest, ++_current_loss_run);
    } else {
        _current_loss_run = 0;
    }
    _settled = index + 1;
}

LedgerCounts PacketLedger::counts() const {
    LedgerCounts counts = _counts;
    counts.sent = _sent;
    if (!_finished) {
        // Damaged arrivals not yet placed stand for packets still ahead.
        const std::int64_t ahead = _ahead();
        const std::int64_t placed = std::min(_unattributed_damaged, ahead);
        counts.damaged += placed;
        counts.in_flight = ahead - placed;
        counts.stale += _unattributed_damaged - placed;
    }
    return counts;
}

bool PacketLedger::all_accounted() const {
    const LedgerCounts now = counts();
    return now.lost == 0 && now.in_flight == 0;
}
