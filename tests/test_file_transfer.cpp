/*
 * Drives the file transfer from three sides: a receiver fed with hand-built packets, a sender on a
 * pty whose far end the test reads, and both ends joined by a pty bridge that can drop a packet.
 * transfer_packets() makes the packet sequence, ReceiverProbe records what the receiver's
 * callbacks report, and the tests compare these records, the verdicts and the files on disk with
 * counts worked out by hand. Tests of the settle time pass their own time points to the receiver,
 * so they wait for nothing. Where a sender runs on a thread, the test thread learns of its
 * progress through a locked PacketLog or after the thread has ended.
 */
#include "file_transfer.h"
#include "loss_pattern.h"
#include "packet.h"
#include "pty_bridge.h"
#include "pty_pair.h"
#include "received_chunks.h"
#include "serial_pair.h"
#include "test_files.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

// Lets a QVariant hold a LossCause, which addColumn and QFETCH need for the cause column. The
// macro specializes a template of Qt, so it stands at global scope, outside the namespace below.
Q_DECLARE_METATYPE(LossCause)

namespace {

// The longest wait, in milliseconds, for a thread or a pty. The waits end as soon as their
// condition holds, so a generous value costs time only when a test fails.
constexpr int WAIT_MS = 20000;

// Gives 32 lowercase hex digits, the form in which the META and END packets built here carry the
// digest.
QString md5_hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// The pattern repeats only after 251 bytes, as 7 and 251 share no factor: byte 0 is 3, byte 1 is
// 10, byte 36 is 255 % 251 = 4. Chunks of one file thus differ from each other, and a chunk
// written at a wrong offset changes the content.
QByteArray numbered_bytes(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) % 251);
    return bytes;
}

// The fixed seed gives the same bytes on each call. The end-to-end test relies on it: its data
// function and its body each call random_bytes(100) and must get the same file.
QByteArray random_bytes(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator rng(12345);
    for (char& byte : bytes)
        byte = static_cast<char>(rng.bounded(256));
    return bytes;
}

// Every entry under `root`, relative, sorted: proof of where files landed.
QStringList tree_of(const QString& root) {
    QStringList entries;
    // QDir::System also lists links whose target doesn't exist, which the tests with dangling
    // links count on. Links to folders are listed but not entered, as FollowSymlinks isn't set.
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
    // Element i is the DATA packet with SEQ i + 1, as SEQ 0 belongs to the META.
    std::vector<QByteArray> data;
    QByteArray end;
};

// Numbers the packets as one run: 100 bytes in chunks of 32 give META 0, DATA 1 to 4 and END 5.
// The chunk size must be above 0, or the loop would not advance.
TransferPackets transfer_packets(const QByteArray& name_utf8, const QByteArray& contents,
                                 int chunk_size) {
    TransferPackets packets;
    const QString digest = md5_hex(contents);
    packets.meta = build_file_packet(TYPE_META, 0,
                                     name_utf8 + '|' + QByteArray::number(contents.size()) + '|' +
                                         digest.toLatin1());
    // The counter isn't wrapped at 65536 here; the test that needs the wrap builds its packets
    // itself.
    int seq = 1;
    // Empty contents skip the loop, so the END follows the META directly with SEQ 1. The last
    // chunk is whatever mid() finds left, 4 bytes of 100 in chunks of 32.
    for (qsizetype pos = 0; pos < contents.size(); pos += chunk_size)
        packets.data.push_back(build_file_packet(TYPE_DATA, seq++, contents.mid(pos, chunk_size)));
    packets.end = build_file_packet(TYPE_END, seq, digest.toLatin1());
    return packets;
}

// Feeds a byte stream in uneven pieces, as a reader thread would hand it over.
void feed_in_pieces(FileReceiver& receiver, const QByteArray& stream) {
    // No packet fits into 7 bytes, since header and CRC alone take 8 (a 32-byte chunk makes a
    // packet of 40). The receiver therefore has to carry a partial packet over from one feed() to
    // the next, and pieces fall across packet borders.
    for (qsizetype pos = 0; pos < stream.size(); pos += 7)
        receiver.feed(
            QByteArrayView(stream).sliced(pos, std::min<qsizetype>(7, stream.size() - pos)));
}

struct Completion {
    QString path;
    bool ok = false;
    TransferVerdict info;
};

// Serves both the receiving and the sending side. The length is that of the whole packet with
// header and CRC; raw stays empty in a PacketLog, as the sender's callback hands over no bytes.
struct PacketSeen {
    QString type_name;
    int seq = 0;
    int length = 0;
    QByteArray raw;
};

// A receiver whose callbacks are all recorded.
struct ReceiverProbe {
    // The callbacks hold a pointer to this probe, so it must stay where it was built: a copied or
    // moved probe would go on recording into the old object.
    explicit ReceiverProbe(const QString& save_dir, ReceiveTimeout timeout = {})
        : receiver(save_dir,
                   FileReceiver::Callbacks{
                       [this](qint64 got, qint64 total) {
                           progress.append({got, total});
                       },
                       [this](const QString& path, bool ok, const TransferVerdict& info) {
                           completions.push_back({path, ok, info});
                       },
                       [this](const QString& type_name, int seq, bool ok, int length,
                              const QByteArray& raw) {
                           packets.push_back({type_name, seq, length, raw});
                           // One packet reported as not ok turns this false for the rest of the
                           // probe's life.
                           all_ok = all_ok && ok;
                       },
                       [this](const QString& message) { errors << message; },
                       [this](const TransferStart& start) { starts.push_back(start); },
                       [this](std::optional<int> seq, int length) {
                           // Recorded apart from the good packets. The SEQ is empty when the
                           // receiver can't say which packet the damaged bytes were.
                           damaged.push_back({seq, length});
                       }},
                   timeout) {}

    // The numbers in lost_data are SEQs and so start at 1, while the vector starts at 0: {3}
    // leaves out data[2]. META and END are delivered whatever the list says.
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
    std::vector<TransferStart> starts;
    std::vector<std::pair<std::optional<int>, int>> damaged;
    // Declared last so that the lists above exist before the receiver is built and are still there
    // while it is destroyed, since its callbacks write into them.
    FileReceiver receiver;
};

// Runs one send_file on its own thread, as the window's sender thread does.
class SenderThread {
public:
    // The path is captured by value because the thread outlives the argument. The sender is held
    // by reference and must outlive this object.
    SenderThread(FileSender& sender, const QString& path)
        : _thread([this, &sender, path] {
              try {
                  sender.send_file(path);
              } catch (...) {
                  // An exception leaving the thread's function would end the whole program through
                  // std::terminate, so it is kept for the test to look at.
                  _error = std::current_exception();
              }
              // Set last, on success and on failure alike. A test that has seen finished() return
              // true can read _error without a lock, because the atomic store and load put the
              // write of _error before that read.
              _finished.store(true);
          }) {}
    // Blocks until send_file has returned. A test that leaves the scope early, on a failed check,
    // needs the sender to end by itself or to be stopped first, or it would hang here.
    ~SenderThread() { _thread.join(); }

    bool finished() const { return _finished.load(); }
    // The failure that ended send_file, once finished(); null on success.
    std::exception_ptr error() const { return _error; }

private:
    std::exception_ptr _error;
    std::atomic<bool> _finished{false};
    // Declared after _error and _finished, as members are initialized in this order and the thread
    // may write both as soon as it starts.
    std::thread _thread;
};

// Filled on the sender's thread and read on the test's, so each access through its methods takes
// the mutex.
struct PacketLog {
    void add(const QString& type_name, int seq, int length) {
        std::lock_guard lock(mutex);
        packets.push_back({type_name, seq, length, {}});
    }
    // For a sender to report each packet it puts out.
    FileSender::PacketSentCallback recorder() {
        // The callback keeps a pointer to this log, which therefore has to outlive the sender; the
        // tests declare the log before the sender.
        return
            [this](const QString& type_name, int seq, int length) { add(type_name, seq, length); };
    }
    // Returns a copy, so the caller can go through it without the lock while the sender keeps
    // adding.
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
    // A fresh parser for each call, which works as long as the previous read stopped exactly after
    // an END and left no partial packet behind.
    FileStreamParser parser;
    std::vector<FilePacketResult> packets;
    QDeadlineTimer deadline(WAIT_MS);
    while (!deadline.hasExpired()) {
        for (FilePacketResult& packet : parser.feed(device.read_master(50)))
            packets.push_back(std::move(packet));
        // Looks at the last packet read so far. Without an END the function returns what came by
        // the deadline, and the caller's check of the count then fails.
        if (!packets.empty() && packets.back().ptype == TYPE_END)
            break;
    }
    return packets;
}

// Feeds the receiver from `rx` until `done` holds; false when time ran out.
bool pump_until(ReceivedChunks& rx, FileReceiver& receiver, const std::function<bool()>& done) {
    // The receiver is fed on the calling thread, so its callbacks run there too and the probe's
    // lists need no lock.
    QDeadlineTimer deadline(WAIT_MS);
    // The condition is tested before the deadline, so one that holds already succeeds without a
    // read, and one met by the last chunk still counts.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        if (const std::optional<QByteArray> chunk = rx.get(0.05))
            receiver.feed(*chunk);
    }
    return true;
}

// Drops the n-th DATA packet (from 1) of the A-to-B stream, framing packets by
// the LEN field of each header as the bytes go by.
class DataPacketDropper {
public:
    // Copes with chunks that end in mid-packet by keeping its position in members between calls.
    // It can't find its way back after damage, so it must see the stream from the first byte and
    // unharmed.
    explicit DataPacketDropper(int data_packet_to_drop) : _target(data_packet_to_drop) {}

    QByteArray operator()(PtyBridge::Direction direction, const QByteArray& chunk, quint64) {
        // The other direction passes unchanged and must not touch the framing state, which belongs
        // to the A-to-B stream.
        if (direction != PtyBridge::Direction::AtoB)
            return chunk;
        QByteArray out;
        for (const char byte : chunk) {
            // Inside a packet whose header is already judged: its payload and CRC follow the fate
            // of the header, byte by byte.
            if (_remaining > 0) {
                --_remaining;
                if (!_dropping)
                    out += byte;
                continue;
            }
            // Header bytes are held back until the header is complete, since TYPE and LEN decide
            // whether they may go out at all.
            _header += byte;
            if (_header.size() < FILE_HEADER_LEN)
                continue;
            // LEN is sent high byte first: bytes 0x01 0x20 mean 288. The casts are needed where
            // char is signed, as a byte of 0x80 or more would otherwise turn negative and spoil
            // the sum.
            const int length = (static_cast<std::uint8_t>(_header[4]) << 8) |
                               static_cast<std::uint8_t>(_header[5]);
            // The order of the && matters: the counter goes up only for DATA packets. It keeps
            // counting past the target, so exactly one packet is dropped and the ones after it
            // pass.
            _dropping = _header[1] == TYPE_DATA && ++_data_seen == _target;
            if (!_dropping)
                out += _header;
            // LEN covers the payload alone, so the CRC is added; even an empty packet leaves bytes
            // to skip before the next header can start.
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

// The pair is shared between the test and the sender, which is how one test can close the port
// while the sender is still using it.
std::shared_ptr<SerialPair> open_pair(const QString& port) {
    auto pair = std::make_shared<SerialPair>(port);
    pair->open();
    return pair;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data isn't a test itself: it fills
// the table from which the slot of the same name is run once per row, and QFETCH reads the columns
// by name and type.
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
    void repeated_end_brings_no_second_verdict();
    void reserved_type_is_reported_as_unknown_and_ignored();
    void chunk_size_is_held_to_what_a_receiver_takes_data();
    void chunk_size_is_held_to_what_a_receiver_takes();
    void transfer_without_meta_after_a_verdict_leaves_the_file_alone();
    void hostile_names_stay_in_save_dir_data();
    void hostile_names_stay_in_save_dir();
    void uncreatable_save_dir_is_reported_and_judged();
    void unwritable_file_is_judged_with_the_reason();
    void names_in_the_way_and_names_that_collapse_get_files_of_their_own();
    void a_damaged_copy_never_replaces_a_good_one();
    void chunks_land_at_their_offsets_in_any_order_data();
    void chunks_land_at_their_offsets_in_any_order();
    void sizes_no_transfer_can_carry_start_none_data();
    void sizes_no_transfer_can_carry_start_none();
    void links_in_the_save_folder_are_kept_not_followed_data();
    void links_in_the_save_folder_are_kept_not_followed();
    void longest_names_are_received_again_data();
    void longest_names_are_received_again();
    void save_folder_removed_mid_transfer_is_made_again();
    void counts_damaged_packets_apart_from_lost_ones_data();
    void counts_damaged_packets_apart_from_lost_ones();
    void transfer_without_end_is_judged_after_the_settle_time();
    void settle_time_follows_the_link_data();
    void settle_time_follows_the_link();
    void held_up_header_does_not_hide_the_end();
    void damaged_tail_before_the_next_meta_is_counted();
    void end_transfer_judges_what_arrived();
    void a_stopped_sender_is_counted_by_what_it_sent_data();
    void a_stopped_sender_is_counted_by_what_it_sent();
    void data_of_another_sender_counts_for_nothing();
    void hashing_ends_when_asked();
    void the_end_after_65535_data_packets_has_seq_0();
    void run_summary_of_a_transfer_data();
    void run_summary_of_a_transfer();

    // Sender on a pty whose device side the test reads.
    void sender_packet_sequence_data();
    void sender_packet_sequence();
    void stop_interrupts_pause_and_stays_set();
    void cancel_ends_at_once_without_end();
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
    QTest::addColumn<qint64>("gaps");
    QTest::addColumn<qint64>("chunks_received");
    QTest::addColumn<qint64>("lost");
    QTest::addColumn<QList<qint64>>("progress");

    // No DATA packet exists, so the progress callback isn't called at all; the transfer consists
    // of META and END and is still judged good.
    QTest::newRow("empty file") << 0 << 32 << QList<int>{} << true << qint64(0) << qint64(0)
                                << qint64(0) << QList<qint64>{};
    // The last chunk has 4 bytes, so the progress ends at 96 + 4 = 100 and not at a multiple of
    // 32.
    QTest::newRow("100 bytes in 32-byte chunks")
        << 100 << 32 << QList<int>{} << true << qint64(0) << qint64(4) << qint64(0)
        << QList<qint64>{32, 64, 96, 100};
    // SEQ jumps from 2 to 4, one number skipped: one gap and one loss. Four chunks of 32 bytes
    // give 128 of the 160 bytes.
    QTest::newRow("DATA 3 of 5 lost") << 160 << 32 << QList<int>{3} << false << qint64(1)
                                      << qint64(4) << qint64(1) << QList<qint64>{32, 64, 96, 128};
    // DATA 1 to 4 arrive without a jump, so counting gaps between them finds nothing. The loss
    // shows only against the number of packets the announced size calls for.
    QTest::newRow("last DATA lost: no gap, but still lost")
        << 160 << 32 << QList<int>{5} << false << qint64(0) << qint64(4) << qint64(1)
        << QList<qint64>{32, 64, 96, 128};
    // The gap count starts with the first DATA that arrives, here SEQ 3, so the two before it are
    // no gap but still lost.
    QTest::newRow("first two DATA lost") << 160 << 32 << QList<int>{1, 2} << false << qint64(0)
                                         << qint64(3) << qint64(2) << QList<qint64>{32, 64, 96};
}

// One transfer checked through what the receiver gives out: the verdict, the file, the progress,
// the packets as reported and the start notice.
void TestFileTransfer::receives_transfer() {
    QFETCH(int, size);
    QFETCH(int, chunk_size);
    QFETCH(QList<int>, lost_data);
    QFETCH(bool, ok);
    QFETCH(qint64, gaps);
    QFETCH(qint64, chunks_received);
    QFETCH(qint64, lost);
    QFETCH(QList<qint64>, progress);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // This folder doesn't exist yet; the receiver has to make it.
    const QString save_dir = tmp.filePath("received");
    const QByteArray contents = numbered_bytes(size);
    ReceiverProbe probe(save_dir);
    const TransferPackets sent = transfer_packets("a.txt", contents, chunk_size);
    probe.feed_transfer(sent, lost_data);

    QVERIFY(probe.errors.isEmpty());
    QCOMPARE(probe.completions.size(), std::size_t(1));
    const Completion& done = probe.completions.front();
    // A copy whose MD5 doesn't match is kept under a name that says so.
    const QString path = save_dir + (ok ? "/recv_a.txt" : "/recv_a.damaged.txt");
    QCOMPARE(done.path, path);
    QCOMPARE(done.ok, ok);
    QCOMPARE(done.info.ok, ok);
    QCOMPARE(done.info.ending, TransferEnding::end_arrived);
    QCOMPARE(done.info.saved_path, path);
    QCOMPARE(done.info.file_name, QStringLiteral("a.txt"));
    QCOMPARE(done.info.lost_count, gaps);
    QCOMPARE(done.info.chunks_received, chunks_received);
    // Rounds up to whole chunks: (100 + 31) / 32 = 4, while an empty file gives 31 / 32 = 0. META
    // and END come on top.
    const qint64 data_packets = (size + chunk_size - 1) / chunk_size;
    QCOMPARE(done.info.tally.packets_expected, data_packets + 2);
    QCOMPARE(done.info.packets_received(), chunks_received + 2);
    QCOMPARE(done.info.lost(), lost);
    QCOMPARE(done.info.damaged(), qint64(0));
    // The verdict's byte count has to agree with the last progress report, or be 0 where no
    // progress was reported.
    QCOMPARE(done.info.bytes(), progress.isEmpty() ? qint64(0) : progress.back());
    QCOMPARE(done.info.tally.expected_bytes, qint64(size));
    QCOMPARE(done.info.expected_md5, md5_hex(contents));
    const QByteArray written = read_file(path);
    QCOMPARE(done.info.actual_md5, md5_hex(written));
    if (ok) {
        QCOMPARE(written, contents);
        QVERIFY(done.info.reasons.isEmpty());
        QCOMPARE(done.info.cause.cause, LossCause::none);
    } else {
        // The reasons are compared as a list, so their order counts as well: the loss first, then
        // the digest.
        QCOMPARE(done.info.reasons,
                 (QStringList{QStringLiteral("%1 packet(s) lost").arg(lost),
                              "MD5 mismatch (the content differs from the file sent)"}));
        QVERIFY(done.info.cause.cause != LossCause::none);
    }
    QList<qint64> reported;
    // The total is the size from the META in each report, also when chunks are lost and the
    // progress never gets there.
    for (const auto& [got, total] : probe.progress) {
        QCOMPARE(total, qint64(size));
        reported << got;
    }
    QCOMPARE(reported, progress);
    QCOMPARE(probe.packets.size(), std::size_t(2 + chunks_received));
    QCOMPARE(probe.packets.front().type_name, QString("META"));
    QCOMPARE(probe.packets.back().type_name, QString("END"));
    // Each packet is told with its bytes as they came, for the Debug Log's hex.
    QByteArrayList raw_expected{sent.meta};
    for (int i = 0; i < static_cast<int>(sent.data.size()); ++i)
        if (!lost_data.contains(i + 1))
            raw_expected << sent.data[std::size_t(i)];
    raw_expected << sent.end;
    QByteArrayList raw_seen;
    for (const PacketSeen& packet : probe.packets) {
        QCOMPARE(packet.length, int(packet.raw.size()));
        raw_seen << packet.raw;
    }
    QCOMPARE(raw_seen, raw_expected);
    QVERIFY(probe.all_ok);
    QVERIFY(probe.damaged.empty());
    QCOMPARE(probe.starts.size(), std::size_t(1));
    QCOMPARE(probe.starts.front().name, QStringLiteral("a.txt"));
    QCOMPARE(probe.starts.front().size, qint64(size));
    QCOMPARE(probe.starts.front().md5, md5_hex(contents));
    // The start notice names the path for a good copy even in the rows that end up damaged, as the
    // digest can't be judged before the END.
    QCOMPARE(probe.starts.front().path, save_dir + "/recv_a.txt");
    // The receiver has started afresh for the next transfer.
    QVERIFY(!probe.receiver.in_transfer());
    QVERIFY(!probe.receiver.filepath());
    QCOMPARE(probe.receiver.chunks_held(), qint64(0));
}

void TestFileTransfer::counts_sequence_gaps_data() {
    QTest::addColumn<QList<int>>("seqs");
    QTest::addColumn<qint64>("lost_count");
    QTest::addColumn<int>("chunks");

    // The expected counts are the distance from the SEQ due next to the SEQ that came, taken
    // modulo 65536; the rows below work through the cases.
    QTest::newRow("in order") << QList<int>{1, 2, 3} << qint64(0) << 3;
    // After 1, SEQ 2 is due and 3 comes: 3 - 2 = 1.
    QTest::newRow("one missing") << QList<int>{1, 3} << qint64(1) << 2;
    QTest::newRow("across the wrap") << QList<int>{65534, 65535, 0, 1} << qint64(0) << 4;
    // After 65534, SEQ 65535 is due and 1 comes: 1 - 65535 is 2 modulo 65536, for the skipped
    // 65535 and 0.
    QTest::newRow("gap across the wrap") << QList<int>{65534, 1} << qint64(2) << 2;
    // After 5, SEQ 6 is due and 5 comes again: -1 becomes 65535. The chunk is held once, so the
    // gap count grows while the number of chunks doesn't.
    QTest::newRow("repeat of the previous") << QList<int>{5, 5} << qint64(65535) << 1;
    // After 10, SEQ 11 is due and 3 comes: -8 becomes 65528. The late chunk is new and is held, so
    // two chunks count. lost_count is thus a measure of jumps and not the number of packets lost.
    QTest::newRow("going back") << QList<int>{10, 3} << qint64(65528) << 2;
}

void TestFileTransfer::counts_sequence_gaps() {
    QFETCH(QList<int>, seqs);
    QFETCH(qint64, lost_count);
    QFETCH(int, chunks);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    ReceiverProbe probe(tmp.path());
    // Large enough for 2-byte chunks up to SEQ 65535.
    probe.receiver.feed(build_file_packet(TYPE_META, 0, "x|200000|m"));
    // No END follows, so the transfer isn't judged and the digest field "m" of the META is never
    // compared.
    for (const int seq : seqs)
        probe.receiver.feed(build_file_packet(TYPE_DATA, seq, "ab"));
    QCOMPARE(probe.receiver.lost_count(), lost_count);
    QCOMPARE(probe.receiver.chunks_held(), qint64(chunks));
    QCOMPARE(probe.receiver.last_seq(), std::optional<int>(seqs.back()));
    QCOMPARE(probe.progress.size(), seqs.size());
    // A repeat adds no bytes: those of the chunks held.
    QCOMPARE(probe.progress.back(), (QPair<qint64, qint64>(2 * chunks, 200000)));
}

// Shows which META payloads start a transfer. The payload is name, size and digest between
// vertical bars; invalid UTF-8 bytes are left out before the fields are used, and the size may
// have white space around it and a plus sign before it.
void TestFileTransfer::reads_meta_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("filename");
    QTest::addColumn<qint64>("filesize");

    // A null name for the refused rows. It isn't compared: for those the test only checks that the
    // receiver holds no name and no path.
    const QString none;
    QTest::newRow("plain") << QByteArray("a.txt|3|m") << true << "a.txt" << qint64(3);
    QTest::newRow("two fields") << QByteArray("a.txt|3") << false << none << qint64(0);
    QTest::newRow("blanks and plus sign")
        << QByteArray("a.txt| +12 |m") << true << "a.txt" << qint64(12);
    QTest::newRow("minus sign") << QByteArray("a.txt|-3|m") << false << none << qint64(0);
    QTest::newRow("tab and newline") << QByteArray("a.txt|\t5\n|m") << true << "a.txt" << qint64(5);
    QTest::newRow("fraction") << QByteArray("a.txt|1.5|m") << false << none << qint64(0);
    QTest::newRow("hex") << QByteArray("a.txt|0x10|m") << false << none << qint64(0);
    QTest::newRow("empty size") << QByteArray("a.txt||m") << false << none << qint64(0);
    QTest::newRow("sign only") << QByteArray("a.txt|+|m") << false << none << qint64(0);
    QTest::newRow("blank inside") << QByteArray("a.txt|1 2|m") << false << none << qint64(0);
    // Twenty nines exceed the largest signed 64-bit number, which has 19 digits. The META is
    // refused rather than its size cut down or wrapped.
    QTest::newRow("beyond 64 bits")
        << QByteArray("a.txt|99999999999999999999|m") << false << none << qint64(0);
    // The byte 0xFF occurs nowhere in UTF-8. The literal is split after \xFF because a hex escape
    // takes in as many hex digits as follow, and the "b" of the name is one.
    QTest::newRow("invalid byte left out") << QByteArray("a\xFF"
                                                         "b.txt|3|m")
                                           << true << "ab.txt" << qint64(3);
    // Dropping the byte joins the digits around it, so "1", 0x80, "2" is read as 12.
    QTest::newRow("invalid byte in size") << QByteArray("a|1\x80"
                                                        "2|m")
                                          << true << "a" << qint64(12);
    // 0xE5 0xA0 opens a three-byte character whose third byte doesn't come. Both go, while the "y"
    // that breaks the sequence off is kept.
    QTest::newRow("truncated sequence")
        << QByteArray("x\xE5\xA0y|0|m") << true << "xy" << qint64(0);
    // 0xC0 0xAF would be a slash written in two bytes, which UTF-8 forbids. The bytes are left
    // out, so no path separator can appear in the name this way.
    QTest::newRow("overlong slash") << QByteArray("a\xC0\xAF"
                                                  "b|0|m")
                                    << true << "ab" << qint64(0);
    // 0xED 0xA0 0x80 would be U+D800, half of a UTF-16 surrogate pair and no character of its own.
    QTest::newRow("encoded surrogate") << QByteArray("a\xED\xA0\x80"
                                                     "b|0|m")
                                       << true << "ab" << qint64(0);
    // 0xF4 0x90 0x80 0x80 would be U+110000, one past the last code point of Unicode.
    QTest::newRow("above U+10FFFF") << QByteArray("a\xF4\x90\x80\x80"
                                                  "b|0|m")
                                    << true << "ab" << qint64(0);
    // Here U+FFFD is validly encoded in the name itself. A receiver that decoded with replacement
    // characters and then removed them all would lose it.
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
    // The packet is intact at the level of the link, so it is reported even when its payload
    // starts no transfer.
    QCOMPARE(probe.packets.size(), std::size_t(1));
    // Compared before the early return: a refused META must leave the size at 0.
    QCOMPARE(probe.receiver.filesize(), filesize);
    if (!taken) {
        QVERIFY(!probe.receiver.filename());
        QVERIFY(!probe.receiver.filepath());
        return;
    }
    QCOMPARE(probe.receiver.filename(), std::optional<QString>(filename));
    QCOMPARE(probe.receiver.expected_md5(), std::optional<QString>("m"));
    // The path is settled as soon as the META is read, before a single chunk has come.
    QCOMPARE(probe.receiver.filepath(),
             std::optional<QString>(tmp.path() + "/" + FileReceiver::local_file_name(filename)));
}

void TestFileTransfer::end_digest_leaves_out_invalid_bytes() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    ReceiverProbe probe(tmp.path());
    const QByteArray digest = md5_hex({}).toLatin1();
    probe.receiver.feed(build_file_packet(TYPE_META, 0, "e.bin|0|" + digest));
    // Bytes that aren't valid UTF-8 stand on both sides of the digest. If they were kept, the
    // comparison would fail for a file that is in order.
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
    // The bar in the name gives the META four fields, a|b.txt|40|digest, so it can't be told where
    // the name ends and no transfer starts.
    probe.feed_transfer(transfer_packets("a|b.txt", numbered_bytes(40), 16));

    QVERIFY(probe.completions.empty());
    QVERIFY(probe.errors.isEmpty());
    QVERIFY(!probe.receiver.filepath());
    QVERIFY(!QFileInfo::exists(save_dir));
    // The chunks of 16, 16 and 8 bytes are still reported, with a total of 0 because no size is in
    // force.
    QCOMPARE(probe.progress, (QList<QPair<qint64, qint64>>{{16, 0}, {32, 0}, {40, 0}}));
    QCOMPARE(probe.packets.size(), std::size_t(5)); // all were seen, none acted on
}

// A second copy of an END (a repeating link, a resent packet) finds the transfer
// judged already: the file isn't written or judged again.
void TestFileTransfer::repeated_end_brings_no_second_verdict() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    ReceiverProbe probe(tmp.path());
    const TransferPackets packets = transfer_packets("once.bin", numbered_bytes(40), 16);
    probe.feed_transfer(packets);
    QCOMPARE(probe.completions.size(), std::size_t(1));
    const QDateTime written = QFileInfo(tmp.filePath("recv_once.bin")).lastModified();

    // The END comes alone, with no META before it, so there is no transfer it could close.
    feed_in_pieces(probe.receiver, packets.end);
    QCOMPARE(probe.completions.size(), std::size_t(1));
    // The repeat is reported as a packet all the same; it just brings no completion.
    QCOMPARE(probe.packets.back().type_name, QStringLiteral("END"));
    QCOMPARE(QFileInfo(tmp.filePath("recv_once.bin")).lastModified(), written);
}

// TYPE 4 is reserved: a good packet of it is reported (the log shows it as
// UNKNOWN) and changes nothing of the transfer under way.
void TestFileTransfer::reserved_type_is_reported_as_unknown_and_ignored() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    ReceiverProbe probe(tmp.path());
    const TransferPackets packets = transfer_packets("ack.bin", numbered_bytes(40), 16);
    // SEQ 7 occurs nowhere else in this transfer (META 0, DATA 1 to 3, END 4), which is how the
    // search below finds the packet. Were its SEQ taken into the numbering, the DATA 2 behind it
    // would look like a jump back.
    QByteArray stream = packets.meta + packets.data[0] + build_file_packet(TYPE_ACK, 7, "xy");
    for (std::size_t i = 1; i < packets.data.size(); ++i)
        stream += packets.data[i];
    feed_in_pieces(probe.receiver, stream + packets.end);

    QCOMPARE(packet_type_name(TYPE_ACK), QStringLiteral("UNKNOWN"));
    const auto unknown = std::find_if(probe.packets.begin(), probe.packets.end(),
                                      [](const PacketSeen& seen) { return seen.seq == 7; });
    QVERIFY(unknown != probe.packets.end());
    QCOMPARE(unknown->type_name, QStringLiteral("UNKNOWN"));
    QCOMPARE(probe.completions.size(), std::size_t(1));
    QVERIFY(probe.completions[0].ok);
}

// The sender keeps its chunk size between 1 and 4096. Zero or less would never get through a file,
// and a receiver doesn't take chunks above 4096.
void TestFileTransfer::chunk_size_is_held_to_what_a_receiver_takes_data() {
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("used");
    QTest::newRow("the largest a receiver takes") << 4096 << 4096;
    QTest::newRow("one more") << 4097 << 4096;
    QTest::newRow("zero") << 0 << 1;
    QTest::newRow("negative") << -5 << 1;
}

void TestFileTransfer::chunk_size_is_held_to_what_a_receiver_takes() {
    QFETCH(int, asked);
    QFETCH(int, used);
    // No port is needed, as the size is settled on construction and nothing is sent.
    QCOMPARE(FileSender(nullptr, asked).chunk_size(), used);
}

void TestFileTransfer::two_transfers_in_a_row() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    ReceiverProbe probe(tmp.path());
    const QByteArray first = numbered_bytes(70);
    const QByteArray second = random_bytes(50);
    const TransferPackets first_packets = transfer_packets("first.bin", first, 16);
    const TransferPackets second_packets = transfer_packets("second.bin", second, 16);

    // 70 bytes in chunks of 16 are four full chunks and one of 6, so META, 5 DATA and END make 7
    // packets.
    probe.feed_transfer(first_packets);
    // The same again, its END lost: the next META judges it as it stands and
    // discards its chunks.
    QByteArray unfinished = first_packets.meta;
    for (const QByteArray& data : first_packets.data)
        unfinished += data;
    feed_in_pieces(probe.receiver, unfinished);
    // The transfer left open is judged while the META of this one is being read, so its completion
    // comes before that of second.bin.
    probe.feed_transfer(second_packets);

    QCOMPARE(probe.completions.size(), std::size_t(3));
    QVERIFY(probe.completions[0].ok);
    const TransferVerdict& cut_short = probe.completions[1].info;
    QVERIFY(!probe.completions[1].ok);
    // A transfer cut short by the next META ends with the same value as one whose settle time ran
    // out: in both the END never came.
    QCOMPARE(cut_short.ending, TransferEnding::timed_out);
    // Although its 70 bytes are all there, nothing is saved without an END, and the good
    // recv_first.bin from before is left as it was.
    QCOMPARE(cut_short.saved_path, QString());
    // META and 5 DATA are 6 of 7 packets; the one counted as lost is the END itself.
    QCOMPARE(cut_short.reasons,
             (QStringList{"END never arrived (received 70/70 bytes in 6 of 7 packets)",
                          "1 packet(s) lost"}));
    QVERIFY(probe.completions[2].ok);
    QCOMPARE(probe.completions[2].path, tmp.path() + "/recv_second.bin");
    // 50 bytes give chunks of 16, 16, 16 and 2. Had chunks of the unfinished transfer been carried
    // over, this count would be higher.
    QCOMPARE(probe.completions[2].info.chunks_received, qint64(4));
    QCOMPARE(probe.completions[2].info.lost(), qint64(0));
    QCOMPARE(read_file(tmp.filePath("recv_first.bin")), first);
    QCOMPARE(read_file(tmp.filePath("recv_second.bin")), second);
}

// A transfer whose META was lost, right after a judged one, must not add its
// chunks to the file just judged, nor have its END judge it again.
void TestFileTransfer::transfer_without_meta_after_a_verdict_leaves_the_file_alone() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    ReceiverProbe probe(tmp.path());
    const QByteArray first = numbered_bytes(70);
    probe.feed_transfer(transfer_packets("first.bin", first, 16));
    const TransferPackets second = transfer_packets("second.bin", random_bytes(50), 16);
    QByteArray without_meta;
    for (const QByteArray& data : second.data)
        without_meta += data;
    // These DATA packets start again at SEQ 1, just like those of the file judged before, so SEQ
    // alone can't tell the two transfers apart.
    feed_in_pieces(probe.receiver, without_meta + second.end);

    QCOMPARE(probe.completions.size(), std::size_t(1));
    QVERIFY(probe.completions.front().ok);
    QCOMPARE(read_file(tmp.filePath("recv_first.bin")), first);
    QCOMPARE(tree_of(tmp.path()), QStringList{"recv_first.bin"});
    // The four chunks are counted, 50 bytes in all, but against a total of 0 as no META announced
    // a size.
    QCOMPARE(probe.progress.back(), (QPair<qint64, qint64>(50, 0)));
    // No transfer is in progress, so there is nothing to wait for and no deadline that could bring
    // a verdict.
    QVERIFY(!probe.receiver.deadline());
}

// Pairs announced names with the file names they must become. Folders are cut off, unsuitable
// characters become underscores, and the result with "recv_" in front has at most 255 bytes of
// UTF-8.
void TestFileTransfer::hostile_names_stay_in_save_dir_data() {
    QTest::addColumn<QByteArray>("announced");
    QTest::addColumn<QString>("expected");

    QTest::newRow("ordinary") << QByteArray("a.txt") << "recv_a.txt";
    QTest::newRow("ordinary Chinese with blank")
        << QByteArray("報告 v2.pdf") << QString::fromUtf8("recv_報告 v2.pdf");
    QTest::newRow("leading dot kept") << QByteArray(".profile") << "recv_.profile";
    // Only the part after the last slash or backslash is used, whichever system the path was
    // written for.
    QTest::newRow("parent folders") << QByteArray("../../etc/passwd") << "recv_passwd";
    QTest::newRow("backslash parents") << QByteArray("..\\..\\x.txt") << "recv_x.txt";
    QTest::newRow("absolute Windows path") << QByteArray("C:\\Windows\\win.ini") << "recv_win.ini";
    // The colon is no separator here: it is replaced, and the letter before it stays in the name.
    QTest::newRow("drive prefix") << QByteArray("C:evil.txt") << "recv_C_evil.txt";
    QTest::newRow("stream suffix") << QByteArray("a.txt:stream") << "recv_a.txt_stream";
    QTest::newRow("control characters")
        << QByteArray("name\x01with\nctl\x7f") << "recv_name_with_ctl_";
    // A vertical bar can't be tried in this table, since it would split the META and no transfer
    // would start.
    QTest::newRow("reserved punctuation") << QByteArray("a*b?c\"d<e>f") << "recv_a_b_c_d_e_f";
    // The length 7 is given because a plain literal would end at the NUL and leave just "a".
    QTest::newRow("NUL inside") << QByteArray("a\0b.txt", 7) << "recv_a_b.txt";
    // Nothing usable is left of "..", ".", an empty name or a bare folder, so a fixed name stands
    // in for these rows.
    QTest::newRow("dot dot") << QByteArray("..") << "recv_unnamed";
    QTest::newRow("dot") << QByteArray(".") << "recv_unnamed";
    QTest::newRow("empty") << QByteArray("") << "recv_unnamed";
    QTest::newRow("folder only") << QByteArray("dir/") << "recv_unnamed";
    QTest::newRow("trailing dots and blanks") << QByteArray("report. . ") << "recv_report";
    // 5 bytes for "recv_", 246 for the stem and 4 for ".txt" make 255. The stem is cut and the
    // extension kept.
    QTest::newRow("400 characters keep the extension") << QByteArray(396, 'x') + ".txt"
                                                       << "recv_" + QString(246, 'x') + ".txt";
    // The limit counts bytes, not characters: U+5831 takes 3 bytes in UTF-8, so 5 + 82 * 3 + 4 =
    // 255.
    QTest::newRow("long Chinese name cut between characters")
        << QString(100, QChar(0x5831)).toUtf8() + ".pdf"
        << "recv_" + QString(82, QChar(0x5831)) + ".pdf";
    QTest::newRow("long name without extension")
        << QByteArray(400, 'y') << "recv_" + QString(250, 'y');
    // An extension this long can't be spared: "recv_a." is 7 bytes and 248 more fill the 255.
    QTest::newRow("long extension is cut with the rest")
        << "a." + QByteArray(300, 'b') << "recv_a." + QString(248, 'b');
    // U+202E makes what follows show from right to left, so this name would look like "invexe.txt"
    // while really ending in ".exe".
    QTest::newRow("right-to-left override")
        << QString::fromUtf8("inv\u202Etxt.exe").toUtf8() << "recv_inv_txt.exe";
    QTest::newRow("invisible format characters")
        << QString::fromUtf8("a\u200Bb\u2066c\uFEFFd\u00ADe\u2060.txt").toUtf8()
        << "recv_a_b_c_d_e_.txt";
    // In UTF-16 this character is two units. It must be recognized as one character and replaced
    // by one underscore, not two.
    QTest::newRow("format character beyond the BMP")
        << QString::fromUtf8("tag\U000E0041.txt").toUtf8() << "recv_tag_.txt";
    // Each of these characters takes 4 bytes: 5 + 62 * 4 = 253, and a 63rd would make 257. The two
    // spare bytes stay unused rather than hold half a character.
    QTest::newRow("surrogate pairs never split")
        << QString::fromUtf8("\U0001F600").repeated(70).toUtf8()
        << "recv_" + QString::fromUtf8("\U0001F600").repeated(62);
}

void TestFileTransfer::hostile_names_stay_in_save_dir() {
    QFETCH(QByteArray, announced);
    QFETCH(QString, expected);

    // The name is checked on its own first and then through a whole transfer, where it also has to
    // be a name the file system accepts.
    QCOMPARE(FileReceiver::local_file_name(QString::fromUtf8(announced)), expected);
    // 255 bytes is the usual limit for one file name on Linux file systems.
    QVERIFY(expected.toUtf8().size() <= 255);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Two levels that don't exist yet, so a name climbing out with "../" would still land inside
    // tmp, where the listing at the end shows it.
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

void TestFileTransfer::uncreatable_save_dir_is_reported_and_judged() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString good_dir = tmp.filePath("good");
    // A plain file stands where the parent folder should be. Unlike missing permissions, this
    // stops even a run as root from making the folder.
    const QString blocked_dir = write_file(tmp.filePath("plain_file"), "x") + "/sub";
    ReceiverProbe probe(good_dir);

    // An earlier transfer whose END never came keeps its path in force...
    probe.receiver.feed(transfer_packets("earlier.bin", numbered_bytes(10), 8).meta);
    // The path depends on the folder set when the META came; the later set_save_dir leaves the
    // transfer in progress alone.
    QCOMPARE(probe.receiver.filepath(), std::optional<QString>(good_dir + "/recv_earlier.bin"));

    // ...until the next META, which judges it and takes its own folder, even
    // one that can't be made.
    probe.receiver.set_save_dir(blocked_dir);
    const TransferPackets blocked = transfer_packets("blocked.bin", numbered_bytes(30), 8);
    probe.receiver.feed(blocked.meta);
    QCOMPARE(probe.completions.size(), std::size_t(1));
    QCOMPARE(probe.completions.front().info.ending, TransferEnding::timed_out);
    // The failure is reported once, when the META is read. The check at the end finds the count
    // still at 1, so neither the END nor the later transfer reports it again.
    QCOMPARE(probe.errors.size(), 1);
    QVERIFY2(probe.errors.front().startsWith("Cannot create save folder " + blocked_dir + ": "),
             qPrintable(probe.errors.front()));
    QCOMPARE(probe.receiver.filepath(), std::optional<QString>(blocked_dir + "/recv_blocked.bin"));
    QCOMPARE(probe.receiver.filename(), std::optional<QString>("blocked.bin"));

    // Its END brings a verdict that says why the file wasn't kept.
    QByteArray rest;
    for (const QByteArray& data : blocked.data)
        rest += data;
    feed_in_pieces(probe.receiver, rest + blocked.end);
    QCOMPARE(probe.completions.size(), std::size_t(2));
    const TransferVerdict& verdict = probe.completions.back().info;
    QVERIFY(!verdict.ok);
    // 30 bytes in chunks of 8 are 4 DATA, with META and END 6 packets: the link did its part.
    QCOMPARE(verdict.tally.packets_received, qint64(6));
    QCOMPARE(verdict.lost(), qint64(0));
    QCOMPARE(verdict.saved_path, QString());
    QVERIFY2(verdict.save_error.startsWith("Cannot create save folder " + blocked_dir + ": "),
             qPrintable(verdict.save_error));
    QCOMPARE(verdict.reasons, QStringList{verdict.save_error});
    // The digest is still worked out over the received bytes and matches, so the failure to save
    // is the one reason given.
    QCOMPARE(verdict.actual_md5, verdict.expected_md5);
    // The folder "good" was made for the earlier transfer and is empty, as that one had no END.
    QCOMPARE(tree_of(tmp.path()), (QStringList{"good", "plain_file"}));

    const QString later_dir = tmp.filePath("later");
    probe.receiver.set_save_dir(later_dir);
    const QByteArray contents = numbered_bytes(25);
    probe.feed_transfer(transfer_packets("later.bin", contents, 8));
    QCOMPARE(probe.completions.size(), std::size_t(3));
    QVERIFY(probe.completions.back().ok);
    QCOMPARE(read_file(later_dir + "/recv_later.bin"), contents);
    QCOMPARE(probe.errors.size(), 1);
}

void TestFileTransfer::unwritable_file_is_judged_with_the_reason() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString save = tmp.filePath("save");
    QVERIFY(QDir().mkpath(save) && QDir().mkpath(tmp.filePath("elsewhere")));
    ReceiverProbe probe(save);
    const TransferPackets packets = transfer_packets("a.txt", numbered_bytes(30), 8);

    // The save folder is swapped for a link to another folder mid-transfer: the
    // file goes neither there nor into the folder moved aside, and the verdict
    // says why.
    probe.receiver.feed(packets.meta);
    // The rename takes the folder that was opened for this transfer away, and the link then puts a
    // different folder under the same path.
    QVERIFY(QDir().rename(save, tmp.filePath("moved")));
    QVERIFY(QFile::link(tmp.filePath("elsewhere"), save));
    for (const QByteArray& data : packets.data)
        probe.receiver.feed(data);
    probe.receiver.feed(packets.end);

    QVERIFY(probe.errors.isEmpty());
    QCOMPARE(probe.completions.size(), std::size_t(1));
    const TransferVerdict& verdict = probe.completions.front().info;
    QVERIFY(!probe.completions.front().ok);
    QCOMPARE(verdict.save_error,
             "Cannot write into save folder " + save + ": it was replaced during the transfer");
    QCOMPARE(verdict.reasons, QStringList{verdict.save_error});
    QCOMPARE(verdict.saved_path, QString());
    // The link "save" is listed but not entered. All three being without entries shows that no
    // file and no temporary file was left in either folder.
    QCOMPARE(tree_of(tmp.path()), (QStringList{"elsewhere", "moved", "save"}));

    // The next transfer opens the folder the path now leads to.
    const QByteArray contents = numbered_bytes(12);
    probe.feed_transfer(transfer_packets("b.txt", contents, 8));
    QCOMPARE(probe.completions.size(), std::size_t(2));
    QVERIFY(probe.completions.back().ok);
    QCOMPARE(read_file(tmp.filePath("elsewhere/recv_b.txt")), contents);
}

void TestFileTransfer::names_in_the_way_and_names_that_collapse_get_files_of_their_own() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Not even a folder may stop a transfer from being saved: the file gets the next free name.
    QVERIFY(QDir(tmp.path()).mkdir("recv_a.txt")); // a folder where the file would go
    write_file(tmp.filePath("recv_report.pdf"), "the user's report");
    ReceiverProbe probe(tmp.path());

    const QByteArray a = numbered_bytes(30);
    const QByteArray report = numbered_bytes(40);
    const QByteArray colon = numbered_bytes(10);
    const QByteArray question = numbered_bytes(11);
    const QByteArray up = numbered_bytes(12);
    const QByteArray etc = numbered_bytes(13);
    probe.feed_transfer(transfer_packets("a.txt", a, 8));
    probe.feed_transfer(transfer_packets("report.pdf", report, 8));
    // The colon and the question mark both become an underscore, so this transfer and the next
    // arrive at recv_a_b.txt. They are different files, and the second mustn't overwrite the
    // first.
    probe.feed_transfer(transfer_packets("a:b.txt", colon, 8));
    probe.feed_transfer(transfer_packets("a?b.txt", question, 8));
    // Once their folders are cut off, this name and the next are both "evil".
    probe.feed_transfer(transfer_packets("../../outside/evil", up, 8));
    probe.feed_transfer(transfer_packets("/etc/evil", etc, 8));

    QCOMPARE(probe.completions.size(), std::size_t(6));
    // The number goes before the extension, so the files keep their type; "evil" has none and gets
    // it at the end.
    const QStringList expected{"recv_a (2).txt",   "recv_report (2).pdf", "recv_a_b.txt",
                               "recv_a_b (2).txt", "recv_evil",           "recv_evil (2)"};
    const QList<QByteArray> contents{a, report, colon, question, up, etc};
    for (int i = 0; i < 6; ++i) {
        const Completion& done = probe.completions[std::size_t(i)];
        QVERIFY2(done.ok, qPrintable(done.info.reasons.join(", ")));
        QCOMPARE(done.info.saved_path, tmp.filePath(expected[i]));
        QCOMPARE(done.path, done.info.saved_path);
        QCOMPARE(read_file(done.info.saved_path), contents[i]);
    }
    QCOMPARE(read_file(tmp.filePath("recv_report.pdf")), QByteArray("the user's report"));
    QStringList all = expected;
    // The folder and the user's own file were there before and must still be there beside the six
    // files received.
    all << "recv_a.txt"
        << "recv_report.pdf";
    all.sort();
    QCOMPARE(tree_of(tmp.path()), all);
}

// A transfer whose MD5 doesn't match never replaces a good copy: it is kept
// beside it, under a name that says it is damaged.
void TestFileTransfer::a_damaged_copy_never_replaces_a_good_one() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    ReceiverProbe probe(tmp.path());
    const QByteArray good = numbered_bytes(64);
    probe.feed_transfer(transfer_packets("keep.bin", good, 16));
    // The other contents are all "b" and then all "c", so the files on disk show which transfer
    // they came from.
    probe.feed_transfer(transfer_packets("keep.bin", QByteArray(64, 'b'), 16), {2});
    probe.feed_transfer(transfer_packets("keep.bin", QByteArray(64, 'c'), 16), {3});

    QCOMPARE(probe.completions.size(), std::size_t(3));
    QVERIFY(probe.completions[0].ok);
    QCOMPARE(probe.completions[1].info.saved_path, tmp.filePath("recv_keep.damaged.bin"));
    // The second damaged copy doesn't replace the first one either; its number follows the word
    // "damaged".
    QCOMPARE(probe.completions[2].info.saved_path, tmp.filePath("recv_keep.damaged (2).bin"));
    QCOMPARE(read_file(tmp.filePath("recv_keep.bin")), good);
    // DATA 2 of 4 lost: its 16 bytes stay zeros between the chunks around it.
    QCOMPARE(read_file(tmp.filePath("recv_keep.damaged.bin")),
             QByteArray(16, 'b') + QByteArray(16, '\0') + QByteArray(32, 'b'));
    // The blank sorts before the dot, which is why the numbered copy stands ahead of the plain
    // one.
    QCOMPARE(tree_of(tmp.path()),
             (QStringList{"recv_keep.bin", "recv_keep.damaged (2).bin", "recv_keep.damaged.bin"}));
}

void TestFileTransfer::chunks_land_at_their_offsets_in_any_order_data() {
    // DATA SEQs in the order they arrive; -n is SEQ n carrying 32 wrong bytes ('?').
    QTest::addColumn<QList<int>>("order");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("chunks");

    // 100 bytes in chunks of 32: A = bytes 0..31, B = 32..63, C = 64..95, D = 96..99.
    const QByteArray contents = numbered_bytes(100);
    const QByteArray a = contents.mid(0, 32), b = contents.mid(32, 32), c = contents.mid(64, 32),
                     d = contents.mid(96);
    // numbered_bytes has no zero among its first 100 bytes, so the zeros of a gap can't be
    // mistaken for content.
    const auto zeros = [](int count) { return QByteArray(count, '\0'); };
    QTest::newRow("in order") << QList<int>{1, 2, 3, 4} << contents << qint64(100) << qint64(4);
    // D comes first with 4 bytes, which isn't the chunk size; placed by its own length it would
    // start at (4 - 1) * 4 = 12 instead of 96.
    QTest::newRow("backwards, the short last chunk first")
        << QList<int>{4, 3, 2, 1} << contents << qint64(100) << qint64(4);
    QTest::newRow("shuffled with repeats")
        << QList<int>{3, 1, 3, 4, 2, 1} << contents << qint64(100) << qint64(4);
    // The later copy of a SEQ wins, whether it is the right one as here or the wrong one as in the
    // next row. Neither the bytes nor the chunks are counted twice.
    QTest::newRow("a repeat replaces a wrong chunk")
        << QList<int>{1, -2, 3, 2, 4} << contents << qint64(100) << qint64(4);
    QTest::newRow("a wrong repeat replaces a good chunk")
        << QList<int>{1, 2, 3, 4, -2} << a + QByteArray(32, '?') + c + d << qint64(100)
        << qint64(4);
    // 32 + 32 + 4 = 68 bytes came; C's place stays zeros.
    QTest::newRow("a gap") << QList<int>{1, 2, 4} << a + b + zeros(32) + d << qint64(68)
                           << qint64(3);
    // The first chunk never came: the chunk size shows in the longer of B and D.
    QTest::newRow("gaps, backwards")
        << QList<int>{4, 2} << zeros(32) + b + zeros(32) + d << qint64(36) << qint64(2);
    // Alone, D is known for the last by the END (SEQ 5 closes 4 DATA): 100 - 4 = 96.
    QTest::newRow("only the last") << QList<int>{4} << zeros(96) + d << qint64(4) << qint64(1);
    // Alone, B is not the last, so a full chunk: (2 - 1) * 32 = 32.
    QTest::newRow("only a middle one") << QList<int>{2} << zeros(32) + b << qint64(32) << qint64(1);
    // The file ends after B, at 64 bytes: zeros fill gaps between chunks, but the end isn't padded
    // to the announced size.
    QTest::newRow("the tail lost") << QList<int>{1, 2} << a + b << qint64(64) << qint64(2);
}

// The chunks go to the disk as they come, each at its own place: order,
// repeats and gaps give the file the sender's bytes where they came.
void TestFileTransfer::chunks_land_at_their_offsets_in_any_order() {
    QFETCH(QList<int>, order);
    QFETCH(QByteArray, file);
    QFETCH(qint64, bytes);
    QFETCH(qint64, chunks);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    ReceiverProbe probe(tmp.path());
    const QByteArray contents = numbered_bytes(100);
    const TransferPackets packets = transfer_packets("order.bin", contents, 32);
    QByteArray stream = packets.meta;
    // A negative entry sends a well-formed packet with a correct CRC, so the receiver has no means
    // to tell the wrong chunk before the digest is compared.
    for (const int seq : order)
        stream += seq > 0 ? packets.data[seq - 1]
                          : build_file_packet(TYPE_DATA, -seq, QByteArray(32, '?'));
    feed_in_pieces(probe.receiver, stream + packets.end);

    QCOMPARE(probe.completions.size(), std::size_t(1));
    const Completion& done = probe.completions.front();
    QCOMPARE(read_file(done.info.saved_path), file);
    QCOMPARE(done.info.actual_md5, md5_hex(file));
    // The digest is that of the file as it stands on disk, and it agrees with the announced one
    // exactly in the rows that give the whole file.
    QCOMPARE(done.info.actual_md5 == done.info.expected_md5, file == contents);
    QCOMPARE(done.info.chunks_received, chunks);
    QCOMPARE(probe.progress.back().first, bytes);
    // Nothing else is left in the folder, no temporary file either.
    QCOMPARE(tree_of(tmp.path()),
             QStringList{file == contents ? "recv_order.bin" : "recv_order.damaged.bin"});
}

void TestFileTransfer::sizes_no_transfer_can_carry_start_none_data() {
    QTest::addColumn<QByteArray>("size");
    QTest::addColumn<bool>("taken_up");

    QTest::newRow("largest int64") << QByteArray("9223372036854775807") << false;
    QTest::newRow("negative") << QByteArray("-1") << false;
    // 65535 DATA packets of 4096 bytes are the most a transfer can carry: 268,431,360 bytes. One
    // byte more would need a packet that has no SEQ.
    QTest::newRow("one past 65535 x 4096") << QByteArray("268431361") << false;
    QTest::newRow("65535 x 4096") << QByteArray("268431360") << true;
}

// META, one DATA, then another META: the first is judged when the second
// arrives, which once added the announced size to small numbers.
void TestFileTransfer::sizes_no_transfer_can_carry_start_none() {
    QFETCH(QByteArray, size);
    QFETCH(bool, taken_up);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    ReceiverProbe probe(tmp.path());
    const QByteArray md5 = md5_hex("x").toLatin1();
    probe.receiver.feed(build_file_packet(TYPE_META, 0, "x|" + size + "|" + md5));
    // The 4 bytes of this chunk are what the receiver has to reckon the number of packets from,
    // however large the announced size is.
    probe.receiver.feed(build_file_packet(TYPE_DATA, 1, "abcd"));
    probe.receiver.feed(build_file_packet(TYPE_META, 0, "y|1|" + md5));

    // The second META starts a transfer in each row; the first adds a start only when its size is
    // acceptable.
    QCOMPARE(probe.starts.size(), std::size_t(taken_up ? 2 : 1));
    QCOMPARE(probe.starts.back().name, QStringLiteral("y"));
    // The transfer "y" gets no END and is never judged, so a completion here can only be that of
    // "x".
    QCOMPARE(probe.completions.size(), std::size_t(taken_up ? 1 : 0));
    if (taken_up) {
        // In 4-byte chunks the size would need 67,107,840 DATA packets; one
        // transfer numbers at most 65535, then its END: 1 + 65535 + 1 expected,
        // META and DATA 1 received, the other 65534 DATA and the END lost.
        const TransferVerdict& verdict = probe.completions.front().info;
        QCOMPARE(verdict.tally.packets_expected, qint64(65535 + 2));
        QCOMPARE(verdict.tally.packets_received, qint64(2));
        QCOMPARE(verdict.tally.lost, qint64(65535));
    }
}

void TestFileTransfer::links_in_the_save_folder_are_kept_not_followed_data() {
    QTest::addColumn<bool>("target_exists");
    QTest::addColumn<bool>("relative");

    QTest::newRow("absolute link to a file") << true << false;
    QTest::newRow("dangling absolute link") << false << false;
    QTest::newRow("relative link to a file") << true << true;
    QTest::newRow("dangling relative link") << false << true;
}

// save/recv_y -> elsewhere/y: the transfer named y must land in the save
// folder beside the link, leave the link and elsewhere/y as they were (or not
// there), and be judged on what was received.
void TestFileTransfer::links_in_the_save_folder_are_kept_not_followed() {
    QFETCH(bool, target_exists);
    QFETCH(bool, relative);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString save = tmp.filePath("save");
    QVERIFY(QDir().mkpath(save) && QDir().mkpath(tmp.filePath("elsewhere")));
    const QString target = tmp.filePath("elsewhere/y");
    if (target_exists)
        write_file(target, "precious");
    // A relative target is taken from the folder the link is in, so "../elsewhere/y" leads from
    // save to the same file as the absolute path.
    QVERIFY(QFile::link(relative ? QStringLiteral("../elsewhere/y") : target, save + "/recv_y"));
    ReceiverProbe probe(save);

    const QByteArray contents = numbered_bytes(300);
    probe.feed_transfer(transfer_packets("y", contents, 32));

    QCOMPARE(probe.completions.size(), std::size_t(1));
    QVERIFY(probe.completions.front().ok);
    const QString path = save + "/recv_y (2)";
    QCOMPARE(probe.completions.front().info.saved_path, path);
    // The numbered file has to be a file of its own; a link there would mean the content had gone
    // somewhere else.
    QVERIFY(!QFileInfo(path).isSymLink());
    QVERIFY(QFileInfo(save + "/recv_y").isSymLink());
    QCOMPARE(read_file(path), contents);
    // For the dangling rows this shows that writing didn't go through the link, which would have
    // created the target.
    QCOMPARE(QFileInfo::exists(target), target_exists);
    if (target_exists)
        QCOMPARE(read_file(target), QByteArray("precious"));
    QCOMPARE(tree_of(tmp.path()),
             (target_exists ? QStringList{"elsewhere", "elsewhere/y", "save", "save/recv_y",
                                          "save/recv_y (2)"}
                            : QStringList{"elsewhere", "save", "save/recv_y", "save/recv_y (2)"}));
}

void TestFileTransfer::longest_names_are_received_again_data() {
    QTest::addColumn<int>("name_bytes"); // of the saved name, "recv_" included
    // The lengths lie around the point where the 4 bytes of " (2)" still fit: 251 + 4 = 255 does,
    // 255 + 4 doesn't.
    for (const int bytes : {248, 249, 251, 255})
        QTest::addRow("%d bytes", bytes) << bytes;
}

void TestFileTransfer::longest_names_are_received_again() {
    QFETCH(int, name_bytes);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Takes off the 5 bytes of "recv_", so the saved name has exactly the length of the row.
    const QByteArray announced(name_bytes - 5, 'n');
    ReceiverProbe probe(tmp.path());

    for (int round = 0; round < 2; ++round) {
        // The second transfer has the same name but other content, so reading back the wrong one
        // of the two files would be noticed.
        const QByteArray contents = round == 0 ? numbered_bytes(100) : random_bytes(90);
        probe.feed_transfer(transfer_packets(announced, contents, 32));
        QCOMPARE(probe.completions.size(), std::size_t(round + 1));
        const TransferVerdict& verdict = probe.completions.back().info;
        QVERIFY2(verdict.ok, qPrintable(verdict.reasons.join(", ")));
        QCOMPARE(read_file(verdict.saved_path), contents);
    }
    // The second keeps its own name, " (2)" cutting into the stem past 251 bytes.
    QStringList expected{"recv_" + QString::fromLatin1(announced),
                         "recv_" + QString(std::min(name_bytes, 251) - 5, 'n') + " (2)"};
    expected.sort();
    // At 255 bytes the stem is cut to 246 letters: 5 + 246 + 4 = 255. The first file keeps its
    // full name.
    QCOMPARE(tree_of(tmp.path()), expected);
}

void TestFileTransfer::save_folder_removed_mid_transfer_is_made_again() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString save = tmp.filePath("save/inner");
    ReceiverProbe probe(save);
    const QByteArray contents = numbered_bytes(200);
    const TransferPackets packets = transfer_packets("kept.bin", contents, 32);
    probe.receiver.feed(packets.meta);
    // The META alone makes the folder, both levels of it.
    QVERIFY(QFileInfo(save).isDir());
    for (const QByteArray& data : packets.data)
        probe.receiver.feed(data);

    // All chunks have been fed by now and the END hasn't. The receiver must still have the bytes
    // once the folder is gone, and make the path anew to save them.
    QVERIFY(QDir(tmp.filePath("save")).removeRecursively());
    probe.receiver.feed(packets.end);

    QCOMPARE(probe.completions.size(), std::size_t(1));
    QVERIFY(probe.completions.front().ok);
    QCOMPARE(read_file(save + "/recv_kept.bin"), contents);
}

using Mishaps = QList<QPair<int, int>>; // (packet index, bit flipped or -1 for dropped)

void TestFileTransfer::counts_damaged_packets_apart_from_lost_ones_data() {
    QTest::addColumn<Mishaps>("mishaps");
    QTest::addColumn<int>("noise_after"); // junk after this DATA packet; 0: none
    QTest::addColumn<qint64>("damaged");
    QTest::addColumn<qint64>("lost");
    QTest::addColumn<QList<int>>("logged_seqs"); // -1: logged without a SEQ
    QTest::addColumn<LossCause>("cause");

    // 320 bytes, full of 0x5A, in chunks of 32: META 0, DATA 1 to 10, END 11.
    const auto bit = [](int byte, int mask_bit) { return byte * 8 + mask_bit; };
    QTest::newRow("clean link") << Mishaps{} << 0 << qint64(0) << qint64(0) << QList<int>{}
                                << LossCause::none;
    QTest::newRow("junk between packets is no damage")
        << Mishaps{} << 3 << qint64(0) << qint64(0) << QList<int>{} << LossCause::none;
    // Byte 20 lies in the payload, which fills bytes 6 to 37 of the 40. bit(20, 3) is 163, and the
    // test takes it apart again as 163 / 8 = 20 and 163 % 8 = 3.
    QTest::newRow("payload bit flipped") << Mishaps{{4, bit(20, 3)}} << 0 << qint64(1) << qint64(0)
                                         << QList<int>{4} << LossCause::bit_errors;
    // Without its magic byte the packet no longer looks like one. It can be counted as damaged
    // only because 40 stray bytes lie where SEQ 4 is missing.
    QTest::newRow("magic byte flipped") << Mishaps{{4, bit(0, 0)}} << 0 << qint64(1) << qint64(0)
                                        << QList<int>{4} << LossCause::bit_errors;
    // The CRC has to turn this packet away; taken for a real END, it would close the transfer
    // after three chunks.
    QTest::newRow("TYPE turned into END") << Mishaps{{4, bit(1, 0)}} << 0 << qint64(1) << qint64(0)
                                          << QList<int>{4} << LossCause::bit_errors;
    QTest::newRow("TYPE made implausible") << Mishaps{{4, bit(1, 5)}} << 0 << qint64(1) << qint64(0)
                                           << QList<int>{4} << LossCause::bit_errors;
    // SEQ 4 becomes 4 ^ 2 = 6, yet the log has to say 4: the number comes from the hole between 3
    // and 5 and not from the damaged header.
    QTest::newRow("SEQ flipped") << Mishaps{{4, bit(3, 1)}} << 0 << qint64(1) << qint64(0)
                                 << QList<int>{4} << LossCause::bit_errors;
    // LEN goes from 32 to 33, so the packet claims the first byte of DATA 5. That byte has to be
    // looked at again, or DATA 5 would be lost as well.
    QTest::newRow("LEN one longer") << Mishaps{{4, bit(5, 0)}} << 0 << qint64(1) << qint64(0)
                                    << QList<int>{4} << LossCause::bit_errors;
    // The high byte of LEN gains 1: 32 + 256 = 288, or 296 bytes with header and CRC. That covers
    // DATA 4 to 10 (7 * 40 = 280) and 16 bytes of the END, which must all be read again once the
    // CRC fails.
    QTest::newRow("LEN far too long, the packets after it held up")
        << Mishaps{{4, bit(4, 0)}} << 0 << qint64(1) << qint64(0) << QList<int>{4}
        << LossCause::bit_errors;
    QTest::newRow("CRC flipped") << Mishaps{{4, bit(39, 7)}} << 0 << qint64(1) << qint64(0)
                                 << QList<int>{4} << LossCause::bit_errors;
    QTest::newRow("two in a row") << Mishaps{{4, bit(20, 3)}, {5, bit(9, 1)}} << 0 << qint64(2)
                                  << qint64(0) << QList<int>{4, 5} << LossCause::bit_errors;
    // No DATA came before it, so there is no earlier SEQ to measure the hole from; it is still
    // found and logged as SEQ 1.
    QTest::newRow("first DATA") << Mishaps{{1, bit(10, 2)}} << 0 << qint64(1) << qint64(0)
                                << QList<int>{1} << LossCause::bit_errors;
    QTest::newRow("last DATA") << Mishaps{{10, bit(10, 2)}} << 0 << qint64(1) << qint64(0)
                               << QList<int>{10} << LossCause::bit_errors;
    QTest::newRow("lost, not damaged") << Mishaps{{4, -1}} << 0 << qint64(0) << qint64(1)
                                       << QList<int>{} << LossCause::random_loss;
    // SEQ 4 and 5 are both missing but the bytes of one packet came. Which of the two they were
    // can't be known, so the log gets no SEQ, and one is counted as damaged and one as lost.
    QTest::newRow("one damaged and one lost side by side")
        << Mishaps{{4, bit(20, 3)}, {5, -1}} << 0 << qint64(1) << qint64(1) << QList<int>{-1}
        << LossCause::random_loss;
    // With both kinds present the cause named is the loss, here as in the row before.
    QTest::newRow("lost and damaged apart") << Mishaps{{2, -1}, {7, bit(30, 6)}} << 0 << qint64(1)
                                            << qint64(1) << QList<int>{7} << LossCause::random_loss;
}

// A damaged packet is one whose bytes came where a packet was missing; a 0x5A
// inside a payload, or junk where nothing is missing, is no damage.
void TestFileTransfer::counts_damaged_packets_apart_from_lost_ones() {
    QFETCH(Mishaps, mishaps);
    QFETCH(int, noise_after);
    QFETCH(qint64, damaged);
    QFETCH(qint64, lost);
    QFETCH(QList<int>, logged_seqs);
    QFETCH(LossCause, cause);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Two bytes of three keep the value of the magic byte, giving the parser many false starts
    // inside payloads. Each third byte is changed so that the content isn't uniform.
    QByteArray contents(320, char(FILE_MAGIC));
    for (int i = 0; i < contents.size(); i += 3)
        contents[i] = static_cast<char>(i);
    const TransferPackets packets = transfer_packets("m.bin", contents, 32);
    std::vector<QByteArray> all{packets.meta};
    all.insert(all.end(), packets.data.begin(), packets.data.end());
    all.push_back(packets.end);
    QByteArray stream;
    // The index equals the SEQ: 0 is the META, 1 to 10 are DATA and 11 is the END. The mishaps
    // name packets by it.
    for (int index = 0; index < int(all.size()); ++index) {
        QByteArray packet = all[std::size_t(index)];
        for (const auto& [at, flipped] : mishaps) {
            if (at != index)
                continue;
            // A dropped packet leaves no bytes at all, which is what sets it apart from a damaged
            // one.
            if (flipped < 0)
                packet.clear();
            else
                packet[flipped / 8] = char(packet[flipped / 8] ^ (1 << (flipped % 8)));
        }
        stream += packet;
        // The junk has two magic bytes in it to look like packet starts. Its length is given
        // because it contains a NUL, and the 11 takes in the literal's closing NUL as well.
        if (index == noise_after && noise_after > 0)
            stream += QByteArray("\x5A\x02\x00junk \x5A\x01", 11);
    }
    ReceiverProbe probe(tmp.path());
    feed_in_pieces(probe.receiver, stream);
    // A damaged packet's payload may hold what looks like the header of a long
    // packet, holding up the rest until the settle time gives up on it.
    if (probe.completions.empty() && probe.receiver.deadline())
        probe.receiver.check_timeout(*probe.receiver.deadline());

    QCOMPARE(probe.completions.size(), std::size_t(1));
    QCOMPARE(probe.completions.front().info.ending, TransferEnding::end_arrived);
    const TransferVerdict& verdict = probe.completions.front().info;
    QCOMPARE(verdict.damaged(), damaged);
    QCOMPARE(verdict.lost(), lost);
    // Every one of the 12 packets is counted once, as received, damaged or lost.
    QCOMPARE(verdict.packets_received(), 12 - damaged - lost);
    QCOMPARE(verdict.tally.packets_expected, qint64(12));
    QCOMPARE(verdict.ok, damaged + lost == 0);
    QCOMPARE(verdict.cause.cause, cause);
    QList<int> logged;
    for (const auto& [seq, length] : probe.damaged) {
        logged << seq.value_or(-1);
        // 32 bytes of payload and 8 of header and CRC: the length is that of the packet as sent,
        // even where the damaged LEN says otherwise.
        QCOMPARE(length, 40);
    }
    QCOMPARE(logged, logged_seqs);
    // The text is for a count of 1, so it must be missing both without damage and in the row with
    // two damaged packets.
    QCOMPARE(verdict.reasons.contains("1 packet(s) damaged (CRC error)"), damaged == 1);
}

void TestFileTransfer::transfer_without_end_is_judged_after_the_settle_time() {
    using namespace std::chrono_literals;
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    ReceiveTimeout timeout;
    timeout.minimum = 1000ms;
    ReceiverProbe probe(tmp.path(), timeout);
    const TransferPackets packets = transfer_packets("cut.bin", numbered_bytes(160), 32);
    QVERIFY(!probe.receiver.deadline());

    // The times from here on are computed and handed to the receiver, so the test needs no sleep
    // and can hit the deadline to the millisecond.
    const auto start = FileReceiver::Clock::now();
    probe.receiver.feed(packets.meta, start);
    for (int i = 0; i < 3; ++i)
        probe.receiver.feed(packets.data[std::size_t(i)], start + (i + 1) * 100ms);
    const auto last = start + 300ms;

    QCOMPARE(probe.receiver.deadline(), std::optional(last + 1000ms));
    // One millisecond before the deadline nothing may be judged yet.
    probe.receiver.check_timeout(last + 999ms);
    QVERIFY(probe.completions.empty());
    // While the transfer runs, the tally expects packets only as far as the last one seen: META
    // and DATA 1 to 3. What may still be on its way isn't called lost.
    const TransferTally so_far = probe.receiver.tally();
    QCOMPARE(so_far.packets_expected, qint64(4));
    QCOMPARE(so_far.packets_received, qint64(4));
    QCOMPARE(so_far.bytes, qint64(96));

    probe.receiver.check_timeout(last + 1000ms);
    QCOMPARE(probe.completions.size(), std::size_t(1));
    const TransferVerdict& verdict = probe.completions.front().info;
    QVERIFY(!verdict.ok);
    QCOMPARE(verdict.ending, TransferEnding::timed_out);
    // At the verdict the whole transfer counts: 160 / 32 = 5 DATA with META and END are 7. DATA 4,
    // DATA 5 and the END are the 3 lost.
    QCOMPARE(verdict.tally.packets_expected, qint64(7));
    QCOMPARE(verdict.packets_received(), qint64(4));
    QCOMPARE(verdict.lost(), qint64(3));
    QCOMPARE(verdict.reasons,
             (QStringList{"END never arrived (received 96/160 bytes in 4 of 7 packets)",
                          "3 packet(s) lost"}));
    // The three lost packets follow one another, which tells a burst from scattered losses.
    QCOMPARE(verdict.cause.cause, LossCause::burst_loss);
    QCOMPARE(verdict.saved_path, QString());
    QCOMPARE(verdict.expected_md5, md5_hex(numbered_bytes(160)));
    // Whatever was written during the transfer is gone again, not kept as a partial file.
    QVERIFY(tree_of(tmp.path()).isEmpty());
    QVERIFY(!probe.receiver.deadline());
    QVERIFY(!probe.receiver.in_transfer());
}

void TestFileTransfer::settle_time_follows_the_link_data() {
    QTest::addColumn<QList<int>>("gaps_ms"); // between the chunks after META
    QTest::addColumn<int>("interval_ms");    // the send interval told, 0: none
    QTest::addColumn<int>("settle_ms");

    // Four times the longest gap would be just 320 ms, so the minimum of 1000 ms set in the test
    // applies.
    QTest::newRow("fast link: the least wait") << QList<int>{50, 80, 50} << 0 << 1000;
    // 10400 is four times 2600, the longest gap. The 300 ms of the last one don't shorten the
    // wait.
    QTest::newRow("slow air: frames seconds apart") << QList<int>{2000, 2600, 300} << 0 << 10400;
    // Four times 50 s would be 200 s; the limit of 60 s cuts it.
    QTest::newRow("very slow: up to the limit") << QList<int>{50000} << 0 << 60000;
    // The first chunk came after 50 ms, but the sender is known to pause 10 s between packets. The
    // wait has to outlast such a pause, or the transfer would be given up between two packets.
    QTest::newRow("a long send interval is waited for") << QList<int>{50} << 10000 << 21000;
}

void TestFileTransfer::settle_time_follows_the_link() {
    using namespace std::chrono_literals;
    QFETCH(QList<int>, gaps_ms);
    QFETCH(int, interval_ms);
    QFETCH(int, settle_ms);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    ReceiveTimeout timeout;
    timeout.minimum = 1000ms;
    timeout.limit = 60000ms;
    ReceiverProbe probe(tmp.path(), timeout);
    if (interval_ms > 0)
        probe.receiver.set_send_interval_hint(std::chrono::milliseconds(interval_ms));
    const TransferPackets packets = transfer_packets("s.bin", numbered_bytes(320), 32);

    auto at = FileReceiver::Clock::now();
    probe.receiver.feed(packets.meta, at);
    for (int i = 0; i < gaps_ms.size(); ++i) {
        at += std::chrono::milliseconds(gaps_ms[i]);
        probe.receiver.feed(packets.data[std::size_t(i)], at);
    }
    // The deadline is counted from the last packet, so at must stand at the time of the last chunk
    // here.
    QCOMPARE(probe.receiver.deadline(), std::optional(at + std::chrono::milliseconds(settle_ms)));

    // Bytes that keep coming without making a packet (a module's buffer still
    // draining) push the deadline on, but no further than the limit.
    const auto last_packet = at;
    // 200 steps of half a second cover 100 s, well past the 60 s limit, so the loop ends even if
    // no verdict comes.
    for (int i = 0; i < 200 && probe.completions.empty(); ++i) {
        at += 500ms;
        probe.receiver.feed("\x01", at);
        probe.receiver.check_timeout(at);
    }
    QCOMPARE(probe.completions.size(), std::size_t(1));
    QCOMPARE(probe.completions.front().info.ending, TransferEnding::timed_out);
    // Even the row that settles after 1 s lasts out the full limit while bytes trickle in. The
    // steps are 500 ms long, so the verdict may come a little after the limit but less than a
    // second.
    QVERIFY(at - last_packet >= std::chrono::milliseconds(std::max(settle_ms, 60000)));
    QVERIFY(at - last_packet < std::chrono::milliseconds(std::max(settle_ms, 60000)) + 1000ms);
}

// A damaged last DATA packet whose LEN grew holds up the END behind it until
// more bytes come, and none will: the settle time lets the END out.
void TestFileTransfer::held_up_header_does_not_hide_the_end() {
    using namespace std::chrono_literals;
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    ReceiverProbe probe(tmp.path());
    TransferPackets packets = transfer_packets("h.bin", numbered_bytes(160), 32);
    packets.data.back()[4] = char(packets.data.back()[4] ^ 0x04); // LEN + 1024
    const auto at = FileReceiver::Clock::now();
    QByteArray stream = packets.meta;
    for (const QByteArray& data : packets.data)
        stream += data;
    probe.receiver.feed(stream + packets.end, at);
    // The damaged header now claims 32 + 1024 = 1056 bytes of payload, a size a receiver takes,
    // and only the END follows. The receiver has to wait for more and can't see the END yet.
    QVERIFY(probe.completions.empty());

    // Time is moved to the deadline exactly. The receiver then gives up on the long packet and
    // goes through the held bytes again, so the transfer ends with its END and not as timed out.
    probe.receiver.check_timeout(*probe.receiver.deadline());
    QCOMPARE(probe.completions.size(), std::size_t(1));
    const TransferVerdict& verdict = probe.completions.front().info;
    QCOMPARE(verdict.ending, TransferEnding::end_arrived);
    QCOMPARE(verdict.damaged(), qint64(1));
    QCOMPARE(verdict.lost(), qint64(0));
    QCOMPARE(verdict.reasons,
             (QStringList{"1 packet(s) damaged (CRC error)",
                          "MD5 mismatch (the content differs from the file sent)"}));
    // DATA 1 to 4 give 128 bytes, and as the damaged chunk was the last, the file ends there.
    QCOMPARE(read_file(verdict.saved_path), numbered_bytes(128));
}

// The transfer cut short by the next META is judged on the bytes before that
// META, even when more packets follow in the same read.
void TestFileTransfer::damaged_tail_before_the_next_meta_is_counted() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    ReceiverProbe probe(tmp.path());
    TransferPackets first = transfer_packets("one.bin", numbered_bytes(160), 32);
    first.data[3][20] = char(first.data[3][20] ^ 0x01); // DATA 4 damaged, DATA 5 and END lost
    const TransferPackets second = transfer_packets("two.bin", random_bytes(64), 32);
    QByteArray stream = first.meta + first.data[0] + first.data[1] + first.data[2] + first.data[3];
    stream += second.meta + second.data[0] + second.data[1] + second.end;

    // The whole stream comes in a single call, so the damaged bytes and the next META are already
    // together when the first transfer has to be judged.
    probe.receiver.feed(stream);

    QCOMPARE(probe.completions.size(), std::size_t(2));
    const TransferVerdict& cut_short = probe.completions[0].info;
    QCOMPARE(cut_short.ending, TransferEnding::timed_out);
    QCOMPARE(cut_short.tally.packets_expected, qint64(7));
    // META and DATA 1 to 3 arrived, DATA 4 was damaged, DATA 5 and the END are lost: 4 + 1 + 2 =
    // 7.
    QCOMPARE(cut_short.packets_received(), qint64(4));
    QCOMPARE(cut_short.damaged(), qint64(1));
    QCOMPARE(cut_short.lost(), qint64(2));
    QVERIFY(probe.completions[1].ok);
}

void TestFileTransfer::end_transfer_judges_what_arrived() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    ReceiverProbe probe(tmp.path());
    const TransferPackets packets = transfer_packets("st.bin", numbered_bytes(160), 32);
    probe.receiver.end_transfer("Stopped"); // nothing in progress: nothing to judge
    QVERIFY(probe.completions.empty());

    // META and two chunks are 3 of 7 packets and 64 bytes. DATA 3 to 5 and the END make up the 4
    // lost.
    probe.receiver.feed(packets.meta + packets.data[0] + packets.data[1]);
    probe.receiver.end_transfer("Stopped by the user");

    QCOMPARE(probe.completions.size(), std::size_t(1));
    const TransferVerdict& verdict = probe.completions.front().info;
    QCOMPARE(verdict.ending, TransferEnding::stopped);
    QCOMPARE(verdict.reasons,
             (QStringList{"Stopped by the user before END (received 64/160 bytes in 3 of 7 "
                          "packets)",
                          "4 packet(s) lost"}));
    QVERIFY(tree_of(tmp.path()).isEmpty());

    // A transfer whose END had already arrived in full is judged as usual.
    probe.receiver.feed(packets.meta);
    for (const QByteArray& data : packets.data)
        probe.receiver.feed(data);
    // The END is split before its last byte, so it is complete only with the second call, right
    // before the stop.
    probe.receiver.feed(packets.end.left(packets.end.size() - 1));
    probe.receiver.feed(packets.end.right(1));
    probe.receiver.end_transfer("Stopped by the user");
    // The END has already brought the verdict; the stop after it must add no third one.
    QCOMPARE(probe.completions.size(), std::size_t(2));
    QVERIFY(probe.completions.back().ok);
}

void TestFileTransfer::a_stopped_sender_is_counted_by_what_it_sent_data() {
    QTest::addColumn<QList<int>>("lost_data"); // of DATA 1..3, the three sent
    QTest::addColumn<bool>("by_timeout");      // judged at the deadline, not at once
    QTest::addColumn<bool>("stop_told_first"); // of a transfer expected, before its META was read
    QTest::addColumn<QStringList>("reasons");
    QTest::addColumn<qint64>("lost");

    // 320 bytes in 32-byte chunks: META, 10 DATA, END = 12 packets; stopped
    // after META and DATA 1..3 = 4 packets.
    QTest::newRow("all sent arrived")
        << QList<int>{} << false << false
        << QStringList{"Stopped by the user after 4 of 12 packets (received 96/320 bytes in 4 "
                       "of 4 packets)"}
        << qint64(0);
    // Without DATA 1 the count is META and two chunks: 3 of the 4 packets sent, 64 bytes, and one
    // really lost.
    QTest::newRow("one of them lost")
        << QList<int>{1} << false << false
        << QStringList{"Stopped by the user after 4 of 12 packets (received 64/320 bytes in 3 "
                       "of 4 packets)",
                       "1 packet(s) lost"}
        << qint64(1);
    // The sender's stop alone brings no verdict here; the deadline does, and the outcome has to
    // read the same as with a stop on the receiving side.
    QTest::newRow("judged when nothing more came")
        << QList<int>{} << true << false
        << QStringList{"Stopped by the user after 4 of 12 packets (received 96/320 bytes in 4 "
                       "of 4 packets)"}
        << qint64(0);
    QTest::newRow("stopped before its META was read")
        << QList<int>{} << true << true
        << QStringList{"Stopped by the user after 4 of 12 packets (received 96/320 bytes in 4 "
                       "of 4 packets)"}
        << qint64(0);
}

// A Stop after 4 of 12 packets: the 8 never sent are not lost, and the verdict
// says how far the sender got.
void TestFileTransfer::a_stopped_sender_is_counted_by_what_it_sent() {
    QFETCH(QList<int>, lost_data);
    QFETCH(bool, by_timeout);
    QFETCH(bool, stop_told_first);
    QFETCH(QStringList, reasons);
    QFETCH(qint64, lost);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    ReceiverProbe probe(tmp.path());
    const QByteArray contents = numbered_bytes(320);
    const TransferPackets packets = transfer_packets("st.bin", contents, 32);
    if (stop_told_first) {
        // The sender announced it, sent 4 packets and stopped, all before the
        // receiver read the first of them.
        probe.receiver.expect_transfer({"st.bin", 320, md5_hex(contents), {}}, 32);
        // The 4 packets are the META and DATA 1 to 3. The receiver has to remember this until the
        // META arrives and then apply it to that transfer.
        probe.receiver.sender_stopped(4, "Stopped by the user");
    }
    probe.receiver.feed(packets.meta);
    for (int seq = 1; seq <= 3; ++seq) {
        if (!lost_data.contains(seq))
            probe.receiver.feed(packets.data[std::size_t(seq - 1)]);
    }
    if (!stop_told_first)
        probe.receiver.sender_stopped(4, "Stopped by the user");
    // The packets were fed without times of their own, so an hour from now lies beyond the settle
    // time.
    if (by_timeout)
        probe.receiver.check_timeout(FileReceiver::Clock::now() + std::chrono::hours(1));
    else
        probe.receiver.end_transfer("Stopped by the user");

    QCOMPARE(probe.completions.size(), std::size_t(1));
    const TransferVerdict& verdict = probe.completions.front().info;
    // This holds for the verdict at the deadline too: once the sender has said it stopped, the
    // ending isn't timed_out.
    QCOMPARE(verdict.ending, TransferEnding::stopped);
    QCOMPARE(verdict.reasons, reasons);
    // What is expected shrinks from 12 to the 4 packets sent, while packets_of_file further down
    // keeps the full 12 for the message.
    QCOMPARE(verdict.tally.packets_expected, qint64(4));
    QCOMPARE(verdict.tally.lost, lost);
    QCOMPARE(verdict.sent_before_stop, std::optional<std::int64_t>(4));
    QCOMPARE(verdict.packets_of_file, qint64(12));
    // The Debug Log's summary: sent 4, the same counts.
    const RunSummary summary = transfer_run_summary(verdict.tally, 4);
    QCOMPARE(summary.sent, qint64(4));
    QCOMPARE(summary.lost, lost);
    QCOMPARE(summary.received_ok, 4 - lost);
}

// A 64-byte transfer, and on the same channel DATA packets that can't be part
// of it: 4096 bytes (more than the whole file), SEQ 9 of 16 bytes (starts at
// byte 128 at least), and its own SEQ 2 sent again many times.
void TestFileTransfer::data_of_another_sender_counts_for_nothing() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    ReceiverProbe probe(tmp.path());
    const QByteArray contents = numbered_bytes(64);
    const TransferPackets packets = transfer_packets("own.bin", contents, 16);
    probe.receiver.feed(packets.meta);
    // The oversized chunk comes before the transfer's own SEQ 1. If it were held, it would both
    // fill that place and suggest a chunk size of 4096.
    probe.receiver.feed(build_file_packet(TYPE_DATA, 1, QByteArray(4096, 'x')));
    probe.receiver.feed(build_file_packet(TYPE_DATA, 9, QByteArray(16, 'x')));
    for (const QByteArray& data : packets.data) {
        probe.receiver.feed(data);
        // Checked after each chunk, as the count must not go over the file's size even for a
        // moment.
        QVERIFY(probe.receiver.received_bytes() <= 64);
    }
    // Adding up packets instead of the chunks held would give 64 + 100 * 16 = 1664 bytes.
    for (int i = 0; i < 100; ++i)
        probe.receiver.feed(packets.data[1]);
    QCOMPARE(probe.receiver.received_bytes(), qint64(64));
    probe.receiver.feed(packets.end);

    QCOMPARE(probe.completions.size(), std::size_t(1));
    const TransferVerdict& verdict = probe.completions.front().info;
    QVERIFY2(verdict.ok, qPrintable(verdict.reasons.join(", ")));
    QCOMPARE(verdict.tally.bytes, qint64(64));
    // The two chunks that don't fit are counted as foreign. The repeats of SEQ 2 belong to the
    // transfer and aren't.
    QCOMPARE(verdict.foreign_data, qint64(2));
    QCOMPARE(read_file(verdict.saved_path), contents);
}

// Asked between 64 KiB blocks: a 1 MiB file asked to stop at the third ask
// reads no further and gives no digest.
void TestFileTransfer::hashing_ends_when_asked() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath("big.bin");
    write_file(path, QByteArray(1024 * 1024, 'z'));
    int asked = 0;
    QCOMPARE(file_md5(path, [&] { return ++asked == 3; }), QString());
    QCOMPARE(asked, 3);
    asked = 0;
    // The question is put but never answered with yes, so the digest comes out as usual. 1 MiB in
    // blocks of 64 KiB makes the 16 asks checked next.
    QCOMPARE(file_md5(path, [&] { return ++asked > 1000; }), md5_hex(QByteArray(1024 * 1024, 'z')));
    QCOMPARE(asked, 16);
}

// 65535 one-byte chunks: DATA SEQ 1..65535, then END, whose SEQ wraps to 0.
// 65537 packets in all, every one received.
void TestFileTransfer::the_end_after_65535_data_packets_has_seq_0() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    ReceiverProbe probe(tmp.path());
    QByteArray contents(65535, Qt::Uninitialized);
    for (int i = 0; i < contents.size(); ++i)
        contents[i] = char(i % 253);
    const QByteArray md5 = md5_hex(contents).toLatin1();
    // Built by hand, as transfer_packets() would give the END the number 65536, which doesn't fit
    // the 16 bits of SEQ.
    QByteArray stream = build_file_packet(TYPE_META, 0, "w.bin|65535|" + md5);
    for (int seq = 1; seq <= 65535; ++seq)
        stream += build_file_packet(TYPE_DATA, seq, contents.mid(seq - 1, 1));
    // The number after 65535 is 0, the same as that of the META, so only the TYPE tells the two
    // apart.
    stream += build_file_packet(TYPE_END, 0, md5);
    probe.receiver.feed(stream);

    QCOMPARE(probe.completions.size(), std::size_t(1));
    const TransferVerdict& verdict = probe.completions.front().info;
    QVERIFY2(verdict.ok, qPrintable(verdict.reasons.join(", ")));
    QCOMPARE(verdict.ending, TransferEnding::end_arrived);
    QCOMPARE(verdict.tally.packets_expected, qint64(65537));
    QCOMPARE(verdict.tally.packets_received, qint64(65537));
    QCOMPARE(verdict.tally.lost, qint64(0));
    QCOMPARE(read_file(verdict.saved_path), contents);
}

void TestFileTransfer::run_summary_of_a_transfer_data() {
    QTest::addColumn<std::optional<qint64>>("sent");
    QTest::addColumn<qint64>("summary_sent");
    QTest::addColumn<double>("rate");

    QTest::newRow("sent by this window") << std::optional<qint64>(12) << qint64(12) << 75.0;
    // Without a count from a sender the 12 packets expected stand in for it, and the rate is 9 /
    // 12 = 75 %.
    QTest::newRow("sent from elsewhere") << std::optional<qint64>() << qint64(12) << 75.0;
    // The sender's own count is used although the tally expects more: 9 / 10 = 90 %.
    QTest::newRow("this window sent fewer, so far")
        << std::optional<qint64>(10) << qint64(10) << 90.0;
    // With 0 sent the rate is 0, not the result of a division by zero, even though 9 were
    // received.
    QTest::newRow("nothing sent yet") << std::optional<qint64>(0) << qint64(0) << 0.0;
}

void TestFileTransfer::run_summary_of_a_transfer() {
    QFETCH(std::optional<qint64>, sent);
    QFETCH(qint64, summary_sent);
    QFETCH(double, rate);
    TransferTally tally;
    tally.packets_expected = 12;
    tally.packets_received = 9;
    tally.damaged = 2;
    tally.lost = 1;

    // The tally adds up, 9 + 2 + 1 = 12, and is the same in each row; only the count of the sender
    // changes.
    const RunSummary summary = transfer_run_summary(tally, sent);
    QCOMPARE(summary.sent, summary_sent);
    QCOMPARE(summary.received_ok, qint64(9));
    QCOMPARE(summary.damaged, qint64(2));
    QCOMPARE(summary.lost, qint64(1));
    QCOMPARE(summary.success_rate, rate);
}

void TestFileTransfer::sender_packet_sequence_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("chunk_size");
    QTest::addColumn<QList<int>>("data_sizes");

    QTest::newRow("empty file") << 0 << 32 << QList<int>{};
    QTest::newRow("100 bytes in 32-byte chunks") << 100 << 32 << QList<int>{32, 32, 32, 4};
    QTest::newRow("one whole chunk") << 64 << 64 << QList<int>{64};
    // The size is raised to 1, so three bytes make three packets.
    QTest::newRow("chunk size 0 counts as 1") << 3 << 0 << QList<int>{1, 1, 1};
}

void TestFileTransfer::sender_packet_sequence() {
    QFETCH(int, size);
    QFETCH(int, chunk_size);
    QFETCH(QList<int>, data_sizes);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray contents = numbered_bytes(size);
    // A name beyond ASCII with a blank in it: the META has to carry it as UTF-8, without the
    // folder of the path.
    const QString name = QString::fromUtf8("報告 v2.bin");
    const QString path = write_file(tmp.filePath(name), contents);

    PtyPair device;
    auto tx = open_pair(device.slave_path());
    PacketLog sent;
    // Written on the sender's thread without a lock. It is read only after the block below has
    // ended and the thread has been joined.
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
        // Reads while the sender is running, since a pty buffers only a limited amount and a full
        // one would block the writer.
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
        // Progress counts the bytes of the file alone: it advances with each DATA and not with
        // META or END.
        expected_progress << reassembled.size();
    }
    QCOMPARE(reassembled, contents);
    QCOMPARE(packets.back().ptype, std::optional<int>(TYPE_END));
    QCOMPARE(packets.back().seq, std::optional<int>(data_count + 1));
    QCOMPARE(QString::fromLatin1(packets.back().payload), md5_hex(contents));

    const std::vector<PacketSeen> reported = sent.snapshot();
    // The callback has to report the same packets in the same order as came out at the far end,
    // with their full length on the wire.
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

    // The second round uses the same sender, on which stop() has already been called, and has to
    // give META and END again.
    for (int round = 0; round < 2; ++round) {
        SenderThread run(sender, path);
        // Should a check fail, the thread must still end before it is joined.
        const auto stop_on_exit = qScopeGuard([&] { sender.stop(); });
        QTRY_COMPARE_WITH_TIMEOUT(sent.count_of("META"), round + 1, WAIT_MS);
        sender.stop();
        QTRY_VERIFY_WITH_TIMEOUT(run.finished(), WAIT_MS);
        QVERIFY(!run.error());
        // Read after the thread has ended; two packets this small wait in the pty until then.
        const std::vector<FilePacketResult> packets = read_packets_until_end(device);
        QCOMPARE(packets.size(), std::size_t(2));
        QCOMPARE(packets[0].ptype, std::optional<int>(TYPE_META));
        QCOMPARE(packets[1].ptype, std::optional<int>(TYPE_END));
        // No DATA was sent, so the END takes the number right after the META.
        QCOMPARE(packets[1].seq, std::optional<int>(1));
    }
    QCOMPARE(sent.count_of("DATA"), 0);
}

void TestFileTransfer::cancel_ends_at_once_without_end() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = write_file(tmp.filePath("f.bin"), numbered_bytes(100));
    PtyPair device;
    auto tx = open_pair(device.slave_path());
    PacketLog sent;
    // An hour's pause: only cancel() can end it within the test.
    FileSender sender(tx, 32, {}, sent.recorder(), 3600.0);
    // Written by the thread and read after the block below, whose guard joins it.
    std::optional<FileSender::Outcome> outcome;
    {
        std::thread run([&] { outcome = sender.send_file(path); });
        // The guard is both the cancel under test and the way out when a check fails. It must
        // cancel before it joins, or the join would wait for the hour to pass.
        const auto cancel_on_exit = qScopeGuard([&] {
            sender.cancel();
            run.join();
        });
        QTRY_COMPARE_WITH_TIMEOUT(sent.count_of("META"), 1, WAIT_MS);
        QCOMPARE(sender.packets_sent(), qint64(1));
    }
    QCOMPARE(outcome, std::optional(FileSender::Outcome::cancelled));
    // This is the difference from stop(): the META remains the only packet and no END closes the
    // transfer.
    QCOMPARE(sent.snapshot().size(), std::size_t(1));
    const QByteArray more = device.read_master(200);
    FileStreamParser parser;
    const std::vector<FilePacketResult> packets = parser.feed(more);
    QCOMPARE(packets.size(), std::size_t(1));
    QCOMPARE(packets.front().ptype, std::optional<int>(TYPE_META));

    // Cancelled for good: a later send puts nothing out.
    QCOMPARE(sender.send_file(path), FileSender::Outcome::cancelled);
    // The count is that of the latest send, so it is back at 0 although the first one put out a
    // META.
    QCOMPARE(sender.packets_sent(), qint64(0));
}

void TestFileTransfer::sender_refuses_more_packets_than_seq_numbers_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("chunk_size");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("advice"); // what the message ends with

    QTest::newRow("65535 packets fit") << 65535 << 1 << false << QString();
    // 65536 / 65535 = 1.00002: 2-byte chunks would do.
    QTest::newRow("65536 packets don't")
        << 65536 << 1 << true << "Choose a chunk size of at least 2 bytes.";
    // 131071 / 65535 = 2.00002: 3-byte chunks would do.
    QTest::newRow("last chunk short")
        << 65535 * 2 + 1 << 2 << true << "Choose a chunk size of at least 3 bytes.";
    // One byte past 65535 x 4096: no chunk size is large enough.
    QTest::newRow("too large for the largest chunk")
        << 268431361 << 4096 << true << "Split the file into parts of at most 268431360 bytes.";
}

void TestFileTransfer::sender_refuses_more_packets_than_seq_numbers() {
    QFETCH(int, size);
    QFETCH(int, chunk_size);
    QFETCH(bool, refused);
    QFETCH(QString, advice);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // At most 1 MiB is really written; resize() then brings the file to its full size, so the row
    // with 268 million bytes needs neither that much memory nor that much disk.
    const QString path =
        write_file(tmp.filePath("big.bin"), QByteArray(std::min(size, 1 << 20), 'z'));
    QVERIFY(QFile::resize(path, size)); // sparse past the first MiB
    // Never opened: a transfer that is allowed to start fails on its first send.
    auto tx = std::make_shared<SerialPair>(tmp.filePath("no-such-port"));
    FileSender sender(tx, chunk_size, {}, {}, 0.0);

    bool refused_before_sending = false;
    // Which exception comes tells the two outcomes apart. The first handler takes the failure of
    // the closed port, meaning the size was accepted; the second takes the refusal, whose text is
    // checked.
    try {
        sender.send_file(path);
        QFAIL("send_file went through on a closed port");
    } catch (const SerialPairError&) {
    } catch (const std::runtime_error& error) {
        refused_before_sending = true;
        // The message names the limit, and its ending advises a chunk size that works or, where
        // none does, smaller files.
        QVERIFY2(QString::fromUtf8(error.what()).contains("65535"), error.what());
        QVERIFY2(QString::fromUtf8(error.what()).endsWith(advice), error.what());
    }
    QCOMPARE(refused_before_sending, refused);
    // Holds in both outcomes: a refusal comes before the META, and a closed port takes nothing.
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
    // A folder exists but can't be read as a file, so testing whether the path exists wouldn't be
    // enough.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, sender.send_file(tmp.path())); // a folder
    // The failures come before anything is written, so the far end doesn't see a META for a file
    // that can't follow.
    QCOMPARE(tx->bytes_sent(), std::uint64_t(0));
    QVERIFY(sent.snapshot().empty());
}

void TestFileTransfer::end_to_end_transfer_data() {
    QTest::addColumn<int>("dropped_data_packet"); // 0: none
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("lost");
    QTest::addColumn<qint64>("chunks");
    QTest::addColumn<qint64>("bytes");

    // 100 bytes in chunks of 32: DATA packets of 32, 32, 32 and 4 bytes. A lost
    // chunk leaves its place in the file (bytes 64..95) as zeros: 32 + 32 + 4 = 68
    // bytes received.
    const QByteArray contents = random_bytes(100);
    QTest::newRow("clean link") << 0 << contents << true << qint64(0) << qint64(4) << qint64(100);
    QTest::newRow("third DATA packet lost")
        << 3 << contents.left(64) + QByteArray(32, '\0') + contents.mid(96) << false << qint64(1)
        << qint64(3) << qint64(68);
}

void TestFileTransfer::end_to_end_transfer() {
    QFETCH(int, dropped_data_packet);
    QFETCH(QByteArray, received);
    QFETCH(bool, ok);
    QFETCH(qint64, lost);
    QFETCH(qint64, chunks);
    QFETCH(qint64, bytes);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The same bytes as in the data function, thanks to the fixed seed; the received column was
    // cut from them.
    const QByteArray contents = random_bytes(100);
    const QString path = write_file(tmp.filePath("link.bin"), contents);
    PtyBridge link;
    // The filter has to be in place before the first byte, since the dropper counts and frames
    // packets from the start of the stream.
    if (dropped_data_packet > 0)
        link.set_filter(DataPacketDropper(dropped_data_packet));
    auto tx = open_pair(link.port_a());
    auto rx = open_pair(link.port_b());
    // Set up before the sender starts, so the receiving side is listening when the META comes.
    ReceivedChunks rx_chunks(*rx);
    ReceiverProbe probe(tmp.filePath("received"));
    FileSender sender(tx, 32, {}, {}, 0.0);

    // Declared last, so on an early return the thread is joined before the sender, the ports and
    // the link it uses are destroyed.
    SenderThread run(sender, path);
    QVERIFY(pump_until(rx_chunks, probe.receiver, [&] { return !probe.completions.empty(); }));
    QTRY_VERIFY_WITH_TIMEOUT(run.finished(), WAIT_MS);
    QVERIFY(!run.error());
    const Completion& done = probe.completions.front();
    QCOMPARE(done.ok, ok);
    // The packet dropped is the third of four, so it lies between others and shows as a gap as
    // well.
    QCOMPARE(done.info.lost_count, lost);
    QCOMPARE(done.info.chunks_received, chunks);
    QCOMPARE(done.info.expected_md5, file_md5(path));
    QCOMPARE(done.info.actual_md5, md5_hex(received));
    QCOMPARE(done.info.actual_md5 == done.info.expected_md5, ok);
    QCOMPARE(read_file(done.path), received);
    QCOMPARE(probe.progress.back(), (QPair<qint64, qint64>(bytes, contents.size())));
}

void TestFileTransfer::closing_sender_port_mid_send_fails_without_end() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // 400 packets with a pause of 0.05 s after them would take about 20 s, so the close after
    // three falls well inside the transfer.
    const QString path = write_file(tmp.filePath("long.bin"), numbered_bytes(32 * 400));
    PtyBridge link;
    auto tx = open_pair(link.port_a());
    auto rx = open_pair(link.port_b());
    ReceivedChunks rx_chunks(*rx);
    ReceiverProbe probe(tmp.filePath("received"));
    PacketLog sent;
    FileSender sender(tx, 32, {}, sent.recorder(), 0.05);

    {
        SenderThread run(sender, path);
        QTRY_VERIFY_WITH_TIMEOUT(sent.count_of("DATA") >= 3, WAIT_MS);
        tx->close();
        QTRY_VERIFY_WITH_TIMEOUT(run.finished(), WAIT_MS);
        // Also guards the rethrow below, as passing a null pointer to std::rethrow_exception is
        // undefined.
        QVERIFY(run.error());
        // Closed between two writes the next send finds the endpoint closed; closed
        // while a write is in flight that write is cancelled. Either ends the send.
        bool closed_endpoint_error = false;
        try {
            std::rethrow_exception(run.error());
        } catch (const SerialPairError&) {
            closed_endpoint_error = true;
        } catch (const SerialIoError& e) {
            closed_endpoint_error = e.message().contains(QStringLiteral("closed during the write"));
        } catch (...) {
        }
        QVERIFY(closed_endpoint_error);
    }
    // The sender's thread has been joined by now, so this count is final.
    const int data_sent = sent.count_of("DATA");
    QVERIFY(data_sent < 400);
    QCOMPARE(sent.count_of("END"), 0);

    // What did go out arrives; no END is among it. The last DATA counted as sent
    // may still have sat in the port's buffer when the close discarded it.
    QVERIFY(pump_until(rx_chunks, probe.receiver,
                       [&] { return static_cast<int>(probe.packets.size()) >= data_sent; }));
    // Picks up what is still on its way, until nothing more comes.
    while (const std::optional<QByteArray> chunk = rx_chunks.get(0.2))
        probe.receiver.feed(*chunk);
    const int arrived = static_cast<int>(probe.packets.size());
    // Either the last DATA was discarded, leaving the META and data_sent - 1 chunks, or everything
    // came through.
    QVERIFY2(arrived == data_sent || arrived == 1 + data_sent,
             qPrintable(QStringLiteral("%1 packets arrived, META and %2 DATA sent")
                            .arg(arrived)
                            .arg(data_sent)));
    QCOMPARE(probe.packets.back().type_name, QString("DATA"));
    // Without an END and without a call to check_timeout() or end_transfer() the transfer stays
    // open and gets no verdict.
    QVERIFY(probe.completions.empty());
}

QTEST_GUILESS_MAIN(TestFileTransfer)
#include "test_file_transfer.moc"
