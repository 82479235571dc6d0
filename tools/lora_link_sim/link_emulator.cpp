#include "link_emulator.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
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
// A new baud rate gives no event at all, and without inotify neither does
// the opening of a closed port; ports are looked at this often.
constexpr SimDuration PORT_CHECK_INTERVAL = 100ms;
// Programs set the baud rate just after opening a port, and we may have
// looked before they did: look again this soon after an open.
constexpr SimDuration BAUD_SETTLE_CHECK = 5ms;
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
    // Before the links: a program that sees a link can read how it is made at once.
    for (Side side : {Side::a, Side::b}) {
        auto& info = _info_files[side_index(side)];
        info = std::make_unique<LinkInfoFile>(_settings.link_paths[side_index(side)], _settings);
        if (!info->error().isEmpty())
            _log(LogLevel::quiet, "can't write %s: %s\n", info->path().toLocal8Bit().constData(),
                 info->error().toLocal8Bit().constData());
    }
    for (Side side : {Side::a, Side::b}) {
        _ports[side_index(side)] =
            std::make_unique<PtyPort>(_settings.link_paths[side_index(side)]);
        _watch(side);
    }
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

void LinkEmulator::_wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(_wake_fd, &one, sizeof one);
}

void LinkEmulator::request_stop() {
    _stop.store(true);
    _wake();
}

void LinkEmulator::set_port_present(Side side, bool present) {
    _wanted_present[side_index(side)].store(present ? 1u : 0u);
    _wake();
}

void LinkEmulator::toggle_port_present(Side side) {
    _wanted_present[side_index(side)].fetch_xor(1u);
    _wake();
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
        _apply_presence_requests(now);
        // Before the model runs: output due now must find a port that has
        // just been opened open.
        _take_port_notices(now);
        if (now >= _next_port_check) {
            _next_port_check = now + PORT_CHECK_INTERVAL;
            _baud_unsettled = {false, false};
            for (Side side : {Side::a, Side::b})
                if (_present(side))
                    _look_at_port(side, now);
        }
        _handle(_model.advance(now));
        _write_pending_output();
        _publish_status();
        _wait_for_work(now);
    }
    _publish_status();
}

void LinkEmulator::_apply_presence_requests(SimTime now) {
    for (Side side : {Side::a, Side::b}) {
        const bool wanted = _wanted_present[side_index(side)].load() != 0u;
        if (wanted && !_present(side))
            _come_back(side, now);
        else if (!wanted && _present(side))
            _vanish(side, now);
    }
}

// Like an unplugged USB adapter: the bench's open port hangs up and the
// device name is gone. What the bench wrote before still goes out (the
// module has it); what is due to this port from now on is discarded.
void LinkEmulator::_vanish(Side side, SimTime now) {
    const int index = side_index(side);
    _take_port_notices(now); // the ones still queued belong to this pty
    qsizetype unread = 0;
    if (_port_states[index].open)
        unread = _close_in_model(side, now);
    else
        _read_input(side, CLOSING_DRAIN_LIMIT);
    _watcher.unwatch(side);
    _ports[index].reset(); // closes the master, which hangs up the slave, and removes the symlink
    _open_files[index] = 0;
    _log(LogLevel::normal, "port %s vanished: %s removed, %lld unread bytes discarded\n",
         side_name(side).data(), _settings.link_paths[index].c_str(),
         static_cast<long long>(unread));
}

void LinkEmulator::_come_back(Side side, SimTime now) {
    const int index = side_index(side);
    try {
        _ports[index] = std::make_unique<PtyPort>(_settings.link_paths[index]);
    } catch (const std::exception& error) {
        _log(LogLevel::quiet, "port %s can't come back: %s\n", side_name(side).data(),
             error.what());
        _wanted_present[index].store(0u);
        return;
    }
    _watch(side);
    _log(LogLevel::normal, "port %s back: %s -> %s\n", side_name(side).data(),
         _ports[index]->link_path().c_str(), _ports[index]->slave_path().c_str());
    _look_at_port(side, now);
}

void LinkEmulator::_watch(Side side) {
    const PtyPort& port = *_ports[side_index(side)];
    if (!_watcher.watch(side, port.slave_path()))
        _log(LogLevel::verbose,
             "port %s: opens and closes of %s can't be watched; looking every %lld ms\n",
             side_name(side).data(), port.slave_path().c_str(),
             static_cast<long long>(
                 std::chrono::duration_cast<std::chrono::milliseconds>(PORT_CHECK_INTERVAL)
                     .count()));
}

// Every open and close in order, so that a close followed at once by an open
// still drops what the last user left unread. The port itself has the last
// word, for notices lost to a full queue or made while we weren't watching.
void LinkEmulator::_take_port_notices(SimTime now) {
    const PortWatcher::Notices taken = _watcher.take();
    std::array<bool, 2> touched{taken.overflowed, taken.overflowed};
    for (const PortWatcher::Notice& notice : taken.notices) {
        const int index = side_index(notice.side);
        if (!_present(notice.side))
            continue;
        touched[index] = true;
        int& open_files = _open_files[index];
        if (notice.opened) {
            if (++open_files == 1 && !_port_states[index].open)
                _on_port_opened(notice.side, now);
        } else {
            open_files = std::max(open_files - 1, 0);
            if (open_files == 0 && _port_states[index].open)
                _on_port_closed(notice.side, now);
        }
    }
    for (Side side : {Side::a, Side::b})
        if (touched[side_index(side)] && _present(side))
            _look_at_port(side, now);
}

// The hang-up check: the master reports a hang-up exactly while nobody has
// the port open. The bench may set its baud rate only after opening, or
// change it while open, so that is read again too.
void LinkEmulator::_look_at_port(Side side, SimTime now) {
    const int index = side_index(side);
    const bool open_now = _ports[index]->slave_is_open();
    if (!open_now)
        _open_files[index] = 0;
    if (open_now && !_port_states[index].open)
        _on_port_opened(side, now);
    else if (!open_now && _port_states[index].open)
        _on_port_closed(side, now);
    else if (open_now)
        _refresh_baud(side, now);
    else
        _read_input(side, CLOSING_DRAIN_LIMIT); // written by a program that has closed since
}

void LinkEmulator::_refresh_baud(Side side, SimTime now) {
    PortState& state = _port_states[side_index(side)];
    const int baud = _ports[side_index(side)]->baud_rate().value_or(state.baud);
    if (baud == state.baud)
        return;
    state.baud = baud;
    _model.set_port(side, state, now);
    _log(LogLevel::normal, "port %s open at %d baud\n", side_name(side).data(), baud);
}

void LinkEmulator::_on_port_opened(Side side, SimTime now) {
    const int index = side_index(side);
    PortState& state = _port_states[index];
    state.open = true;
    state.baud = _ports[index]->baud_rate().value_or(state.baud);
    ++_times_opened[index];
    _model.set_port(side, state, now);
    // Programs set the baud rate just after opening, often after we noticed.
    _baud_unsettled[index] = true;
    _next_port_check = std::min(_next_port_check, now + BAUD_SETTLE_CHECK);
    _log(LogLevel::normal, "port %s open at %d baud\n", side_name(side).data(), state.baud);
}

void LinkEmulator::_on_port_closed(Side side, SimTime now) {
    const qsizetype unread = _close_in_model(side, now);
    if (unread > 0)
        _log(LogLevel::normal, "port %s closed: %lld unread bytes discarded\n",
             side_name(side).data(), static_cast<long long>(unread));
    else
        _log(LogLevel::normal, "port %s closed\n", side_name(side).data());
    _drop_unread_output(side);
}

// Returns how many bytes of output were waiting for the pty to take them.
qsizetype LinkEmulator::_close_in_model(Side side, SimTime now) {
    const int index = side_index(side);
    // What the bench wrote just before closing still goes out, as a serial
    // driver drains its buffer on close.
    _read_input(side, CLOSING_DRAIN_LIMIT);
    _handle(_model.advance(now));
    const qsizetype unread = _pending_output[index].size();
    _pending_output[index].clear();
    _port_states[index].open = false;
    _model.set_port(side, _port_states[index], now);
    _open_files[index] = 0;
    return unread;
}

// A serial driver drops what the last user left unread; the next one starts clean.
void LinkEmulator::_drop_unread_output(Side side) {
    PtyPort& port = *_ports[side_index(side)];
    _watcher.unwatch(side); // our own open of the device isn't the bench's
    port.drop_unread_output();
    _watch(side);
    if (port.slave_is_open()) // opened again while we weren't watching
        _on_port_opened(side, _now());
}

void LinkEmulator::_read_input(Side side, qsizetype max_bytes) {
    if (!_present(side))
        return;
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
        _log(LogLevel::normal, "%.3f %s discarded: port %s %s, %d bytes at offset %llu\n", time,
             direction, side_name(other_side(record.from)).data(),
             _present(other_side(record.from)) ? "not open" : "vanished", record.length, offset);
        return;
    default:
        char signal[64] = "";
        if (record.rssi_dbm)
            std::snprintf(signal, sizeof signal, ", RSSI %.1f dBm", *record.rssi_dbm);
        if (record.snr_db)
            std::snprintf(signal + std::strlen(signal), sizeof signal - std::strlen(signal),
                          ", SNR %.1f dB", *record.snr_db);
        _log(LogLevel::verbose, "%.3f %s frame of %d bytes at offset %llu, %.1f ms on air%s: %s\n",
             time, direction, record.length, offset, to_milliseconds(record.airtime), signal,
             fate_name(record.fate).data());
    }
}

void LinkEmulator::_write_pending_output() {
    for (Side side : {Side::a, Side::b}) {
        QByteArray& pending = _pending_output[side_index(side)];
        if (!pending.isEmpty() && _present(side))
            pending.remove(0, _ports[side_index(side)]->write_some(pending));
    }
}

std::optional<SimTime> LinkEmulator::_wake_time(SimTime loop_start) const {
    std::optional<SimTime> wake = _model.next_deadline();
    if (wake)
        wake = std::max(*wake, loop_start + MIN_WAKE_INTERVAL);
    const auto wake_by = [&wake](SimTime time) { wake = std::min(wake.value_or(time), time); };
    if (_needs_port_check())
        wake_by(_next_port_check);
    for (const QByteArray& pending : _pending_output)
        if (!pending.isEmpty())
            wake_by(loop_start + BLOCKED_OUTPUT_RETRY);
    return wake;
}

bool LinkEmulator::_needs_port_check() const {
    for (Side side : {Side::a, Side::b}) {
        const int index = side_index(side);
        if (_baud_unsettled[index] ||
            (_present(side) && !_port_states[index].open && !_watcher.watching(side)))
            return true;
    }
    return false;
}

// A hung-up master reports POLLHUP without end, so a closed port stays out
// of the poll set; the watcher reports when it opens.
void LinkEmulator::_wait_for_work(SimTime loop_start) {
    constexpr std::size_t FIRST_PORT_ENTRY = 2;
    std::vector<pollfd> entries{{_wake_fd, POLLIN, 0}, {_watcher.fd(), POLLIN, 0}};
    std::vector<Side> entry_sides{Side::a, Side::a}; // parallel to entries; the first two unused
    for (Side side : {Side::a, Side::b}) {
        if (_present(side) && _port_states[side_index(side)].open) {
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
    if (entries[0].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t taken = read(_wake_fd, &count, sizeof count);
    }
    // Opens first: bytes read next may be due to a port opened just before they were written.
    _take_port_notices(_now());
    for (std::size_t i = FIRST_PORT_ENTRY; i < entries.size(); ++i)
        if (_port_states[side_index(entry_sides[i])].open)
            _on_port_ready(entry_sides[i], entries[i].revents);
}

short LinkEmulator::_poll_events(Side side) const {
    const bool wants_input = _input_room(side) > 0;
    const bool has_output = !_pending_output[side_index(side)].isEmpty();
    return static_cast<short>((wants_input ? POLLIN : 0) | (has_output ? POLLOUT : 0));
}

void LinkEmulator::_on_port_ready(Side side, short revents) {
    if (revents & (POLLIN | POLLHUP))
        _look_at_port(side, _now());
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
    _status.present = {_present(Side::a), _present(Side::b)};
    _status.times_opened = _times_opened;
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
