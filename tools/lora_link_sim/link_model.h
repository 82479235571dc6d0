#pragma once

// The emulated link as pure logic on a virtual clock: two UART LoRa modules
// in transparent mode sharing one half-duplex channel. The caller feeds it
// the bytes the bench writes and the state of both ports, and collects the
// bytes due on each port and the ground-truth records, at times of its
// choosing; next_deadline() says when something will next happen.

#include "channel.h"
#include "link_config.h"
#include "link_stats.h"
#include "paced_line.h"
#include "side.h"
#include "signal_model.h"
#include "transmit_buffer.h"
#include "truth_record.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <optional>
#include <vector>

namespace lora_sim {

struct UartOutput {
    Side side; // the port the bytes leave on
    QByteArray bytes;
};

struct LinkEvents {
    std::vector<UartOutput> outputs; // in due order
    std::vector<TruthRecord> records;
};

class LinkModel {
public:
    explicit LinkModel(LinkConfig config);

    // Every call takes a time no earlier than the one before.
    void set_port(Side side, PortState state, SimTime now);
    void uart_bytes_in(Side side, QByteArrayView bytes, SimTime now);
    // Runs the link up to `now` and hands over what happened since the last call.
    LinkEvents advance(SimTime now);

    std::optional<SimTime> next_deadline() const;
    // Nothing on a UART, in a buffer or on the air.
    bool idle() const;

    const LinkConfig& config() const { return _config; }
    const PortState& port(Side side) const { return _module(side).port; }
    const LinkStats& stats() const { return _stats; }
    // Bytes the bench wrote that are still crossing its UART.
    std::uint64_t uart_in_backlog(Side side) const { return _module(side).uart_in.queued_bytes(); }
    SimDuration airtime_of(int frame_bytes) const;
    SimDuration char_time(Side side) const;

private:
    struct OverflowRun {
        SimTime start;
        std::uint64_t offset;
        int length;
    };

    struct Module {
        Module(Side side, const LinkConfig& config);

        PortState port;
        PacedLine uart_in;
        std::uint64_t next_in_offset = 0;
        std::optional<SimTime> last_arrival;
        TransmitBuffer buffer;
        std::optional<OverflowRun> overflow;
        PacedLine uart_out;
    };

    struct OnAir {
        AirFrame frame;
        SimTime start;
        SimTime end;
    };

    enum class EventKind { air_end, arrival, idle };
    struct Event {
        SimTime time;
        EventKind kind;
        Side side;
    };

    Module& _module(Side side) { return _modules[side_index(side)]; }
    const Module& _module(Side side) const { return _modules[side_index(side)]; }

    void _run_until(SimTime now);
    std::optional<Event> _next_event() const;
    std::optional<SimTime> _idle_deadline(Side side) const;
    std::optional<SimTime> _next_visible_arrival(Side side) const;
    void _on_arrival(Side side);
    void _on_idle(Side side, SimTime now);
    void _on_air_end();
    void _try_start_air(SimTime now);
    std::optional<Side> _next_transmitter() const;
    void _extend_overflow(Side side, const PacedByte& byte);
    void _close_overflow(Side side);
    void _emit_due_output(SimTime now);
    FrameFate _with_signal(FrameFate fate, const FrameSignal& signal) const;
    void _hand_to_receiver(const AirFrame& frame, const FrameFate& fate,
                           std::optional<std::uint8_t> rssi_byte, SimTime now);
    void _emit_piece(Side side, LinePiece piece, SimTime now);
    void _record_discard(Side from, std::uint64_t offset, int length, SimTime now);
    void _record(TruthRecord record);

    LinkConfig _config;
    Channel _channel;
    std::optional<SignalModel> _signal;
    std::array<Module, 2> _modules;
    std::optional<OnAir> _on_air;
    Side _last_transmitter = Side::b;
    SimTime _now{0};
    LinkEvents _pending;
    LinkStats _stats;
};

} // namespace lora_sim
