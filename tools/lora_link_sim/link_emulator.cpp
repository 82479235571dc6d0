#include "link_emulator.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <vector>

namespace lora_sim {

namespace {

using namespace std::chrono_literals;

// Output is written in slices at least this far apart (23 bytes at 115200
// baud, 2 at 9600), much as a USB serial adapter hands over its data. The
// pacing stays exact on average because every byte's due time is absolute.
constexpr SimDuration MIN_WAKE_INTERVAL = 2ms;
// A closed port gives no event when it opens, and a new baud rate none at
// all; ports are looked at this often.
constexpr SimDuration PORT_CHECK_INTERVAL = 100ms;
// A pty master doesn't reliably report POLLOUT when the reader frees room,
// so output held back by a full pty is retried this often.
constexpr SimDuration BLOCKED_OUTPUT_RETRY = 2ms;
// Paced output that the bench doesn't read piles up in the pty and then
// here; beyond this much it is dropped, as on a UART without flow control.
constexpr qsizetype MAX_PENDING_OUTPUT = 64 * 1024;
// Without pacing the link is a plain wire and pushes back instead: a port's
// input isn't read while this much waits for the other port's reader.
constexpr qsizetype UNPACED_BACKLOG_LIMIT = 16 * 1024;
// A serial driver takes about this much ahead of the UART and then blocks
// the writer; the pty does the blocking once we stop reading it.
constexpr std::uint64_t UART_DRIVER_BUFFER = 4096;
constexpr qsizetype CLOSING_DRAIN_LIMIT = 1 << 20;

timespec to_timespec(SimDuration duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    return {static_cast<std::time_t>(seconds.count()),
            static_cast<long>((duration - seconds).count())};
}

} // namespace

LinkEmulator::LinkEmulator(EmulatorSettings settings)
    : _settings(std::move(settings)), _model(_settings.link), _start(Clock::now()) {
    for (Side side : {Side::a, Side::b})
        _ports[side_index(side)] =
            std::make_unique<PtyPort>(_settings.link_paths[side_index(side)]);
    if (_settings.truth_path)
        _truth = std::make_unique<TruthWriter>(*_settings.truth_path);
    _wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (_wake_fd < 0)
        throw std::runtime_error("eventfd failed");
    _publish_status();
}

LinkEmulator::~LinkEmulator() {
    close(_wake_fd);
}

void LinkEmulator::request_stop() {
    _stop.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(_wake_fd, &one, sizeof one);
}

EmulatorStatus LinkEmulator::status() const {
    std::lock_guard lock(_status_mutex);
    return _status;
}

SimTime LinkEmulator::_now() const {
    return std::chrono::duration_cast<SimTime>(Clock::now() - _start);
}

void LinkEmulator::run() {
    while (!_stop.load()) {
        const SimTime now = _now();
        if (now >= _next_port_check) {
            _next_port_check = now + PORT_CHECK_INTERVAL;
            for (Side side : {Side::a, Side::b})
                _refresh_port(side, now);
        }
        _handle(_model.advance(now));
        _write_pending_output();
        _publish_status();
        _wait_for_work(now);
    }
    _publish_status();
}

// The bench may set its baud rate only after opening, or change it while
// open: ports are looked at on a timer, on a hang-up, and before each read.
void LinkEmulator::_refresh_port(Side side, SimTime now) {
    const PtyPort& port = *_ports[side_index(side)];
    PortState& state = _port_states[side_index(side)];
    const PortState fresh{port.slave_is_open(), port.baud_rate().value_or(state.baud)};
    if (fresh.open == state.open && fresh.baud == state.baud)
        return;
    if (!fresh.open && state.open)
        _on_port_closed(side, now);
    state = fresh;
    _model.set_port(side, state, now);
    if (fresh.open)
        _log(LogLevel::normal, "port %s open at %d baud\n", side_name(side).data(), fresh.baud);
}

void LinkEmulator::_on_port_closed(Side side, SimTime now) {
    const int index = side_index(side);
    // What the bench wrote just before closing still goes out, as a serial
    // driver drains its buffer on close.
    _read_input(side, CLOSING_DRAIN_LIMIT);
    _handle(_model.advance(now));
    if (!_pending_output[index].isEmpty())
        _log(LogLevel::normal, "port %s closed: %lld unread bytes discarded\n",
             side_name(side).data(), static_cast<long long>(_pending_output[index].size()));
    else
        _log(LogLevel::normal, "port %s closed\n", side_name(side).data());
    _pending_output[index].clear();
    _ports[index]->drop_unread_output();
}

void LinkEmulator::_read_input(Side side, qsizetype max_bytes) {
    const QByteArray bytes = _ports[side_index(side)]->read_available(max_bytes);
    if (!bytes.isEmpty())
        _model.uart_bytes_in(side, bytes, _now());
}

void LinkEmulator::_handle(LinkEvents events) {
    for (UartOutput& output : events.outputs) {
        QByteArray& pending = _pending_output[side_index(output.side)];
        pending += output.bytes;
        if (_settings.link.uart_pacing && pending.size() > MAX_PENDING_OUTPUT) {
            _log(LogLevel::normal, "port %s isn't read: %lld bytes dropped\n",
                 side_name(output.side).data(),
                 static_cast<long long>(pending.size() - MAX_PENDING_OUTPUT));
            pending = pending.right(MAX_PENDING_OUTPUT);
        }
    }
    for (const TruthRecord& record : events.records) {
        if (_truth)
            _truth->write(record);
        _log_record(record);
    }
}

void LinkEmulator::_log_record(const TruthRecord& record) const {
    const char* direction = direction_name(record.from).data();
    const auto offset = static_cast<unsigned long long>(record.offset);
    const double time = to_seconds(record.time);
    switch (record.fate) {
    case Fate::overflow:
        _log(LogLevel::normal,
             "%.3f %s overflow: transmit buffer full, %d bytes dropped at offset %llu\n", time,
             direction, record.length, offset);
        return;
    case Fate::discarded:
        _log(LogLevel::normal, "%.3f %s discarded: port %s not open, %d bytes at offset %llu\n",
             time, direction, side_name(other_side(record.from)).data(), record.length, offset);
        return;
    default:
        _log(LogLevel::verbose, "%.3f %s frame of %d bytes at offset %llu, %.1f ms on air: %s\n",
             time, direction, record.length, offset, to_milliseconds(record.airtime),
             fate_name(record.fate).data());
    }
}

void LinkEmulator::_write_pending_output() {
    for (Side side : {Side::a, Side::b}) {
        QByteArray& pending = _pending_output[side_index(side)];
        if (!pending.isEmpty())
            pending.remove(0, _ports[side_index(side)]->write_some(pending));
    }
}

std::optional<SimTime> LinkEmulator::_wake_time(SimTime loop_start) const {
    std::optional<SimTime> wake = _model.next_deadline();
    if (wake)
        wake = std::max(*wake, loop_start + MIN_WAKE_INTERVAL);
    const auto wake_by = [&wake](SimTime time) { wake = std::min(wake.value_or(time), time); };
    for (const PortState& state : _port_states)
        if (!state.open)
            wake_by(_next_port_check);
    for (const QByteArray& pending : _pending_output)
        if (!pending.isEmpty())
            wake_by(loop_start + BLOCKED_OUTPUT_RETRY);
    return wake;
}

// A hung-up master reports POLLHUP without end, so a closed port stays out
// of the poll set and is looked at on a timer instead.
void LinkEmulator::_wait_for_work(SimTime loop_start) {
    std::vector<pollfd> entries{{_wake_fd, POLLIN, 0}};
    std::vector<Side> entry_sides{Side::a}; // parallel to entries; the first is unused
    for (Side side : {Side::a, Side::b}) {
        if (_port_states[side_index(side)].open) {
            entries.push_back({_ports[side_index(side)]->master_fd(), _poll_events(side), 0});
            entry_sides.push_back(side);
        }
    }
    const auto wake = _wake_time(loop_start);
    timespec timeout{};
    if (wake)
        timeout = to_timespec(std::max(*wake - _now(), SimDuration{0}));
    if (ppoll(entries.data(), entries.size(), wake ? &timeout : nullptr, nullptr) <= 0)
        return;
    for (std::size_t i = 1; i < entries.size(); ++i)
        _on_port_ready(entry_sides[i], entries[i].revents);
}

short LinkEmulator::_poll_events(Side side) const {
    const bool wants_input = _input_room(side) > 0;
    const bool has_output = !_pending_output[side_index(side)].isEmpty();
    return static_cast<short>((wants_input ? POLLIN : 0) | (has_output ? POLLOUT : 0));
}

void LinkEmulator::_on_port_ready(Side side, short revents) {
    if (revents & (POLLIN | POLLHUP))
        _refresh_port(side, _now());
    if ((revents & POLLIN) && _port_states[side_index(side)].open)
        _read_input(side, _input_room(side));
}

qsizetype LinkEmulator::_input_room(Side side) const {
    if (_settings.link.uart_pacing)
        return static_cast<qsizetype>(UART_DRIVER_BUFFER) -
               static_cast<qsizetype>(std::min(_model.uart_in_backlog(side), UART_DRIVER_BUFFER));
    return std::max<qsizetype>(
        UNPACED_BACKLOG_LIMIT - _pending_output[side_index(other_side(side))].size(), 0);
}

void LinkEmulator::_publish_status() {
    std::lock_guard lock(_status_mutex);
    _status.stats = _model.stats();
    _status.idle = _model.idle() && _pending_output[0].isEmpty() && _pending_output[1].isEmpty();
    _status.ports = _port_states;
}

void LinkEmulator::_log(LogLevel level, const char* format, ...) const {
    if (static_cast<int>(level) > static_cast<int>(_settings.log_level))
        return;
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

} // namespace lora_sim
