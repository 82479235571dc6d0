// Peak memory of receiving one file: a FileReceiver fed the packets of a whole
// transfer (META, DATA in chunks, END) as a serial port would hand them over,
// and the process's peak resident set read from the system afterwards. The
// file's bytes are made up on the fly, twice (once for the digest META
// announces, once to send), so that nothing but the receiver holds them.
//
// Usage: receive_memory BYTES [CHUNK] [SAVE_FOLDER]
// Prints one line: bytes, chunk, peak RSS before the transfer and after it in
// KiB, the verdict and the seconds it took. Linux only (reads /proc).

#include "file_packet.h"
#include "file_transfer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The peak resident set so far, in KiB ("VmHWM" of /proc/self/status).
long peak_rss_kib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Its size reads as 0: read it whole rather than up to its "end".
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    }
    return -1;
}

// The bytes of chunk `seq` (from 1): cheap, repeatable and not compressible.
QByteArray chunk_bytes(std::int64_t seq, std::int64_t length) {
    QByteArray bytes(length, Qt::Uninitialized);
    std::uint64_t state = 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(seq) + 1;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<char>(state);
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: receive_memory BYTES [CHUNK] [SAVE_FOLDER]\n");
        return 2;
    }
    const std::int64_t size = std::strtoll(argv[1], nullptr, 10);
    const std::int64_t chunk = argc > 2 ? std::strtoll(argv[2], nullptr, 10) : FILE_MAX_PAYLOAD;
    QTemporaryDir scratch;
    const QString save = argc > 3 ? QString::fromLocal8Bit(argv[3]) : scratch.path();
    const std::int64_t chunks = data_packets_for(size, static_cast<int>(chunk));
    if (size < 0 || chunk <= 0 || chunk > FILE_MAX_PAYLOAD || chunks > MAX_DATA_PACKETS) {
        std::fprintf(stderr, "receive_memory: no transfer carries %lld bytes in chunks of %lld\n",
                     static_cast<long long>(size), static_cast<long long>(chunk));
        return 2;
    }
    const auto length_of = [&](std::int64_t seq) {
        return std::min(chunk, size - (seq - 1) * chunk);
    };

    QCryptographicHash digest(QCryptographicHash::Md5);
    for (std::int64_t seq = 1; seq <= chunks; ++seq)
        digest.addData(chunk_bytes(seq, length_of(seq)));
    const QByteArray md5 = digest.result().toHex();

    bool finished = false;
    bool ok = false;
    FileReceiver receiver(save, {}, [&](const QString& path, bool good, const TransferVerdict&) {
        finished = true;
        ok = good;
        QFile::remove(path);
    });
    const long before = peak_rss_kib();
    QElapsedTimer timer;
    timer.start();
    receiver.feed(
        build_file_packet(TYPE_META, 0, "big.bin|" + QByteArray::number(size) + "|" + md5));
    // Packets in reads of about 16 KiB, as a port delivers them at speed.
    QByteArray read;
    for (std::int64_t seq = 1; seq <= chunks; ++seq) {
        read += build_file_packet(TYPE_DATA, seq, chunk_bytes(seq, length_of(seq)));
        if (read.size() >= 16 * 1024) {
            receiver.feed(read);
            read.clear();
        }
    }
    receiver.feed(read + build_file_packet(TYPE_END, chunks + 1, md5));
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    const long after = peak_rss_kib();
    std::printf("bytes %lld chunk %lld peak_rss_before_kib %ld peak_rss_kib %ld verdict %s "
                "seconds %.2f\n",
                static_cast<long long>(size), static_cast<long long>(chunk), before, after,
                finished ? (ok ? "ok" : "failed") : "none", seconds);
    return finished && ok ? 0 : 1;
}
