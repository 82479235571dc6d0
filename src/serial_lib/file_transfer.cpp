#include "file_transfer.h"

#include "serial_pair.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace {

constexpr qint64 MD5_BLOCK = 64 * 1024;
constexpr int SEQ_MODULUS = 65536;
// DATA numbering starts at 1 and a 16-bit SEQ may not come round to a number
// already used, or the receiver would put chunks in the wrong order.
constexpr std::int64_t MAX_DATA_PACKETS = SEQ_MODULUS - 1;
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

bool is_forbidden_in_file_name(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7F || c.isSurrogate() ||
           QStringView(u":*?\"<>|").contains(c);
}

QString strip_trailing_dots_and_blanks(QString name) {
    while (!name.isEmpty() && (name.back() == QLatin1Char('.') || name.back() == QLatin1Char(' ')))
        name.chop(1);
    return name;
}

int utf8_length(QStringView text) {
    return static_cast<int>(text.toUtf8().size());
}

// The longest start of `text` of at most `max_bytes` UTF-8 bytes, never
// splitting a surrogate pair.
QString cut_to_utf8_bytes(const QString& text, int max_bytes) {
    int used = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const qsizetype width = text[end].isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
        const int bytes = utf8_length(QStringView(text).sliced(end, width));
        if (used + bytes > max_bytes)
            break;
        used += bytes;
        end += width;
    }
    return text.left(end);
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

QString join_path(const QString& dir, const QString& name) {
    if (dir.isEmpty() || dir.endsWith(QLatin1Char('/')) || dir.endsWith(QLatin1Char('\\')))
        return dir + name;
    return dir + QLatin1Char('/') + name;
}

// Creates `dir` with its parents; the reason in plain words when that fails.
std::optional<QString> create_folder(const QString& dir) {
    if (dir.isEmpty())
        return std::nullopt; // the current folder
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(dir.toStdU16String()), error);
    if (error)
        return QString::fromLocal8Bit(error.message());
    return std::nullopt;
}

// Writes the chunks in ascending SEQ order. Through a save file, so a failed
// write never leaves a half-written file behind.
std::optional<QString> write_chunks(const QString& path, const std::map<int, QByteArray>& chunks) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    for (const auto& [seq, payload] : chunks) {
        if (file.write(payload) != payload.size()) {
            const QString reason = file.errorString();
            file.cancelWriting();
            return reason;
        }
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

QByteArray read_chunk(QFile& file, int chunk_size) {
    QByteArray chunk(chunk_size, Qt::Uninitialized);
    const qint64 count = file.read(chunk.data(), chunk_size);
    if (count < 0)
        throw_error(QStringLiteral("Cannot read %1: %2").arg(file.fileName(), file.errorString()));
    chunk.truncate(count);
    return chunk;
}

} // namespace

QString file_md5(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw_error(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray block(MD5_BLOCK, Qt::Uninitialized);
    for (;;) {
        const qint64 count = file.read(block.data(), MD5_BLOCK);
        if (count < 0)
            throw_error(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        if (count == 0)
            break;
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

// ---- FileSender ----

FileSender::FileSender(std::shared_ptr<SerialPair> serial_pair, int chunk_size,
                       ProgressCallback on_progress, PacketSentCallback on_packet_sent,
                       double send_interval)
    : _sp(std::move(serial_pair)), _chunk_size(std::clamp(chunk_size, 1, FILE_MAX_PAYLOAD)),
      _on_progress(std::move(on_progress)), _on_packet_sent(std::move(on_packet_sent)),
      _send_interval(send_interval) {}

void FileSender::send_file(const QString& filepath) {
    const QFileInfo info(filepath);
    const std::int64_t total = info.size();
    const QString digest = file_md5(filepath);
    _require_seq_room(info.fileName(), total);

    const QString meta =
        info.fileName() + QLatin1Char('|') + QString::number(total) + QLatin1Char('|') + digest;
    _send(QStringLiteral("META"), TYPE_META, 0, meta.toUtf8());
    _pause();

    QFile file(filepath);
    if (!file.open(QIODevice::ReadOnly))
        throw_error(QStringLiteral("Cannot read %1: %2").arg(filepath, file.errorString()));
    std::int64_t sent = 0;
    std::int64_t data_packets = 0;
    int seq = 1;
    while (!_stop_flag.load()) {
        const QByteArray chunk = read_chunk(file, _chunk_size);
        if (chunk.isEmpty())
            break;
        if (++data_packets > MAX_DATA_PACKETS)
            throw_error(QStringLiteral("%1 grew while being sent and no longer fits one transfer")
                            .arg(info.fileName()));
        _send(QStringLiteral("DATA"), TYPE_DATA, seq, chunk);
        sent += chunk.size();
        seq = (seq + 1) % SEQ_MODULUS;
        if (_on_progress)
            _on_progress(sent, total);
        _pause();
    }
    _send(QStringLiteral("END"), TYPE_END, seq, digest.toUtf8());
}

void FileSender::stop() {
    _stop_flag.store(true);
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
    if (_on_packet_sent)
        _on_packet_sent(type_name, seq, static_cast<int>(packet.size()));
}

void FileSender::_pause() {
    if (!(_send_interval > 0.0)) // also no pause for NaN
        return;
    const std::chrono::duration<double> interval(std::min(_send_interval, MAX_PAUSE_SECONDS));
    std::unique_lock lock(_pause_mutex);
    _pause_wake.wait_for(lock, interval, [this] { return _stop_flag.load(); });
}

void FileSender::_require_seq_room(const QString& name, std::int64_t total) const {
    const std::int64_t needed = (total + _chunk_size - 1) / _chunk_size;
    if (needed > MAX_DATA_PACKETS)
        throw_error(QStringLiteral("%1 needs %2 DATA packets of %3 bytes; one transfer carries at "
                                   "most %4. Choose a larger chunk size.")
                        .arg(name, QString::number(needed), QString::number(_chunk_size),
                             QString::number(MAX_DATA_PACKETS)));
}

// ---- FileReceiver ----

FileReceiver::FileReceiver(QString save_dir, ProgressCallback on_progress,
                           CompleteCallback on_complete, PacketReceivedCallback on_packet_received,
                           ErrorCallback on_error)
    : _save_dir(std::move(save_dir)), _on_progress(std::move(on_progress)),
      _on_complete(std::move(on_complete)), _on_packet_received(std::move(on_packet_received)),
      _on_error(std::move(on_error)) {}

void FileReceiver::feed(QByteArrayView data) {
    for (const FilePacketResult& packet : _parser.feed(data)) {
        const int ptype = packet.ptype.value_or(-1);
        const int seq = packet.seq.value_or(0);
        if (_on_packet_received)
            _on_packet_received(packet_type_name(ptype), seq, packet.ok,
                                static_cast<int>(packet.raw.size()));
        switch (ptype) {
        case TYPE_META:
            _on_meta(packet.payload);
            break;
        case TYPE_DATA:
            _on_data(seq, packet.payload);
            break;
        case TYPE_END:
            _on_end(packet.payload);
            break;
        default:
            break;
        }
    }
}

// The announced name comes over the air, so it is made safe before it is
// used as a file name:
//  1. only what follows the last '/' or '\' is kept, so the file lands
//     directly in the save folder;
//  2. control characters (U+0000-U+001F, U+007F), unpaired surrogates and
//     : * ? " < > | become '_': some desktop system refuses each of them, and
//     ':' would otherwise name a drive ("C:x") or an alternate stream ("a:s");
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
    QString name = announced_name.sliced(last_separator + 1);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const bool paired =
            i + 1 < name.size() && name[i].isHighSurrogate() && name[i + 1].isLowSurrogate();
        if (paired)
            ++i;
        else if (is_forbidden_in_file_name(name[i]))
            name[i] = QLatin1Char('_');
    }
    name = strip_trailing_dots_and_blanks(name);
    name = shorten_name(name, MAX_FILE_NAME_BYTES - utf8_length(RECEIVED_PREFIX));
    return RECEIVED_PREFIX + (name.isEmpty() ? UNNAMED : name);
}

void FileReceiver::_on_meta(const QByteArray& payload) {
    const QStringList fields = decode_utf8_leaving_out_invalid(payload).split(QLatin1Char('|'));
    if (fields.size() != 3)
        return;
    const std::optional<std::int64_t> size = parse_whole_decimal(fields[1]);
    if (!size)
        return;

    _filename = fields[0];
    _filesize = *size;
    _expected_md5 = fields[2];
    _received_bytes = 0;
    _chunks.clear();
    _last_seq.reset();
    _lost_count = 0;
    // No earlier transfer's path may stay in force if this one can't be saved.
    _filepath.reset();

    if (const std::optional<QString> reason = create_folder(_save_dir)) {
        _report_error(QStringLiteral("Cannot create save folder %1: %2").arg(_save_dir, *reason));
        return;
    }
    _filepath = join_path(_save_dir, local_file_name(*_filename));
}

void FileReceiver::_on_data(int seq, const QByteArray& payload) {
    if (_last_seq) {
        const int expected = (*_last_seq + 1) % SEQ_MODULUS;
        if (seq != expected)
            _lost_count += ((seq - expected) % SEQ_MODULUS + SEQ_MODULUS) % SEQ_MODULUS;
    }
    _last_seq = seq;
    _chunks[seq] = payload;
    _received_bytes += payload.size();
    if (_on_progress)
        _on_progress(_received_bytes, _filesize);
}

void FileReceiver::_on_end(const QByteArray& payload) {
    if (!_filepath)
        return;
    const QString path = *_filepath;
    if (const std::optional<QString> reason = write_chunks(path, _chunks)) {
        _report_error(QStringLiteral("Cannot write %1: %2").arg(path, *reason));
        return;
    }

    TransferVerdict verdict;
    try {
        verdict.actual_md5 = file_md5(path);
    } catch (const std::runtime_error& error) {
        _report_error(QString::fromUtf8(error.what()));
        return;
    }
    verdict.expected_md5 = decode_utf8_leaving_out_invalid(payload);
    verdict.lost_count = _lost_count;
    verdict.chunks_received = static_cast<std::int64_t>(_chunks.size());
    const bool ok = verdict.expected_md5 == verdict.actual_md5 && _lost_count == 0;
    if (_on_complete)
        _on_complete(path, ok, verdict);
}

void FileReceiver::_report_error(const QString& message) {
    if (_on_error)
        _on_error(message);
}
