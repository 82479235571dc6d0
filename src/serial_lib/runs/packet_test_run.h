#pragma once

// One packet test, from first packet to verdict: a run of numbered test packets
// leaves the TX endpoint at a fixed interval while the RX endpoint's bytes are
// parsed the moment they are read, and a ledger gives every packet its fate.
//
// A run goes through four phases:
//  1. draining: the RX side is listened to until it is quiet, for as long as the
//     module's buffer can still be emptying (from the air settings when they are
//     known, a longer bound when not), so that nothing from an earlier run or
//     another tool is credited to this one. When bytes still arrive at that
//     bound, the run doesn't start silently: it holds for the front to decide
//     (wait longer or start anyway), starts anyway, or gives up, as asked;
//  2. sending: packet k due at start + k × interval (a write or wake-up that
//     comes late delays that packet only): announced to the ledger, written, logged;
//  3. settling: after the last packet, after Stop, or after the TX device went
//     away, the run keeps listening until every packet is accounted for, or until
//     nothing has arrived for a quiet time, with an upper bound: with the air
//     settings known, what the module can still hold plus a margin;
//  4. finished: by completion, quiet, Stop, a failed send, or the closing or
//     loss of a device it uses, and says which. A run whose listening was cut
//     short (a second Stop, the RX device going away) leaves the packets still on
//     the way in flight, apart from the lost ones.
//
// Received bytes are parsed on the RX endpoint's I/O thread, so a busy UI
// thread can never turn a received packet into a lost one, and latency is
// measured from the write on TX to the parse on RX, on the one steady clock.
// Fronts (the window, the command line) read thread-safe snapshots.

#include "air_settings.h"
#include "latency_histogram.h"
#include "packet_ledger.h"
#include "packet_timeline.h"
#include "rssi_frames.h"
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

// What a run does when the RX side is still receiving at the end of its drain.
enum class BusyStart {
    ask,          // hold before the first packet until the front says wait or start anyway
    start_anyway, // start, the figures marked as possibly mixed with earlier traffic
    give_up,      // end without sending anything
};

struct PacketTestSettings {
    int size = 4;
    std::int64_t count = 50;
    std::int64_t interval_ms = 100;
    // The longest a frame takes on the air, when the modules' air settings are
    // known; the quiet that ends draining and settling must outlast it.
    std::optional<std::chrono::milliseconds> frame_airtime;
    // How long a full module buffer of this run's frames takes to go out on the
    // air, when the air settings are known: the longest earlier traffic can keep
    // arriving, and the longest anything is still on its way after the last packet.
    std::optional<std::chrono::milliseconds> buffer_airtime;
    // Giving up by default: a run nobody answers never hangs, nor starts silently.
    BusyStart when_busy = BusyStart::give_up;
    // The RX module appends an RSSI byte to every message it delivers: it is
    // taken off each burst before parsing, and every packet carries its frame's RSSI.
    std::optional<RssiByteSettings> rssi_byte;
};

// `settings` with what the air settings tell about frames and the module's buffer;
// unchanged when they are unknown.
PacketTestSettings with_air_settings(PacketTestSettings settings, const AirSettings& air,
                                     const ModuleModel& module);

// How long the run listens, from its settings and what it has seen.
struct PacketTestTiming {
    std::chrono::milliseconds drain_quiet;
    std::chrono::milliseconds drain_limit;
    std::chrono::milliseconds settle_quiet;
    std::chrono::milliseconds settle_limit;
    std::chrono::milliseconds pause; // from the start of one packet to the next

    // `longest_gap` is the longest silence seen between two arrivals of this run,
    // which tells how far apart the link delivers when the air settings aren't known
    // (with them known, the model says that, and a long loss burst stretches nothing).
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
    rx_busy,       // the RX device was still receiving when the run was to start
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
    // Draining: how long the run has listened, and how long ago the last byte came.
    std::chrono::milliseconds drain_time{0};
    std::optional<std::chrono::milliseconds> since_last_drained;
    // Draining: the bound was reached with bytes still arriving, and the run holds
    // before its first packet until keep_draining() or start_anyway().
    bool held = false;
    // Started while earlier traffic was still arriving: the figures may include it.
    bool possibly_mixed = false;
    // Sending ended by Stop or by the TX device going away; the run listens on.
    bool stopping = false;
    // Packets still on their way when the listening was cut short, counted apart
    // from the lost ones (counts.in_flight of a finished run).
    std::int64_t in_flight_at_stop = 0;
    std::optional<LatencySummary> latency;
    LossPeriods loss_periods;
    std::optional<DelayVariation> delay_variation;
    // From the first packet's write to the last intact packet's arrival: the time
    // the run's goodput is measured over.
    std::chrono::nanoseconds active_time{0};
    int packet_size = 4;
    PacingRecord pacing;
    // The RSSI of the frames received, when the run reads the RSSI byte.
    std::optional<RssiRecord> rssi;

    // The success rate is over the packets whose fate is known: those still in
    // flight at a stop are neither received nor lost.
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
    // Stop as the user asks it: while sending, the run stops sending and listens on
    // for what is in flight (settling); while draining or settling, it ends at
    // once, counting what is still on its way as in flight at stop. Returns at once.
    void stop();
    // Ends the run at once, as a second Stop would. After it returns, the run
    // touches neither the log nor the callbacks again.
    void stop_now();
    // While held: listen for another drain's length before asking again.
    void keep_draining();
    // While held: start sending now; the figures are marked possibly mixed.
    void start_anyway();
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

// What is still arriving while a run drains, for the question whether to wait
// or start anyway: "The RX device is still receiving: 1234 bytes in 5.2 s, the
// last 40 ms ago. They may be an earlier run's packets still on the air."
QString still_arriving_text(const PacketTestSnapshot& snapshot);

// The note a run started anyway carries; empty for any other run.
QString mixed_figures_note(const PacketTestSnapshot& snapshot);

// "TX device {port}" / "RX device {port}", for messages that name a device.
QString device_label(const QString& role, const QString& port);
