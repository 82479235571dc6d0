/*
 * Runs a file from a TX device to an RX device and judges what arrived. A send thread drives
 * FileSender, while bytes read on the RX side pass through a session that strips RSSI bytes if
 * configured, feeds FileReceiver and tells our own transfer from others. The run joins the two:
 * the announcement reaches the session before META goes out, and a watcher thread waits for the
 * verdict, a deadline, a stop or a failed send. The session has no lock of its own, so once
 * started the run calls it under its mutex, and the session's callbacks run with that mutex held.
 */
#include "file_transfer_run.h"

#include "debug_logger.h"
#include "file_packet.h"

#include <algorithm>
#include <exception>

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

const QString STOPPED_BY_USER = stored_text(stored::STOPPED_BY_USER);

// `reason` appears only for a lost device; an ordinary close names just the role and the port.
QString device_message(DeviceRole role, const QString& port, const QString& reason, bool lost) {
    if (lost)
        return stored_text(stored::ROLE_DEVICE_LOST).arg(role_name(role), port, reason);
    return stored_text(stored::ROLE_DEVICE_CLOSED).arg(role_name(role), port);
}

// FileSender takes its pause in seconds, so 50 ms becomes 0.05.
double seconds_of(std::chrono::milliseconds interval) {
    return std::chrono::duration<double>(interval).count();
}

} // namespace

QString file_packet_note(const QString& type_name) {
    return QStringLiteral("FILE-") + type_name;
}

// Each stored text goes through `read` before it is put into another one, and a template before
// its placeholders are filled, so `read` gets single stored texts and not the composed sentence.
QString verdict_summary(const TransferVerdict& verdict, const StoredTextReader& read) {
    if (verdict.ok)
        return read(stored_text(stored::TRANSFER_OK));
    QStringList reasons;
    for (const QString& reason : verdict.reasons)
        reasons << read(reason);
    QString line =
        read(stored_text(stored::TRANSFER_INCOMPLETE)).arg(reasons.join(QStringLiteral(", ")));
    if (!verdict.cause.explanation.isEmpty())
        line += QStringLiteral(". ") + read(verdict.cause.explanation);
    return line;
}

QString verdict_line(const TransferVerdict& verdict, const StoredTextReader& read) {
    if (verdict.ok)
        return verdict_summary(verdict, read);
    QString line = read(stored_text(stored::SEE_DEBUG_LOG)).arg(verdict_summary(verdict, read));
    // The hint wraps the line already built, so a failure from sending too fast carries both the
    // Debug Log pointer and the advice to slow down.
    if (verdict.cause.cause == LossCause::sending_too_fast)
        line = read(stored_text(stored::OR_SEND_SLOWER)).arg(line);
    return line;
}

Goodput file_transfer_goodput(std::int64_t bytes_received, std::chrono::nanoseconds duration,
                              int chunk_size, const std::optional<PacingAdvice>& advice) {
    // 4096 bytes in 2 s give 2048 bytes/s; a zero duration gives 0 instead of a division by zero.
    // The possible rate is the air rate times the payload's share of a packet: were the overhead
    // as long as the chunk, 1000 bytes/s on air would leave 500. Without advice it stays unset.
    const double seconds = std::chrono::duration<double>(duration).count();
    Goodput goodput{seconds > 0.0 ? double(bytes_received) / seconds : 0.0, std::nullopt};
    if (advice)
        goodput.possible_bytes_per_second =
            advice->air_bytes_per_second * double(chunk_size) / double(chunk_size + FILE_OVERHEAD);
    return goodput;
}

// Only a failure's message needs a sentence around it; the other outcomes already carry a complete
// one.
QString send_end_reason(const SendOutcome& outcome) {
    if (outcome.kind == SendOutcome::Kind::failed)
        return stored_text(stored::SEND_FAILED).arg(outcome.message);
    return outcome.message;
}

// ---- FileTransferSession ----

FileTransferSession::FileTransferSession(QString save_dir, Callbacks callbacks,
                                         ReceiveTimeout timeout)
    : _callbacks(std::move(callbacks)), _timeout(timeout),
      _receiver(
          std::move(save_dir),
          [this] {
              // Runs while the members are being constructed, so _callbacks must be declared
              // before _receiver in the class. The session puts its own on_transfer_started and
              // on_complete in place of the ones in `receiver`; callers get those events through
              // the session's callbacks of the same names.
              FileReceiver::Callbacks receiver = _callbacks.receiver;
              receiver.on_transfer_started = [this](const TransferStart& started) {
                  _started(started);
              };
              receiver.on_complete = [this](const QString& path, bool,
                                            const TransferVerdict& verdict) {
                  // _receiving_own goes in by value, since _complete clears the member before it
                  // calls out.
                  _complete(path, verdict, _receiving_own);
              };
              return receiver;
          }(),
          timeout) {}

// Must come before any byte of the transfer is fed, or the receiver couldn't start it from a DATA
// packet when META is lost. Clearing the last send's end and verdict lets the new transfer be
// recognised and timed from `first_packet_at`.
void FileTransferSession::expect_own(const TransferStart& announced, int chunk_size,
                                     Clock::time_point first_packet_at) {
    _own = announced;
    _first_packet_at = first_packet_at;
    _own_send_end.reset();
    _own_judged = false;
    _own_duration.reset();
    _receiver.expect_transfer(announced, chunk_size);
}

void FileTransferSession::forget_own() {
    _own.reset();
    _first_packet_at.reset();
    _own_send_end.reset();
    _own_judged = false;
    _own_duration.reset();
    // The signal figures are those of this send's frames.
    if (_rssi)
        _rssi = RssiRecord(_rssi->encoding());
    _own_rssi.reset();
}

namespace {

// Two absent settings count as the same, one absent as different. The comparison is exact because
// any change calls for a new splitter.
bool same_reading(const std::optional<RssiByteSettings>& a,
                  const std::optional<RssiByteSettings>& b) {
    if (!a || !b)
        return a.has_value() == b.has_value();
    return a->encoding.offset_db == b->encoding.offset_db &&
           a->encoding.scale_db == b->encoding.scale_db && a->frame_gap == b->frame_gap &&
           a->baud == b->baud;
}

} // namespace

void FileTransferSession::set_rssi_byte(const std::optional<RssiByteSettings>& settings) {
    // Setting the same values again must not discard the figures gathered so far or break up a
    // burst still being held.
    if (same_reading(settings, _rssi_byte))
        return;
    // The old splitter may still hold bytes, which must reach the receiver before it is replaced.
    // That can complete a packet, or even a verdict, inside this call.
    _flush_frame();
    _rssi_byte = settings;
    _frame_rssi.reset();
    if (!settings) {
        _splitter.reset();
        _rssi.reset();
        return;
    }
    _splitter.emplace(*settings);
    _rssi = RssiRecord(settings->encoding);
}

void FileTransferSession::own_sender_stopped(std::int64_t packets_sent, const QString& reason) {
    // What it did send is still arriving (its META perhaps not even parsed yet).
    if (!_own_judged && (_receiving_own || _receiver.expects_transfer()))
        _receiver.sender_stopped(packets_sent, reason);
}

void FileTransferSession::set_send_interval(std::optional<std::chrono::milliseconds> interval) {
    // Kept here too because _untaken_deadline needs it when the receiver has no transfer to time.
    _send_interval = interval;
    _receiver.set_send_interval_hint(interval);
}

// Judges nothing by itself: it starts the wait of _untaken_deadline, which matters only if nothing
// of ours has been taken up by then.
void FileTransferSession::own_send_ended(const SendOutcome& outcome, std::int64_t packets_sent,
                                         Clock::time_point ended_at) {
    _own_send_end = SendEnd{outcome, packets_sent, ended_at};
}

// Leaves our transfer judged in any case. Each step may already bring the verdict through
// _complete, so _own_judged is asked again before the next one.
void FileTransferSession::judge_own_now(const QString& reason, std::int64_t packets_sent) {
    const Clock::time_point now = Clock::now();
    _event_at = now;
    // What was read is all there will be: a burst held for its RSSI byte was a
    // whole frame (perhaps the META or the END).
    _flush_frame();
    if (!_own_judged && _receiving_own) {
        // Told first, so that packets never sent don't count as lost: of a 100-packet transfer
        // stopped after 40 with 38 received, 2 are missing, not 62.
        _receiver.sender_stopped(packets_sent, reason);
        _receiver.end_transfer(reason);
    }
    if (!_own_judged)
        _judge_untaken(TransferEnding::stopped, reason, packets_sent);
    _event_at.reset();
}

// A verdict reached while reading is dated by the read that brought it, so
// that the duration doesn't depend on how late the reader got round to it.
void FileTransferSession::feed(QByteArrayView bytes, Clock::time_point read_at) {
    // An empty read is no sign of life, and a read dated earlier than the last one doesn't move
    // the time back.
    if (!bytes.isEmpty())
        _last_read_at = std::max(_last_read_at.value_or(read_at), read_at);
    _event_at = read_at;
    if (_splitter)
        _splitter->feed(bytes, read_at,
                        [this](const RssiFrameSplitter::Frame& frame) { _take_frame(frame); });
    else
        _receiver.feed(bytes, read_at);
    _event_at.reset();
}

// A frame's packets arrived when its last chunk was read, not when its end
// became known.
void FileTransferSession::_take_frame(const RssiFrameSplitter::Frame& frame) {
    // Set before the payload is fed, so that whoever is told of a packet can ask for the RSSI of
    // the frame that carried it.
    _frame_rssi = frame.rssi_dbm;
    // Added before the feed as well: if this frame holds the END, _complete copies the record
    // during the feed, and the frame's own reading must be in it.
    if (frame.rssi_byte && _rssi)
        _rssi->add(*frame.rssi_byte);
    // Called from within feed, check_timeout and judge_own_now, which go on with their own event
    // time afterwards.
    const std::optional<Clock::time_point> outer = _event_at;
    _event_at = frame.at;
    _receiver.feed(frame.payload, frame.at);
    _event_at = outer;
}

// The earliest of the three waits, or nothing when none is running. It moves with incoming bytes,
// so callers must ask again after each feed.
std::optional<FileTransferSession::Clock::time_point> FileTransferSession::deadline() const {
    std::optional<Clock::time_point> soonest;
    for (const std::optional<Clock::time_point>& due :
         {_receiver.deadline(), _frame_deadline(), _untaken_deadline()}) {
        if (due && (!soonest || *due < *soonest))
            soonest = due;
    }
    return soonest;
}

// Our send ended and nothing of it began here: it is waited for as long as a
// next packet would be, again after any bytes that still come, but bytes that
// keep coming and are none of ours hold the verdict back no longer than the
// receiver's limit.
std::optional<FileTransferSession::Clock::time_point>
FileTransferSession::_untaken_deadline() const {
    if (!_own || _own_judged || _receiving_own || !_own_send_end)
        return std::nullopt;
    // With the default 5 s minimum and a 50 ms interval the wait is 5.1 s.
    const std::chrono::milliseconds settle =
        _timeout.minimum + 2 * _send_interval.value_or(std::chrono::milliseconds(0));
    const Clock::time_point ended = _own_send_end->at;
    // If the send ended at 0 s and a byte came at 3 s, a 5.1 s wait makes this due at 8.1 s.
    // Further bytes push it on, but not past 120 s by default. A wait longer than the limit is
    // still granted in full: a 60 s interval gives 125 s.
    return std::min(std::max(ended, _last_read_at.value_or(ended)) + settle,
                    ended + std::max<std::chrono::milliseconds>(settle, _timeout.limit));
}

std::optional<FileTransferSession::Clock::time_point> FileTransferSession::_frame_deadline() const {
    return _splitter ? _splitter->quiet_deadline() : std::nullopt;
}

// The order matters: held bytes go to the receiver before it judges, and only then is a transfer
// that never began given up.
void FileTransferSession::check_timeout(Clock::time_point now) {
    _event_at = now;
    _flush_quiet_frame(now);
    // A transfer judged now is judged on every byte read before: a burst still
    // held (its end not yet known) goes to it first.
    if (const std::optional<Clock::time_point> due = _receiver.deadline(); due && now >= *due)
        _flush_frame();
    _receiver.check_timeout(now);
    if (const std::optional<Clock::time_point> due = _untaken_deadline(); due && now >= *due) {
        // A burst still held may be the first of ours after all.
        _flush_frame();
        // The flush may have started or even finished our transfer, in which case the deadline is
        // gone and there is nothing left to give up.
        if (_untaken_deadline()) {
            const SendEnd& end = *_own_send_end;
            // After a complete send the missing META is the reason to tell; otherwise it is
            // whatever cut the send short.
            if (end.outcome.kind == SendOutcome::Kind::completed)
                _judge_untaken(TransferEnding::timed_out, stored_text(stored::META_NEVER_ARRIVED),
                               end.packets_sent);
            else
                _judge_untaken(TransferEnding::stopped, send_end_reason(end.outcome),
                               end.packets_sent);
        }
    }
    _event_at.reset();
}

void FileTransferSession::_flush_quiet_frame(Clock::time_point now) {
    if (_splitter)
        _splitter->flush_if_quiet(
            now, [this](const RssiFrameSplitter::Frame& frame) { _take_frame(frame); });
}

// Ends the held burst whether or not the line has been quiet long enough, so it is called only
// where no more waiting is wanted.
void FileTransferSession::_flush_frame() {
    if (_splitter)
        _splitter->flush([this](const RssiFrameSplitter::Frame& frame) { _take_frame(frame); });
}

std::chrono::nanoseconds FileTransferSession::_since_first_packet(Clock::time_point at) const {
    // Zero before any announcement, and never negative when the event is dated before the first
    // packet.
    if (!_first_packet_at)
        return std::chrono::nanoseconds(0);
    return std::max<std::chrono::nanoseconds>(at - *_first_packet_at, std::chrono::nanoseconds(0));
}

// Only the transfer this bench announced is its own, once; a transfer of the
// same file arriving again later is someone else's.
void FileTransferSession::_started(const TransferStart& started) {
    // Name, digest and size must all agree. Set before the callback, so receiving_own is already
    // right when the owner hears of the start.
    _receiving_own = _own && !_own_judged && started.name == _own->name &&
                     started.md5 == _own->md5 && started.size == _own->size;
    if (_callbacks.on_transfer_started)
        _callbacks.on_transfer_started(started, _receiving_own);
}

// Without its META or any DATA taken up, the receiver never held our transfer:
// all there is to tell is what was sent, none of which arrived as ours. (Any
// DATA or END of ours that arrives intact while the receiver is free starts
// the transfer by itself, with the META counted lost.)
void FileTransferSession::_judge_untaken(TransferEnding ending, const QString& reason,
                                         std::int64_t packets_sent) {
    TransferVerdict verdict;
    verdict.ending = ending;
    // A send that failed before its META was announced has no _own; the verdict then carries only
    // the reason and the counts.
    if (_own) {
        verdict.file_name = _own->name;
        verdict.expected_md5 = _own->md5;
        verdict.tally.expected_bytes = _own->size;
    }
    // After 12 packets sent, 12 are expected and 12 lost. With none sent, no loss is listed and
    // the reason stands alone.
    verdict.tally.packets_expected = std::max<std::int64_t>(packets_sent, 0);
    verdict.tally.lost = verdict.tally.packets_expected;
    verdict.reasons << reason;
    if (verdict.tally.lost > 0)
        verdict.reasons << stored_text(stored::PACKETS_LOST).arg(verdict.tally.lost);
    _complete(QString(), verdict, true);
}

void FileTransferSession::_complete(const QString& path, const TransferVerdict& verdict,
                                    bool ours) {
    if (ours) {
        // Recorded before the callback, so that the owner finds the duration and the RSSI figures
        // in place.
        _own_judged = true;
        _own_duration = _since_first_packet(_event_at.value_or(Clock::now()));
        // A copy, so frames that arrive after the verdict don't alter the figures of our transfer.
        _own_rssi = _rssi;
    }
    _receiving_own = false;
    if (_callbacks.on_complete)
        _callbacks.on_complete(path, verdict, ours);
}

// ---- FileSendThread ----

FileSendThread::FileSendThread(std::shared_ptr<SerialPair> tx, const QString& path, int chunk_size,
                               std::chrono::milliseconds interval, Callbacks callbacks)
    : _tx(std::move(tx)), _callbacks(std::move(callbacks)),
      _sender(_tx, chunk_size, _callbacks.on_progress, _callbacks.on_packet_sent,
              seconds_of(interval)) {
    // Set before the thread starts, since send_file calls it on that thread.
    _sender.set_on_announced(_callbacks.on_announced);
    const QString port = _tx->port();
    _tx_watch =
        _tx->subscribe({{},
                        [this, port](const QString& reason, bool lost) {
                            _end_from_outside({SendOutcome::Kind::device_closed,
                                               device_message(DeviceRole::tx, port, reason, lost)});
                        },
                        {}});
    // Started last, because _run uses the other members at once.
    _thread = std::thread([this, path] { _run(path); });
}

// The thread must be joined before the members it uses go away. It also runs on_finished, so that
// callback must not destroy this object: a thread can't join itself.
FileSendThread::~FileSendThread() {
    stop();
    if (_thread.joinable())
        _thread.join();
    _tx_watch.reset();
}

void FileSendThread::stop() {
    _end_from_outside({SendOutcome::Kind::stopped, STOPPED_BY_USER});
}

void FileSendThread::_end_from_outside(SendOutcome outcome) {
    {
        // The first cause is kept: a stop that follows a lost device doesn't hide the loss. It is
        // stored before cancel(), so _run finds it when send_file returns early.
        std::lock_guard lock(_mutex);
        if (!_ended_from_outside)
            _ended_from_outside = std::move(outcome);
    }
    _sender.cancel();
}

void FileSendThread::_run(const QString& path) {
    const auto ended_from_outside = [this] {
        std::lock_guard lock(_mutex);
        return _ended_from_outside;
    };
    // A device closed before the send began makes the send fail; one closed
    // during it ends it.
    const bool open_at_start = _tx->is_open();
    // A send that completes keeps this default outcome, even if a stop came too late to cut it
    // short.
    SendOutcome outcome;
    try {
        if (_sender.send_file(path) == FileSender::Outcome::cancelled)
            outcome = ended_from_outside().value_or(
                SendOutcome{SendOutcome::Kind::stopped, STOPPED_BY_USER});
    } catch (const std::exception& e) {
        // A send cut short by the device closing fails with the endpoint's own
        // words; the device's closing says it better, also when the write in
        // flight heard of it before the close was announced.
        outcome = ended_from_outside().value_or(
            !open_at_start || _tx->is_open()
                ? SendOutcome{SendOutcome::Kind::failed, QString::fromUtf8(e.what())}
                : SendOutcome{SendOutcome::Kind::device_closed,
                              device_message(DeviceRole::tx, _tx->port(),
                                             _tx->last_error().value_or(QString()),
                                             _tx->last_error().has_value())});
    } catch (...) {
        // Anything thrown has to be caught here, since an exception leaving a thread's function
        // ends the program.
        outcome = ended_from_outside().value_or(
            SendOutcome{SendOutcome::Kind::failed, stored_text(stored::UNKNOWN_ERROR)});
    }
    // Set before the callback, so the send already counts as finished when the owner is told.
    _finished.store(true);
    if (_callbacks.on_finished)
        _callbacks.on_finished(outcome);
}

// ---- FileTransferRun ----

FileTransferRun::FileTransferRun(std::shared_ptr<SerialPair> tx, std::shared_ptr<SerialPair> rx,
                                 FileTransferSettings settings, DebugLogger* logger)
    : _tx(std::move(tx)), _rx(std::move(rx)), _settings(std::move(settings)), _logger(logger),
      _session(_settings.save_dir,
               FileTransferSession::Callbacks{
                   FileReceiver::Callbacks{
                       {},
                       {},
                       [this](const QString& type_name, int seq, bool ok, int size,
                              const QByteArray& raw) {
                           // Called from inside a session call, which the run makes with _mutex
                           // held, so the session is read here without locking again.
                           if (_logger)
                               _logger->log(role_name(DeviceRole::rx), seq, size, ok,
                                            file_packet_note(type_name), raw, std::nullopt,
                                            LogKind::packet, _session.frame_rssi(),
                                            _session.receiver().reported_read_at());
                       },
                       {},
                       {},
                       [this](std::optional<int> seq, int size) {
                           // The SEQ is passed on only when the receiver could work it out, and
                           // the log entry has no raw bytes.
                           if (_logger)
                               _logger->log(role_name(DeviceRole::rx),
                                            seq ? std::optional<std::int64_t>(*seq) : std::nullopt,
                                            size, false, DAMAGED_FILE_PACKET_NOTE, {}, std::nullopt,
                                            LogKind::packet, _session.frame_rssi(),
                                            _session.receiver().reported_read_at());
                       }},
                   {},
                   [this](const QString&, const TransferVerdict& verdict, bool ours) {
                       _on_complete(verdict, ours);
                   }},
               _settings.timeout) {
    _session.set_send_interval(_settings.interval);
    _session.set_rssi_byte(_settings.rssi_byte);
}

// The watcher goes first because it uses _send. The send thread is joined last, while the mutex
// and the session its callbacks use still exist.
FileTransferRun::~FileTransferRun() {
    stop();
    if (_watcher.joinable())
        _watcher.join();
    _rx_watch.reset();
    _send.reset();
}

void FileTransferRun::start() {
    // The watcher stays joinable until destruction, so a run starts only once.
    if (_watcher.joinable())
        return;
    const QString rx_port = _rx->port();
    // Subscribed before the send begins, or the first packets could arrive unheard.
    _rx_watch = _rx->subscribe(
        {[this](QByteArrayView chunk, SteadyTime read_at) { _on_chunk(chunk, read_at); },
         [this, rx_port](const QString& reason, bool lost) {
             // Only notes the reason and wakes the watcher, which does the judging.
             std::lock_guard lock(_mutex);
             if (!_end_reason)
                 _end_reason = device_message(DeviceRole::rx, rx_port, reason, lost);
             _changed.notify_all();
         },
         {}});
    // The run goes on regardless; the watcher finds the reason at once and turns it into a
    // verdict, so wait() still ends.
    if (!_rx->is_open()) {
        std::lock_guard lock(_mutex);
        _end_reason = stored_text(stored::RX_DEVICE_NOT_OPEN).arg(rx_port);
    }

    FileSendThread::Callbacks callbacks;
    callbacks.on_progress = [this](std::int64_t sent, std::int64_t total) {
        _bytes_sent.store(sent);
        _bytes_total.store(total);
    };
    callbacks.on_packet_sent = [this](const QString& type_name, int seq, int size) {
        _packets_sent.fetch_add(1);
        if (_logger)
            _logger->log(role_name(DeviceRole::tx), seq, size, true, file_packet_note(type_name));
    };
    callbacks.on_announced = [this](const TransferStart& announced) {
        // Read before taking the lock, so that waiting for it doesn't shorten the measured
        // duration.
        const auto first_packet_at = std::chrono::steady_clock::now();
        _bytes_total.store(announced.size);
        std::lock_guard lock(_mutex);
        // Runs before META goes out, so the session knows the transfer before any of it can
        // arrive.
        _session.expect_own(announced, _settings.chunk_size, first_packet_at);
    };
    callbacks.on_finished = [this](const SendOutcome& outcome) {
        const auto ended_at = std::chrono::steady_clock::now();
        // Outcome and session are updated under one lock, so the watcher never sees one without
        // the other.
        std::lock_guard lock(_mutex);
        _send_outcome = outcome;
        // Uses the run's own counter, because a quick send can finish before _send has been
        // assigned.
        _session.own_send_ended(outcome, _packets_sent.load(), ended_at);
        _changed.notify_all();
    };
    _send = std::make_unique<FileSendThread>(_tx, _settings.file_path, _settings.chunk_size,
                                             _settings.interval, std::move(callbacks));
    // Started after _send is set, since ending the run reaches for it.
    _watcher = std::thread([this] { _watch(); });
}

// Returns before the verdict exists; use wait() for that. A reason already noted stays.
void FileTransferRun::stop() {
    std::lock_guard lock(_mutex);
    if (!_end_reason)
        _end_reason = STOPPED_BY_USER;
    _changed.notify_all();
}

bool FileTransferRun::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(_mutex);
    // False means the time ran out without a verdict.
    return _changed.wait_for(lock, timeout, [this] { return _verdict.has_value(); });
}

bool FileTransferRun::finished() const {
    std::lock_guard lock(_mutex);
    return _verdict.has_value();
}

FileTransferSnapshot FileTransferRun::snapshot() const {
    FileTransferSnapshot snapshot;
    snapshot.bytes_sent = _bytes_sent.load();
    snapshot.bytes_total = _bytes_total.load();
    std::lock_guard lock(_mutex);
    snapshot.packets_sent = _send ? _send->packets_sent() : 0;
    // Until our transfer is recognised the received counts stay zero, even while somebody else's
    // is coming in.
    if (_verdict)
        snapshot.received = _verdict->tally;
    else if (_session.receiving_own())
        snapshot.received = _session.receiver().tally();
    snapshot.finished = _verdict.has_value();
    // Once our transfer is judged, its frozen record is preferred to the one still growing.
    snapshot.rssi = _session.own_rssi() ? _session.own_rssi() : _session.rssi();
    return snapshot;
}

std::optional<TransferVerdict> FileTransferRun::verdict() const {
    std::lock_guard lock(_mutex);
    return _verdict;
}

std::chrono::nanoseconds FileTransferRun::duration() const {
    std::lock_guard lock(_mutex);
    return _session.own_duration().value_or(std::chrono::nanoseconds(0));
}

std::vector<TransferVerdict> FileTransferRun::other_transfers() const {
    std::lock_guard lock(_mutex);
    return _other_transfers;
}

RunSummary FileTransferRun::summary() const {
    // snapshot() takes the lock itself, so this must not be called with it held.
    const FileTransferSnapshot now = snapshot();
    return transfer_run_summary(now.received, now.packets_sent);
}

// Ends the run by whichever comes first: the verdict, the settle time, Stop,
// a device that closed, or a send that failed. The session judges every
// verdict of ours, also one of a send that never arrived.
void FileTransferRun::_watch() {
    // Held throughout except while waiting, so no chunk can be fed between a check and what
    // follows from it.
    std::unique_lock lock(_mutex);
    while (!_verdict) {
        if (_end_reason) {
            _end_with(*_end_reason);
            break;
        }
        // A completed send doesn't end the run: its last packets may still be on their way.
        if (_send_outcome && _send_outcome->kind != SendOutcome::Kind::completed) {
            _end_with(send_end_reason(*_send_outcome));
            break;
        }
        const SteadyTime now = std::chrono::steady_clock::now();
        const std::optional<SteadyTime> deadline = _session.deadline();
        if (deadline && now >= *deadline) {
            // May bring the verdict or only release a held frame and move the deadline, so the
            // loop looks at everything again.
            _session.check_timeout(now);
            continue;
        }
        // Each chunk fed notifies, which makes the loop work out a deadline that the chunk may
        // have moved.
        if (deadline)
            _changed.wait_until(lock, *deadline);
        else
            _changed.wait(lock);
    }
    _changed.notify_all();
}

void FileTransferRun::_on_chunk(QByteArrayView chunk, SteadyTime read_at) {
    std::lock_guard lock(_mutex);
    // The verdict is final, so later bytes are dropped.
    if (_verdict)
        return;
    _session.feed(chunk, read_at);
    _changed.notify_all();
}

// Only the transfer this run announced is its own; bytes of anything else that
// arrives on the RX device are received but not judged as this run.
void FileTransferRun::_on_complete(const TransferVerdict& verdict, bool ours) {
    // Somebody else's transfer is kept aside and doesn't end the run.
    if (ours && !_verdict)
        _verdict = verdict;
    else
        _other_transfers.push_back(verdict);
    _changed.notify_all();
}

void FileTransferRun::_end_with(const QString& reason) {
    // Cancels without joining: the send thread needs _mutex for on_finished, and the caller holds
    // it here.
    if (_send)
        _send->stop();
    _session.judge_own_now(reason, _send ? _send->packets_sent() : 0);
}
