#pragma once

// The file transfer protocol: META, DATA..., END over file packets, with no
// acknowledgement. The receiver judges the file by MD5 and by which packets
// arrived intact, damaged or not at all, and names the likely cause of failures.

#include "loss_pattern.h"
#include "packet.h"
#include "run_summary.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class SaveFolder;
class SerialPair;

// DATA packets one transfer can number: SEQ is 16 bits, DATA starts at 1 and
// may not come round to a number already used.
inline constexpr std::int64_t MAX_DATA_PACKETS = 65535;
// The largest file one transfer carries in chunks of `chunk_size` bytes
// (268,431,360 bytes at the largest chunk, 4096).
std::int64_t largest_file_for_chunk(int chunk_size);
// DATA packets a file of `bytes` needs in chunks of `chunk_size`, without
// overflow for any size.
std::int64_t data_packets_for(std::int64_t bytes, int chunk_size);

// The smallest chunk size at which `bytes` fit one transfer; none when even the
// largest chunk can't carry them.
std::optional<int> smallest_chunk_for(std::int64_t bytes);
// Why a file of `bytes` can't go in chunks of `chunk_size`, in plain words
// without advice (each front says what to change in its own terms); none when it fits.
std::optional<QString> file_size_problem(const QString& name, std::int64_t bytes, int chunk_size);

// MD5 of a file's contents as 32 lowercase hex digits, read in 64 KiB blocks.
// Throws std::runtime_error when the file can't be read.
// `cancelled`, asked between blocks, ends the reading early with an empty result.
QString file_md5(const QString& path, const std::function<bool()>& cancelled = {});

// "META", "DATA", "END", or "UNKNOWN" for any other type.
QString packet_type_name(int ptype);

// What a META announces: the file's name, size and digest. For a sender, `path`
// is the file sent; for a receiver, where the file is to be written.
struct TransferStart {
    QString name;
    std::int64_t size = 0;
    QString md5;
    QString path;
};

// How a received transfer ended.
enum class TransferEnding {
    end_arrived, // its END came
    timed_out,   // nothing more came for the settle time, and no END
    stopped,     // its owner ended it (Stop, or a device that closed)
};

// Packet counts of a transfer, over every file packet it has (META, DATA..., END).
// While it runs they cover the packets up to the highest SEQ seen; the verdict's
// cover the whole transfer, its lost tail included.
struct TransferTally {
    std::int64_t bytes = 0;            // DATA payload bytes received
    std::int64_t expected_bytes = 0;   // the size META announced
    std::int64_t packets_expected = 0; // packets the transfer should have had (so far)
    std::int64_t packets_received = 0; // of them, received intact
    std::int64_t damaged = 0;          // of them, received with a CRC error
    std::int64_t lost = 0;             // of them, never received
};

// A transfer's headline figures for the Debug Log and reports: `packets_sent` when
// this program sent it, else the packets it should have had.
RunSummary transfer_run_summary(const TransferTally& tally,
                                std::optional<std::int64_t> packets_sent);

// The verdict record handed to FileReceiver's on_complete.
struct TransferVerdict {
    bool ok = false; // complete, correct and saved
    TransferEnding ending = TransferEnding::end_arrived;
    QString file_name;  // as META announced it
    QString saved_path; // where the file was written; empty when it wasn't
    TransferTally tally;
    QString expected_md5; // the END payload as text (META's digest when no END came)
    QString actual_md5;   // MD5 of the bytes received, as written
    // Sum of the SEQ gaps between DATA packets received one after another: the
    // packets missing between them, damaged ones included, not those at the end.
    std::int64_t lost_count = 0;
    std::int64_t chunks_received = 0; // distinct SEQs held
    // DATA packets passed over because they can't be of this transfer (another
    // sender's on the same channel).
    std::int64_t foreign_data = 0;
    // When its sender stopped early: the packets it sent, of `packets_of_file`.
    std::optional<std::int64_t> sent_before_stop;
    std::int64_t packets_of_file = 0;
    QString save_error; // why the file couldn't be written; empty when it was
    // Why the transfer isn't ok, in plain words, most telling first; empty when ok.
    QStringList reasons;
    LossDiagnosis cause; // what the pattern of failures points at
    FateRecord fates;    // every packet of the transfer in SEQ order, META first, END last

    std::int64_t bytes() const { return tally.bytes; }
    std::int64_t packets_received() const { return tally.packets_received; }
    std::int64_t lost() const { return tally.lost; }
    std::int64_t damaged() const { return tally.damaged; }
};

// How long a receiver waits for more of a transfer before judging it without
// its END. The wait must outlast a radio module's buffer draining at a slow air
// rate (512 bytes take about 24 s at 0.3 kbit/s), but while the link is still
// delivering bytes, the wait starts again from the last of them; so it adapts to
// the gaps seen in the transfer itself rather than assuming the slowest link.
struct ReceiveTimeout {
    // The least wait after the last byte of the transfer.
    std::chrono::milliseconds minimum{5000};
    // The wait grows to this many times the longest gap between two received
    // chunks of the transfer, and to twice a known send interval plus `minimum`.
    int gap_multiple = 4;
    // Bytes that keep coming but never make a good file packet extend the wait
    // no further than this after the last good file packet.
    std::chrono::milliseconds limit{120000};
};

class FileSender {
public:
    using ProgressCallback = std::function<void(std::int64_t sent, std::int64_t total)>;
    using PacketSentCallback =
        std::function<void(const QString& type_name, int seq, int packet_length)>;
    using AnnouncedCallback = std::function<void(const TransferStart& announced)>;
    enum class Outcome { completed, cancelled };

    // chunk_size is held to 1 .. FILE_MAX_PAYLOAD, the most a receiving parser
    // accepts; a negative or NaN send_interval means no pause.
    explicit FileSender(std::shared_ptr<SerialPair> serial_pair, int chunk_size = 32,
                        ProgressCallback on_progress = {}, PacketSentCallback on_packet_sent = {},
                        double send_interval = 0.05);

    // Called on the sending thread with what META is about to announce, before it goes out.
    void set_on_announced(AnnouncedCallback on_announced) {
        _on_announced = std::move(on_announced);
    }

    // Sends one file; returns when END has gone out, or early after cancel().
    // Blocking. Any failure (unreadable file, failed send) leaves at once and no
    // END follows. A file that needs more than 65535 DATA packets is refused
    // before META, since SEQ would wrap and the receiver would reorder its chunks.
    Outcome send_file(const QString& filepath);
    // Ends the DATA loop before its next chunk; END is still sent. Never cleared.
    void stop();
    // Abandons the send: no further packet goes out, not even END, and a pause in
    // progress ends at once. Never cleared. Safe from any thread.
    void cancel();

    // Packets put out by the current (or last) send_file. Safe from any thread.
    std::int64_t packets_sent() const { return _packets_sent.load(); }
    int chunk_size() const { return _chunk_size; }
    double send_interval() const { return _send_interval; }

private:
    void _send(const QString& type_name, int ptype, int seq, const QByteArray& payload);
    void _pause();
    bool _cancelled() const { return _cancel_flag.load(); }
    void _wake();
    // Throws when `total` bytes need more DATA packets than 16-bit SEQs can number.
    void _require_seq_room(const QString& name, std::int64_t total) const;

    std::shared_ptr<SerialPair> _sp;
    int _chunk_size;
    ProgressCallback _on_progress;
    PacketSentCallback _on_packet_sent;
    AnnouncedCallback _on_announced;
    double _send_interval;
    std::atomic<bool> _stop_flag{false};
    std::atomic<bool> _cancel_flag{false};
    std::atomic<std::int64_t> _packets_sent{0};
    std::mutex _pause_mutex;
    std::condition_variable _pause_wake;
};

class FileReceiver {
public:
    using Clock = std::chrono::steady_clock;
    using ProgressCallback = std::function<void(std::int64_t received, std::int64_t total)>;
    using CompleteCallback =
        std::function<void(const QString& path, bool ok, const TransferVerdict& info)>;
    // Every file packet parsed, with its bytes as they came, for a raw view.
    using PacketReceivedCallback = std::function<void(const QString& type_name, int seq, bool ok,
                                                      int packet_length, const QByteArray& raw)>;
    // Told in plain words when the save folder can't be created at META; the
    // transfer goes on, and the folder is tried again when the file is written.
    using ErrorCallback = std::function<void(const QString& message)>;
    using StartCallback = std::function<void(const TransferStart& started)>;
    // A packet that arrived with a CRC error: its SEQ when the count of missing
    // packets around it tells it, and its length as far as known.
    using DamagedCallback = std::function<void(std::optional<int> seq, int packet_length)>;

    struct Callbacks {
        ProgressCallback on_progress;
        CompleteCallback on_complete;
        PacketReceivedCallback on_packet_received;
        ErrorCallback on_error;
        StartCallback on_transfer_started;
        DamagedCallback on_packet_damaged;
    };

    explicit FileReceiver(QString save_dir, ProgressCallback on_progress = {},
                          CompleteCallback on_complete = {},
                          PacketReceivedCallback on_packet_received = {},
                          ErrorCallback on_error = {});
    FileReceiver(QString save_dir, Callbacks callbacks, ReceiveTimeout timeout = {});
    ~FileReceiver();
    FileReceiver(const FileReceiver&) = delete;
    FileReceiver& operator=(const FileReceiver&) = delete;

    // Takes any number of received bytes, read at `read_at`, and acts on every
    // packet they complete. After each verdict the receiver starts afresh by
    // itself, so packets that follow an END in the same bytes are taken as the
    // next transfer's, and a later transfer whose META was lost never adds to
    // the file just judged.
    void feed(QByteArrayView data, Clock::time_point read_at = Clock::now());

    // When the transfer in progress is to be judged without its END if nothing
    // more arrives; nothing when no transfer is in progress.
    std::optional<Clock::time_point> deadline() const;
    // Judges the transfer in progress once its deadline has passed: first any
    // packet still held up in the parser, then, without an END, incomplete.
    void check_timeout(Clock::time_point now = Clock::now());
    // Judges the transfer in progress now, as incomplete for `reason` ("stopped
    // by the user"), unless its END turns up in what was already received.
    void end_transfer(const QString& reason);
    // The transfer a sender on this channel is about to send (what its META
    // announces): should its META be damaged or lost, its DATA or END still
    // start it, with the META counted damaged or lost. Until its verdict.
    // Only packets that fit it (SEQ and length for `chunk_size`, END's digest) can.
    void expect_transfer(const TransferStart& announced, int chunk_size);
    // Whether a transfer announced with expect_transfer is still to be judged.
    bool expects_transfer() const { return _expected.has_value(); }
    // The sender stopped after `packets_sent` packets (its META included) and
    // sends no more, no END either: the verdict, whenever it comes, counts only
    // those, and says it was stopped. `reason` names who stopped it ("Stopped by
    // the user"). With a transfer expected, the stop is that transfer's, also
    // when none of it has arrived yet; without, it is the one in progress.
    void sender_stopped(std::int64_t packets_sent, const QString& reason);
    // The pause the sender keeps between packets, when known; the receiver then
    // waits at least that long for each next packet.
    void set_send_interval_hint(std::optional<std::chrono::milliseconds> interval) {
        _interval_hint = interval;
    }

    const QString& save_dir() const { return _save_dir; }
    // Takes effect at the next META.
    void set_save_dir(const QString& dir) { _save_dir = dir; }

    bool in_transfer() const { return _started; }
    // The counts of the transfer in progress (all zero when none).
    TransferTally tally() const;

    const std::optional<QString>& filename() const { return _filename; }
    std::int64_t filesize() const { return _filesize; }
    const std::optional<QString>& expected_md5() const { return _expected_md5; }
    std::int64_t received_bytes() const { return _received_bytes; }
    // DATA packets passed over since the META because they can't be of its transfer.
    std::int64_t foreign_data() const { return _foreign_data; }
    // DATA SEQs held (a repeat counts once); their bytes are in the file being written.
    std::int64_t chunks_held() const { return _chunks_held; }
    const std::optional<QString>& filepath() const { return _filepath; }
    std::optional<int> last_seq() const { return _last_seq; }
    std::int64_t lost_count() const { return _lost_count; }
    std::int64_t damaged_count() const { return static_cast<std::int64_t>(_damaged.size()); }
    const FileStreamParser& parser() const { return _parser; }
    // While a packet is reported (on_packet_received, on_packet_damaged): when
    // its bytes were read, which may be a while before they were fed.
    Clock::time_point reported_read_at() const { return _reported_read_at; }

    // The file name a META name becomes inside the save folder: "recv_" plus
    // the last path component, made safe to create on any desktop system.
    static QString local_file_name(const QString& announced_name);

private:
    void _handle(const FilePacketResult& packet, Clock::time_point at);
    void _on_meta(const QByteArray& payload, std::int64_t skipped_before, Clock::time_point at);
    void _begin(const TransferStart& start, Clock::time_point at);
    std::int64_t _begin_without_meta(std::int64_t skipped_before, Clock::time_point at);
    bool _fits_expected(int ptype, int seq, const QByteArray& payload) const;
    // Whether the transfer its sender announced is this one.
    bool _is_expected(const QString& name, std::int64_t size, const QString& md5) const;
    void _on_data(int seq, const FilePacketResult& packet);
    // Puts a chunk of the transfer in progress into its file, at its offset once known.
    void _store(int seq, const QByteArray& payload);
    void _learn_chunk_size(int seq, std::int64_t length);
    // Places a chunk still waiting for the chunk size; returns the file's size:
    // the end of its furthest chunk. `data_packets` is the transfer's count.
    std::int64_t _settle_file(std::int64_t data_packets);
    bool _holds(std::int64_t seq) const;
    void _on_end(int seq, const FilePacketResult& packet);
    void _count_damaged_before(int index, std::int64_t skipped_bytes);
    void _judge(TransferEnding ending, const QString& end_reason,
                std::optional<QByteArray> end_payload, std::int64_t skipped_at_end);
    std::int64_t _skipped_at_end() const;
    void _start_afresh();
    std::int64_t _data_packets_expected(bool end_arrived) const;
    std::chrono::milliseconds _settle_time() const;
    void _report_error(const QString& message);

    QString _save_dir;
    Callbacks _callbacks;
    ReceiveTimeout _timeout;
    std::optional<std::chrono::milliseconds> _interval_hint;

    FileStreamParser _parser;
    // The transfer in progress: from a META to its verdict.
    bool _started = false;
    std::optional<QString> _filename;
    std::int64_t _filesize = 0;
    std::optional<QString> _expected_md5;
    std::optional<QString> _filepath;
    std::unique_ptr<SaveFolder> _folder; // the save folder in force at its META, opened
    std::int64_t _received_bytes = 0;
    std::int64_t _foreign_data = 0; // DATA packets that can't be of this transfer
    // Per SEQ, the length of the chunk held, -1 for none (empty until the first DATA).
    std::vector<std::int32_t> _chunk_lengths;
    std::int64_t _chunks_held = 0;
    // The transfer's chunk size once known (0 before): chunk SEQ n starts at
    // (n - 1) times it. Until then a chunk other than the first waits here.
    std::int64_t _chunk_size = 0;
    std::optional<std::pair<int, QByteArray>> _placeless;
    std::optional<int> _last_seq;
    std::int64_t _lost_count = 0;
    // Highest packet index seen: 0 for META, the SEQ for DATA.
    int _highest_index = 0;
    std::int64_t _data_received = 0;        // distinct DATA SEQs held
    std::set<int> _damaged;                 // indexes judged damaged
    int _data_packet_length = 0;            // the longest DATA packet seen, header and CRC included
    std::int64_t _end_data_count = 0;       // DATA packets the END's SEQ closes
    std::optional<TransferStart> _expected; // see expect_transfer
    int _expected_chunk = 0;
    int _chunk_hint = 0;       // the expected chunk size, for the expected transfer in progress
    bool _meta_arrived = true; // of the transfer in progress
    std::optional<std::int64_t> _sent_before_stop; // see sender_stopped
    QString _stop_reason;
    // A stop of the expected transfer that came before its first packet did.
    std::optional<std::pair<std::int64_t, QString>> _expected_stop;
    Clock::time_point _last_activity{};
    Clock::time_point _reported_read_at{};
    Clock::time_point _last_packet_at{};
    Clock::duration _longest_gap{};
};
