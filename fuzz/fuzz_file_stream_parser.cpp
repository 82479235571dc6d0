// Feeds file-packet streams to FileStreamParser in arbitrary pieces and checks
// what the file receiver relies on: only well-formed packets with a good CRC
// come out, the held-back bytes stay bounded, and the chunking never matters.
//
// Input layout: byte 0 says how many of the next bytes are piece lengths
// (0..15); the rest is a script of records that builds the stream, so that
// valid, damaged and bogus packets are all within the fuzzer's easy reach:
//
//   op % 4 == 0  raw bytes:       N, then N bytes copied as they are
//   op % 4 == 1  packet:          TYPE = (op >> 2) % 6, SEQ(2), N, then N payload bytes
//   op % 4 == 2  damaged packet:  as a packet, then BIT(2): that bit is flipped
//   op % 4 == 3  bare header:     5A, TYPE = 1 + (op >> 2) % 4, SEQ(2), LEN(2)
//
// Further consumers of the same stream (the file receiver) get their own
// check_* function called from LLVMFuzzerTestOneInput.

#include "file_transfer.h"
#include "fuzz_support.h"
#include "packet.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int MAX_PIECE_LENGTHS = 16;
constexpr qsizetype HELD_BACK_LIMIT = FILE_MAX_PAYLOAD + FILE_OVERHEAD;

// Reads the script front to back; running out of bytes just ends it.
class ScriptReader {
public:
    explicit ScriptReader(QByteArrayView bytes) : _bytes(bytes) {}

    bool at_end() const { return _bytes.isEmpty(); }
    std::uint8_t byte() { return at_end() ? 0 : std::uint8_t(take(1)[0]); }
    std::uint16_t be16() {
        const std::uint8_t high = byte();
        return std::uint16_t((high << 8) | byte());
    }
    QByteArrayView take(qsizetype count) {
        const QByteArrayView taken = _bytes.first(std::min(count, _bytes.size()));
        _bytes = _bytes.sliced(taken.size());
        return taken;
    }

private:
    QByteArrayView _bytes;
};

QByteArray scripted_packet(ScriptReader& script, int ptype) {
    const std::uint16_t seq = script.be16();
    return build_file_packet(ptype, seq, script.take(script.byte()));
}

QByteArray flip_bit(QByteArray packet, std::uint16_t bit) {
    const qsizetype at = bit % (packet.size() * 8);
    packet[at / 8] = char(packet[at / 8] ^ (1 << (at % 8)));
    return packet;
}

QByteArray bare_header(ScriptReader& script, int ptype) {
    QByteArray header;
    header.append(char(FILE_MAGIC));
    header.append(char(ptype));
    header.append(script.take(4)); // SEQ and LEN, LEN possibly past the limit
    return header;
}

QByteArray build_stream(QByteArrayView script_bytes) {
    ScriptReader script(script_bytes);
    QByteArray stream;
    while (!script.at_end()) {
        const std::uint8_t op = script.byte();
        switch (op % 4) {
        case 0:
            stream += script.take(script.byte());
            break;
        case 1:
            stream += scripted_packet(script, (op >> 2) % 6);
            break;
        case 2: {
            const QByteArray packet = scripted_packet(script, (op >> 2) % 6);
            stream += flip_bit(packet, script.be16());
            break;
        }
        default:
            stream += bare_header(script, TYPE_META + (op >> 2) % 4);
            break;
        }
    }
    return stream;
}

struct FuzzInput {
    QByteArray stream;
    std::vector<QByteArrayView> pieces;
};

// Small lengths probe boundaries inside one packet; large ones span many.
qsizetype piece_length(std::uint8_t code) {
    return code < 128 ? 1 + code : (code - 127) * 64;
}

FuzzInput read_input(QByteArrayView bytes) {
    FuzzInput input;
    if (bytes.isEmpty())
        return input;
    const qsizetype length_count =
        std::min<qsizetype>(std::uint8_t(bytes[0]) % MAX_PIECE_LENGTHS, bytes.size() - 1);
    std::vector<qsizetype> lengths;
    for (qsizetype i = 0; i < length_count; ++i)
        lengths.push_back(piece_length(std::uint8_t(bytes[1 + i])));
    input.stream = build_stream(bytes.sliced(1 + length_count));
    input.pieces = cut_into_pieces(input.stream, lengths);
    return input;
}

void check_result(const FilePacketResult& result) {
    require(result.ok, "only good packets are handed on");
    require(result.ptype && result.seq, "type and seq present");
    require(*result.ptype >= TYPE_META && *result.ptype <= TYPE_ACK, "type is 1..4");
    require(result.payload.size() <= FILE_MAX_PAYLOAD, "payload within the receiver's limit");
    require(result.raw == build_file_packet(*result.ptype, *result.seq, result.payload),
            "raw is exactly the packet its fields describe");
}

void check_held_back(const FileStreamParser& parser) {
    require(parser.buf().size() < HELD_BACK_LIMIT, "held-back bytes stay under 4096 + 8");
    require(parser.buf().isEmpty() || std::uint8_t(parser.buf()[0]) == FILE_MAGIC,
            "held-back bytes start with the magic byte");
}

// Every byte fed is in a yielded packet, passed over, or still held back.
void check_byte_accounting(const FileStreamParser& parser,
                           const std::vector<FilePacketResult>& results, qsizetype fed) {
    std::int64_t accounted = parser.skipped() + parser.buf().size();
    for (const FilePacketResult& result : results)
        accounted += result.skipped_before + result.raw.size();
    require(accounted == fed, "every byte is in a packet, passed over or held back");
}

void check_stream_parser(const FuzzInput& input) {
    FileStreamParser in_pieces;
    QByteArrayList piecewise;
    for (const QByteArrayView piece : input.pieces) {
        for (const FilePacketResult& result : in_pieces.feed(piece)) {
            check_result(result);
            piecewise.append(result.raw);
        }
        check_held_back(in_pieces);
    }

    FileStreamParser at_once;
    std::vector<FilePacketResult> whole = at_once.feed(input.stream);
    QByteArrayList whole_raw;
    for (const FilePacketResult& result : whole)
        whole_raw.append(result.raw);
    require(piecewise == whole_raw, "pieces give the same packets as one chunk");
    require(in_pieces.buf() == at_once.buf(), "pieces leave the same bytes held back");
    check_byte_accounting(at_once, whole, input.stream.size());

    // Giving up on a held-up header finds the good packets behind it and holds nothing back.
    for (FilePacketResult& result : at_once.flush()) {
        check_result(result);
        whole.push_back(std::move(result));
    }
    require(at_once.buf().isEmpty(), "nothing held back after a flush");
    check_byte_accounting(at_once, whole, input.stream.size());
}

// ---- FileReceiver: whatever arrives, files land directly in the save folder
// under a safe name, every yielded packet is reported once, and a verdict of
// ok is backed by equal digests and no gaps.

const QString& receiver_save_dir() {
    static const QTemporaryDir root;
    static const QString dir = root.path() + QStringLiteral("/received");
    require(root.isValid(), "a temporary folder for received files");
    return dir;
}

void check_safe_file_name(const QString& name) {
    require(name.startsWith(QStringLiteral("recv_")) && name.size() > 5, "recv_ plus a name");
    require(name.toUtf8().size() <= 255, "at most 255 UTF-8 bytes");
    require(!name.endsWith(QLatin1Char('.')) && !name.endsWith(QLatin1Char(' ')),
            "no trailing dot or blank");
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        require(c.unicode() >= 0x20 && c.unicode() != 0x7F, "no control characters");
        require(!QStringView(u"/\\:*?\"<>|").contains(c), "no separators or reserved characters");
        if (c.isHighSurrogate()) {
            require(i + 1 < name.size() && name[i + 1].isLowSurrogate(), "surrogates paired");
            ++i;
        } else {
            require(!c.isLowSurrogate(), "no lone low surrogate");
        }
    }
}

void check_local_file_names(const QByteArray& payload) {
    check_safe_file_name(FileReceiver::local_file_name(QString::fromUtf8(payload)));
    // Read as UTF-16 the bytes reach unpaired surrogates, which UTF-8 can't carry.
    QString utf16(payload.size() / 2, Qt::Uninitialized);
    std::memcpy(utf16.data(), payload.constData(), std::size_t(utf16.size()) * sizeof(QChar));
    check_safe_file_name(FileReceiver::local_file_name(utf16));
}

void check_verdict(const QString& save_dir, const TransferVerdict& verdict) {
    const TransferTally& tally = verdict.tally;
    require(tally.packets_received >= 0 && tally.damaged >= 0 && tally.lost >= 0,
            "counts never negative");
    require(tally.packets_received + tally.damaged + tally.lost == tally.packets_expected,
            "every packet expected is received, damaged or lost");
    require(verdict.lost_count >= 0 && verdict.chunks_received >= 0, "counts never negative");
    require(!verdict.ok || (verdict.expected_md5 == verdict.actual_md5 && tally.lost == 0 &&
                            tally.damaged == 0 && verdict.ending == TransferEnding::end_arrived),
            "ok only with its END, equal digests and nothing lost or damaged");
    require(verdict.ok == verdict.reasons.isEmpty(), "a verdict that isn't ok says why");
    require((verdict.ending == TransferEnding::end_arrived) == !verdict.saved_path.isEmpty(),
            "a file is written for every END and only then (the folder is creatable)");
    if (verdict.saved_path.isEmpty())
        return;
    const QFileInfo file(verdict.saved_path);
    require(file.isFile() && !file.isSymLink(), "a verdict names a written file");
    require(file.absolutePath() == QDir(save_dir).absolutePath(),
            "received files land directly in the save folder");
    check_safe_file_name(file.fileName());
}

void check_file_receiver(const FuzzInput& input) {
    const QString save_dir = receiver_save_dir();
    std::size_t packets_reported = 0;
    std::size_t progress_reports = 0;
    bool error_reported = false;
    FileReceiver receiver(
        save_dir, [&](std::int64_t, std::int64_t) { ++progress_reports; },
        [&](const QString&, bool ok, const TransferVerdict& verdict) {
            require(ok == verdict.ok, "one ok");
            check_verdict(save_dir, verdict);
        },
        [&](const QString&, int, bool ok, int, const QByteArray&) {
            require(ok, "only good packets reach the receiver");
            ++packets_reported;
        },
        [&](const QString&) { error_reported = true; });
    const auto start = FileReceiver::Clock::now();
    for (const QByteArrayView piece : input.pieces)
        receiver.feed(piece, start);
    // Nothing more comes: whatever transfer is in progress is judged, after
    // the packets a held-up header kept back (which may begin one more).
    const bool flushed = receiver.in_transfer();
    for (int hours = 1; hours <= 2; ++hours)
        receiver.check_timeout(start + std::chrono::hours(hours));
    require(!receiver.in_transfer() && !receiver.deadline(), "every transfer ends");

    FileStreamParser reference;
    std::vector<FilePacketResult> packets = reference.feed(input.stream);
    if (flushed) {
        for (FilePacketResult& packet : reference.flush())
            packets.push_back(std::move(packet));
    }
    std::size_t data_packets = 0;
    for (const FilePacketResult& packet : packets) {
        data_packets += packet.ptype == TYPE_DATA ? 1 : 0;
        check_local_file_names(packet.payload);
    }
    require(packets_reported == packets.size(), "every packet reported once");
    require(progress_reports == data_packets, "progress after every DATA packet");
    require(!error_reported, "a creatable save folder and safe names never fail");

    // Only plain files directly inside; clear them for the next input.
    const QDir dir(save_dir);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        require(entry.isFile(), "nothing but files in the save folder");
        QFile::remove(entry.absoluteFilePath());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FuzzInput input = read_input(QByteArrayView(data, qsizetype(size)));
    check_stream_parser(input);
    check_file_receiver(input);
    return 0;
}
