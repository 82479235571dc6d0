#pragma once

// Every packet of a packet test, from the moment it is sent until it is
// accounted for. Each sent packet ends in exactly one fate: received intact
// (with its one-way latency), received damaged, or lost; arrivals that fit no
// packet of the run (stale), second copies (duplicates) and packets that come
// after a later one (out of order) are counted apart. When the run is finished,
// received_ok + damaged + lost == sent.
//
// SEQ has 8 bits, so an arrival with SEQ s could be packet s, s + 256, s + 512...
// A link delivers in order, so the ledger takes the next such packet in flight
// after the newest one received, unless the send times say clearly that another
// one fits the latency seen just before (the latency drifts slowly): that is how
// a burst of more than 256 losses is told apart. The first arrival of a run is
// taken for the earliest such packet. A damaged packet's SEQ byte can't be trusted: it never moves
// the sequence, and it is credited to a packet missing between the intact ones that came before and
// after it.
//
// Memory stays flat however long the run: per-packet state is kept for a
// window of the newest packets; a packet that leaves the window unaccounted
// for is lost.

#include "latency_histogram.h"
#include "packet_timeline.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

struct LedgerCounts {
    std::int64_t sent = 0;
    std::int64_t received_ok = 0;
    std::int64_t damaged = 0;
    std::int64_t lost = 0;      // so far: missing behind the newest arrival; all missing at the end
    std::int64_t in_flight = 0; // sent, and neither received nor yet missing; 0 once finished
    std::int64_t duplicates = 0;
    std::int64_t out_of_order = 0;
    std::int64_t stale = 0; // arrivals that match no packet of this run
};

// Runs of consecutive lost packets, over the packets whose fate is final.
struct LossRuns {
    std::int64_t runs = 0;
    std::int64_t longest = 0;
    std::int64_t first_lost = -1;
};

class PacketLedger {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::int64_t DEFAULT_WINDOW = std::int64_t{1} << 16;

    enum class ArrivalKind { ok, out_of_order, duplicate, stale, damaged };
    struct Arrival {
        ArrivalKind kind = ArrivalKind::stale;
        std::int64_t index = -1; // the packet it was matched to, when it was
        std::optional<std::chrono::nanoseconds> latency; // for ok and out_of_order
    };

    // `window` is rounded up to a power of two of at least 256.
    explicit PacketLedger(std::int64_t window = DEFAULT_WINDOW);

    // A packet is about to be written; returns its index in the run (0, 1, 2...).
    std::int64_t on_sent(Clock::time_point at);
    // The write of the packet just announced failed: it never left.
    void on_send_failed(std::int64_t index);
    // A packet was parsed on the receiving side. `seq` is its SEQ byte.
    Arrival on_arrival(std::uint8_t seq, bool ok, Clock::time_point at);
    // The run is over: every packet not received is lost or, when a damaged
    // arrival stands for it, damaged. Arrivals after this are stale.
    void finish();

    bool finished() const { return _finished; }
    LedgerCounts counts() const;
    // Every sent packet has arrived, intact or damaged.
    bool all_accounted() const;
    const LatencyHistogram& latencies() const { return _latencies; }
    const PacketTimeline& timeline() const { return _timeline; }
    const LossRuns& loss_runs() const { return _loss_runs; }

private:
    enum class Slot : std::uint8_t { in_flight, received, damaged };

    std::size_t _at(std::int64_t index) const { return std::size_t(index & _mask); }
    std::int64_t _oldest_held() const { return std::max<std::int64_t>(0, _sent - _window); }
    std::int64_t _ahead() const { return _sent - 1 - _frontier; }
    std::optional<std::int64_t> _best_candidate(std::uint8_t seq, std::int64_t at_ns) const;
    template <typename Usable>
    std::optional<std::int64_t> _best_fit_in_time(std::uint8_t seq, std::int64_t at_ns,
                                                  const Usable& usable) const;
    std::optional<std::int64_t> _received_candidate(std::uint8_t seq, std::int64_t at_ns) const;
    Arrival _match(std::int64_t index, std::int64_t at_ns);
    void _miss_up_to(std::int64_t last);
    void _credit_damaged_between(std::int64_t after, std::int64_t before);
    void _evict(std::int64_t index);
    void _settle_in_order(std::int64_t index);

    std::int64_t _window;
    std::int64_t _mask;
    std::vector<std::int64_t> _sent_at_ns; // per slot
    std::vector<Slot> _slots;

    std::int64_t _sent = 0;
    std::int64_t _frontier = -1;  // every packet up to here is received or missing
    std::int64_t _newest_ok = -1; // the highest index received intact
    std::optional<std::int64_t> _reference_latency_ns;
    std::int64_t _latency_jitter_ns = 0;    // smoothed change of latency between arrivals
    std::int64_t _unattributed_damaged = 0; // damaged arrivals since the newest intact one
    bool _finished = false;

    LedgerCounts _counts;
    std::int64_t _settled = 0; // packets whose fate is final, counted from 0
    std::int64_t _current_loss_run = 0;
    LossRuns _loss_runs;
    LatencyHistogram _latencies;
    PacketTimeline _timeline;
};
