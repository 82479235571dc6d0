/*
 * Keeps pushed bytes as runs and computes due times from each run's start and character time, so
 * no time is stored per byte. Pushes move _free_at forward, and bytes leave from the front in
 * order. _queued has to follow each push and removal.
 */
#include "paced_line.h"

#include <algorithm>

namespace lora_sim {

void PacedLine::push(QByteArrayView bytes, std::uint64_t first_offset, SimTime now,
                     SimDuration char_time) {
    if (bytes.empty())
        return;
    // A busy line delays the run: with _free_at at 10 ms and now at 4 ms, it starts at 10 ms.
    const SimTime start = std::max(_free_at, now);
    _runs.push_back({bytes.toByteArray(), first_offset, start, char_time, 0, std::nullopt});
    _free_at = start + char_time * bytes.size();
    _queued += static_cast<std::uint64_t>(bytes.size());
}

void PacedLine::push_burst(QByteArrayView bytes, std::uint64_t first_offset, QByteArrayView tail,
                           SimTime now, SimDuration char_time) {
    // An index, since push_back invalidates deque iterators.
    const auto first_new = static_cast<std::ptrdiff_t>(_runs.size());
    push(bytes, first_offset, now, char_time);
    push(tail, NOT_IN_STREAM, now, char_time);
    for (auto run = _runs.begin() + first_new; run != _runs.end(); ++run)
        run->whole_at = _free_at;
}

std::optional<SimTime> PacedLine::next_due() const {
    if (_runs.empty())
        return std::nullopt;
    const Run& run = _runs.front();
    return run.due(run.next);
}

std::optional<SimTime> PacedLine::due_within_front_run(qsizetype count) const {
    if (_runs.empty())
        return std::nullopt;
    const Run& run = _runs.front();
    const qsizetype remaining = run.bytes.size() - run.next;
    // A count below 1 is treated as 1. Finished runs are removed at once, so `remaining` is at
    // least 1.
    return run.due(run.next + std::clamp<qsizetype>(count, 1, remaining) - 1);
}

PacedByte PacedLine::pop_front() {
    Run& run = _runs.front();
    const PacedByte byte{run.bytes[run.next],
                         run.first_offset + static_cast<std::uint64_t>(run.next),
                         run.due(run.next)};
    ++run.next;
    --_queued;
    if (run.next == run.bytes.size())
        _runs.pop_front();
    return byte;
}

qsizetype PacedLine::Run::count_due(SimTime until) const {
    const qsizetype remaining = bytes.size() - next;
    if (whole_at)
        return until >= *whole_at ? remaining : 0;
    // Also keeps the division below from dividing by zero.
    if (char_time.count() == 0)
        return until >= start ? remaining : 0;
    const auto completed = (until - start) / char_time; // bytes finished by `until`
    // At 1 ms per character, 3.5 ms after the start with one byte taken gives 3 - 1 = 2. Before
    // the start the result is held at 0.
    return std::clamp<qsizetype>(static_cast<qsizetype>(completed) - next, 0, remaining);
}

std::vector<LinePiece> PacedLine::take_due(SimTime until) {
    std::vector<LinePiece> pieces;
    while (!_runs.empty()) {
        Run& run = _runs.front();
        const qsizetype count = run.count_due(until);
        if (count == 0)
            break;
        pieces.push_back({run.first_offset + static_cast<std::uint64_t>(run.next),
                          run.bytes.mid(run.next, count)});
        run.next += count;
        _queued -= static_cast<std::uint64_t>(count);
        // Later runs start after this one ends, so they can wait.
        if (run.next < run.bytes.size())
            break;
        _runs.pop_front();
    }
    return pieces;
}

} // namespace lora_sim
