#pragma once

// One packet test, from first packet to verdict: a run of numbered test packets
// leaves the TX endpoint at a fixed interval while the RX endpoint's bytes are
// parsed the moment they are read, and a ledger gives every packet its fate.
//
// A run goes through four phases:
//  1. draining: the RX side is listened to until it is quiet (bounded), so that
//     nothing from an earlier run or another tool is credited to this one;
//  2. sending: packet k due at start + k × interval (a write or wake-up that
//     comes late delays that packet only): announced to the ledger, written, logged;
//  3. settling: after the last packet the run keeps listening until every packet
//     is accounted for, or until nothing has arrived for a quiet time that covers
//     what may still be in flight, with an upper bound;
//  4. finished: by completion, quiet, Stop, a failed send, or the closing or
//     loss of a device it uses, and says which.
//
// Received bytes are parsed on the RX endpoint's I/O thread, so a busy UI
// thread can never turn a received packet into a lost one, and latency is
// measured from the write on TX to the parse on RX, on the one steady clock.
// Fronts (the window, the command line) read thread-safe snapshots.

#include "latency_histogram.h"
#include "packet_ledger.h"
#include "packet_timeline.h"
#include "run_callbacks.h"
#include "run_summary.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class DebugLogger;
class SerialPair;

struct PacketTestSettings {
    int size = 4;
    std::int64_t count = 50;
    std::int64_t interval_ms = 100;
    // The longest a frame takes on the air, when the modules' air settings are
    // known; the quiet that ends draining and settling must outlast it.
    std::optional<std::chrono::milliseconds> frame_airtime;
};

// How long the run listens, from its settings and what it has seen.
struct PacketTestTiming {
    std::chrono::milliseconds drain_quiet;
    std::chrono::milliseconds drain_limit;
    std::chrono::milliseconds settle_quiet;
    std::chrono::milliseconds settle_limit;
    std::chrono::milliseconds pause; // from the start of one packet to the next

    // `longest_gap` is the longest silence seen between two arrivals of this run,
    // which tells how far apart the link delivers when the air settings aren't known.
    static PacketTestTiming of(const PacketTestSettings& settings,
                               std::chrono::milliseconds longest_gap = {});
};

enum class PacketTestPhase { draining, sending, settling, finished };

enum class PacketTestEnd {
    completed,     // every packet accounted for
    settled,       // the link went quiet with packets still missing
    time_limit,    // bytes kept arriving until the upper bound
    stopped,       // by the user
    send_failed,   // a write failed on an open device
    device_closed, // a device the run uses was closed
    device_lost,   // a device the run uses went away
};

// How close the sends kept to their schedule, packet k due at start + k × interval.
struct PacingRecord {
    // Slower than asked by more than this share on average counts as falling short.
    static constexpr double PACING_TOLERANCE = 0.005;

    std::chrono::nanoseconds asked{0};
    // From the first send to the last, over the gaps between them; none before two sends.
    std::optional<std::chrono::nanoseconds> achieved;
    // Sends that left more than late_margin() after their time.
    std::int64_t late_sends = 0;

    bool fell_short() const;
    // "Pacing: one packet every 10.012 ms on average (asked 10.0 ms), 3 late send(s)." and,
    // when it fell short, by how much.
    QString text() const;
};

// How late a send may leave before it counts as late: a quarter of the
// interval, at least 1 ms.
std::chrono::nanoseconds late_margin(std::chrono::milliseconds interval);

struct PacketTestSnapshot {
    PacketTestPhase phase = PacketTestPhase::draining;
    std::optional<PacketTestEnd> end;
    QString end_message; // plain words for an end other than completed or settled
    LedgerCounts counts;
    std::uint64_t noise_bytes = 0;   // received bytes that were no part of any packet
    std::uint64_t drained_bytes = 0; // bytes of earlier traffic discarded before the first packet
    std::optional<LatencySummary> latency;
    // From the first packet's write to the last intact packet's arrival: the time
    // the run's goodput is measured over.
    std::chrono::nanoseconds active_time{0};
    int packet_size = 4;
    PacingRecord pacing;

    RunSummary summary() const;
    // Bytes of intact packets a second over the active time; 0 before there are any.
    double goodput_bytes_per_second() const;
};

class PacketTestRun {
public:
    struct Endpoints {
        std::shared_ptr<SerialPair> tx;
        std::shared_ptr<SerialPair> rx;
    };
    using Callbacks = RunCallbacks;

    // `log` (optional) gets every TX and RX event; it must outlive the run's end.
    PacketTestRun(Endpoints endpoints, PacketTestSettings settings, DebugLogger* log,
                  Callbacks callbacks);
    // Stops the run; returns without waiting for a write in progress.
    ~PacketTestRun();
    PacketTestRun(const PacketTestRun&) = delete;
    PacketTestRun& operator=(const PacketTestRun&) = delete;

    // Starts the run on its own thread.
    void start();
    // Ends the run at once, counted up to this point. After it returns, the run
    // touches neither the log nor the callbacks again.
    void stop();
    // Waits until the run has finished; false when `timeout` passed first.
    bool wait_finished(std::chrono::milliseconds timeout) const;

    const PacketTestSettings& settings() const;
    PacketTestSnapshot snapshot() const;
    PacketTimeline timeline() const;
    LatencyHistogram latency_histogram() const;
    LossRuns loss_runs() const;

private:
    struct State;
    std::shared_ptr<State> _state;
};

// How a finished run ended, in one sentence the window, the command line and the
// reports all use: "Finished: every packet accounted for.", "Run ended: {why}"...
QString describe_end(const PacketTestSnapshot& snapshot);

// "TX device {port}" / "RX device {port}", for messages that name a device.
QString device_label(const QString& role, const QString& port);
