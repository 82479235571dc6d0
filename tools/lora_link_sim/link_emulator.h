#pragma once

// The running emulator: two pty ports joined by a LinkModel. One poll()
// loop reads what the bench writes, sleeps until the model's next deadline,
// and writes each port's bytes as they fall due, so the UARTs run at the
// baud rates the bench set. It learns of ports being opened and closed the
// moment it happens, and sleeps without a deadline when nothing moves.
//
// A port can be made to vanish, as a USB serial adapter does when it is
// unplugged: its pty goes away (the bench's open port hangs up) and so does
// its symlink; brought back, it is a fresh pty behind the same symlink.

#include "emulator_settings.h"
#include "link_info_file.h"
#include "link_model.h"
#include "port_watcher.h"
#include "pty_port.h"
#include "truth_writer.h"

#include <QByteArray>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace lora_sim {

struct EmulatorStatus {
    LinkStats stats;
    bool idle = true; // nothing in flight inside the emulator; bytes still in a pty don't count
    std::array<PortState, 2> ports;
    std::array<bool, 2> present{true, true};     // false while a port has vanished
    std::array<std::uint64_t, 2> times_opened{}; // by the bench, since the start
};

class LinkEmulator {
public:
    // Creates both ports and the truth file. Throws std::runtime_error.
    explicit LinkEmulator(EmulatorSettings settings);
    ~LinkEmulator();
    LinkEmulator(const LinkEmulator&) = delete;
    LinkEmulator& operator=(const LinkEmulator&) = delete;

    // Only before run(), or on its thread, and only while the port is present:
    // the loop replaces a port's pty when it vanishes and comes back.
    const PtyPort& port(Side side) const { return *_ports[side_index(side)]; }
    const EmulatorSettings& settings() const { return _settings; }

    // Carries bytes until request_stop().
    void run();
    // Safe from any thread and from a signal handler.
    void request_stop();

    // Makes a port vanish, or brings it back. Safe from any thread and from
    // a signal handler; the loop does it at once and status().present follows.
    void set_port_present(Side side, bool present);
    void toggle_port_present(Side side);

    EmulatorStatus status() const;

private:
    using Clock = std::chrono::steady_clock;

    SimTime _now() const;
    void _wake();
    void _apply_presence_requests(SimTime now);
    void _vanish(Side side, SimTime now);
    void _come_back(Side side, SimTime now);
    void _take_port_notices(SimTime now);
    void _look_at_port(Side side, SimTime now);
    void _refresh_baud(Side side, SimTime now);
    void _on_port_opened(Side side, SimTime now);
    void _on_port_closed(Side side, SimTime now);
    qsizetype _close_in_model(Side side, SimTime now);
    void _drop_unread_output(Side side);
    void _watch(Side side);
    void _read_input(Side side, qsizetype max_bytes);
    void _handle(LinkEvents events);
    void _log_record(const TruthRecord& record) const;
    void _write_pending_output();
    qsizetype _input_room(Side side) const;
    void _wait_for_work(SimTime loop_start);
    short _poll_events(Side side) const;
    void _on_port_ready(Side side, short revents);
    std::optional<SimTime> _wake_time(SimTime loop_start) const;
    bool _needs_port_check() const;
    bool _present(Side side) const { return _ports[side_index(side)] != nullptr; }
    void _publish_status();
    void _log(LogLevel level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    EmulatorSettings _settings;
    std::array<std::unique_ptr<PtyPort>, 2> _ports; // empty while the port has vanished
    // Beside each link for as long as the emulator lives, even while a port has vanished.
    std::array<std::unique_ptr<LinkInfoFile>, 2> _info_files;
    PortWatcher _watcher;
    // Opens of each port the watcher reported and no close has matched yet.
    std::array<int, 2> _open_files{0, 0};
    std::unique_ptr<TruthWriter> _truth;
    LinkModel _model;
    Clock::time_point _start;
    std::array<PortState, 2> _port_states;
    std::array<std::uint64_t, 2> _times_opened{};
    SimTime _next_port_check{0};
    std::array<bool, 2> _baud_unsettled{false, false};
    std::array<QByteArray, 2> _pending_output;
    int _wake_fd = -1;
    std::atomic<bool> _stop{false};
    std::array<std::atomic<unsigned>, 2> _wanted_present{1u, 1u};

    mutable std::mutex _status_mutex;
    EmulatorStatus _status;
};

} // namespace lora_sim
