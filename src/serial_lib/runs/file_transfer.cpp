#include "file_transfer.h"

#include "received_file.h"
#include "serial_pair.h"
#include "stored_text.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace {

constexpr qint64 MD5_BLOCK = 64 * 1024;
constexpr int SEQ_MODULUS = 65536;
static_assert(MAX_DATA_PACKETS == SEQ_MODULUS - 1);
// Keeps the clock arithmetic of the pause far from overflow; no real
// interval comes near it.
constexpr double MAX_PAUSE_SECONDS = 24 * 3600.0;

const QString RECEIVED_PREFIX = QStringLiteral("recv_");
const QString UNNAMED = QStringLiteral("unnamed");
// Most file systems take names of at most 255 bytes (Windows: 255 UTF-16
// units, never more than the UTF-8 byte count).
constexpr int MAX_FILE_NAME_BYTES = 255;
constexpr int MAX_KEPT_EXTENSION_BYTES = 16;

[[noreturn]] void throw_error(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

// ---- UTF-8 that drops what isn't UTF-8 ----

bool is_continuation(std::uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence at `pos` (Unicode table 3-7: no
// overlongs, no surrogates, nothing above U+10FFFF), or 0 when there is none.
int well_formed_length(QByteArrayView bytes, qsizetype pos) {
    const auto at = [&](qsizetype i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = at(pos);
    if (lead < 0x80)
        return 1;
    int length = 0;
    std::uint8_t second_min = 0x80;
    std::uint8_t second_max = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            second_min = 0xA0;
        if (lead == 0xED)
            second_max = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            second_min = 0x90;
        if (lead == 0xF4)
            second_max = 0x8F;
    } else {
        return 0;
    }
    if (pos + length > bytes.size())
        return 0;
    if (at(pos + 1) < second_min || at(pos + 1) > second_max)
        return 0;
    for (int i = 2; i < length; ++i) {
        if (!is_continuation(at(pos + i)))
            return 0;
    }
    return length;
}

char32_t code_point_of(QByteArrayView sequence) {
    static constexpr std::uint8_t LEAD_MASK[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t code_point = static_cast<std::uint8_t>(sequence[0]) & LEAD_MASK[sequence.size()];
    for (qsizetype i = 1; i < sequence.size(); ++i)
        code_point = (code_point << 6) | (static_cast<std::uint8_t>(sequence[i]) & 0x3F);
    return code_point;
}

// Decodes UTF-8, leaving out every byte that isn't part of a well-formed
// sequence. A decoder that substitutes U+FFFD can't be used here: a text that
// legitimately holds U+FFFD must keep it.
QString decode_utf8_leaving_out_invalid(QByteArrayView bytes) {
    QString text;
    text.reserve(bytes.size());
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        const int length = well_formed_length(bytes, pos);
        if (length == 0) {
            ++pos;
            continue;
        }
        const char32_t code_point = code_point_of(bytes.sliced(pos, length));
        if (QChar::requiresSurrogates(code_point)) {
            text += QChar(QChar::highSurrogate(code_point));
            text += QChar(QChar::lowSurrogate(code_point));
        } else {
            text += QChar(static_cast<char16_t>(code_point));
        }
        pos += length;
    }
    return text;
}

// A whole decimal number, blanks around it and a leading sign allowed.
// Absent when the text isn't one or doesn't fit 64 bits.
std::optional<std::int64_t> parse_whole_decimal(const QString& field) {
    const QString text = field.trimmed();
    const qsizetype digits_from =
        text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (text.size() == digits_from)
        return std::nullopt;
    for (qsizetype i = digits_from; i < text.size(); ++i) {
        if (text[i].unicode() < u'0' || text[i].unicode() > u'9')
            return std::nullopt;
    }
    bool fits = false;
    const qlonglong value = text.toLongLong(&fits);
    return fits ? std::optional<std::int64_t>(value) : std::nullopt;
}

// ---- File names ----

bool is_forbidden_in_file_name(char32_t code_point, bool unpaired_surrogate) {
    return code_point < 0x20 || code_point == 0x7F || unpaired_surrogate ||
           QChar::category(code_point) == QChar::Other_Format ||
           (code_point < 0x80 && QStringView(u":*?\"<>|").contains(QChar(code_point)));
}

QString strip_trailing_dots_and_blanks(QString name) {
    while (!name.isEmpty() && (name.back() == QLatin1Char('.') || name.back() == QLatin1Char(' ')))
        name.chop(1);
    return name;
}

// Shortens a name to `max_bytes`, keeping a short extension so the file still
// opens with the right program.
QString shorten_name(const QString& name, int max_bytes) {
    if (utf8_length(name) <= max_bytes)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString extension;
    if (dot > 0 && utf8_length(QStringView(name).sliced(dot)) <= MAX_KEPT_EXTENSION_BYTES)
        extension = name.sliced(dot);
    const QString stem = name.left(name.size() - extension.size());
    return strip_trailing_dots_and_blanks(
        cut_to_utf8_bytes(stem, max_bytes - utf8_length(extension)) + extension);
}

QByteArray read_chunk(QFile& file, int chunk_size) {
    QByteArray chunk(chunk_size, Qt::Uninitialized);
    const qint64 count = file.read(chunk.data(), chunk_size);
    if (count < 0)
        throw_error(stored_text(stored::CANNOT_READ).arg(file.fileName(), file.errorString()));
    chunk.truncate(count);
    return chunk;
}

// The DATA packets an END's SEQ closes: END follows the last DATA, so a
// transfer of 65535 DATA packets ends with SEQ 0.
int data_count_of_end(int end_seq) {
    return (end_seq + SEQ_MODULUS - 1) % SEQ_MODULUS;
}

// Packets that can't be told apart by index: a damaged stretch between two
// good packets is counted in whole packets of the usual length.
std::int64_t packets_in(std::int64_t skipped_bytes, int packet_length) {
    if (packet_length <= 0)
        return 1;
    return (skipped_bytes + packet_length / 2) / packet_length;
}

QString received_so_far(const TransferTally& tally) {
    return stored_text(stored::RECEIVED_SO_FAR)
        .arg(tally.bytes)
        .arg(tally.expected_bytes)
        .arg(tally.packets_received)
        .arg(tally.packets_expected);
}

QStringList reasons_of(const TransferVerdict& verdict, const QString& end_reason) {
    QStringList reasons;
    if (!verdict.save_error.isEmpty())
        reasons << verdict.save_error;
    if (verdict.sent_before_stop)
        reasons << stored_text(stored::ENDED_AFTER_PACKETS)
                       .arg(end_reason.isEmpty() ? stored_text(stored::SENDING_STOPPED)
                                                 : end_reason)
                       .arg(*verdict.sent_before_stop)
                       .arg(verdict.packets_of_file)
                       .arg(received_so_far(verdict.tally));
    else if (verdict.ending == TransferEnding::timed_out)
        reasons << stored_text(stored::END_NEVER_ARRIVED).arg(received_so_far(verdict.tally));
    else if (verdict.ending == TransferEnding::stopped)
        reasons << stored_text(stored::ENDED_BEFORE_END)
                       .arg(end_reason, received_so_far(verdict.tally));
    if (verdict.tally.lost > 0)
        reasons << stored_text(stored::PACKETS_LOST).arg(verdict.tally.lost);
    if (verdict.tally.damaged > 0)
        reasons << stored_text(stored::PACKETS_DAMAGED).arg(verdict.tally.damaged);
    if (verdict.ending == TransferEnding::end_arrived && verdict.expected_md5 != verdict.actual_md5)
        reasons << stored_text(stored::MD5_MISMATCH);
    return reasons;
}

// The META's payload: "name|size|md5".
QByteArray meta_payload(const QString& name, std::int64_t size, const QString& md5) {
    return (name + QLatin1Char('|') + QString::number(size) + QLatin1Char('|') + md5).toUtf8();
}

} // namespace

std::int64_t largest_file_for_chunk(int chunk_size) {
    return MAX_DATA_PACKETS * std::clamp(chunk_size, 1, FILE_MAX_PAYLOAD);
}

std::int64_t data_packets_for(std::int64_t bytes, int chunk_size) {
    if (bytes <= 0 || chunk_size <= 0)
        return 0;
    return bytes / chunk_size + (bytes % chunk_size != 0 ? 1 : 0);
}

std::optional<int> smallest_chunk_for(std::int64_t bytes) {
    const std::int64_t chunk =
        std::max<std::int64_t>(1, data_packets_for(bytes, static_cast<int>(MAX_DATA_PACKETS)));
    if (chunk > FILE_MAX_PAYLOAD)
        return std::nullopt;
    return static_cast<int>(chunk);
}

std::optional<QString> file_size_problem(const QString& name, std::int64_t bytes, int chunk_size) {
    const std::int64_t needed = data_packets_for(bytes, chunk_size);
    if (needed <= MAX_DATA_PACKETS)
        return std::nullopt;
    return stored_text(stored::FILE_TOO_BIG)
        .arg(name, QString::number(bytes), QString::number(needed), QString::number(chunk_size),
             QString::number(MAX_DATA_PACKETS),
             QString::number(largest_file_for_chunk(chunk_size)));
}

QString file_md5(const QString& path, const std::function<bool()>& cancelled) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw_error(stored_text(stored::CANNOT_READ).arg(path, file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray block(MD5_BLOCK, Qt::Uninitialized);
    for (;;) {
        const qint64 count = file.read(block.data(), MD5_BLOCK);
        if (count < 0)
            throw_error(stored_text(stored::CANNOT_READ).arg(path, file.errorString()));
        if (count == 0)
            break;
        if (cancelled && cancelled())
            return {};
        hash.addData(QByteArrayView(block.constData(), count));
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString packet_type_name(int ptype) {
    switch (ptype) {
    case TYPE_META:
        return QStringLiteral("META");
    case TYPE_DATA:
        return QStringLiteral("DATA");
    case TYPE_END:
        return QStringLiteral("END");
    default:
        return QStringLiteral("UNKNOWN");
    }
}

RunSummary transfer_run_summary(const TransferTally& tally,
                                std::optional<std::int64_t> packets_sent) {
    RunSummary summary;
    summary.sent = packets_sent.value_or(tally.packets_expected);
    summary.received_ok = tally.packets_received;
    summary.damaged = tally.damaged;
    summary.lost = tally.lost;
    summary.success_rate = summary.sent > 0 ? static_cast<double>(summary.received_ok) /
                                                  static_cast<double>(summary.sent) * 100.0
                                            : 0.0;
    return summary;
}

// ---- FileSender ----

FileSender::FileSender(std::shared_ptr<SerialPair> serial_pair, int chunk_size,
                       ProgressCallback on_progress, PacketSentCallback on_packet_sent,
                       double send_interval)
    : _sp(std::move(serial_pair)), _chunk_size(std::clamp(chunk_size, 1, FILE_MAX_PAYLOAD)),
      _on_progress(std::move(on_progress)), _on_packet_sent(std::move(on_packet_sent)),
      _send_interval(send_interval) {}

FileSender::Outcome FileSender::send_file(const QString& filepath) {
    _packets_sent.store(0);
    const QFileInfo info(filepath);
    const std::int64_t total = info.size();
    // Hashing a large file takes a while: a Stop or Ctrl+C meanwhile ends it.
    _require_seq_room(info.fileName(), total);
    const QString digest = file_md5(filepath, [this] { return _cancelled(); });
    if (_cancelled())
        return Outcome::cancelled;
    if (_on_announced)
        _on_announced({info.fileName(), total, digest, filepath});

    if (_cancelled())
        return Outcome::cancelled;
    _send(QStringLiteral("META"), TYPE_META, 0, meta_payload(info.fileName(), total, digest));
    _pause();

    QFile file(filepath);
    if (!file.open(QIODevice::ReadOnly))
        throw_error(stored_text(stored::CANNOT_READ).arg(filepath, file.errorString()));
    std::int64_t sent = 0;
    std::int64_t data_packets = 0;
    int seq = 1;
    while (!_stop_flag.load() && !_cancelled()) {
        const QByteArray chunk = read_chunk(file, _chunk_size);
        if (chunk.isEmpty())
            break;
        if (++data_packets > MAX_DATA_PACKETS)
            throw_error(stored_text(stored::FILE_GREW).arg(info.fileName()));
        _send(QStringLiteral("DATA"), TYPE_DATA, seq, chunk);
        sent += chunk.size();
        seq = (seq + 1) % SEQ_MODULUS;
        if (_on_progress)
            _on_progress(sent, total);
        _pause();
    }
    if (_cancelled())
        return Outcome::cancelled;
    _send(QStringLiteral("END"), TYPE_END, seq, digest.toUtf8());
    return Outcome::completed;
}

void FileSender::stop() {
    _stop_flag.store(true);
    _wake();
}

void FileSender::cancel() {
    _cancel_flag.store(true);
    _wake();
}

void FileSender::_wake() {
    {
        // Taking the lock orders the flag before a waiting pause's check, so
        // the wake-up can't slip in between its check and its wait.
        std::lock_guard lock(_pause_mutex);
    }
    _pause_wake.notify_all();
}

void FileSender::_send(const QString& type_name, int ptype, int seq, const QByteArray& payload) {
    const QByteArray packet = build_file_packet(ptype, seq, payload);
    _sp->send(packet);
    _packets_sent.fetch_add(1);
    if (_on_packet_sent)
        _on_packet_sent(type_name, seq, static_cast<int>(packet.size()));
}

void FileSender::_pause() {
    if (!(_send_interval > 0.0)) // also no pause for NaN
        return;
    const std::chrono::duration<double> interval(std::min(_send_interval, MAX_PAUSE_SECONDS));
    std::unique_lock lock(_pause_mutex);
    _pause_wake.wait_for(lock, interval, [this] { return _stop_flag.load() || _cancelled(); });
}

void FileSender::_require_seq_room(const QString& name, std::int64_t total) const {
    const std::optional<QString> problem = file_size_problem(name, total, _chunk_size);
    if (!problem)
        return;
    const std::optional<int> chunk = smallest_chunk_for(total);
    // One pass over the template: a "%2" in the file's name stays as it is.
    throw_error(
        chunk ? stored_text(stored::CHOOSE_LARGER_CHUNK).arg(*problem, QString::number(*chunk))
              : stored_text(stored::SPLIT_THE_FILE)
                    .arg(*problem, QString::number(largest_file_for_chunk(FILE_MAX_PAYLOAD))));
}

// ---- FileReceiver ----

FileReceiver::FileReceiver(QString save_dir, ProgressCallback on_progress,
                           CompleteCallback on_complete, PacketReceivedCallback on_packet_received,
                           ErrorCallback on_error)
    : FileReceiver(std::move(save_dir), Callbacks{std::move(on_progress),
                                                  std::move(on_complete),
                                                  std::move(on_packet_received),
                                                  std::move(on_error),
                                                  {},
                                                  {}}) {}

FileReceiver::FileReceiver(QString save_dir, Callbacks callbacks, ReceiveTimeout timeout)
    : _save_dir(std::move(save_dir)), _callbacks(std::move(callbacks)), _timeout(timeout) {}

FileReceiver::~FileReceiver() = default;

void FileReceiver::feed(QByteArrayView data, Clock::time_point read_at) {
    if (_started && !data.isEmpty() && read_at > _last_activity) {
        _longest_gap = std::max(_longest_gap, read_at - _last_activity);
        _last_activity = read_at;
    }
    for (const FilePacketResult& packet : _parser.feed(data))
        _handle(packet, read_at);
}

void FileReceiver::expect_transfer(const TransferStart& announced, int chunk_size) {
    _expected = announced;
    _expected_chunk = std::clamp(chunk_size, 1, FILE_MAX_PAYLOAD);
    _expected_stop.reset();
}

bool FileReceiver::_is_expected(const QString& name, std::int64_t size, const QString& md5) const {
    return _expected && _expected->name == name && _expected->size == size && _expected->md5 == md5;
}

// Whether a DATA or END can be of the expected transfer: the SEQ one of its
// packets has, with the length that packet has, or its END with its digest.
bool FileReceiver::_fits_expected(int ptype, int seq, const QByteArray& payload) const {
    const std::int64_t data_packets = data_packets_for(_expected->size, _expected_chunk);
    if (ptype == TYPE_END)
        return seq == (data_packets + 1) % SEQ_MODULUS && payload == _expected->md5.toUtf8();
    if (seq < 1 || seq > data_packets)
        return false;
    const std::int64_t length = seq < data_packets
                                    ? _expected_chunk
                                    : _expected->size - (data_packets - 1) * _expected_chunk;
    return payload.size() == length;
}

void FileReceiver::_handle(const FilePacketResult& given, Clock::time_point at) {
    _reported_read_at = at;
    const int ptype = given.ptype.value_or(-1);
    const int seq = given.seq.value_or(0);
    if (_callbacks.on_packet_received)
        _callbacks.on_packet_received(packet_type_name(ptype), seq, given.ok,
                                      static_cast<int>(given.raw.size()), given.raw);
    FilePacketResult packet = given;
    if (!_started && _expected && (ptype == TYPE_DATA || ptype == TYPE_END) &&
        _fits_expected(ptype, seq, packet.payload))
        packet.skipped_before = _begin_without_meta(packet.skipped_before, at);
    if (_started && ptype >= TYPE_META && ptype <= TYPE_END)
        _last_packet_at = std::max(_last_packet_at, at);
    switch (ptype) {
    case TYPE_META:
        _on_meta(packet.payload, packet.skipped_before, at);
        break;
    case TYPE_DATA:
        _on_data(seq, packet);
        break;
    case TYPE_END:
        _on_end(seq, packet);
        break;
    default:
        break;
    }
}

std::optional<FileReceiver::Clock::time_point> FileReceiver::deadline() const {
    if (!_started)
        return std::nullopt;
    const std::chrono::milliseconds settle = _settle_time();
    return std::min(_last_activity + settle, _last_packet_at + std::max(settle, _timeout.limit));
}

void FileReceiver::check_timeout(Clock::time_point now) {
    const std::optional<Clock::time_point> due = deadline();
    if (!due || now < *due)
        return;
    // A header whose packet never completed may be holding up the END behind it.
    for (const FilePacketResult& packet : _parser.flush())
        _handle(packet, now);
    const std::optional<Clock::time_point> still_due = deadline();
    if (still_due && now >= *still_due)
        _judge(TransferEnding::timed_out, {}, std::nullopt, _skipped_at_end());
}

void FileReceiver::sender_stopped(std::int64_t packets_sent, const QString& reason) {
    // The stop belongs to the transfer its sender announced, which may not have
    // begun here yet (its META still on its way): it waits with the expectation.
    if (_expected)
        _expected_stop = {packets_sent, reason};
    const bool stopped_one_in_progress =
        _started && (!_expected || _is_expected(_filename.value_or(QString()), _filesize,
                                                _expected_md5.value_or(QString())));
    if (!stopped_one_in_progress)
        return;
    _sent_before_stop = packets_sent;
    _stop_reason = reason;
}

void FileReceiver::end_transfer(const QString& reason) {
    if (!_started)
        return;
    const Clock::time_point now = Clock::now();
    for (const FilePacketResult& packet : _parser.flush())
        _handle(packet, now);
    if (_started)
        _judge(TransferEnding::stopped, reason, std::nullopt, _skipped_at_end());
}

std::chrono::milliseconds FileReceiver::_settle_time() const {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const auto gap = duration_cast<milliseconds>(_longest_gap);
    milliseconds settle =
        std::max(_timeout.minimum, std::min(_timeout.limit, gap * _timeout.gap_multiple));
    if (_interval_hint)
        settle = std::max(settle, 2 * *_interval_hint + _timeout.minimum);
    return settle;
}

TransferTally FileReceiver::tally() const {
    TransferTally tally;
    if (!_started)
        return tally;
    tally.bytes = _received_bytes;
    tally.expected_bytes = _filesize;
    tally.packets_expected = 1 + _highest_index;
    tally.packets_received = (_meta_arrived ? 1 : 0) + _data_received;
    tally.damaged = static_cast<std::int64_t>(_damaged.size());
    tally.lost = tally.packets_expected - tally.packets_received - tally.damaged;
    return tally;
}

// The announced name comes over the air, so it is made safe before it is
// used as a file name:
//  1. only what follows the last '/' or '\' is kept, so the file lands
//     directly in the save folder;
//  2. control characters (U+0000-U+001F, U+007F), unpaired surrogates,
//     invisible format characters (Unicode category Cf: U+200B, the bidi
//     overrides such as U+202E that would show "inv<RLO>txt.exe" as
//     "invexe.txt", U+FEFF, ...) and : * ? " < > | become '_': some desktop
//     system refuses each of them, ':' would otherwise name a drive ("C:x")
//     or an alternate stream ("a:s"), and a name must look like what it is;
//  3. trailing dots and blanks go, as Windows would drop them anyway; so
//     "." and ".." end up empty;
//  4. an empty name becomes "unnamed";
//  5. the name is shortened so that "recv_" plus it fits in 255 UTF-8 bytes,
//     cut between characters, keeping an extension of up to 16 bytes.
// The "recv_" prefix also keeps the result clear of reserved device names
// such as CON or NUL. Ordinary names pass through unchanged.
QString FileReceiver::local_file_name(const QString& announced_name) {
    const qsizetype last_separator = std::max(announced_name.lastIndexOf(QLatin1Char('/')),
                                              announced_name.lastIndexOf(QLatin1Char('\\')));
    const QString last_part = announced_name.sliced(last_separator + 1);
    QString name;
    name.reserve(last_part.size());
    for (qsizetype i = 0; i < last_part.size(); ++i) {
        const bool paired = i + 1 < last_part.size() && last_part[i].isHighSurrogate() &&
                            last_part[i + 1].isLowSurrogate();
        const char32_t code_point = paired ? QChar::surrogateToUcs4(last_part[i], last_part[i + 1])
                                           : last_part[i].unicode();
        if (is_forbidden_in_file_name(code_point, !paired && last_part[i].isSurrogate()))
            name += QLatin1Char('_');
        else
            name += QStringView(last_part).sliced(i, paired ? 2 : 1);
        if (paired)
            ++i;
    }
    name = strip_trailing_dots_and_blanks(name);
    name = shorten_name(name, MAX_FILE_NAME_BYTES - utf8_length(RECEIVED_PREFIX));
    return RECEIVED_PREFIX + (name.isEmpty() ? UNNAMED : name);
}

void FileReceiver::_on_meta(const QByteArray& payload, std::int64_t skipped_before,
                            Clock::time_point at) {
    const QStringList fields = decode_utf8_leaving_out_invalid(payload).split(QLatin1Char('|'));
    if (fields.size() != 3)
        return;
    const std::optional<std::int64_t> size = parse_whole_decimal(fields[1]);
    // A size no transfer can carry is no META of a sender of this kind; taking
    // it up would only make every later count meaningless.
    if (!size || *size < 0 || *size > largest_file_for_chunk(FILE_MAX_PAYLOAD))
        return;

    // The transfer before this one lost its END: it is judged as it stands.
    if (_started)
        _judge(TransferEnding::timed_out, {}, std::nullopt, skipped_before);
    _begin({fields[0], *size, fields[2], {}}, at);
}

// A DATA or END of the expected transfer came, but not its META: the transfer
// is taken up all the same, with its META counted damaged when bytes were
// passed over where it belonged, else lost. The bytes past a META's length
// belong to the packets after it. Returns the bytes left for those.
std::int64_t FileReceiver::_begin_without_meta(std::int64_t skipped_before, Clock::time_point at) {
    const TransferStart expected = *_expected;
    _begin(expected, at);
    _meta_arrived = false;
    if (skipped_before <= 0)
        return 0;
    const int meta_length =
        FILE_OVERHEAD +
        static_cast<int>(meta_payload(expected.name, expected.size, expected.md5).size());
    _damaged.insert(0);
    if (_callbacks.on_packet_damaged)
        _callbacks.on_packet_damaged(0, meta_length);
    return std::max<std::int64_t>(0, skipped_before - meta_length);
}

void FileReceiver::_begin(const TransferStart& start, Clock::time_point at) {
    _start_afresh();
    _started = true;
    if (_is_expected(start.name, start.size, start.md5)) {
        _chunk_hint = _expected_chunk;
        if (_expected_stop) {
            _sent_before_stop = _expected_stop->first;
            _stop_reason = _expected_stop->second;
        }
    }
    _meta_arrived = true;
    _filename = start.name;
    _filesize = start.size;
    _expected_md5 = start.md5;
    _chunk_size = _chunk_hint;
    _folder = std::make_unique<SaveFolder>(_save_dir);
    const QString local_name = local_file_name(*_filename);
    _filepath = join_path(_save_dir, local_name);
    _last_activity = at;
    _last_packet_at = at;

    if (_callbacks.on_transfer_started)
        _callbacks.on_transfer_started({*_filename, _filesize, *_expected_md5, *_filepath});
    // Opened once for the whole transfer: whatever the path leads to later,
    // the file goes into this folder or nowhere. Its chunks go to the disk as
    // they come, so that a file of any size costs no more memory than a small one.
    if (const std::optional<QString> reason = _folder->begin_file(local_name))
        _report_error(*reason);
}

void FileReceiver::_on_data(int seq, const FilePacketResult& packet) {
    // Every DATA of a transfer starts inside the size its META announced:
    // (SEQ - 1) whole chunks of at least this length come before it. One that
    // can't is another sender's, and counts for nothing here.
    const std::int64_t length = packet.payload.size();
    if (_started && (length > _filesize || (seq - 1) * length >= _filesize)) {
        ++_foreign_data;
        if (_callbacks.on_progress)
            _callbacks.on_progress(_received_bytes, _filesize);
        return;
    }
    if (_last_seq) {
        const int expected = (*_last_seq + 1) % SEQ_MODULUS;
        if (seq != expected)
            _lost_count += ((seq - expected) % SEQ_MODULUS + SEQ_MODULUS) % SEQ_MODULUS;
    }
    _data_packet_length = std::max(_data_packet_length, static_cast<int>(packet.raw.size()));
    if (_started && seq > _highest_index) {
        _count_damaged_before(seq, packet.skipped_before);
        _highest_index = seq;
    }
    _last_seq = seq;
    // A repeat replaces what came before it under its SEQ: the bytes received
    // are those of the chunks held, however often they came.
    if (_chunk_lengths.empty())
        _chunk_lengths.assign(SEQ_MODULUS, -1);
    std::int32_t& held = _chunk_lengths[static_cast<std::size_t>(seq)];
    const bool new_seq = held < 0;
    _received_bytes += length - std::max(held, 0);
    held = static_cast<std::int32_t>(length);
    _chunks_held += new_seq ? 1 : 0;
    _store(seq, packet.payload);
    if (_started && new_seq && seq >= 1) {
        ++_data_received;
        _damaged.erase(seq);
    }
    if (_callbacks.on_progress)
        _callbacks.on_progress(_received_bytes, _filesize);
}

// Every chunk but the last is full, so the chunk size shows in the first
// chunk, in a chunk that ends where the file does, and in the longer of two
// chunks. A later chunk alone could be a full one or the last: it waits.
void FileReceiver::_store(int seq, const QByteArray& payload) {
    // Before a META there is no file; SEQ 0 comes only after a wrap that no
    // transfer makes, and has no place in one.
    if (!_started || !_folder || seq < 1)
        return;
    if (_chunk_size == 0)
        _learn_chunk_size(seq, payload.size());
    if (_chunk_size == 0) {
        _placeless.emplace(seq, payload);
        return;
    }
    _folder->write_at((seq - 1) * _chunk_size, payload);
}

void FileReceiver::_learn_chunk_size(int seq, std::int64_t length) {
    if (seq == 1 || seq * length >= _filesize)
        _chunk_size = length;
    else if (_placeless && _placeless->first != seq)
        _chunk_size = std::max<std::int64_t>(length, _placeless->second.size());
    if (_chunk_size > 0 && _placeless) {
        const auto [waiting, bytes] = *std::exchange(_placeless, std::nullopt);
        if (waiting != seq)
            _folder->write_at((waiting - 1) * _chunk_size, bytes);
    }
}

std::int64_t FileReceiver::_settle_file(std::int64_t data_packets) {
    std::int64_t size = 0;
    if (_placeless) {
        // Alone all along: the last chunk ends the file, any other is full.
        const auto [seq, bytes] = *std::exchange(_placeless, std::nullopt);
        const std::int64_t offset = seq >= data_packets
                                        ? std::max<std::int64_t>(0, _filesize - bytes.size())
                                        : (seq - 1) * static_cast<std::int64_t>(bytes.size());
        if (_folder)
            _folder->write_at(offset, bytes);
        return offset + bytes.size();
    }
    if (_chunk_size == 0)
        return 0;
    for (std::size_t seq = 1; seq < _chunk_lengths.size(); ++seq) {
        if (_chunk_lengths[seq] >= 0)
            size = std::max<std::int64_t>(size, static_cast<std::int64_t>(seq - 1) * _chunk_size +
                                                    _chunk_lengths[seq]);
    }
    return size;
}

bool FileReceiver::_holds(std::int64_t seq) const {
    return seq >= 0 && seq < static_cast<std::int64_t>(_chunk_lengths.size()) &&
           _chunk_lengths[static_cast<std::size_t>(seq)] >= 0;
}

void FileReceiver::_on_end(int seq, const FilePacketResult& packet) {
    if (!_started)
        return;
    _end_data_count = data_count_of_end(seq);
    if (_end_data_count + 1 > _highest_index)
        _count_damaged_before(_end_data_count + 1, packet.skipped_before);
    _judge(TransferEnding::end_arrived, {}, packet.payload, 0);
}

// Packets that went missing between the last one seen and the one at `index`
// but whose bytes did arrive, only not as a good packet, arrived damaged. A
// 0x5A that starts nothing inside other bytes never counts: only bytes passed
// over where missing packets belonged do.
void FileReceiver::_count_damaged_before(int index, std::int64_t skipped_bytes) {
    const int missing = index - _highest_index - 1;
    if (missing <= 0 || skipped_bytes <= 0)
        return;
    const int damaged = static_cast<int>(
        std::min<std::int64_t>(missing, packets_in(skipped_bytes, _data_packet_length)));
    const int length = _data_packet_length > 0
                           ? _data_packet_length
                           : static_cast<int>(std::min<std::int64_t>(
                                 skipped_bytes, FILE_MAX_PAYLOAD + FILE_OVERHEAD));
    for (int i = 1; i <= damaged; ++i) {
        _damaged.insert(_highest_index + i);
        if (_callbacks.on_packet_damaged)
            _callbacks.on_packet_damaged(
                damaged == missing ? std::optional<int>(_highest_index + i) : std::nullopt, length);
    }
}

// What the parser passed over or still holds since the last good packet: the
// damaged rest of a transfer, if any of it came.
std::int64_t FileReceiver::_skipped_at_end() const {
    return _parser.skipped() + _parser.buf().size();
}

std::int64_t FileReceiver::_data_packets_expected(bool end_arrived) const {
    if (end_arrived)
        return _end_data_count;
    // The chunk size seen in its DATA, else the one its sender said it uses.
    const std::int64_t chunk =
        _data_packet_length > 0 ? _data_packet_length - FILE_OVERHEAD : _chunk_hint;
    std::int64_t expected = _highest_index;
    expected = std::max(expected, data_packets_for(_filesize, static_cast<int>(chunk)));
    return std::min(expected, MAX_DATA_PACKETS);
}

void FileReceiver::_judge(TransferEnding ending, const QString& end_reason,
                          std::optional<QByteArray> end_payload, std::int64_t skipped_at_end) {
    const bool end_arrived = ending == TransferEnding::end_arrived;
    std::int64_t data_expected = _data_packets_expected(end_arrived);
    const std::int64_t packets_of_file = data_expected + 2;
    // A sender that stopped early sent META and DATA up to some SEQ, no END:
    // packets never sent are not lost.
    const bool stopped_early =
        !end_arrived && _sent_before_stop && *_sent_before_stop - 1 <= data_expected;
    if (stopped_early) {
        data_expected = std::max<std::int64_t>(0, *_sent_before_stop - 1);
        ending = TransferEnding::stopped;
        if (data_expected + 1 > _highest_index)
            _count_damaged_before(static_cast<int>(data_expected + 1), skipped_at_end);
    } else if (!end_arrived) {
        const std::int64_t end_index = data_expected + 1;
        if (end_index + 1 > _highest_index)
            _count_damaged_before(static_cast<int>(end_index + 1), skipped_at_end);
    }

    std::vector<PacketFate> fates;
    fates.reserve(static_cast<std::size_t>(data_expected + 2));
    const auto fate_of = [&](std::int64_t index, bool arrived) {
        if (arrived)
            return PacketFate::ok;
        return _damaged.count(static_cast<int>(index)) ? PacketFate::damaged : PacketFate::lost;
    };
    fates.push_back(fate_of(0, _meta_arrived));
    for (std::int64_t seq = 1; seq <= data_expected; ++seq)
        fates.push_back(fate_of(seq, _holds(seq)));
    if (!stopped_early)
        fates.push_back(fate_of(data_expected + 1, end_arrived));

    TransferVerdict verdict;
    verdict.ending = ending;
    verdict.file_name = _filename.value_or(QString());
    verdict.tally.bytes = _received_bytes;
    verdict.tally.expected_bytes = _filesize;
    verdict.tally.packets_expected = static_cast<std::int64_t>(fates.size());
    for (const PacketFate fate : fates) {
        verdict.tally.packets_received += fate == PacketFate::ok ? 1 : 0;
        verdict.tally.damaged += fate == PacketFate::damaged ? 1 : 0;
        verdict.tally.lost += fate == PacketFate::lost ? 1 : 0;
    }
    verdict.lost_count = _lost_count;
    verdict.chunks_received = _chunks_held;
    verdict.foreign_data = _foreign_data;
    if (stopped_early) {
        verdict.sent_before_stop = _sent_before_stop;
        verdict.packets_of_file = packets_of_file;
    }
    verdict.fates = fate_record_of(fates);
    verdict.cause = diagnose_losses(verdict.fates);

    const QString path = _filepath.value_or(QString());
    // Chunks that never came leave their stretch of the file as zeros: the
    // bytes that did come stay where they belong.
    const std::int64_t file_size = _settle_file(data_expected);
    if (!_folder) {
        _folder = std::make_unique<SaveFolder>(_save_dir);
        _folder->begin_file(QFileInfo(path).fileName());
    }
    if (end_arrived) {
        verdict.expected_md5 = decode_utf8_leaving_out_invalid(*end_payload);
        const ReceivedFileWrite written = _folder->finish_file(file_size, verdict.expected_md5);
        if (written.ok)
            verdict.saved_path = written.path;
        else
            verdict.save_error = written.error;
        verdict.actual_md5 = written.md5;
    } else {
        verdict.expected_md5 = _expected_md5.value_or(QString());
        verdict.actual_md5 = _folder->discard_file(file_size);
    }
    verdict.ok = end_arrived && verdict.save_error.isEmpty() &&
                 verdict.expected_md5 == verdict.actual_md5 && verdict.tally.lost == 0 &&
                 verdict.tally.damaged == 0;
    verdict.reasons = verdict.ok
                          ? QStringList()
                          : reasons_of(verdict, end_reason.isEmpty() && stopped_early ? _stop_reason
                                                                                      : end_reason);

    // The transfer expected has had its verdict: a later one is taken up by its META only.
    if (_is_expected(_filename.value_or(QString()), _filesize, _expected_md5.value_or(QString()))) {
        _expected.reset();
        _expected_stop.reset();
    }
    _start_afresh();
    if (_callbacks.on_complete)
        _callbacks.on_complete(verdict.saved_path.isEmpty() ? path : verdict.saved_path, verdict.ok,
                               verdict);
}

void FileReceiver::_start_afresh() {
    _started = false;
    _filename.reset();
    _filesize = 0;
    _expected_md5.reset();
    _filepath.reset();
    _folder.reset();
    _received_bytes = 0;
    _foreign_data = 0;
    _sent_before_stop.reset();
    _stop_reason.clear();
    _chunk_hint = 0;
    _chunk_lengths.clear();
    _chunks_held = 0;
    _chunk_size = 0;
    _placeless.reset();
    _last_seq.reset();
    _lost_count = 0;
    _highest_index = 0;
    _data_received = 0;
    _damaged.clear();
    _data_packet_length = 0;
    _end_data_count = 0;
    _longest_gap = Clock::duration::zero();
}

void FileReceiver::_report_error(const QString& message) {
    if (_callbacks.on_error)
        _callbacks.on_error(message);
}
