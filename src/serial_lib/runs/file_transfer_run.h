#pragma once

// A file transfer as a whole: the send on its own thread, the receive from an
// endpoint's subscription, and the end of the run, which always comes: by the
// verdict, the settle time, Stop, or the close or loss of a device, and says which.
// The window's two independent sides are built from the same pieces
// (FileSendThread, FileReceiver, verdict_line); the command line drives the whole.

#include "baud_rate.h"
#include "file_transfer.h"
#include "link_advice.h"
#include "rssi_frames.h"
#include "run_summary.h"
#include "serial_pair.h"
#include "stored_text.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class DebugLogger;

// The debug log's note for a file packet: "FILE-META", "FILE-DATA", "FILE-END", ...
QString file_packet_note(const QString& type_name);
// The note of a packet that arrived damaged.
inline const QString DAMAGED_FILE_PACKET_NOTE =
    stored_text(stored::NOTE_FILE_DAMAGED).arg(QStringLiteral("FILE-DATA"));

// The verdict as one line: "✅ Complete and correct (MD5 matches, no packets lost)" or
// "⚠️ File incomplete: " with the reasons and the likely cause. Each stored
// part reads through `read` (the window's language in the window).
QString verdict_summary(const TransferVerdict& verdict, const StoredTextReader& read = as_stored);
// The window's verdict line: the summary, then where to look next and, when the
// pattern of losses points at the pacing, what to change.
QString verdict_line(const TransferVerdict& verdict, const StoredTextReader& read = as_stored);

// File bytes received per second from the first packet sent to the verdict,
// against the file bytes the air carries in packets of `chunk_size` sent back to
// back (their framing takes its share), when the air settings gave `advice`.
// The one figure the window, the command line and the report show.
Goodput file_transfer_goodput(std::int64_t bytes_received, std::chrono::nanoseconds duration,
                              int chunk_size, const std::optional<PacingAdvice>& advice);

// How a send ended.
struct SendOutcome {
    enum class Kind { completed, stopped, failed, device_closed };
    Kind kind = Kind::completed;
    QString message; // in plain words; empty when completed
};

// Why a send that didn't complete ended, as a verdict names it: "Send failed: "
// and the cause for a failure, else the outcome's own message.
QString send_end_reason(const SendOutcome& outcome);

// The receiving end of one bench's file transfers: the receiver on its RX device,
// which of the transfers arriving is the one this bench sent ("ours"), and how
// long ours took from its first packet sent to its verdict, also when nothing
// of ours was ever taken up. The window and FileTransferRun both receive
// through one, so they agree on all four. Not thread-safe: its owner calls it
// from one thread, or under its own lock.
class FileTransferSession {
public:
    using Clock = std::chrono::steady_clock;
    struct Callbacks {
        // Every transfer's packets, progress and errors; its on_transfer_started
        // and on_complete are replaced by the two below.
        FileReceiver::Callbacks receiver;
        std::function<void(const TransferStart& started, bool ours)> on_transfer_started;
        std::function<void(const QString& path, const TransferVerdict& verdict, bool ours)>
            on_complete;
    };

    FileTransferSession(QString save_dir, Callbacks callbacks, ReceiveTimeout timeout = {});

    // A send from here announced `announced` just before its META left at
    // `first_packet_at`: that transfer is ours, and its DATA starts it on the RX
    // side even when its META arrives damaged.
    void expect_own(const TransferStart& announced, int chunk_size,
                    Clock::time_point first_packet_at);
    // A new send begins: nothing arriving is ours until it announces itself.
    void forget_own();
    // Our sender stopped after `packets_sent`: what it never sent isn't lost.
    void own_sender_stopped(std::int64_t packets_sent, const QString& reason);
    // The pause our sender keeps between packets, when known: the receiver
    // waits at least that long for each next packet, and so does the wait for
    // a transfer of ours that never began here.
    void set_send_interval(std::optional<std::chrono::milliseconds> interval);
    // Our send ended at `ended_at` after `packets_sent` packets. Should none of
    // it have been taken up by then, it is judged once the line stayed quiet
    // for as long as a next packet would take ("META never arrived" for a
    // completed send, else why it ended), unless some of it turns up meanwhile.
    void own_send_ended(const SendOutcome& outcome, std::int64_t packets_sent,
                        Clock::time_point ended_at);
    // Our transfer ends now for `reason` (Stop, a device closed): judged on
    // what arrived of its first `packets_sent` packets, whether taken up or not;
    // also when the send failed before announcing anything.
    void judge_own_now(const QString& reason, std::int64_t packets_sent);

    // The RX module appends an RSSI byte to every message it delivers: the
    // received stream is cut into frames by timing and the receiver gets each
    // frame without its byte. Changing it hands on a burst still held first.
    void set_rssi_byte(const std::optional<RssiByteSettings>& settings);
    const std::optional<RssiByteSettings>& rssi_byte() const { return _rssi_byte; }

    void feed(QByteArrayView bytes, Clock::time_point read_at = Clock::now());
    // The receiver's deadline, or sooner the end of a burst held for its RSSI
    // byte, or the end of the wait for a send of ours that was never taken up.
    std::optional<Clock::time_point> deadline() const;
    // Hands on a held burst that has ended by `now`, then judges the transfer
    // in progress if its deadline has passed, and ours if it never began here
    // and its wait is over.
    void check_timeout(Clock::time_point now = Clock::now());

    // The RSSI of the frame whose packets the receiver is being handed, for
    // their rows; none without the RSSI byte.
    std::optional<double> frame_rssi() const { return _frame_rssi; }
    // The frames received since this bench's send began (or since the RSSI
    // byte was turned on); none without the byte.
    const std::optional<RssiRecord>& rssi() const { return _rssi; }
    // The frames up to our transfer's verdict, once judged.
    const std::optional<RssiRecord>& own_rssi() const { return _own_rssi; }

    // The transfer in progress is ours.
    bool receiving_own() const { return _receiving_own; }
    // From our first packet sent to its verdict, once judged.
    std::optional<std::chrono::nanoseconds> own_duration() const { return _own_duration; }

    FileReceiver& receiver() { return _receiver; }
    const FileReceiver& receiver() const { return _receiver; }

private:
    struct SendEnd {
        SendOutcome outcome;
        std::int64_t packets_sent = 0;
        Clock::time_point at;
    };

    // When a burst held for its RSSI byte will be known to have ended.
    std::optional<Clock::time_point> _frame_deadline() const;
    // Hands on a held burst that has ended by `now`, and no more.
    void _flush_quiet_frame(Clock::time_point now);
    // What was read is all there will be: a held burst was a whole frame.
    void _flush_frame();
    // From our first packet sent to `at`; 0 before anything was sent.
    std::chrono::nanoseconds _since_first_packet(Clock::time_point at) const;
    void _started(const TransferStart& started);
    void _complete(const QString& path, const TransferVerdict& verdict, bool ours);
    void _take_frame(const RssiFrameSplitter::Frame& frame);
    std::optional<Clock::time_point> _untaken_deadline() const;
    void _judge_untaken(TransferEnding ending, const QString& reason, std::int64_t packets_sent);

    Callbacks _callbacks;
    ReceiveTimeout _timeout;
    FileReceiver _receiver;
    std::optional<std::chrono::milliseconds> _send_interval;
    std::optional<TransferStart> _own;
    std::optional<Clock::time_point> _first_packet_at;
    std::optional<SendEnd> _own_send_end;
    std::optional<Clock::time_point> _last_read_at; // of any bytes, ours or not
    bool _own_judged = false;
    bool _receiving_own = false;
    std::optional<std::chrono::nanoseconds> _own_duration;
    std::optional<Clock::time_point> _event_at; // of the read or check under way
    std::optional<RssiByteSettings> _rssi_byte;
    std::optional<RssiFrameSplitter> _splitter; // with the RSSI byte on
    std::optional<RssiRecord> _rssi;
    std::optional<RssiRecord> _own_rssi;
    std::optional<double> _frame_rssi;
};

// One file sent from `tx` on a thread of its own. Stop ends it before its next
// packet, without END; the TX device closing (or lost) ends it at once with a
// message that names the device.
class FileSendThread {
public:
    struct Callbacks {
        FileSender::ProgressCallback on_progress;      // sending thread
        FileSender::PacketSentCallback on_packet_sent; // sending thread
        FileSender::AnnouncedCallback on_announced;    // sending thread, before META goes out
        // The last thing the sending thread does; also when the send failed at once.
        std::function<void(const SendOutcome&)> on_finished;
    };

    // Starts at once. Throws std::system_error when no thread can be had.
    FileSendThread(std::shared_ptr<SerialPair> tx, const QString& path, int chunk_size,
                   std::chrono::milliseconds interval, Callbacks callbacks);
    // Stops the send and waits for its thread.
    ~FileSendThread();
    FileSendThread(const FileSendThread&) = delete;
    FileSendThread& operator=(const FileSendThread&) = delete;

    // Safe from any thread; the send ends within one packet's write.
    void stop();
    bool finished() const { return _finished.load(); }
    std::int64_t packets_sent() const { return _sender.packets_sent(); }

private:
    void _run(const QString& path);
    void _end_from_outside(SendOutcome outcome);

    std::shared_ptr<SerialPair> _tx;
    Callbacks _callbacks;
    FileSender _sender;
    std::mutex _mutex;
    std::optional<SendOutcome> _ended_from_outside;
    std::atomic<bool> _finished{false};
    SerialSubscription _tx_watch;
    std::thread _thread;
};

struct FileTransferSettings {
    QString file_path;
    QString save_dir;
    int chunk_size = 32;
    std::chrono::milliseconds interval{80};
    ReceiveTimeout timeout;
    // The RX module appends an RSSI byte to every message it delivers: it is
    // taken off each frame before parsing, and every packet carries its frame's RSSI.
    std::optional<RssiByteSettings> rssi_byte;
};

// What a run has done so far; safe to take from any thread at any time.
struct FileTransferSnapshot {
    std::int64_t bytes_sent = 0;
    std::int64_t bytes_total = 0; // the file's size, once the send has begun
    std::int64_t packets_sent = 0;
    TransferTally received; // bytes and packets received, damaged and lost
    bool finished = false;
    // The RSSI of the frames received, when the run reads the RSSI byte.
    std::optional<RssiRecord> rssi;
};

// Both ends of one transfer: sends the file on `tx`, receives it on `rx`, and
// ends with the verdict record.
class FileTransferRun {
public:
    // `logger` (optional) gets every packet sent and received, as the window logs them.
    FileTransferRun(std::shared_ptr<SerialPair> tx, std::shared_ptr<SerialPair> rx,
                    FileTransferSettings settings, DebugLogger* logger = nullptr);
    // Stops the run and waits for its threads.
    ~FileTransferRun();
    FileTransferRun(const FileTransferRun&) = delete;
    FileTransferRun& operator=(const FileTransferRun&) = delete;

    // Subscribes to RX and starts sending. Once only.
    void start();
    // Ends the run now: the send goes no further, and what arrived is judged.
    void stop();
    // Waits for the end of the run; true when it ended.
    bool wait(std::chrono::milliseconds timeout);
    bool finished() const;

    FileTransferSnapshot snapshot() const;
    // The final verdict, once finished.
    std::optional<TransferVerdict> verdict() const;
    RunSummary summary() const;
    // From the first packet sent (just before its META left) to the verdict, once
    // finished: the duration the window and the report show for the same transfer.
    std::chrono::nanoseconds duration() const;
    // Transfers of other senders that arrived meanwhile, judged and saved as
    // any transfer is, but not counted as this run's.
    std::vector<TransferVerdict> other_transfers() const;

private:
    void _watch();
    void _on_chunk(QByteArrayView chunk, std::chrono::steady_clock::time_point read_at);
    void _on_complete(const TransferVerdict& verdict, bool ours);
    void _end_with(const QString& reason);

    const std::shared_ptr<SerialPair> _tx;
    const std::shared_ptr<SerialPair> _rx;
    const FileTransferSettings _settings;
    DebugLogger* const _logger;

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    FileTransferSession _session;
    std::vector<TransferVerdict> _other_transfers;
    std::optional<SendOutcome> _send_outcome;
    std::optional<QString> _end_reason; // Stop, or a device that closed
    std::optional<TransferVerdict> _verdict;
    // Counted as they go out, for the send's end, which comes before its thread is known here.
    std::atomic<std::int64_t> _packets_sent{0};
    std::atomic<std::int64_t> _bytes_sent{0};
    std::atomic<std::int64_t> _bytes_total{0};

    SerialSubscription _rx_watch;
    std::unique_ptr<FileSendThread> _send;
    std::thread _watcher;
};
