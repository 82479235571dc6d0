#pragma once

// The running emulator: two pty ports joined by a LinkModel. One poll()
// loop reads what the bench writes, sleeps until the model's next deadline,
// and writes each port's bytes as they fall due, so the UARTs run at the
// baud rates the bench set. It sleeps without a deadline when nothing moves.

#include "emulator_settings.h"
#include "link_model.h"
#include "pty_port.h"
#include "truth_writer.h"

#include <QByteArray>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace lora_sim {

struct EmulatorStatus {
    LinkStats stats;
    bool idle = true; // nothing in flight inside the emulator; bytes still in a pty don't count
    std::array<PortState, 2> ports;
};

class LinkEmulator {
public:
    // Creates both ports and the truth file. Throws std::runtime_error.
    explicit LinkEmulator(EmulatorSettings settings);
    ~LinkEmulator();
    LinkEmulator(const LinkEmulator&) = delete;
    LinkEmulator& operator=(const LinkEmulator&) = delete;

    const PtyPort& port(Side side) const { return *_ports[side_index(side)]; }
    const EmulatorSettings& settings() const { return _settings; }

    // Carries bytes until request_stop().
    void run();
    // Safe from any thread and from a signal handler.
    void request_stop();

    EmulatorStatus status() const;

private:
    using Clock = std::chrono::steady_clock;

    SimTime _now() const;
    void _refresh_port(Side side, SimTime now);
    void _on_port_opened(Side side);
    void _on_port_closed(Side side, SimTime now);
    void _read_input(Side side, qsizetype max_bytes);
    void _handle(LinkEvents events);
    void _log_record(const TruthRecord& record) const;
    void _write_pending_output();
    qsizetype _input_room(Side side) const;
    void _wait_for_work(SimTime loop_start);
    short _poll_events(Side side) const;
    void _on_port_ready(Side side, short revents);
    std::optional<SimTime> _wake_time(SimTime loop_start) const;
    void _publish_status();
    void _log(LogLevel level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    EmulatorSettings _settings;
    std::array<std::unique_ptr<PtyPort>, 2> _ports;
    std::unique_ptr<TruthWriter> _truth;
    LinkModel _model;
    Clock::time_point _start;
    std::array<PortState, 2> _port_states;
    SimTime _next_port_check{0};
    std::array<QByteArray, 2> _pending_output;
    int _wake_fd = -1;
    std::atomic<bool> _stop{false};

    mutable std::mutex _status_mutex;
    EmulatorStatus _status;
};

} // namespace lora_sim
