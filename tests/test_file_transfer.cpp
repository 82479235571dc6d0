#include "file_transfer.h"
#include "packet.h"
#include "pty_bridge.h"
#include "pty_pair.h"
#include "serial_pair.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int WAIT_MS = 20000;

QString md5_hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QByteArray numbered_bytes(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) % 251);
    return bytes;
}

QByteArray random_bytes(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator rng(12345);
    for (char& byte : bytes)
        byte = static_cast<char>(rng.bounded(256));
    return bytes;
}

QString write_file(const QString& path, const QByteArray& contents) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        qFatal("cannot prepare %s", qPrintable(path));
    return path;
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every entry under `root`, relative, sorted: proof of where files landed.
QStringList tree_of(const QString& root) {
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(root).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

// The packets a sender puts out for `contents`, built independently of FileSender.
struct TransferPackets {
    QByteArray meta;
    std::vector<QByteArray> data;
    QByteArray end;
};

TransferPackets transfer_packets(const QByteArray& name_utf8, const QByteArray& contents,
                                 int chunk_size) {
    TransferPackets packets;
    const QString digest = md5_hex(contents);
    packets.meta = build_file_packet(TYPE_META, 0,
                                     name_utf8 + '|' + QByteArray::number(contents.size()) + '|' +
                                         digest.toLatin1());
    int seq = 1;
    for (qsizetype pos = 0; pos < contents.size(); pos += chunk_size)
        packets.data.push_back(build_file_packet(TYPE_DATA, seq++, contents.mid(pos, chunk_size)));
    packets.end = build_file_packet(TYPE_END, seq, digest.toLatin1());
    return packets;
}

// Feeds a byte stream in uneven pieces, as a reader thread would hand it over.
void feed_in_pieces(FileReceiver& receiver, const QByteArray& stream) {
    for (qsizetype pos = 0; pos < stream.size(); pos += 7)
        receiver.feed(
            QByteArrayView(stream).sliced(pos, std::min<qsizetype>(7, stream.size() - pos)));
}

struct Completion {
    QString path;
    bool ok = false;
    TransferVerdict info;
};

struct PacketSeen {
    QString type_name;
    int seq = 0;
    int length = 0;
};

// A receiver whose callbacks are all recorded.
struct ReceiverProbe {
    explicit ReceiverProbe(const QString& save_dir)
        : receiver(
              save_dir,
              [this](qint64 got, qint64 total) {
                  progress.append({got, total});
              },
              [this](const QString& path, bool ok, const TransferVerdict& info) {
                  completions.push_back({path, ok, info});
              },
              [this](const QString& type_name, int seq, bool ok, int length) {
                  packets.push_back({type_name, seq, length});
                  all_ok = all_ok && ok;
              },
              [this](const QString& message) { errors << message; }) {}

    void feed_transfer(const TransferPackets& packets, const QList<int>& lost_data = {}) {
        QByteArray stream = packets.meta;
        for (int i = 0; i < static_cast<int>(packets.data.size()); ++i) {
            if (!lost_data.contains(i + 1))
                stream += packets.data[i];
        }
        feed_in_pieces(receiver, stream + packets.end);
    }

    QList<QPair<qint64, qint64>> progress;
    std::vector<Completion> completions;
    std::vector<PacketSeen> packets;
    bool all_ok = true;
    QStringList errors;
    FileReceiver receiver;
};

// Runs one send_file on its own thread, as the window's sender thread does.
class SenderThread {
public:
    SenderThread(FileSender& sender, const QString& path)
        : _thread([this, &sender, path] {
              try {
                  sender.send_file(path);
              } catch (...) {
                  _error = std::current_exception();
              }
              _finished.store(true);
          }) {}
    ~SenderThread() { _thread.join(); }

    bool finished() const { return _finished.load(); }
    // The failure that ended send_file, once finished(); null on success.
    std::exception_ptr error() const { return _error; }

private:
    std::exception_ptr _error;
    std::atomic<bool> _finished{false};
    std::thread _thread;
};

struct PacketLog {
    void add(const QString& type_name, int seq, int length) {
        std::lock_guard lock(mutex);
        packets.push_back({type_name, seq, length});
    }
    // For a sender to report each packet it puts out.
    FileSender::PacketSentCallback recorder() {
        return
            [this](const QString& type_name, int seq, int length) { add(type_name, seq, length); };
    }
    std::vector<PacketSeen> snapshot() {
        std::lock_guard lock(mutex);
        return packets;
    }
    int count_of(const QString& type_name) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count_if(packets.begin(), packets.end(), [&](const auto& p) {
            return p.type_name == type_name;
        }));
    }

    std::mutex mutex;
    std::vector<PacketSeen> packets;
};

// Reads the device side of a pty until an END packet came by or time ran out.
std::vector<FilePacketResult> read_packets_until_end(PtyPair& device) {
    FileStreamParser parser;
    std::vector<FilePacketResult> packets;
    QDeadlineTimer deadline(WAIT_MS);
    while (!deadline.hasExpired()) {
        for (FilePacketResult& packet : parser.feed(device.read_master(50)))
            packets.push_back(std::move(packet));
        if (!packets.empty() && packets.back().ptype == TYPE_END)
            break;
    }
    return packets;
}

// Feeds the receiver from `rx` until `done` holds; false when time ran out.
bool pump_until(SerialPair& rx, FileReceiver& receiver, const std::function<bool()>& done) {
    QDeadlineTimer deadline(WAIT_MS);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        if (const std::optional<QByteArray> chunk = rx.get_received(0.05))
            receiver.feed(*chunk);
    }
    return true;
}

// Drops the n-th DATA packet (from 1) of the A-to-B stream, framing packets by
// the LEN field of each header as the bytes go by.
class DataPacketDropper {
public:
    explicit DataPacketDropper(int data_packet_to_drop) : _target(data_packet_to_drop) {}

    QByteArray operator()(PtyBridge::Direction direction, const QByteArray& chunk, quint64) {
        if (direction != PtyBridge::Direction::AtoB)
            return chunk;
        QByteArray out;
        for (const char byte : chunk) {
            if (_remaining > 0) {
                --_remaining;
                if (!_dropping)
                    out += byte;
                continue;
            }
            _header += byte;
            if (_header.size() < FILE_HEADER_LEN)
                continue;
            const int length = (static_cast<std::uint8_t>(_header[4]) << 8) |
                               static_cast<std::uint8_t>(_header[5]);
            _dropping = _header[1] == TYPE_DATA && ++_data_seen == _target;
            if (!_dropping)
                out += _header;
            _remaining = length + FILE_CRC_LEN;
            _header.clear();
        }
        return out;
    }

private:
    int _target;
    int _data_seen = 0;
    QByteArray _header;
    qint64 _remaining = 0;
    bool _dropping = false;
};

std::shared_ptr<SerialPair> open_pair(const QString& port) {
    auto pair = std::make_shared<SerialPair>(port);
    pair->open();
    return pair;
}

} // namespace

class TestFileTransfer : public QObject {
    Q_OBJECT

private slots:
    // Receiver fed packets directly.
    void receives_transfer_data();
    void receives_transfer();
    void counts_sequence_gaps_data();
    void counts_sequence_gaps();
    void reads_meta_data();
    void reads_meta();
    void end_digest_leaves_out_invalid_bytes();
    void meta_with_vertical_bar_is_ignored();
    void two_transfers_in_a_row();
    void hostile_names_stay_in_save_dir_data();
    void hostile_names_stay_in_save_dir();
    void uncreatable_save_dir_reports_and_drops_earlier_path();
    void unwritable_file_reports_error_not_verdict();

    // Sender on a pty whose device side the test reads.
    void sender_packet_sequence_data();
    void sender_packet_sequence();
    void stop_interrupts_pause_and_stays_set();
    void sender_refuses_more_packets_than_seq_numbers_data();
    void sender_refuses_more_packets_than_seq_numbers();
    void sender_fails_on_unreadable_file();

    // Both ends over a pty link.
    void end_to_end_transfer_data();
    void end_to_end_transfer();
    void closing_sender_port_mid_send_fails_without_end();
};

void TestFileTransfer::receives_transfer_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("chunk_size");
    QTest::addColumn<QList<int>>("lost_data");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("lost_count");
    QTest::addColumn<qint64>("chunks_received");
    QTest::addColumn<QList<qint64>>("progress");

    QTest::newRow("empty file") << 0 << 32 << QList<int>{} << true << qint64(0) << qint64(0)
                                << QList<qint64>{};
    QTest::newRow("100 bytes in 32-byte chunks") << 100 << 32 << QList<int>{} << true << qint64(0)
                                                 << qint64(4) << QList<qint64>{32, 64, 96, 100};
    QTest::newRow("DATA 3 of 5 lost") << 160 << 32 << QList<int>{3} << false << qint64(1)
                                      << qint64(4) << QList<qint64>{32, 64, 96, 128};
    QTest::newRow("last DATA lost") << 160 << 32 << QList<int>{5} << false << qint64(0) << qint64(4)
                                    << QList<qint64>{32, 64, 96, 128};
}

void TestFileTransfer::receives_transfer() {
    QFETCH(int, size);
    QFETCH(int, chunk_size);
    QFETCH(QList<int>, lost_data);
    QFETCH(bool, ok);
    QFETCH(qint64, lost_count);
    QFETCH(qint64, chunks_received);
    QFETCH(QList<qint64>, progress);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString save_dir = tmp.filePath("received");
    const QByteArray contents = numbered_bytes(size);
    ReceiverProbe probe(save_dir);
    probe.feed_transfer(transfer_packets("a.txt", contents, chunk_size), lost_data);

    QVERIFY(probe.errors.isEmpty());
    QCOMPARE(probe.completions.size(), std::size_t(1));
    const Completion& done = probe.completions.front();
    const QString path = save_dir + "/recv_a.txt";
    QCOMPARE(done.path, path);
    QCOMPARE(done.ok, ok);
    QCOMPARE(done.info.lost_count, lost_count);
    QCOMPARE(done.info.chunks_received, chunks_received);
    QCOMPARE(done.info.expected_md5, md5_hex(contents));
    const QByteArray written = read_file(path);
    QCOMPARE(done.info.actual_md5, md5_hex(written));
    if (ok)
        QCOMPARE(written, contents);
    QList<qint64> reported;
    for (const auto& [got, total] : probe.progress) {
        QCOMPARE(total, qint64(size));
        reported << got;
    }
    QCOMPARE(reported, progress);
    QCOMPARE(probe.packets.size(), std::size_t(2 + chunks_received));
    QCOMPARE(probe.packets.front().type_name, QString("META"));
    QCOMPARE(probe.packets.back().type_name, QString("END"));
    QVERIFY(probe.all_ok);
}

void TestFileTransfer::counts_sequence_gaps_data() {
    QTest::addColumn<QList<int>>("seqs");
    QTest::addColumn<qint64>("lost_count");
    QTest::addColumn<int>("chunks");

    QTest::newRow("in order") << QList<int>{1, 2, 3} << qint64(0) << 3;
    QTest::newRow("one missing") << QList<int>{1, 3} << qint64(1) << 2;
    QTest::newRow("across the wrap") << QList<int>{65534, 65535, 0, 1} << qint64(0) << 4;
    QTest::newRow("gap across the wrap") << QList<int>{65534, 1} << qint64(2) << 2;
    QTest::newRow("repeat of the previous") << QList<int>{5, 5} << qint64(65535) << 1;
    QTest::newRow("going back") << QList<int>{10, 3} << qint64(65528) << 2;
}

void TestFileTransfer::counts_sequence_gaps() {
    QFETCH(QList<int>, seqs);
    QFETCH(qint64, lost_count);
    QFETCH(int, chunks);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    ReceiverProbe probe(tmp.path());
    probe.receiver.feed(build_file_packet(TYPE_META, 0, "x|10|m"));
    for (const int seq : seqs)
        probe.receiver.feed(build_file_packet(TYPE_DATA, seq, "ab"));
    QCOMPARE(probe.receiver.lost_count(), lost_count);
    QCOMPARE(probe.receiver.chunks().size(), std::size_t(chunks));
    QCOMPARE(probe.receiver.last_seq(), std::optional<int>(seqs.back()));
    QCOMPARE(probe.progress.size(), seqs.size());
    QCOMPARE(probe.progress.back(), (QPair<qint64, qint64>(2 * seqs.size(), 10)));
}

void TestFileTransfer::reads_meta_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("filename");
    QTest::addColumn<qint64>("filesize");

    const QString none;
    QTest::newRow("plain") << QByteArray("a.txt|3|m") << true << "a.txt" << qint64(3);
    QTest::newRow("two fields") << QByteArray("a.txt|3") << false << none << qint64(0);
    QTest::newRow("blanks and plus sign")
        << QByteArray("a.txt| +12 |m") << true << "a.txt" << qint64(12);
    QTest::newRow("minus sign") << QByteArray("a.txt|-3|m") << true << "a.txt" << qint64(-3);
    QTest::newRow("tab and newline") << QByteArray("a.txt|\t5\n|m") << true << "a.txt" << qint64(5);
    QTest::newRow("fraction") << QByteArray("a.txt|1.5|m") << false << none << qint64(0);
    QTest::newRow("hex") << QByteArray("a.txt|0x10|m") << false << none << qint64(0);
    QTest::newRow("empty size") << QByteArray("a.txt||m") << false << none << qint64(0);
    QTest::newRow("sign only") << QByteArray("a.txt|+|m") << false << none << qint64(0);
    QTest::newRow("blank inside") << QByteArray("a.txt|1 2|m") << false << none << qint64(0);
    QTest::newRow("beyond 64 bits")
        << QByteArray("a.txt|99999999999999999999|m") << false << none << qint64(0);
    QTest::newRow("invalid byte left out") << QByteArray("a\xFF"
                                                         "b.txt|3|m")
                                           << true << "ab.txt" << qint64(3);
    QTest::newRow("invalid byte in size") << QByteArray("a|1\x80"
                                                        "2|m")
                                          << true << "a" << qint64(12);
    QTest::newRow("truncated sequence")
        << QByteArray("x\xE5\xA0y|0|m") << true << "xy" << qint64(0);
    QTest::newRow("overlong slash") << QByteArray("a\xC0\xAF"
                                                  "b|0|m")
                                    << true << "ab" << qint64(0);
    QTest::newRow("encoded surrogate") << QByteArray("a\xED\xA0\x80"
                                                     "b|0|m")
                                       << true << "ab" << qint64(0);
    QTest::newRow("above U+10FFFF") << QByteArray("a\xF4\x90\x80\x80"
                                                  "b|0|m")
                                    << true << "ab" << qint64(0);
    QTest::newRow("real U+FFFD kept") << QByteArray("a\xEF\xBF\xBD"
                                                    "b|0|m")
                                      << true << QString::fromUtf8("a\uFFFDb") << qint64(0);
    QTest::newRow("four-byte character kept") << QByteArray("\xF0\x9F\x98\x80.txt|0|m") << true
                                              << QString::fromUtf8("\U0001F600.txt") << qint64(0);
    QTest::newRow("invalid byte between Chinese")
        << QByteArray("報\xFF告|0|m") << true << QString::fromUtf8("報告") << qint64(0);
}

void TestFileTransfer::reads_meta() {
    QFETCH(QByteArray, payload);
    QFETCH(bool, taken);
    QFETCH(QString, filename);
    QFETCH(qint64, filesize);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    ReceiverProbe probe(tmp.path());
    probe.receiver.feed(build_file_packet(TYPE_META, 0, payload));
    QCOMPARE(probe.packets.size(), std::size_t(1));
    QCOMPARE(probe.receiver.filesize(), filesize);
    if (!taken) {
        QVERIFY(!probe.receiver.filename());
        QVERIFY(!probe.receiver.filepath());
        return;
    }
    QCOMPARE(probe.receiver.filename(), std::optional<QString>(filename));
    QCOMPARE(probe.receiver.expected_md5(), std::optional<QString>("m"));
    QCOMPARE(probe.receiver.filepath(),
             std::optional<QString>(tmp.path() + "/" + FileReceiver::local_file_name(filename)));
}

void TestFileTransfer::end_digest_leaves_out_invalid_bytes() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    ReceiverProbe probe(tmp.path());
    const QByteArray digest = md5_hex({}).toLatin1();
    probe.receiver.feed(build_file_packet(TYPE_META, 0, "e.bin|0|" + digest));
    probe.receiver.feed(build_file_packet(TYPE_END, 1, "\x80" + digest + "\xFF"));
    QCOMPARE(probe.completions.size(), std::size_t(1));
    QCOMPARE(probe.completions.front().info.expected_md5, QString::fromLatin1(digest));
    QVERIFY(probe.completions.front().ok);
}

void TestFileTransfer::meta_with_vertical_bar_is_ignored() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString save_dir = tmp.filePath("received");
    ReceiverProbe probe(save_dir);
    probe.feed_transfer(transfer_packets("a|b.txt", numbered_bytes(40), 16));

    QVERIFY(probe.completions.empty());
    QVERIFY(probe.errors.isEmpty());
    QVERIFY(!probe.receiver.filepath());
    QVERIFY(!QFileInfo::exists(save_dir));
    QCOMPARE(probe.progress, (QList<QPair<qint64, qint64>>{{16, 0}, {32, 0}, {40, 0}}));
    QCOMPARE(probe.packets.size(), std::size_t(5)); // all were seen, none acted on
}

void TestFileTransfer::two_transfers_in_a_row() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    ReceiverProbe probe(tmp.path());
    const QByteArray first = numbered_bytes(70);
    const QByteArray second = random_bytes(50);
    const TransferPackets first_packets = transfer_packets("first.bin", first, 16);
    const TransferPackets second_packets = transfer_packets("second.bin", second, 16);

    probe.feed_transfer(first_packets);
    // The same again, its END lost: the next META must discard its chunks.
    QByteArray unfinished = first_packets.meta;
    for (const QByteArray& data : first_packets.data)
        unfinished += data;
    feed_in_pieces(probe.receiver, unfinished);
    probe.feed_transfer(second_packets);

    QCOMPARE(probe.completions.size(), std::size_t(2));
    QVERIFY(probe.completions[0].ok);
    QVERIFY(probe.completions[1].ok);
    QCOMPARE(probe.completions[1].path, tmp.path() + "/recv_second.bin");
    QCOMPARE(probe.completions[1].info.chunks_received, qint64(4));
    QCOMPARE(probe.completions[1].info.lost_count, qint64(0));
    QCOMPARE(read_file(tmp.filePath("recv_first.bin")), first);
    QCOMPARE(read_file(tmp.filePath("recv_second.bin")), second);
}

void TestFileTransfer::hostile_names_stay_in_save_dir_data() {
    QTest::addColumn<QByteArray>("announced");
    QTest::addColumn<QString>("expected");

    QTest::newRow("ordinary") << QByteArray("a.txt") << "recv_a.txt";
    QTest::newRow("ordinary Chinese with blank")
        << QByteArray("報告 v2.pdf") << QString::fromUtf8("recv_報告 v2.pdf");
    QTest::newRow("leading dot kept") << QByteArray(".profile") << "recv_.profile";
    QTest::newRow("parent folders") << QByteArray("../../etc/passwd") << "recv_passwd";
    QTest::newRow("backslash parents") << QByteArray("..\\..\\x.txt") << "recv_x.txt";
    QTest::newRow("absolute Windows path") << QByteArray("C:\\Windows\\win.ini") << "recv_win.ini";
    QTest::newRow("drive prefix") << QByteArray("C:evil.txt") << "recv_C_evil.txt";
    QTest::newRow("stream suffix") << QByteArray("a.txt:stream") << "recv_a.txt_stream";
    QTest::newRow("control characters")
        << QByteArray("name\x01with\nctl\x7f") << "recv_name_with_ctl_";
    QTest::newRow("reserved punctuation") << QByteArray("a*b?c\"d<e>f") << "recv_a_b_c_d_e_f";
    QTest::newRow("NUL inside") << QByteArray("a\0b.txt", 7) << "recv_a_b.txt";
    QTest::newRow("dot dot") << QByteArray("..") << "recv_unnamed";
    QTest::newRow("dot") << QByteArray(".") << "recv_unnamed";
    QTest::newRow("empty") << QByteArray("") << "recv_unnamed";
    QTest::newRow("folder only") << QByteArray("dir/") << "recv_unnamed";
    QTest::newRow("trailing dots and blanks") << QByteArray("report. . ") << "recv_report";
    QTest::newRow("400 characters keep the extension") << QByteArray(396, 'x') + ".txt"
                                                       << "recv_" + QString(246, 'x') + ".txt";
    QTest::newRow("long Chinese name cut between characters")
        << QString(100, QChar(0x5831)).toUtf8() + ".pdf"
        << "recv_" + QString(82, QChar(0x5831)) + ".pdf";
    QTest::newRow("long name without extension")
        << QByteArray(400, 'y') << "recv_" + QString(250, 'y');
    QTest::newRow("long extension is cut with the rest")
        << "a." + QByteArray(300, 'b') << "recv_a." + QString(248, 'b');
    QTest::newRow("surrogate pairs never split")
        << QString::fromUtf8("\U0001F600").repeated(70).toUtf8()
        << "recv_" + QString::fromUtf8("\U0001F600").repeated(62);
}

void TestFileTransfer::hostile_names_stay_in_save_dir() {
    QFETCH(QByteArray, announced);
    QFETCH(QString, expected);

    QCOMPARE(FileReceiver::local_file_name(QString::fromUtf8(announced)), expected);
    QVERIFY(expected.toUtf8().size() <= 255);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString save_dir = tmp.filePath("inbox/deep");
    ReceiverProbe probe(save_dir);
    const QByteArray contents = numbered_bytes(20);
    probe.feed_transfer(transfer_packets(announced, contents, 8));

    QVERIFY2(probe.errors.isEmpty(), qPrintable(probe.errors.join('\n')));
    QCOMPARE(probe.completions.size(), std::size_t(1));
    QVERIFY(probe.completions.front().ok);
    QCOMPARE(probe.completions.front().path, save_dir + "/" + expected);
    QCOMPARE(read_file(save_dir + "/" + expected), contents);
    QCOMPARE(tree_of(tmp.path()), (QStringList{"inbox", "inbox/deep", "inbox/deep/" + expected}));
}

void TestFileTransfer::uncreatable_save_dir_reports_and_drops_earlier_path() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString good_dir = tmp.filePath("good");
    const QString blocked_dir = write_file(tmp.filePath("plain_file"), "x") + "/sub";
    ReceiverProbe probe(good_dir);

    // An earlier transfer whose END never came keeps its path in force...
    probe.receiver.feed(transfer_packets("earlier.bin", numbered_bytes(10), 8).meta);
    QVERIFY(probe.receiver.filepath());

    // ...until a META whose folder can't be made.
    probe.receiver.set_save_dir(blocked_dir);
    probe.feed_transfer(transfer_packets("blocked.bin", numbered_bytes(30), 8));
    QCOMPARE(probe.errors.size(), 1);
    QVERIFY2(probe.errors.front().startsWith("Cannot create save folder " + blocked_dir + ": "),
             qPrintable(probe.errors.front()));
    QVERIFY(!probe.receiver.filepath());
    QCOMPARE(probe.receiver.filename(), std::optional<QString>("blocked.bin"));
    QCOMPARE(probe.receiver.received_bytes(), qint64(30)); // counters restarted at that META
    QVERIFY(probe.completions.empty());
    QCOMPARE(tree_of(tmp.path()), (QStringList{"good", "plain_file"}));

    const QString later_dir = tmp.filePath("later");
    probe.receiver.set_save_dir(later_dir);
    const QByteArray contents = numbered_bytes(25);
    probe.feed_transfer(transfer_packets("later.bin", contents, 8));
    QCOMPARE(probe.completions.size(), std::size_t(1));
    QVERIFY(probe.completions.front().ok);
    QCOMPARE(read_file(later_dir + "/recv_later.bin"), contents);
    QCOMPARE(probe.errors.size(), 1);
}

void TestFileTransfer::unwritable_file_reports_error_not_verdict() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // A folder where the received file should go.
    QVERIFY(QDir(tmp.path()).mkdir("recv_a.txt"));
    ReceiverProbe probe(tmp.path());

    probe.feed_transfer(transfer_packets("a.txt", numbered_bytes(30), 8));
    QVERIFY(probe.completions.empty());
    QCOMPARE(probe.errors.size(), 1);
    const QString path = tmp.path() + "/recv_a.txt";
    QVERIFY2(probe.errors.front().startsWith("Cannot write " + path + ": "),
             qPrintable(probe.errors.front()));

    const QByteArray contents = numbered_bytes(12);
    probe.feed_transfer(transfer_packets("b.txt", contents, 8));
    QCOMPARE(probe.completions.size(), std::size_t(1));
    QVERIFY(probe.completions.front().ok);
    QCOMPARE(read_file(tmp.filePath("recv_b.txt")), contents);
    QCOMPARE(tree_of(tmp.path()), (QStringList{"recv_a.txt", "recv_b.txt"}));
}

void TestFileTransfer::sender_packet_sequence_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("chunk_size");
    QTest::addColumn<QList<int>>("data_sizes");

    QTest::newRow("empty file") << 0 << 32 << QList<int>{};
    QTest::newRow("100 bytes in 32-byte chunks") << 100 << 32 << QList<int>{32, 32, 32, 4};
    QTest::newRow("one whole chunk") << 64 << 64 << QList<int>{64};
    QTest::newRow("chunk size 0 counts as 1") << 3 << 0 << QList<int>{1, 1, 1};
}

void TestFileTransfer::sender_packet_sequence() {
    QFETCH(int, size);
    QFETCH(int, chunk_size);
    QFETCH(QList<int>, data_sizes);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray contents = numbered_bytes(size);
    const QString name = QString::fromUtf8("報告 v2.bin");
    const QString path = write_file(tmp.filePath(name), contents);

    PtyPair device;
    auto tx = open_pair(device.slave_path());
    PacketLog sent;
    QList<QPair<qint64, qint64>> progress;
    FileSender sender(
        tx, chunk_size,
        [&](qint64 done, qint64 total) {
            progress.append({done, total});
        },
        [&](const QString& type_name, int seq, int length) { sent.add(type_name, seq, length); },
        0.0);
    std::vector<FilePacketResult> packets;
    {
        SenderThread run(sender, path);
        packets = read_packets_until_end(device);
        QTRY_VERIFY_WITH_TIMEOUT(run.finished(), WAIT_MS);
        QVERIFY(!run.error());
    }

    const int data_count = static_cast<int>(data_sizes.size());
    QCOMPARE(packets.size(), std::size_t(data_count + 2));
    QCOMPARE(packets.front().ptype, std::optional<int>(TYPE_META));
    QCOMPARE(packets.front().seq, std::optional<int>(0));
    QCOMPARE(QString::fromUtf8(packets.front().payload),
             name + "|" + QString::number(size) + "|" + md5_hex(contents));
    QByteArray reassembled;
    QList<qint64> expected_progress;
    for (int i = 0; i < data_count; ++i) {
        const FilePacketResult& data = packets[i + 1];
        QCOMPARE(data.ptype, std::optional<int>(TYPE_DATA));
        QCOMPARE(data.seq, std::optional<int>(i + 1));
        QCOMPARE(data.payload.size(), data_sizes[i]);
        reassembled += data.payload;
        expected_progress << reassembled.size();
    }
    QCOMPARE(reassembled, contents);
    QCOMPARE(packets.back().ptype, std::optional<int>(TYPE_END));
    QCOMPARE(packets.back().seq, std::optional<int>(data_count + 1));
    QCOMPARE(QString::fromLatin1(packets.back().payload), md5_hex(contents));

    const std::vector<PacketSeen> reported = sent.snapshot();
    QCOMPARE(reported.size(), packets.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
        QCOMPARE(reported[i].type_name, packet_type_name(*packets[i].ptype));
        QCOMPARE(reported[i].seq, *packets[i].seq);
        QCOMPARE(reported[i].length, packets[i].raw.size());
    }
    QCOMPARE(progress.size(), expected_progress.size());
    for (int i = 0; i < progress.size(); ++i)
        QCOMPARE(progress[i], (QPair<qint64, qint64>(expected_progress[i], size)));
}

void TestFileTransfer::stop_interrupts_pause_and_stays_set() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = write_file(tmp.filePath("f.bin"), numbered_bytes(100));
    PtyPair device;
    auto tx = open_pair(device.slave_path());
    PacketLog sent;
    // An hour's pause: only stop() can end it within the test.
    FileSender sender(tx, 32, {}, sent.recorder(), 3600.0);

    for (int round = 0; round < 2; ++round) {
        SenderThread run(sender, path);
        // Should a check fail, the thread must still end before it is joined.
        const auto stop_on_exit = qScopeGuard([&] { sender.stop(); });
        QTRY_COMPARE_WITH_TIMEOUT(sent.count_of("META"), round + 1, WAIT_MS);
        sender.stop();
        QTRY_VERIFY_WITH_TIMEOUT(run.finished(), WAIT_MS);
        QVERIFY(!run.error());
        const std::vector<FilePacketResult> packets = read_packets_until_end(device);
        QCOMPARE(packets.size(), std::size_t(2));
        QCOMPARE(packets[0].ptype, std::optional<int>(TYPE_META));
        QCOMPARE(packets[1].ptype, std::optional<int>(TYPE_END));
        QCOMPARE(packets[1].seq, std::optional<int>(1));
    }
    QCOMPARE(sent.count_of("DATA"), 0);
}

void TestFileTransfer::sender_refuses_more_packets_than_seq_numbers_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("chunk_size");
    QTest::addColumn<bool>("refused");

    QTest::newRow("65535 packets fit") << 65535 << 1 << false;
    QTest::newRow("65536 packets don't") << 65536 << 1 << true;
    QTest::newRow("last chunk short") << 65535 * 2 + 1 << 2 << true;
}

void TestFileTransfer::sender_refuses_more_packets_than_seq_numbers() {
    QFETCH(int, size);
    QFETCH(int, chunk_size);
    QFETCH(bool, refused);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = write_file(tmp.filePath("big.bin"), QByteArray(size, 'z'));
    // Never opened: a transfer that is allowed to start fails on its first send.
    auto tx = std::make_shared<SerialPair>(tmp.filePath("no-such-port"));
    FileSender sender(tx, chunk_size, {}, {}, 0.0);

    bool refused_before_sending = false;
    try {
        sender.send_file(path);
        QFAIL("send_file went through on a closed port");
    } catch (const SerialPairError&) {
    } catch (const std::runtime_error& error) {
        refused_before_sending = true;
        QVERIFY2(QString::fromUtf8(error.what()).contains("65535"), error.what());
    }
    QCOMPARE(refused_before_sending, refused);
    QCOMPARE(tx->bytes_sent(), std::uint64_t(0));
}

void TestFileTransfer::sender_fails_on_unreadable_file() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    PtyPair device;
    auto tx = open_pair(device.slave_path());
    PacketLog sent;
    FileSender sender(tx, 32, {}, sent.recorder(), 0.0);

    const QString missing = tmp.filePath("missing.bin");
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, sender.send_file(missing));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, file_md5(missing));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, sender.send_file(tmp.path())); // a folder
    QCOMPARE(tx->bytes_sent(), std::uint64_t(0));
    QVERIFY(sent.snapshot().empty());
}

void TestFileTransfer::end_to_end_transfer_data() {
    QTest::addColumn<int>("dropped_data_packet"); // 0: none
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("lost");
    QTest::addColumn<qint64>("chunks");

    // 100 bytes in chunks of 32: DATA packets of 32, 32, 32 and 4 bytes.
    const QByteArray contents = random_bytes(100);
    QTest::newRow("clean link") << 0 << contents << true << qint64(0) << qint64(4);
    QTest::newRow("third DATA packet lost")
        << 3 << contents.left(64) + contents.mid(96) << false << qint64(1) << qint64(3);
}

void TestFileTransfer::end_to_end_transfer() {
    QFETCH(int, dropped_data_packet);
    QFETCH(QByteArray, received);
    QFETCH(bool, ok);
    QFETCH(qint64, lost);
    QFETCH(qint64, chunks);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray contents = random_bytes(100);
    const QString path = write_file(tmp.filePath("link.bin"), contents);
    PtyBridge link;
    if (dropped_data_packet > 0)
        link.set_filter(DataPacketDropper(dropped_data_packet));
    auto tx = open_pair(link.port_a());
    auto rx = open_pair(link.port_b());
    ReceiverProbe probe(tmp.filePath("received"));
    FileSender sender(tx, 32, {}, {}, 0.0);

    SenderThread run(sender, path);
    QVERIFY(pump_until(*rx, probe.receiver, [&] { return !probe.completions.empty(); }));
    QTRY_VERIFY_WITH_TIMEOUT(run.finished(), WAIT_MS);
    QVERIFY(!run.error());
    const Completion& done = probe.completions.front();
    QCOMPARE(done.ok, ok);
    QCOMPARE(done.info.lost_count, lost);
    QCOMPARE(done.info.chunks_received, chunks);
    QCOMPARE(done.info.expected_md5, file_md5(path));
    QCOMPARE(done.info.actual_md5, md5_hex(received));
    QCOMPARE(done.info.actual_md5 == done.info.expected_md5, ok);
    QCOMPARE(read_file(done.path), received);
    QCOMPARE(probe.progress.back(), (QPair<qint64, qint64>(received.size(), contents.size())));
}

void TestFileTransfer::closing_sender_port_mid_send_fails_without_end() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = write_file(tmp.filePath("long.bin"), numbered_bytes(32 * 400));
    PtyBridge link;
    auto tx = open_pair(link.port_a());
    auto rx = open_pair(link.port_b());
    ReceiverProbe probe(tmp.filePath("received"));
    PacketLog sent;
    FileSender sender(tx, 32, {}, sent.recorder(), 0.05);

    {
        SenderThread run(sender, path);
        QTRY_VERIFY_WITH_TIMEOUT(sent.count_of("DATA") >= 3, WAIT_MS);
        tx->close();
        QTRY_VERIFY_WITH_TIMEOUT(run.finished(), WAIT_MS);
        QVERIFY(run.error());
        QVERIFY_THROWS_EXCEPTION(SerialPairError, std::rethrow_exception(run.error()));
    }
    const int data_sent = sent.count_of("DATA");
    QVERIFY(data_sent < 400);
    QCOMPARE(sent.count_of("END"), 0);

    // Everything that did go out arrives; no END is among it.
    QVERIFY(pump_until(*rx, probe.receiver,
                       [&] { return static_cast<int>(probe.packets.size()) >= 1 + data_sent; }));
    while (const std::optional<QByteArray> chunk = rx->get_received(0.2))
        probe.receiver.feed(*chunk);
    QCOMPARE(static_cast<int>(probe.packets.size()), 1 + data_sent);
    QCOMPARE(probe.packets.back().type_name, QString("DATA"));
    QVERIFY(probe.completions.empty());
}

QTEST_GUILESS_MAIN(TestFileTransfer)
#include "test_file_transfer.moc"
