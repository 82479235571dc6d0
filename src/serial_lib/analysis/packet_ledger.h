#pragma once

// Every packet of a packet test, from the moment it is sent until it is
// accounted for. Each sent packet ends in exactly one fate: received intact
// (with its one-way latency), received damaged, or lost; arrivals that fit no
// packet of the run (stale), second copies (duplicates), packets that come
// after a later one (out of order) and arrivals that fit several packets
// equally well (ambiguous) are counted apart. When the run is finished,
// received_ok + damaged + lost == sent.
//
// SEQ has 8 bits, so an arrival with SEQ s could be packet s, s + 256, s + 512...
// What the link can do decides: an arrival can't precede its send, and a link
// delivers in order, so the ledger takes the next such packet in flight after
// the newest one received. Only when the link has never held a whole SEQ
// cycle in flight, that packet would need a latency far beyond any seen so
// far, and a packet a whole cycle later fits the latency seen just before, is
// the arrival taken for that later packet (a burst of more than 256 losses).
// A rise of latency alone (a queue filling, a reader held up) never makes the
// ledger skip packets, however many are in flight.
//
// Bytes that arrive between two intact packets without being one (a damaged
// cut, bytes whose first byte was damaged, a frame cut short) stand for the
// packets missing between those two: the owner hands them on in pieces (see
// UnmatchedPieces), and each piece makes one missing packet damaged, the
// earliest first. Pieces left over stand for no packet and are noise. A
// damaged packet's SEQ byte can't be trusted: it never moves the sequence.
//
// Memory stays flat however long the run: per-packet state is kept for a
// window of the newest packets; a packet that leaves the window unaccounted
// for is lost.

#include "latency_histogram.h"
#include "link_figures.h"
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
    std::int64_t stale = 0;     // arrivals that match no packet of this run
    std::int64_t ambiguous = 0; // intact arrivals that fit more than one packet: credited to none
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

    enum class ArrivalKind { ok, out_of_order, duplicate, stale, damaged, ambiguous };
    struct Arrival {
        ArrivalKind kind = ArrivalKind::stale;
        std::int64_t index = -1; // the packet it was matched to, when it was
        std::optional<std::chrono::nanoseconds> latency; // for ok and out_of_order
    };

    // A fate settled since the owner last looked, for a record of every packet.
    struct Decision {
        enum class Kind { damaged, lost, noise };
        Kind kind = Kind::lost;
        std::int64_t first = -1; // damaged, lost: the packet index (lost: the first of a range)
        std::int64_t count = 0;  // lost: packets in the range; damaged, noise: bytes
        // damaged, noise: where its bytes start among the unmatched bytes received
        // since the intact packet before it; -1 when too far in to be told
        std::int64_t offset = 0;
    };

    // `window` is rounded up to a power of two of at least 256. `packet_size`
    // is the size of a packet, the most bytes one piece can hold.
    explicit PacketLedger(std::int64_t window = DEFAULT_WINDOW, int packet_size = 1);

    // A packet is about to be written; returns its index in the run (0, 1, 2...).
    std::int64_t on_sent(Clock::time_point at);
    // The write of the packet just announced failed: it never left.
    void on_send_failed(std::int64_t index);
    // A packet was parsed on the receiving side. `seq` is its SEQ byte. A damaged
    // one (`ok` false) counts as one piece of `packet_size` unmatched bytes.
    Arrival on_arrival(std::uint8_t seq, bool ok, Clock::time_point at);
    // Received bytes that were cut into no intact packet: the start of a piece,
    // or more of the current one.
    void on_unmatched_bytes(std::int64_t bytes, bool starts_piece);
    // The RSSI of the frame packet `index` came in (intact or damaged), for the timeline.
    void note_rssi(std::int64_t index, double dbm) { _timeline.add_rssi(index, dbm); }
    // The run is over: every packet not received is lost or, when unmatched bytes
    // stand for it, damaged. Arrivals after this are stale.
    void finish();

    // Fates are kept for the owner to read (and clear) only once it asks for them.
    void record_decisions(bool on) { _recording = on; }
    const std::vector<Decision>& decisions() const { return _decisions; }
    void clear_decisions() { _decisions.clear(); }

    bool finished() const { return _finished; }
    LedgerCounts counts() const;
    // Received bytes that stand for no packet.
    std::int64_t noise_bytes() const { return _noise_bytes; }
    // Every sent packet has arrived, intact or damaged.
    bool all_accounted() const;
    const LatencyHistogram& latencies() const { return _latencies; }
    const PacketTimeline& timeline() const { return _timeline; }
    const LossRuns& loss_runs() const { return _loss_runs; }
    // Over the packets whose fate is final, in sequence order.
    LossPeriods loss_periods() const { return _loss_periods.periods(); }
    // Over the intact packets that arrived in order; nothing before the first.
    std::optional<DelayVariation> delay_variation() const {
        return _delay_variation.variation(_latencies);
    }

private:
    enum class Slot : std::uint8_t { in_flight, received, damaged };
    struct Candidate {
        std::int64_t index = -1;
        bool ambiguous = false;
    };

    std::size_t _at(std::int64_t index) const { return std::size_t(index & _mask); }
    std::int64_t _oldest_held() const { return std::max<std::int64_t>(0, _sent - _window); }
    std::int64_t _ahead() const { return _sent - 1 - _frontier; }
    std::int64_t _pending_pieces() const;
    bool _usable(std::int64_t index, std::int64_t at_ns) const;
    std::optional<Candidate> _best_candidate(std::uint8_t seq, std::int64_t at_ns) const;
    std::optional<std::int64_t> _received_candidate(std::uint8_t seq, std::int64_t at_ns) const;
    Arrival _match(std::int64_t index, std::int64_t at_ns);
    void _miss_up_to(std::int64_t last);
    void _credit_unmatched_between(std::int64_t after, std::int64_t before);
    std::vector<bool> _pieces_credited(std::int64_t pieces, std::int64_t missing) const;
    void _report_lost_up_to(std::int64_t last);
    void _record(Decision decision);
    void _evict(std::int64_t index);
    void _settle_in_order(std::int64_t index);

    std::int64_t _window;
    std::int64_t _mask;
    std::int64_t _packet_size;
    std::vector<std::int64_t> _sent_at_ns; // per slot
    std::vector<Slot> _slots;

    std::int64_t _sent = 0;
    std::int64_t _frontier = -1;  // every packet up to here is received or missing
    std::int64_t _newest_ok = -1; // the highest index received intact
    std::int64_t _reported = -1;  // every packet up to here has had its fate recorded
    std::optional<std::int64_t> _reference_latency_ns; // of the newest intact arrival
    std::int64_t _highest_latency_ns = 0;              // of any intact arrival in order
    std::int64_t _latency_jitter_ns = 0; // smoothed change of latency between arrivals
    // Received since the newest intact arrival, with the lengths of the first pieces.
    static constexpr std::size_t TOLD_PIECES = 64;
    std::int64_t _unmatched_bytes = 0;
    std::int64_t _unmatched_pieces = 0;
    std::int64_t _piece_bytes[TOLD_PIECES] = {};
    std::int64_t _noise_bytes = 0;
    bool _finished = false;
    bool _recording = false;
    std::vector<Decision> _decisions;

    LedgerCounts _counts;
    std::int64_t _settled = 0; // packets whose fate is final, counted from 0
    std::int64_t _current_loss_run = 0;
    LossRuns _loss_runs;
    LatencyHistogram _latencies;
    LossPeriodCounter _loss_periods;
    DelayVariationCounter _delay_variation;
    PacketTimeline _timeline;
};
