/*
 * Plays the link as a chain of timed events: bytes cross a paced UART line, gather in a transmit
 * buffer, are cut into frames, take turns on the one channel and leave on the other side's UART
 * line. Calls that take a time first replay what was due up to it through _run_until(), so new
 * input or a changed port counts only from that moment on. Handlers that may have made a frame
 * ready or freed the channel finish by trying to start the next transmission. Records and output
 * collect in _pending until advance() takes them.
 */
#include "link_model.h"

#include <algorithm>
#include <utility>

namespace lora_sim {

LinkModel::Module::Module(Side side, const LinkConfig& config)
    : buffer(side, config.buffer_bytes, config.sub_packet_bytes) {}

// The parameter is moved from, so everything after it must read _config, which is declared first
// and therefore initialised first.
LinkModel::LinkModel(LinkConfig config)
    : _config(std::move(config)),
      _channel(_config.channel), _modules{Module(Side::a, _config), Module(Side::b, _config)} {
    // The byte alone reports a steady default signal that costs no frame.
    if (_config.signal || _config.rssi_byte)
        _signal.emplace(_config.signal.value_or(SignalConfig{}), _config.lora,
                        _config.rssi_byte.value_or(RssiByteEncoding{}), _config.channel.seed);
}

SimDuration LinkModel::airtime_of(int frame_bytes) const {
    return _config.lora ? lora_time_on_air(*_config.lora, frame_bytes) : SimDuration{0};
}

// Zero without pacing, which makes the idle gap zero as well: then only the tie order in
// _next_event() lets a byte due at the same instant join before the cut. An unset baud falls back
// to the default, which also keeps the division away from zero.
SimDuration LinkModel::char_time(Side side) const {
    if (!_config.uart_pacing)
        return SimDuration{0};
    const int baud = _module(side).port.baud > 0 ? _module(side).port.baud : DEFAULT_BAUD;
    return from_seconds(static_cast<double>(UART_BITS_PER_CHAR) / baud);
}

void LinkModel::set_port(Side side, PortState state, SimTime now) {
    // Events before the change must still see the old port state. A new baud alters the idle gap
    // at once, even for bytes already received.
    _run_until(now);
    _module(side).port = state;
}

void LinkModel::uart_bytes_in(Side side, QByteArrayView bytes, SimTime now) {
    _run_until(now);
    Module& module = _module(side);
    // Offsets number the bytes written to this side since the start: after a first write of 5
    // bytes the next begins at offset 5. Bytes later lost to overflow keep their numbers, so the
    // truth records can name them.
    module.uart_in.push(bytes, module.next_in_offset, now, char_time(side));
    module.next_in_offset += static_cast<std::uint64_t>(bytes.size());
    _stats.count_uart_in(side, static_cast<std::uint64_t>(bytes.size()));
}

LinkEvents LinkModel::advance(SimTime now) {
    _run_until(now);
    return std::exchange(_pending, LinkEvents{});
}

void LinkModel::_run_until(SimTime now) {
    // A time that lies before the clock is treated as the clock's own time, so the model never
    // runs backwards.
    now = std::max(now, _now);
    // Looked up afresh each round, because a handler can add, move or cancel events. A frame
    // without airtime ends at the instant it starts and is finished in this same loop.
    while (const auto event = _next_event()) {
        if (event->time > now)
            break;
        _now = event->time;
        switch (event->kind) {
        case EventKind::air_end:
            _on_air_end();
            break;
        case EventKind::arrival:
            _on_arrival(event->side);
            break;
        case EventKind::idle:
            _on_idle(event->side, event->time);
            break;
        }
    }
    // Port states can't change inside the loop, so output that fell due during it can wait until
    // here and still be judged by the right state.
    _now = now;
    _emit_due_output(now);
}

// Ties go to the air first (it frees buffer room), then to arriving bytes
// (a byte due exactly at the idle deadline means the UART wasn't idle).
std::optional<LinkModel::Event> LinkModel::_next_event() const {
    std::optional<Event> next;
    const auto consider = [&next](std::optional<SimTime> time, EventKind kind, Side side) {
        // The strict comparison keeps the earlier candidate on a tie, so the order of the calls
        // below is the priority, with side a before side b within a kind.
        if (time && (!next || *time < next->time))
            next = Event{*time, kind, side};
    };
    consider(_on_air ? std::optional(_on_air->end) : std::nullopt, EventKind::air_end, Side::a);
    for (Side side : {Side::a, Side::b})
        consider(_module(side).uart_in.next_due(), EventKind::arrival, side);
    for (Side side : {Side::a, Side::b})
        consider(_idle_deadline(side), EventKind::idle, side);
    return next;
}

std::optional<SimTime> LinkModel::_idle_deadline(Side side) const {
    const Module& module = _module(side);
    // There is a deadline only while uncut bytes or an open overflow run wait for it. _on_idle()
    // has to clear both, or the same event would come up again without end.
    if (!module.last_arrival || (!module.buffer.has_uncut() && !module.overflow))
        return std::nullopt;
    const auto gap = std::chrono::duration_cast<SimDuration>(char_time(side) * _config.idle_chars);
    return *module.last_arrival + gap;
}

void LinkModel::_on_arrival(Side side) {
    Module& module = _module(side);
    const PacedByte byte = module.uart_in.pop_front();
    // Set for a dropped byte too, so an overflow run also ends by silence, counted from its last
    // lost byte.
    module.last_arrival = byte.due;
    if (!module.buffer.has_room()) {
        _extend_overflow(side, byte);
        return;
    }
    _close_overflow(side);
    module.buffer.push(byte.value, byte.offset, byte.due);
    _try_start_air(byte.due);
}

void LinkModel::_on_idle(Side side, SimTime now) {
    _close_overflow(side);
    _module(side).buffer.cut(now);
    _try_start_air(now);
}

void LinkModel::_try_start_air(SimTime now) {
    if (_on_air)
        return;
    const auto transmitter = _next_transmitter();
    if (!transmitter)
        return;
    // An earlier return loses nothing: _on_air_end() tries again once the channel is free, and an
    // arrival or idle cut tries when a frame may have become ready.
    AirFrame frame = _module(*transmitter).buffer.pop_frame();
    const SimTime end = now + airtime_of(static_cast<int>(frame.bytes.size()));
    _on_air = OnAir{std::move(frame), now, end};
    _last_transmitter = *transmitter;
}

// The frame that has waited longest goes first; on a tie the module that
// didn't send last gets its turn.
std::optional<Side> LinkModel::_next_transmitter() const {
    const TransmitBuffer& a = _module(Side::a).buffer;
    const TransmitBuffer& b = _module(Side::b).buffer;
    if (!a.has_frame() || !b.has_frame())
        return a.has_frame()   ? std::optional(Side::a)
               : b.has_frame() ? std::optional(Side::b)
                               : std::nullopt;
    const SimTime cut_a = a.front_frame().cut_at;
    const SimTime cut_b = b.front_frame().cut_at;
    if (cut_a != cut_b)
        return cut_a < cut_b ? Side::a : Side::b;
    // Starts out as side b, so the very first tie goes to side a.
    return other_side(_last_transmitter);
}

// The channel draws first, exactly as without a signal model, so a seed's
// channel fates stay the same; the signal then adds its own losses and errors.
void LinkModel::_on_air_end() {
    // Taken out and cleared first, so that the _try_start_air() at the end finds the channel free.
    OnAir on_air = std::move(*_on_air);
    _on_air.reset();
    const AirFrame& frame = on_air.frame;
    const auto length = static_cast<int>(frame.bytes.size());
    FrameFate fate = _channel.next_fate(length);
    std::optional<FrameSignal> signal;
    if (_signal) {
        // Drawn even for a frame the channel lost, so its record still carries RSSI and SNR.
        signal = _signal->next(length);
        fate = _with_signal(std::move(fate), *signal);
    }
    // Stamped with the start of the transmission but made at its end, so an overflow that began
    // during the flight can stand before it in the list.
    TruthRecord record{
        on_air.start, frame.from,        frame.offset, length, on_air.end - on_air.start,
        fate.fate,    fate.flipped_bits, {},           {},     {}};
    std::optional<std::uint8_t> rssi_byte;
    if (signal) {
        record.rssi_dbm = signal->rssi_dbm;
        record.snr_db = signal->snr_db;
        // The truth names the byte only when the receiver will be given it: a corrupted frame has
        // one, a lost frame or a closed port has none.
        if (_config.rssi_byte && fate.fate != Fate::lost &&
            _module(other_side(frame.from)).port.open) {
            rssi_byte = rssi_dbm_to_byte(signal->rssi_dbm, *_config.rssi_byte);
            record.rssi_byte = *rssi_byte;
        }
    }
    _record(std::move(record));
    if (fate.fate != Fate::lost)
        _hand_to_receiver(frame, fate, rssi_byte, on_air.end);
    _try_start_air(on_air.end);
}

FrameFate LinkModel::_with_signal(FrameFate fate, const FrameSignal& signal) const {
    if (fate.fate == Fate::lost)
        return fate;
    if (signal.lost)
        return {Fate::lost, {}};
    if (signal.flipped_bits.empty())
        return fate;
    std::vector<int> bits = fate.flipped_bits;
    bits.insert(bits.end(), signal.flipped_bits.begin(), signal.flipped_bits.end());
    std::sort(bits.begin(), bits.end());
    // Channel bits 3 and 17 with signal bits 3 and 40 give 3, 17 and 40: a bit hit by both counts
    // as one flip. unique() drops only neighbours, hence the sort.
    bits.erase(std::unique(bits.begin(), bits.end()), bits.end());
    return {Fate::corrupted, std::move(bits)};
}

// A module that appends the RSSI puts its byte out right after the frame, in
// one burst with it: the bench finds the byte by the silence after a burst.
void LinkModel::_hand_to_receiver(const AirFrame& frame, const FrameFate& fate,
                                  std::optional<std::uint8_t> rssi_byte, SimTime now) {
    const Side receiver = other_side(frame.from);
    Module& module = _module(receiver);
    // The frame already has its record for the trip through the air; this adds a second one for
    // bytes that arrived with nobody listening.
    if (!module.port.open) {
        _record_discard(frame.from, frame.offset, static_cast<int>(frame.bytes.size()), now);
        return;
    }
    const QByteArray bytes = flip_bits(frame.bytes, fate.flipped_bits);
    if (rssi_byte)
        module.uart_out.push_burst(bytes, frame.offset,
                                   QByteArray(1, static_cast<char>(*rssi_byte)), now,
                                   char_time(receiver));
    else
        module.uart_out.push(bytes, frame.offset, now, char_time(receiver));
}

// The first lost byte fixes start and offset. A byte that fits closes the run, so the lost ones
// are consecutive: offsets 240 to 244 become offset 240, length 5.
void LinkModel::_extend_overflow(Side side, const PacedByte& byte) {
    auto& run = _module(side).overflow;
    if (run)
        ++run->length;
    else
        run = OverflowRun{byte.due, byte.offset, 1};
}

void LinkModel::_close_overflow(Side side) {
    auto& run = _module(side).overflow;
    if (!run)
        return;
    _record({run->start,
             side,
             run->offset,
             run->length,
             SimDuration{0},
             Fate::overflow,
             {},
             {},
             {},
             {}});
    run.reset();
}

void LinkModel::_emit_due_output(SimTime now) {
    for (Side side : {Side::a, Side::b})
        for (LinePiece& piece : _module(side).uart_out.take_due(now))
            _emit_piece(side, std::move(piece), now);
}

// Output that nobody can read is gone, as on a real UART with no listener.
void LinkModel::_emit_piece(Side side, LinePiece piece, SimTime now) {
    const auto length = static_cast<int>(piece.bytes.size());
    if (!_module(side).port.open) {
        // An appended RSSI byte has no place in the sender's stream, so its loss leaves no record.
        if (piece.offset == NOT_IN_STREAM)
            return;
        _record_discard(other_side(side), piece.offset, length, now);
        return;
    }
    _stats.count_uart_out(side, static_cast<std::uint64_t>(length));
    auto& outputs = _pending.outputs;
    if (!outputs.empty() && outputs.back().side == side)
        outputs.back().bytes += piece.bytes;
    else
        outputs.push_back({side, std::move(piece.bytes)});
}

// A port closed while output is under way loses the rest in small pieces;
// they make one record as long as they follow each other.
void LinkModel::_record_discard(Side from, std::uint64_t offset, int length, SimTime now) {
    auto& records = _pending.records;
    if (!records.empty()) {
        TruthRecord& last = records.back();
        // Offset 100 with length 20 is extended by a piece at 120, but not by one at 130. Only a
        // record still in _pending can grow; after advance() has taken it, a new one begins.
        if (last.fate == Fate::discarded && last.from == from &&
            last.offset + static_cast<std::uint64_t>(last.length) == offset) {
            last.length += length;
            _stats.count_discard_extension(from, length);
            return;
        }
    }
    _record({now, from, offset, length, SimDuration{0}, Fate::discarded, {}, {}, {}, {}});
}

void LinkModel::_record(TruthRecord record) {
    _stats.add(record);
    _pending.records.push_back(std::move(record));
}

// Arrivals that neither fill a sub-packet nor end a write change nothing
// that shows outside, so the caller needn't wake for each byte.
std::optional<SimTime> LinkModel::_next_visible_arrival(Side side) const {
    const Module& module = _module(side);
    // With 200-byte sub-packets and 150 bytes uncut, the 50th queued byte is the one worth waking
    // for, unless the front run ends sooner.
    const int to_full_sub_packet = _config.sub_packet_bytes - module.buffer.uncut_bytes();
    return module.uart_in.due_within_front_run(to_full_sub_packet);
}

// May lie later than the next internal event; skipped arrivals are replayed with their own due
// times on the next call. Empty when nothing is scheduled.
std::optional<SimTime> LinkModel::next_deadline() const {
    std::optional<SimTime> deadline;
    const auto consider = [&deadline](std::optional<SimTime> time) {
        if (time && (!deadline || *time < *deadline))
            deadline = time;
    };
    consider(_on_air ? std::optional(_on_air->end) : std::nullopt);
    for (Side side : {Side::a, Side::b}) {
        const Module& module = _module(side);
        consider(_next_visible_arrival(side));
        // Moot while a byte is due before it.
        const auto idle = _idle_deadline(side);
        const auto next_in = module.uart_in.next_due();
        // Strictly later, to match _next_event(): a byte due exactly at the deadline arrives first
        // and pushes the deadline back.
        if (idle && (!next_in || *next_in > *idle))
            consider(idle);
        consider(module.uart_out.next_due());
    }
    return deadline;
}

bool LinkModel::idle() const {
    const auto module_idle = [](const Module& module) {
        // An open overflow run counts as work, since its record is still to come.
        return module.uart_in.empty() && module.buffer.empty() && !module.overflow &&
               module.uart_out.empty();
    };
    return !_on_air && module_idle(_modules[0]) && module_idle(_modules[1]);
}

} // namespace lora_sim
