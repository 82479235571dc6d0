// Writing a received file into its save folder: nothing there is replaced,
// links are never followed, a damaged copy says so in its name, long names get
// their variants too; a vanished folder comes back; a full disk says so and
// spares the earlier file.

#include "file_transfer.h"
#include "received_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

// Digests are compared as lower-case hex text, the form toHex() gives and the one the tests expect
// in ReceivedFileWrite::md5.
QString md5_hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Cuts the contents as a sender would: keys count from 1 and the last part holds what is left. 700
// bytes in chunks of 64 give parts 1 to 11, ten full ones and one of 60 bytes. Empty contents give
// an empty map.
std::map<int, QByteArray> parts_of(const QByteArray& contents, int chunk) {
    std::map<int, QByteArray> parts;
    for (qsizetype pos = 0, seq = 1; pos < contents.size(); pos += chunk, ++seq)
        parts[int(seq)] = contents.mid(pos, chunk);
    return parts;
}

// The pattern repeats after 251 bytes, a prime, so it doesn't line up with the chunk sizes used
// here: a part written one place off changes the bytes. With chunks of 192, such a shift moves the
// values by 7 x 192 mod 251 = 89. A different salt gives different bytes for the same size, which
// tells apart the files of one test.
QByteArray numbered_bytes(int size, int salt = 0) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + salt) % 251);
    return bytes;
}

// WriteOnly creates a missing file and empties an existing one. The bytes are buffered and reach
// the system when `file` goes out of scope; for short texts that is a single write, which the uid
// and gid maps below depend on.
bool write_file(const QString& path, const QByteArray& contents) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// A file that can't be opened reads as empty, just like one without bytes. Comparing with
// non-empty contents therefore also shows that the file exists.
QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hidden brings in temporary files whose names start with a dot, and System brings in links whose
// target is missing; without these flags leftovers of both kinds would go unnoticed. Sorting makes
// the list comparable with an expected list sorted the same way.
QStringList entries_of(const QString& folder) {
    QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                 QDir::NoDotAndDotDot);
    entries.sort();
    return entries;
}

// Runs `work` in a child process that has a tmpfs of `kib` KiB mounted on
// `folder` in a mount namespace of its own (in a user namespace of its own
// when not root). The child's report comes back as text; an empty optional
// when the machine doesn't allow the set-up, with the reason in `why_not`.
std::optional<QString> in_tiny_file_system(const QString& folder, int kib,
                                           const std::function<QString()>& work, QString& why_not) {
    // The child writes its report into report[1] and the parent reads it from report[0]; each side
    // closes the end it doesn't use.
    int report[2];
    if (pipe(report) != 0) {
        why_not = QStringLiteral("no pipe");
        return std::nullopt;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        // Leaves with _exit() so that the child unwinds nothing: the QTemporaryDir it inherited
        // from the test would otherwise delete the parent's folder, and the rest of the test would
        // run a second time. Status 2 means that the set-up was refused, 0 that `text` is the
        // report of `work`.
        const auto answer = [&](const QString& text, int status) {
            const QByteArray bytes = text.toUtf8();
            [[maybe_unused]] const ssize_t written = write(report[1], bytes.data(), bytes.size());
            _exit(status);
        };
        // Both ids are read before unshare(): in a new user namespace without maps the process
        // would see the overflow ids instead of its own.
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0)
            answer(QStringLiteral("unshare: %1").arg(strerror(errno)), 2);
        // Maps the caller to root inside the new user namespace. The order matters: the kernel
        // refuses an unprivileged gid_map until setgroups is denied. The results aren't checked
        // here; if the set-up falls short, the mounts below report it.
        if (uid != 0) {
            write_file("/proc/self/setgroups", "deny");
            write_file("/proc/self/uid_map", QByteArray("0 ") + QByteArray::number(uid) + " 1");
            write_file("/proc/self/gid_map", QByteArray("0 ") + QByteArray::number(gid) + " 1");
        }
        // Making the whole tree private first keeps the tmpfs from spreading to the namespace the
        // machine uses. The mount lives as long as the child's namespace, so nothing has to be
        // unmounted, and the parent never sees the files in it: `work` has to look at them itself.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0,
                  QByteArray("size=" + QByteArray::number(kib) + "k").constData()) != 0)
            answer(QStringLiteral("mount: %1").arg(strerror(errno)), 2);
        answer(work(), 0);
    }
    // While the parent held this end open, read() below would wait forever instead of reporting
    // the end of the data. This comes before the check for a failed fork, so that both ends are
    // closed on that path too.
    close(report[1]);
    if (child < 0) {
        close(report[0]);
        why_not = QStringLiteral("no fork");
        return std::nullopt;
    }
    QByteArray text;
    char buffer[512];
    // Reads up to the end of the data before waiting for the child: in the other order, a report
    // larger than the pipe's buffer would leave the child stuck in write() and the parent in
    // waitpid().
    for (ssize_t count; (count = read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, count);
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) {
        why_not = QString::fromUtf8(text);
        return std::nullopt;
    }
    return QString::fromUtf8(text);
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for the slot of
// the same name, which then runs once per row. Tests that touch files make their own
// QTemporaryDir, so they share no state and don't depend on their order.
class TestReceivedFile : public QObject {
    Q_OBJECT

private slots:
    void writes_the_parts_in_order_and_digests_them();
    void a_link_in_the_way_is_kept_and_never_followed_data();
    void a_link_in_the_way_is_kept_and_never_followed();
    void names_of_variants_data();
    void names_of_variants();
    void nothing_there_is_ever_replaced_data();
    void nothing_there_is_ever_replaced();
    void longest_names_get_variants_too_data();
    void longest_names_get_variants_too();
    void a_temporary_file_swapped_for_a_link_is_never_kept();
    void a_broken_link_as_save_folder_says_so();
    void creates_the_folder_again_when_it_is_gone();
    void a_full_disk_says_so_and_spares_the_earlier_file();
    void a_receiver_on_a_full_disk_says_so_in_its_verdict();
    void pieces_wait_in_memory_while_the_folder_is_unusable();
    void an_unfinished_file_leaves_nothing_behind();
    void failure_leaves_nothing_behind_data();
    void failure_leaves_nothing_behind();
    void expands_the_home_folder_data();
    void expands_the_home_folder();
};

// 204800 bytes in parts of 192 make 1066 full parts and a last one of 128 bytes, so a short final
// part is covered. The listing afterwards shows that the temporary file is gone.
void TestReceivedFile::writes_the_parts_in_order_and_digests_them() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray contents = numbered_bytes(200 * 1024);
    std::map<int, QByteArray> parts = parts_of(contents, 192);

    const ReceivedFileWrite written = write_received_file(tmp.path(), "recv_a.bin", parts);
    QVERIFY2(written.ok, qPrintable(written.error));
    QCOMPARE(written.path, tmp.filePath("recv_a.bin"));
    QCOMPARE(read_file(written.path), contents);
    QCOMPARE(written.md5, md5_hex(contents));
    QCOMPARE(entries_of(tmp.path()), QStringList{"recv_a.bin"});

    // A map without parts is a valid file of no bytes, not an error: the file is still created and
    // digested.
    const ReceivedFileWrite empty = write_received_file(tmp.path(), "recv_e.bin", {});
    QVERIFY(empty.ok);
    QCOMPARE(QFileInfo(empty.path).size(), qint64(0));
    QCOMPARE(empty.md5, QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
}

void TestReceivedFile::a_link_in_the_way_is_kept_and_never_followed_data() {
    QTest::addColumn<bool>("target_exists");
    QTest::addColumn<bool>("relative");
    QTest::addColumn<bool>("target_is_folder");

    QTest::newRow("absolute link to a file") << true << false << false;
    QTest::newRow("dangling absolute link") << false << false << false;
    QTest::newRow("relative link to a file") << true << true << false;
    QTest::newRow("dangling relative link") << false << true << false;
    QTest::newRow("link to a folder") << true << false << true;
}

// A link named like the received file, pointing out of the save folder: the
// link stays as it was, the received bytes go into "recv_y (2)" in the save
// folder, and what the link points at is neither written nor created.
void TestReceivedFile::a_link_in_the_way_is_kept_and_never_followed() {
    QFETCH(bool, target_exists);
    QFETCH(bool, relative);
    QFETCH(bool, target_is_folder);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString save = tmp.filePath("save");
    const QString elsewhere = tmp.filePath("elsewhere");
    QVERIFY(QDir().mkpath(save) && QDir().mkpath(elsewhere));
    const QString target = elsewhere + "/y";
    const QByteArray precious("precious, not to be touched");
    if (target_exists && target_is_folder)
        QVERIFY(QDir().mkpath(target));
    else if (target_exists)
        QVERIFY(write_file(target, precious));
    const QString link = save + "/recv_y";
    // A relative link is resolved from the folder that holds it, here `save`, hence the step up to
    // reach `elsewhere`.
    QVERIFY(QFile::link(relative ? QStringLiteral("../elsewhere/y") : target, link));

    const QByteArray contents = numbered_bytes(3000);
    const ReceivedFileWrite written = write_received_file(save, "recv_y", parts_of(contents, 32));

    QVERIFY2(written.ok, qPrintable(written.error));
    // Even a dangling link occupies its name. A plain existence check follows links and would call
    // the name free, so the writer has to look at the link itself.
    QCOMPARE(written.path, save + "/recv_y (2)");
    QVERIFY(!QFileInfo(written.path).isSymLink());
    QCOMPARE(read_file(written.path), contents);
    QCOMPARE(written.md5, md5_hex(contents));
    QVERIFY(QFileInfo(link).isSymLink());
    // symLinkTarget() gives an absolute path for relative links too, so a single comparison serves
    // both kinds of row.
    QCOMPARE(QFileInfo(link).symLinkTarget(), target);
    // Each kind of target would show a followed link differently: a missing one would have been
    // created, a folder would hold a new entry, and a file would have lost its contents.
    if (!target_exists)
        QVERIFY(!QFileInfo::exists(target));
    else if (target_is_folder)
        QCOMPARE(entries_of(target), QStringList());
    else
        QCOMPARE(read_file(target), precious);
    QCOMPARE(entries_of(elsewhere), target_exists ? QStringList{"y"} : QStringList());
    QCOMPARE(entries_of(save), (QStringList{"recv_y", "recv_y (2)"}));
}

// The first attempt adds no number. The damaged mark comes before the number, and both go between
// the stem and the last extension, so the file keeps its type.
void TestReceivedFile::names_of_variants_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("attempt");
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<QString>("expected");

    QTest::newRow("first try") << "recv_x.bin" << 1 << false << "recv_x.bin";
    QTest::newRow("second") << "recv_x.bin" << 2 << false << "recv_x (2).bin";
    QTest::newRow("tenth") << "recv_x.bin" << 10 << false << "recv_x (10).bin";
    QTest::newRow("damaged") << "recv_x.bin" << 1 << true << "recv_x.damaged.bin";
    QTest::newRow("damaged, third") << "recv_x.bin" << 3 << true << "recv_x.damaged (3).bin";
    QTest::newRow("no extension") << "recv_x" << 2 << false << "recv_x (2)";
    QTest::newRow("last extension only") << "recv_a.tar.gz" << 2 << false << "recv_a.tar (2).gz";
    QTest::newRow("dot file") << "recv_.bashrc" << 2 << false << "recv_ (2).bashrc";
    // The 17 bytes count the dot and 16 letters. So long an ending is treated as part of the stem,
    // and the number goes at the very end.
    QTest::newRow("extension of 17 bytes is not one")
        << "recv_a.abcdefghijklmnop" << 2 << false << "recv_a.abcdefghijklmnop (2)";
}

void TestReceivedFile::names_of_variants() {
    QFETCH(QString, name);
    QFETCH(int, attempt);
    QFETCH(bool, damaged);
    QFETCH(QString, expected);
    QCOMPARE(received_file_variant(name, attempt, damaged), expected);
}

// Good and damaged copies are numbered apart: a good file in the folder doesn't push a damaged one
// to "(2)", nor the other way round.
void TestReceivedFile::nothing_there_is_ever_replaced_data() {
    QTest::addColumn<QString>("in_the_way"); // what the folder holds already
    QTest::addColumn<bool>("damaged");       // the received bytes don't match the digest
    QTest::addColumn<QString>("expected");   // the name they are kept under

    QTest::newRow("a file") << "file" << false << "recv_keep (2).bin";
    QTest::newRow("a folder") << "folder" << false << "recv_keep (2).bin";
    QTest::newRow("a file and its first variant") << "file+2" << false << "recv_keep (3).bin";
    QTest::newRow("damaged, nothing in the way") << "" << true << "recv_keep.damaged.bin";
    QTest::newRow("damaged, a good copy there") << "file" << true << "recv_keep.damaged.bin";
    QTest::newRow("damaged, a damaged copy there")
        << "damaged" << true << "recv_keep.damaged (2).bin";
    QTest::newRow("good, a damaged copy there") << "damaged" << false << "recv_keep.bin";
}

void TestReceivedFile::nothing_there_is_ever_replaced() {
    QFETCH(QString, in_the_way);
    QFETCH(bool, damaged);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray precious("the user's own file");
    QStringList before;
    // Covers both "file" and "file+2"; the second row then adds the first variant as well.
    if (in_the_way.startsWith("file")) {
        QVERIFY(write_file(tmp.filePath("recv_keep.bin"), precious));
        before << "recv_keep.bin";
    }
    if (in_the_way == "file+2") {
        QVERIFY(write_file(tmp.filePath("recv_keep (2).bin"), precious));
        before << "recv_keep (2).bin";
    }
    if (in_the_way == "folder") {
        // The entry inside lets the check at the end notice a folder that was emptied or replaced
        // by another of the same name.
        QVERIFY(QDir().mkpath(tmp.filePath("recv_keep.bin/inside")));
        before << "recv_keep.bin";
    }
    if (in_the_way == "damaged") {
        QVERIFY(write_file(tmp.filePath("recv_keep.damaged.bin"), precious));
        before << "recv_keep.damaged.bin";
    }

    const QByteArray contents = numbered_bytes(700);
    // The damaged rows announce the digest of other bytes, as if the transfer had changed them on
    // the way. The write must still succeed: a mismatch changes the name and sets `damaged`, and
    // the bytes are kept.
    const QString announced_md5 = damaged ? md5_hex("what the sender had") : md5_hex(contents);
    const ReceivedFileWrite written =
        write_received_file(tmp.path(), "recv_keep.bin", parts_of(contents, 64), announced_md5);

    QVERIFY2(written.ok, qPrintable(written.error));
    QCOMPARE(written.path, tmp.filePath(expected));
    QCOMPARE(written.damaged, damaged);
    QCOMPARE(read_file(written.path), contents);
    for (const QString& name : before) {
        if (QFileInfo(tmp.filePath(name)).isFile())
            QCOMPARE(read_file(tmp.filePath(name)), precious);
        else
            QCOMPARE(entries_of(tmp.filePath(name)), QStringList{"inside"});
    }
    QStringList all = before;
    all << expected;
    all.sort();
    QCOMPARE(entries_of(tmp.path()), all);
}

void TestReceivedFile::longest_names_get_variants_too_data() {
    QTest::addColumn<int>("bytes");
    // The lengths lie around the edge: 251 + 4 = 255 bytes, the longest file name common Linux
    // file systems take. 251 is the last length that keeps its whole stem, 252 the first that has
    // to be cut.
    for (const int bytes : {248, 249, 251, 252, 255})
        QTest::addRow("%d bytes", bytes) << bytes;
}

// " (2)" takes 4 bytes: a name of more than 251 bytes gives up the end of its stem.
void TestReceivedFile::longest_names_get_variants_too() {
    QFETCH(int, bytes);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The name is plain ASCII, so characters and bytes count the same; "recv_" takes 5 of them.
    const QString name = "recv_" + QString(bytes - 5, 'n');
    QStringList expected{name};
    // For a name of 255 bytes: min(255, 251) - 5 = 246 letters, with "recv_" and the suffix 5 +
    // 246 + 4 = 255 bytes again. A name of 248 bytes keeps its 243 letters and grows to 252.
    for (const QString suffix : {" (2)", " (3)"})
        expected << "recv_" + QString(std::min(bytes, 251) - 5, 'n') + suffix;

    // The three rounds use the same name, so they must end up under the plain name, "(2)" and
    // "(3)". Size and salt change with the round, so a file holding another round's bytes would be
    // noticed.
    for (int round = 0; round < 3; ++round) {
        const QByteArray contents = numbered_bytes(100 + round, round);
        const ReceivedFileWrite written =
            write_received_file(tmp.path(), name, parts_of(contents, 32));
        QVERIFY2(written.ok, qPrintable(written.error));
        QCOMPARE(written.path, tmp.filePath(expected[round]));
        QCOMPARE(read_file(written.path), contents);
    }
    expected.sort();
    QCOMPARE(entries_of(tmp.path()), expected);
}

// Another program keeps swapping the temporary file for a link to a file
// outside the save folder while the received file is written: whatever the
// timing, no name in the save folder ends up a link, and the outside file is
// never written.
void TestReceivedFile::a_temporary_file_swapped_for_a_link_is_never_kept() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString save = tmp.filePath("save");
    QVERIFY(QDir().mkpath(save));
    const QString outside = tmp.filePath("outside");
    const QByteArray precious("outside the save folder");
    QVERIFY(write_file(outside, precious));
    // 2 MiB in 512 parts keeps each write busy long enough for the other thread to find the
    // temporary file and swap it.
    const QByteArray contents = numbered_bytes(2 * 1024 * 1024);
    const std::map<int, QByteArray> parts = parts_of(contents, 4096);

    std::atomic<bool> done{false};
    std::atomic<int> swaps{0};
    // The link is made under a name of its own and then renamed over the temporary file. rename()
    // replaces in one step, so the writer sees either its own file or the link, with no moment in
    // which the name is missing.
    std::thread swapper([&] {
        const QByteArray link_name = QFile::encodeName(save + "/.swap");
        const QByteArray target = QFile::encodeName(outside);
        while (!done.load()) {
            for (const QString& entry : QDir(save).entryList(
                     {".recv-*.part"}, QDir::Files | QDir::Hidden | QDir::System)) {
                ::unlink(link_name.constData());
                if (::symlink(target.constData(), link_name.constData()) == 0 &&
                    ::rename(link_name.constData(), QFile::encodeName(save + "/" + entry)) == 0)
                    ++swaps;
            }
        }
    });
    // A failing QVERIFY returns from the function at once, and destroying a thread that is still
    // joinable ends the whole program. The guard is declared after the thread and so runs before
    // the thread's destructor.
    auto stop_swapping = qScopeGuard([&] {
        done.store(true);
        swapper.join();
    });
    int kept = 0;
    // Either outcome is fine for a round: the file was kept, complete and under a name that is no
    // link, or the write failed with the one error that tells of the swap. Kept files pile up as
    // variants, since none replaces another.
    for (int round = 0; round < 20; ++round) {
        const ReceivedFileWrite written = write_received_file(save, "recv_z.bin", parts);
        if (written.ok) {
            ++kept;
            QVERIFY(!QFileInfo(written.path).isSymLink());
            QCOMPARE(read_file(written.path), contents);
        } else {
            QVERIFY2(written.error.endsWith("the file being written was replaced by something "
                                            "else"),
                     qPrintable(written.error));
        }
    }
    // The swapper has to be stopped before the folder is checked, so this is done by hand. Without
    // the dismissal the guard would join the thread a second time, which throws.
    stop_swapping.dismiss();
    done.store(true);
    swapper.join();
    // Without a single swap the rounds above were ordinary writes and prove nothing about links,
    // so the test is skipped rather than passed.
    if (swaps.load() == 0)
        QSKIP("the swapping never came in time on this machine");
    // Looks at the final names alone: a link may remain under a temporary name, because a rename()
    // that comes after the writer has removed or renamed its file creates that name anew.
    for (const QString& entry : entries_of(save)) {
        if (entry.startsWith("recv_z"))
            QVERIFY2(!QFileInfo(save + "/" + entry).isSymLink(), qPrintable(entry));
    }
    QCOMPARE(read_file(outside), precious);
    qInfo("%d of 20 writes kept, %d swaps", kept, swaps.load());
}

void TestReceivedFile::a_broken_link_as_save_folder_says_so() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString save = tmp.filePath("save");
    QVERIFY(QFile::link(tmp.filePath("gone"), save));

    const ReceivedFileWrite written = write_received_file(save, "recv_a", parts_of("abc", 2));
    QVERIFY(!written.ok);
    QCOMPARE(written.error, "Cannot create save folder " + save + ": it is a broken link (to " +
                                tmp.filePath("gone") + ", which does not exist)");
    // The link is still there and its missing target hasn't been created.
    QCOMPARE(entries_of(tmp.path()), QStringList{"save"});
}

// The parent folder is removed along with the save folder, so both levels have to be made again.
void TestReceivedFile::creates_the_folder_again_when_it_is_gone() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString save = tmp.filePath("save/inner");
    QVERIFY(QDir().mkpath(save));
    QVERIFY(QDir(tmp.filePath("save")).removeRecursively());

    const QByteArray contents = numbered_bytes(500);
    const ReceivedFileWrite written = write_received_file(save, "recv_a", parts_of(contents, 64));
    QVERIFY2(written.ok, qPrintable(written.error));
    QCOMPARE(read_file(save + "/recv_a"), contents);
}

// The disk holds 64 KiB: the first file of 1000 bytes fits, the second of 400 KiB can't. The
// second asks for the same name, so the test also shows that a failed write harms neither the
// earlier file nor the listing.
void TestReceivedFile::a_full_disk_says_so_and_spares_the_earlier_file() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString save = tmp.path();
    const QByteArray earlier = numbered_bytes(1000, 1);
    const QByteArray too_big = numbered_bytes(400 * 1024, 2);

    QString why_not;
    const std::optional<QString> report = in_tiny_file_system(
        save, 64,
        [&] {
            // This runs in the child, where a failed QVERIFY wouldn't reach the parent's test
            // result. Each check therefore returns a text of its own, and the comparison after the
            // call accepts just the expected error.
            const ReceivedFileWrite first =
                write_received_file(save, "recv_a.bin", parts_of(earlier, 32));
            if (!first.ok)
                return "first write failed: " + first.error;
            const ReceivedFileWrite second =
                write_received_file(save, "recv_a.bin", parts_of(too_big, 32));
            if (second.ok)
                return QStringLiteral("a file larger than the disk was written");
            if (read_file(save + "/recv_a.bin") != earlier)
                return QStringLiteral("the earlier file was harmed");
            if (entries_of(save) != QStringList{"recv_a.bin"})
                return "left behind: " + entries_of(save).join(' ');
            return second.error;
        },
        why_not);
    if (!report)
        QSKIP(qPrintable("this machine allows no private tmpfs: " + why_not));
    // The message names the file as it was asked for, not the variant "recv_a (2).bin" it would
    // have been kept under.
    QCOMPARE(*report, "Cannot write " + save + "/recv_a.bin: No space left on device");
}

// The same through a receiver: the verdict names the system's reason.
void TestReceivedFile::a_receiver_on_a_full_disk_says_so_in_its_verdict() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString save = tmp.path();
    // Builds a whole transfer as one byte stream: a packet 0 with name, size and digest, the data
    // from number 1 on, and an end packet numbered one after the last data. 1000 bytes make data
    // packets 1 to 6, the last with 40 bytes, and end packet 7.
    const auto transfer = [](const QByteArray& contents) {
        const QByteArray md5 = md5_hex(contents).toLatin1();
        QByteArray stream = build_file_packet(
            TYPE_META, 0, "a.bin|" + QByteArray::number(contents.size()) + "|" + md5);
        int seq = 1;
        for (qsizetype pos = 0; pos < contents.size(); pos += 192)
            stream += build_file_packet(TYPE_DATA, seq++, contents.mid(pos, 192));
        return stream + build_file_packet(TYPE_END, seq, md5);
    };
    const QByteArray earlier = numbered_bytes(1000, 1);
    const QByteArray too_big = numbered_bytes(300 * 1024, 2);

    QString why_not;
    const std::optional<QString> report = in_tiny_file_system(
        save, 64,
        [&] {
            QStringList verdicts;
            // Adds one line per finished file. No event loop runs here, so the verdicts have to
            // arrive during feed(); a missing or an extra one would change the text compared at
            // the end.
            FileReceiver receiver(save, {}, [&](const QString&, bool ok, const TransferVerdict& v) {
                verdicts << (ok ? QStringLiteral("ok") : v.reasons.join(" | "));
            });
            receiver.feed(transfer(earlier));
            receiver.feed(transfer(too_big));
            if (read_file(save + "/recv_a.bin") != earlier)
                verdicts << QStringLiteral("the earlier file was harmed");
            return verdicts.join('\n');
        },
        why_not);
    if (!report)
        QSKIP(qPrintable("this machine allows no private tmpfs: " + why_not));
    QCOMPARE(*report, "ok\nCannot write " + save + "/recv_a.bin: No space left on device");
}

// A folder that can't be made when the file begins may be by its end: the
// pieces wait for it, each for its own place.
void TestReceivedFile::pieces_wait_in_memory_while_the_folder_is_unusable() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString plain = tmp.filePath("plain");
    QVERIFY(write_file(plain, "x"));
    const QString save = plain + "/save";
    SaveFolder folder(save);
    // A value means that the file couldn't be begun, std::nullopt that it could. The parent of the
    // save folder is a plain file here, so no folder can be made, yet the pieces written next must
    // be accepted.
    QVERIFY(folder.begin_file("recv_a.bin").has_value());
    folder.write_at(4, "EFGH");
    folder.write_at(12, "MN");
    folder.write_at(0, "ABCD");
    folder.write_at(4, "efgh"); // again: replaces
    // With the plain file gone the path can be made, and finish_file() has to create both folders
    // before it writes the waiting pieces.
    QVERIFY(QFile::remove(plain));

    const ReceivedFileWrite written = folder.finish_file(14);
    QVERIFY2(written.ok, qPrintable(written.error));
    // Bytes 8..11 never came: zeros.
    const QByteArray expected("ABCDefgh\0\0\0\0MN", 14);
    QCOMPARE(written.path, save + "/recv_a.bin");
    QCOMPARE(read_file(written.path), expected);
    QCOMPARE(written.md5, md5_hex(expected));
    QCOMPARE(entries_of(save), QStringList{"recv_a.bin"});
}

// A file never finished takes no name and leaves no temporary file, whether
// it is discarded or simply forgotten.
void TestReceivedFile::an_unfinished_file_leaves_nothing_behind() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    {
        // The inner scope is part of the test: leaving it destroys the SaveFolder while recv_b.bin
        // is still unfinished, and the listing after it must be empty.
        SaveFolder folder(tmp.path());
        QCOMPARE(folder.begin_file("recv_a.bin"), std::nullopt);
        folder.write_at(3, "def");
        folder.write_at(0, "abc");
        QCOMPARE(entries_of(tmp.path()).size(), 1); // the temporary file
        // Cut to 5 bytes: "abcde".
        QCOMPARE(folder.discard_file(5), md5_hex("abcde"));
        QCOMPARE(entries_of(tmp.path()), QStringList());

        QCOMPARE(folder.begin_file("recv_b.bin"), std::nullopt);
        folder.write_at(0, "abc");
        QCOMPARE(entries_of(tmp.path()).size(), 1);
    }
    QCOMPARE(entries_of(tmp.path()), QStringList());
}

void TestReceivedFile::failure_leaves_nothing_behind_data() {
    QTest::addColumn<QString>("blocker"); // what stands where the file should go
    QTest::addColumn<QString>("reason");

    QTest::newRow("a file where the save folder should be") << "file"
                                                            << "Not a directory";
}

void TestReceivedFile::failure_leaves_nothing_behind() {
    QFETCH(QString, blocker);
    QFETCH(QString, reason);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QString save = tmp.path();
    if (blocker == "folder") {
        QVERIFY(QDir().mkpath(tmp.filePath("recv_a/inside")));
    } else {
        // The save folder would have to lie inside a plain file, which the system refuses with
        // "Not a directory".
        QVERIFY(write_file(tmp.filePath("plain"), "x"));
        save = tmp.filePath("plain/save");
    }

    const ReceivedFileWrite written = write_received_file(save, "recv_a", parts_of("abc", 2));
    QVERIFY(!written.ok);
    QVERIFY2(written.error.endsWith(": " + reason), qPrintable(written.error));
    QVERIFY2(written.error.contains(blocker == "folder" ? save + "/recv_a" : save),
             qPrintable(written.error));
    QCOMPARE(entries_of(tmp.path()),
             QStringList{blocker == "folder" ? QStringLiteral("recv_a") : QStringLiteral("plain")});
}

// The expected paths are built from the home folder of whoever runs the test. A tilde counts only
// as the first character, and only when it stands alone or a slash or backslash follows.
void TestReceivedFile::expands_the_home_folder_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");

    const QString home = QDir::homePath();
    QTest::newRow("home") << "~" << home;
    QTest::newRow("below home") << "~/x/y" << home + "/x/y";
    QTest::newRow("below home, backslash") << "~\\x" << home + "/x";
    QTest::newRow("someone else's home stays") << "~bob/x"
                                               << "~bob/x";
    QTest::newRow("tilde inside stays") << "/tmp/~/x"
                                        << "/tmp/~/x";
    QTest::newRow("plain path") << "/data/in"
                                << "/data/in";
    QTest::newRow("empty") << ""
                           << "";
}

void TestReceivedFile::expands_the_home_folder() {
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    QCOMPARE(expand_home_folder(typed), expected);
}

// Runs with a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is declared in a source file rather than a header.
QTEST_GUILESS_MAIN(TestReceivedFile)
#include "test_received_file.moc"
