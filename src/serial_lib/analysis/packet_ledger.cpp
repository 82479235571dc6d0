#include "packet_ledger.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <numeric>

namespace {

constexpr std::int64_t SEQ_MODULUS = 256;
constexpr std::int64_t MIN_WINDOW = SEQ_MODULUS;
// A whole SEQ cycle is skipped only when the candidates lie this far apart in
// time: at least 10 ms, and several times the usual change of latency from one
// packet to the next, so that wobbling latency can never pass for a burst.
constexpr std::int64_t MIN_CYCLE_SPAN_NS = 10'000'000;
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

PacketLedger::PacketLedger(std::int64_t window, int packet_size)
    : _window(std::int64_t(std::bit_ceil(std::uint64_t(std::max(window, MIN_WINDOW))))),
      _mask(_window - 1), _packet_size(std::max(1, packet_size)),
      _sent_at_ns(std::size_t(_window), 0), _slots(std::size_t(_window), Slot::in_flight) {}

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
        if (ok)
            ++_counts.stale;
        else
            _noise_bytes += _packet_size;
        return {ok ? ArrivalKind::stale : ArrivalKind::damaged, -1, std::nullopt};
    }
    if (!ok) {
        on_unmatched_bytes(_packet_size, true);
        return {ArrivalKind::damaged, -1, std::nullopt};
    }
    const std::int64_t at_ns = nanoseconds_of(at);
    if (const auto candidate = _best_candidate(seq, at_ns)) {
        if (!candidate->ambiguous)
            return _match(candidate->index, at_ns);
        ++_counts.ambiguous;
        return {ArrivalKind::ambiguous, -1, std::nullopt};
    }
    if (const auto index = _received_candidate(seq, at_ns)) {
        ++_counts.duplicates;
        return {ArrivalKind::duplicate, *index, std::nullopt};
    }
    ++_counts.stale;
    return {ArrivalKind::stale, -1, std::nullopt};
}

void PacketLedger::on_unmatched_bytes(std::int64_t bytes, bool starts_piece) {
    if (bytes <= 0)
        return;
    if (_finished || _sent == 0) {
        _noise_bytes += bytes;
        return;
    }
    if (starts_piece || _unmatched_pieces == 0)
        ++_unmatched_pieces;
    if (std::size_t(_unmatched_pieces) <= TOLD_PIECES)
        _piece_bytes[_unmatched_pieces - 1] += bytes;
    _unmatched_bytes += bytes;
}

bool PacketLedger::_usable(std::int64_t index, std::int64_t at_ns) const {
    return index >= _oldest_held() && index < _sent && _slots[_at(index)] == Slot::in_flight &&
           _sent_at_ns[_at(index)] <= at_ns;
}

// The packet an intact arrival stands for. The link keeps order, so it is the
// next packet with that SEQ sent before the arrival and not yet received. A
// packet a whole number of SEQ cycles later takes its place only when the
// times leave no doubt: one cycle of packets takes longer to send than twice
// the highest latency seen (so the link never held a whole cycle), the next
// one would need a latency rise of more than half the cycles' span above that
// highest latency, and the later one fits the latency seen just before to
// within a quarter of that span. When two later ones fit that well, the
// arrival can't be placed. With nothing
// ahead, the nearest packet behind still missing is taken (out of order).
std::optional<PacketLedger::Candidate> PacketLedger::_best_candidate(std::uint8_t seq,
                                                                     std::int64_t at_ns) const {
    const std::int64_t oldest = _oldest_held();
    const std::int64_t expected = std::clamp(_newest_ok + 1, oldest, _sent - 1);
    const std::int64_t first_ahead = expected + steps_to_seq(expected, seq);

    std::optional<std::int64_t> in_order;
    for (std::int64_t index = first_ahead; index < _sent && !in_order; index += SEQ_MODULUS) {
        if (_sent_at_ns[_at(index)] > at_ns)
            break; // neither it nor any later one had left yet
        if (_usable(index, at_ns))
            in_order = index;
    }
    if (!in_order) {
        for (std::int64_t index = first_ahead - SEQ_MODULUS; index >= oldest; index -= SEQ_MODULUS)
            if (_usable(index, at_ns))
                return Candidate{index, false};
        return std::nullopt;
    }
    if (!_reference_latency_ns)
        return Candidate{*in_order, false};

    const std::int64_t target_ns = at_ns - *_reference_latency_ns;
    const auto misfit = [&](std::int64_t index) {
        return std::llabs(_sent_at_ns[_at(index)] - target_ns);
    };
    const auto span = [&](std::int64_t index) {
        return _sent_at_ns[_at(index)] - _sent_at_ns[_at(*in_order)];
    };
    // Later candidates leave later: walk them up to the first past the target.
    std::int64_t best = -1;
    for (std::int64_t index = *in_order + SEQ_MODULUS;
         index < _sent && _sent_at_ns[_at(index)] <= at_ns; index += SEQ_MODULUS) {
        if (!_usable(index, at_ns))
            continue;
        if (best < 0 || misfit(index) < misfit(best))
            best = index;
        if (_sent_at_ns[_at(index)] >= target_ns)
            break;
    }
    if (best < 0)
        return Candidate{*in_order, false};

    const std::int64_t in_order_latency = at_ns - _sent_at_ns[_at(*in_order)];
    const std::int64_t highest = std::max(_highest_latency_ns, *_reference_latency_ns);
    const auto fits = [&](std::int64_t index) { return 4 * misfit(index) <= span(index); };
    const bool needs_unseen_latency = 2 * (in_order_latency - highest) >= span(best);
    const bool far_apart = span(best) >= MIN_CYCLE_SPAN_NS + JITTER_MARGINS * _latency_jitter_ns;
    // With a whole cycle of packets in flight at the highest latency seen (a
    // queue, a reader held up), a latency rise looks just like a lost cycle:
    // only a link that never held that many tells them apart.
    const bool cycle_never_in_flight = span(*in_order + SEQ_MODULUS) > 2 * highest;
    if (!fits(best) || !needs_unseen_latency || !far_apart || !cycle_never_in_flight)
        return Candidate{*in_order, false};
    for (const std::int64_t other : {best - SEQ_MODULUS, best + SEQ_MODULUS})
        if (other > *in_order && _usable(other, at_ns) && fits(other))
            return Candidate{best, true};
    return Candidate{best, false};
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
        _credit_unmatched_between(_newest_ok, index);
        _report_lost_up_to(index - 1);
        _reported = std::max(_reported, index);
        _newest_ok = index;
        _highest_latency_ns = std::max(_highest_latency_ns, std::int64_t(latency.count()));
        _delay_variation.add(index, latency);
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

std::int64_t PacketLedger::_pending_pieces() const {
    return _unmatched_pieces;
}

// The pieces of unmatched bytes received since the intact packet `after` stand
// for packets missing between it and `before`, in their order; those left when
// no missing packet remains are noise. With more pieces than missing packets,
// the pieces nearest a packet's length stand for them: a damaged packet beside
// a few stray bytes is that packet, and the stray bytes the noise.
void PacketLedger::_credit_unmatched_between(std::int64_t after, std::int64_t before) {
    if (_unmatched_pieces == 0)
        return;
    const std::int64_t pieces = _pending_pieces();
    const std::int64_t first = std::max(after + 1, _oldest_held());
    const std::int64_t end = std::min(before, _frontier + 1);
    std::int64_t missing = 0;
    for (std::int64_t index = first; index < end && missing < pieces; ++index)
        missing += _slots[_at(index)] == Slot::in_flight;

    const std::vector<bool> credits = _pieces_credited(pieces, missing);
    std::int64_t piece = 0;
    std::int64_t offset = 0; // of `piece` in the unmatched bytes
    const auto piece_length = [this](std::int64_t at) {
        return std::size_t(at) < TOLD_PIECES ? _piece_bytes[at] : _packet_size;
    };
    const auto told_offset = [](std::int64_t at, std::int64_t bytes) {
        return std::size_t(at) < TOLD_PIECES ? bytes : -1;
    };
    for (std::int64_t index = first; index < end && piece < pieces; ++index) {
        if (_slots[_at(index)] != Slot::in_flight)
            continue;
        for (; piece < pieces && !credits[std::size_t(piece)]; ++piece) {
            _noise_bytes += piece_length(piece);
            _record({Decision::Kind::noise, -1, piece_length(piece), told_offset(piece, offset)});
            offset += piece_length(piece);
        }
        if (piece == pieces)
            break;
        _slots[_at(index)] = Slot::damaged;
        --_counts.lost;
        ++_counts.damaged;
        _timeline.change(index, TimelineFate::lost, TimelineFate::damaged);
        _record({Decision::Kind::damaged, index, piece_length(piece), told_offset(piece, offset)});
        offset += piece_length(piece);
        ++piece;
    }
    if (piece < pieces) {
        // Untold pieces are counted as a packet's length each: the noise is what remains.
        const std::int64_t rest = std::max<std::int64_t>(0, _unmatched_bytes - offset);
        _noise_bytes += rest;
        _record({Decision::Kind::noise, -1, rest, told_offset(piece, offset)});
    }
    _unmatched_bytes = 0;
    _unmatched_pieces = 0;
    std::fill(std::begin(_piece_bytes), std::end(_piece_bytes), 0);
}

// Which of `pieces` stand for the `missing` packets: all of them when there are
// enough packets missing, else the `missing` pieces nearest a packet's length
// (the earlier on a tie). Pieces beyond those told apart keep their order.
std::vector<bool> PacketLedger::_pieces_credited(std::int64_t pieces, std::int64_t missing) const {
    std::vector<bool> credits(std::size_t(pieces), false);
    if (missing >= pieces || std::size_t(pieces) > TOLD_PIECES) {
        std::fill(credits.begin(), credits.begin() + std::min(missing, pieces), true);
        return credits;
    }
    std::vector<std::int64_t> order(static_cast<std::size_t>(pieces));
    std::iota(order.begin(), order.end(), 0);
    const auto likeness = [this](std::int64_t at) {
        return -std::abs(_piece_bytes[at] - _packet_size);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::int64_t a, std::int64_t b) { return likeness(a) > likeness(b); });
    for (std::int64_t k = 0; k < missing; ++k)
        credits[std::size_t(order[std::size_t(k)])] = true;
    return credits;
}

// Every packet up to `last` still missing is recorded as lost, once.
void PacketLedger::_report_lost_up_to(std::int64_t last) {
    last = std::min(last, _frontier);
    if (last <= _reported)
        return;
    if (_recording) {
        std::int64_t run_start = -1;
        for (std::int64_t index = std::max(_reported + 1, _oldest_held()); index <= last + 1;
             ++index) {
            const bool missing = index <= last && _slots[_at(index)] == Slot::in_flight;
            if (missing && run_start < 0)
                run_start = index;
            if (!missing && run_start >= 0) {
                _record({Decision::Kind::lost, run_start, index - run_start, 0});
                run_start = -1;
            }
        }
    }
    _reported = last;
}

// Packets lost one after another make one record, so that a long silence
// while the owner isn't looking costs no memory.
void PacketLedger::_record(Decision decision) {
    if (!_recording)
        return;
    if (decision.kind == Decision::Kind::lost && !_decisions.empty()) {
        Decision& last = _decisions.back();
        if (last.kind == Decision::Kind::lost && last.first + last.count == decision.first) {
            last.count += decision.count;
            return;
        }
    }
    _decisions.push_back(decision);
}

void PacketLedger::finish() {
    if (_finished)
        return;
    _miss_up_to(_sent - 1);
    _credit_unmatched_between(_newest_ok, _sent);
    _report_lost_up_to(_sent - 1);
    for (std::int64_t index = _settled; index < _sent; ++index)
        _settle_in_order(index);
    _finished = true;
}

// Called once for every packet, in order, when it leaves the window.
void PacketLedger::_evict(std::int64_t index) {
    if (index < _settled)
        return;
    _miss_up_to(index);
    _report_lost_up_to(index);
    _settle_in_order(index);
}

void PacketLedger::_settle_in_order(std::int64_t index) {
    _loss_periods.add(index, _slots[_at(index)] == Slot::in_flight);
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
        // Unmatched bytes not yet placed stand for packets still ahead.
        const std::int64_t ahead = _ahead();
        const std::int64_t placed = std::min(_pending_pieces(), ahead);
        counts.damaged += placed;
        counts.in_flight = ahead - placed;
    }
    return counts;
}

bool PacketLedger::all_accounted() const {
    const LedgerCounts now = counts();
    return now.lost == 0 && now.in_flight == 0;
}
