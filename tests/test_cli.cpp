// The command line as a script meets it: the real program, started as a
// process with no display, over the link emulator running in this process.
// Its counts are checked against the emulator's ground truth, its JSON lines
// parsed, its exit statuses and messages read; and the port lookup it rests
// on is checked on links made for the purpose.

#include "ci_formats.h"
#include "emulator_fixture.h"
#include "port_lookup.h"
#include "pty_pair.h"
#include "run_json.h"
#include "version.h"

#include <QtTest>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The macro has to expand to a string literal, since QStringLiteral takes nothing else.
const QString PROGRAM = QStringLiteral(LORA_UART_TEST_PATH);
// The limit of a single wait, not of a whole test: finish(), wait_for_line() and the loops with a
// deadline of their own each start it anew.
constexpr int RUN_TIMEOUT_MS = 60000;
// Serves as user and as group id when a test run as root starts the program without its rights.
constexpr uid_t NOBODY = 65534;
// Fast enough for short runs; a 16-byte frame is about 15 ms on the air.
const QString AIR_RATE = QStringLiteral("19.2");

// The program finished, with what it wrote.
struct Finished {
    // -1 stands for a program that crashed or was killed by a signal. None of the tests expects
    // it, so such an end can't pass for an exit status.
    int exit_code = -1;
    QByteArray out;
    QString err;
};

// Each line of `output` as a JSON object, or why one isn't.
struct JsonLines {
    // In the order written. When a line is no JSON object, the records before it stay here and
    // `problem` names that line; tests check `problem` before they trust the records.
    QList<QJsonObject> records;
    QString problem;

    // The records of one type.
    QList<QJsonObject> of_type(const QString& type) const {
        // Keeps the order of the output. The list is empty when the type didn't occur, and front()
        // must not be called on it then.
        QList<QJsonObject> found;
        for (const QJsonObject& record : records)
            if (record.value("type").toString() == type)
                found << record;
        return found;
    }
};

// Used on standard output as a whole, so with "--json -" a stray message among the lines shows up
// as a problem. Parsing stops at the first bad line.
JsonLines parse_lines(const QByteArray& output) {
    JsonLines lines;
    // The newline that ends the last record leaves an empty piece after it, so empty pieces are
    // passed over and not reported.
    for (const QByteArray& line : output.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        // A line such as [1] is valid JSON but no object, hence the second condition.
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            lines.problem = QStringLiteral("not a JSON object: %1").arg(QString::fromUtf8(line));
            return lines;
        }
        lines.records << document.object();
    }
    return lines;
}

// Started with no display at all: a program that made a QApplication would die here.
void start(QProcess& process, const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    // Overrides a platform inherited from the environment, such as offscreen, under which a
    // graphical application would start without a display and go unnoticed.
    environment.insert("QT_QPA_PLATFORM", "xcb");
    process.setProcessEnvironment(environment);
    process.start(PROGRAM, arguments);
}

// Waits for the end and collects what hasn't been read yet. Output that wait_for_line() took
// earlier is no longer in the process, so those callers put it back in front. The state is looked
// at first because waiting for a process that has already ended reports failure.
Finished finish(QProcess& process) {
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(RUN_TIMEOUT_MS))
        qWarning("the program didn't end in time");
    Finished finished;
    // A program ended by a signal has no exit code of its own; -1 keeps it apart from one that
    // handled the signal and returned a status.
    finished.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    finished.out = process.readAllStandardOutput();
    finished.err = QString::fromUtf8(process.readAllStandardError());
    return finished;
}

// Blocks the calling thread until the program ends. Tests that must act during the run, by a
// signal or by traffic on a port, use start() and finish() themselves.
Finished run_program(const QStringList& arguments) {
    QProcess process;
    start(process, arguments);
    return finish(process);
}

// Reads standard output as it comes until a JSON line of `type` has arrived;
// what was read is kept in `read`.
bool wait_for_line(QProcess& process, const QString& type, QByteArray& read) {
    // Relies on the type being the first key of a record, which
    // records_lead_with_their_type_and_leave_unknowns_null() checks. The closing quote is part of
    // the pattern, so a longer type that begins alike doesn't match. The match may come before the
    // rest of the line has arrived; that rest is left for finish().
    const QByteArray wanted = QStringLiteral("{\"type\":\"%1\"").arg(type).toUtf8();
    QDeadlineTimer deadline(RUN_TIMEOUT_MS);
    while (!deadline.hasExpired()) {
        if (read.contains(wanted))
            return true;
        // Looked at after the text, so a line that came with the program's last output still
        // counts although the program has ended since.
        if (process.state() == QProcess::NotRunning)
            return false;
        // Short waits, so that the deadline and the end of the program are noticed within about
        // 100 ms even when nothing is written.
        process.waitForReadyRead(100);
        read += process.readAllStandardOutput();
    }
    return false;
}

// Runs of consecutive packets none of whose bytes arrived, and how many packets
// they hold, as the ground truth has them.
std::pair<std::int64_t, std::int64_t> missing_runs(const EmulatorThread& emulator, int size,
                                                   std::int64_t count) {
    // Taken once for the whole count, so the caller lets the emulator fall idle first; otherwise
    // packets still on their way could look missing.
    const std::vector<TruthLine> truth = emulator.truth(Side::a);
    std::int64_t runs = 0;
    std::int64_t missing = 0;
    bool in_run = false;
    for (std::int64_t i = 0; i < count; ++i) {
        // Packet i begins at byte i * size of what side a sent: with 16-byte packets, packet 3 is
        // bytes 48 to 63.
        const bool lost =
            packet_truth(truth, Side::a, std::uint64_t(i * size), size) == PacketTruth::missing;
        // Adds 1 only where a run begins. Lost, lost, arrived, lost gives 2 runs and 3 missing
        // packets. A packet that arrived damaged isn't missing and so ends a run.
        runs += lost && !in_run;
        missing += lost;
        in_run = lost;
    }
    return {runs, missing};
}

// CSV rows of the debug log with this direction (and status, when given).
int csv_rows(const QString& path, const QString& direction, const QString& status = {}) {
    QFile file(path);
    // -1 can't equal an expected number of rows, so an unreadable log fails the comparison and
    // isn't taken for an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    int rows = 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        // The direction is the second column and the status the fifth, which is why shorter lines
        // are passed over before they are indexed. Splitting at commas knows nothing of quoting:
        // it finds these two columns as long as no field before them holds a comma.
        if (fields.size() > 4 && fields[1] == direction.toUtf8() &&
            (status.isEmpty() || fields[4] == status.toUtf8()))
            ++rows;
    }
    return rows;
}

// Follows links to the device itself. The result is empty for a path that doesn't exist.
QString canonical(const QString& path) {
    return QFileInfo(path).canonicalFilePath();
}

// A port as the system would list it, with just a name and a serial number, so that the lookup can
// be tested without hardware. The other details keep their defaults.
SerialPortDetails port_with_serial(const QString& name, const QString& serial) {
    SerialPortDetails details;
    details.name = name;
    details.serial_number = serial;
    return details;
}

} // namespace

// Qt Test runs each `_data` slot before its partner and the partner once per row. There are no
// fields to share: each test makes the emulator, folder or records it needs, so no test rests on
// another having run.
class TestCli : public QObject {
    Q_OBJECT

private slots:
    void version_and_help_data();
    void version_and_help();
    void bad_input_is_refused_with_the_usage_data();
    void bad_input_is_refused_with_the_usage();
    void a_name_that_is_not_text_says_so();
    void a_port_that_does_not_exist_is_a_device_failure();
    void a_port_without_permission_says_how_to_fix_it();
    void counts_equal_the_ground_truth_data();
    void counts_equal_the_ground_truth();
    void the_lines_hold_what_a_script_reads();
    void interrupt_ends_the_run_with_its_counts();
    void a_second_interrupt_counts_the_rest_in_flight();
    void a_busy_rx_device_is_refused_unless_started_anyway();
    void an_output_file_that_cannot_be_written_stops_before_the_run_data();
    void an_output_file_that_cannot_be_written_stops_before_the_run();
    void a_report_is_saved_as_the_window_saves_it_data();
    void a_report_is_saved_as_the_window_saves_it();
    void a_device_lost_mid_run_is_a_device_failure();
    void without_a_display_the_window_gives_way_to_the_usage_data();
    void without_a_display_the_window_gives_way_to_the_usage();
    void results_that_cannot_be_written_fail_the_run_data();
    void the_latency_figures_of_a_line_are_each_in_its_field();
    void results_that_cannot_be_written_fail_the_run();
    void a_sweep_finds_the_smallest_lossless_interval();
    void the_statistics_decide_pass_fail_or_undecided_data();
    void the_statistics_decide_pass_fail_or_undecided();
    void a_file_arrives_and_is_judged_data();
    void a_file_arrives_and_is_judged();
    void ports_lists_the_system_ports_as_json();
    void ports_describes_a_port_given_by_a_link();
    void stable_names_are_the_links_to_a_port();
    void usb_serial_numbers_resolve_to_one_port_data();
    void usb_serial_numbers_resolve_to_one_port();
    void two_names_of_one_port_are_the_same_port();
    void records_lead_with_their_type_and_leave_unknowns_null();
    void ci_outputs_validate_and_equal_the_end_line_data();
    void ci_outputs_validate_and_equal_the_end_line();
    void compare_gates_a_run_against_its_baseline();
};

void TestCli::version_and_help_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("starts_with");

    QTest::newRow("--version") << QStringList{"--version"}
                               << QStringLiteral("lora-uart-test %1\n").arg(BENCH_VERSION);
    QTest::newRow("--help") << QStringList{"--help"}
                            << QStringLiteral("Usage: lora-uart-test [COMMAND [OPTIONS]]");
    // The space after the command in the expected text makes sure the usage names exactly this
    // command and not a longer word that begins with it.
    for (const char* command : {"packet", "sweep", "file", "ports"})
        QTest::newRow(command) << QStringList{command, "--help"}
                               << QStringLiteral("Usage: lora-uart-test %1 ").arg(command);
    // The other way to ask: "help sweep" must give the same usage as "sweep --help".
    QTest::newRow("help sweep") << QStringList{"help", "sweep"}
                                << QStringLiteral("Usage: lora-uart-test sweep ");
}

void TestCli::version_and_help() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, starts_with);
    const Finished finished = run_program(arguments);
    QCOMPARE(finished.exit_code, 0);
    QVERIFY2(QString::fromUtf8(finished.out).startsWith(starts_with),
             finished.out.left(200).constData());
    // Holds for the four rows of a command with --help. "--help" alone is one argument, and "help
    // sweep" has two but not this one.
    if (arguments.contains("--help") && arguments.size() == 2)
        QVERIFY(finished.out.contains("--json"));
}

void TestCli::bad_input_is_refused_with_the_usage_data() {
    QTest::addColumn<QStringList>("arguments"); // {dir} is a folder with a file "present"
    QTest::addColumn<QString>("message");

    // Neither {dir}/a nor {dir}/b is ever created. A port that doesn't exist ends with status 3,
    // so the status 2 expected in these rows also shows that the arguments are judged before a
    // port is opened.
    const QStringList link{"--tx", "{dir}/a", "--rx", "{dir}/b"};
    QTest::newRow("unknown command") << QStringList{"pakcet"} << "Unknown command \"pakcet\"";
    QTest::newRow("unknown option")
        << QStringList{"packet", "--sise", "8"} + link << "Unknown option 'sise'";
    QTest::newRow("no RX device") << QStringList{"packet", "--tx", "{dir}/a"} << "--rx is missing";
    QTest::newRow("size not offered")
        << QStringList{"packet", "--size", "12"} + link << "--size must be 4, 8, 16 or 32 (bytes)";
    QTest::newRow("size not a number")
        << QStringList{"packet", "--size", "big"} + link << "--size must be 4, 8, 16 or 32 (bytes)";
    QTest::newRow("count out of range") << QStringList{"packet", "--count", "1000000001"} + link
                                        << "--count must be a number from 1 to 1000000000";
    QTest::newRow("a count of 0 tests nothing") << QStringList{"packet", "--count", "0"} + link
                                                << "--count must be a number from 1 to 1000000000";
    QTest::newRow("a sweep of 0 packets per point")
        << QStringList{"sweep", "--count", "0"} + link
        << "--count must be a number from 1 to 1000000000";
    QTest::newRow("interval not a number") << QStringList{"packet", "--interval", "1.5"} + link
                                           << "--interval must be a number from 0 to 86400000 ms";
    QTest::newRow("baud out of range") << QStringList{"packet", "--tx-baud", "0"} + link
                                       << "--tx-baud must be a number from 50 to 12000000";
    QTest::newRow("success over 100 %") << QStringList{"packet", "--min-success", "101"} + link
                                        << "--min-success must be a percentage from 0 to 100";
    // No --min-success is given, so the bar is the default of 100 %, which the sequential test
    // can't work with.
    QTest::newRow("a sequential test of 100 %") << QStringList{"packet", "--until-decided"} + link
                                                << "--until-decided needs --min-success below 100";
    QTest::newRow("a duration and a count")
        << QStringList{"packet", "--duration", "10", "--count", "5"} + link
        << "Give either --count or --duration";
    // Back to back there is no interval from which a duration could be turned into a number of
    // packets, as 2 s at 25 ms makes 80.
    QTest::newRow("a duration back to back")
        << QStringList{"packet", "--duration", "10", "--interval", "0"} + link
        << "--duration needs an --interval above 0";
    QTest::newRow("a confidence of 100 %")
        << QStringList{"packet", "--confidence", "100"} + link
        << "--confidence must be a percentage from 50 to below 100";
    QTest::newRow("no such air rate") << QStringList{"packet", "--air-rate", "3"} + link
                                      << "--air-rate must be one of 0.3, 1.2, 2.4, 4.8, 9.6, 19.2";
    QTest::newRow("no such region") << QStringList{"packet", "--region", "EU868@870.5"} + link
                                    << "--region must be one of none, EU868-g";
    QTest::newRow("half the custom air settings")
        << QStringList{"packet", "--sf", "9"} + link << "need both --sf and --bw";
    QTest::newRow("no such bandwidth")
        << QStringList{"packet", "--sf", "9", "--bw", "100"} + link << "--bw must be one of";
    QTest::newRow("a preset and custom settings")
        << QStringList{"packet", "--air-rate", "2.4", "--sf", "9", "--bw", "125"} + link
        << "Give either --air-rate or --sf and --bw";
    QTest::newRow("a stray argument")
        << QStringList{"packet", "now"} + link << "Unexpected argument \"now\"";
    // The 4 is on offer and the 5 isn't: one bad entry refuses the whole list.
    QTest::newRow("one sweep size not offered") << QStringList{"sweep", "--sizes", "4,5"} + link
                                                << "Each of --sizes must be 4, 8, 16 or 32";
    // The two commas enclose an empty entry, which must be refused and not passed over.
    QTest::newRow("an empty sweep interval")
        << QStringList{"sweep", "--intervals", "10,,20"} + link << "--intervals must list numbers";
    QTest::newRow("a missing file") << QStringList{"file", "--file", "{dir}/absent"} + link
                                    << "--file: no such file: {dir}/absent";
    QTest::newRow("a folder for a file")
        << QStringList{"file", "--file", "{dir}"} + link << "is a folder, not a file";
    // Reading this device would never come to an end, so the kind of file has to be looked at, not
    // just whether it exists.
    QTest::newRow("a device for a file")
        << QStringList{"file", "--file", "/dev/zero"} + link
        << "--file: /dev/zero is not a regular file (a device, pipe or socket can't be sent)";
    // Opening a pipe for reading blocks until something opens it for writing, and nothing does
    // here. The refusal must therefore come before the open, or the program would hang until the
    // time limit.
    QTest::newRow("a pipe for a file")
        << QStringList{"file", "--file", "{dir}/fifo"} + link
        << "--file: {dir}/fifo is not a regular file (a device, pipe or socket can't be sent)";
    // 1,000,000 bytes in 8-byte chunks: 125,000 DATA packets; 65535 x 8 = 524,280
    // bytes fit; 1,000,000 / 65535 = 15.3, so 16-byte chunks would do.
    QTest::newRow("a file too large for its chunk")
        << QStringList{"file", "--file", "{dir}/million", "--chunk", "8"} + link
        << "--file: {dir}/million has 1000000 bytes, 125000 DATA packets of 8 bytes; one "
           "transfer carries at most 65535 DATA packets (524280 bytes at this chunk size). Give "
           "--chunk 16 or more.";
    // 268,431,361 bytes: one past 65535 x 4096; no chunk size can carry them.
    QTest::newRow("a file too large for any chunk")
        << QStringList{"file", "--file", "{dir}/huge", "--chunk", "4096"} + link
        << "--file: {dir}/huge has 268431361 bytes, 65536 DATA packets of 4096 bytes; one "
           "transfer carries at most 65535 DATA packets (268431360 bytes at this chunk size). "
           "Split the file into parts of at most 268431360 bytes.";
    // One past the largest chunk: 4096 is accepted in the row above, where the size of the file is
    // what fails.
    QTest::newRow("a chunk too large")
        << QStringList{"file", "--file", "{dir}/present", "--chunk", "4097"} + link
        << "--chunk must be a number from 1 to 4096 bytes";
    // "present" is a plain file and no terminal, so this message must come from comparing the
    // names before either is opened.
    QTest::newRow("one port for both ends")
        << QStringList{"packet", "--tx", "{dir}/present", "--rx", "{dir}/present"}
        << "--tx and --rx name the same port";
    QTest::newRow("one port under two names")
        << QStringList{"packet", "--tx", "{dir}/link-to-present", "--rx", "{dir}/present"}
        << "--tx and --rx name the same port";
    // 4096 / 7800 s a symbol: a 58-byte frame at 4/5 takes 4.25 + 68 symbols besides
    // the preamble, and 120 s hold 228.5: at most 156.
    QTest::newRow("a preamble hours long")
        << QStringList{"packet", "--sf", "12", "--bw", "7.8", "--preamble", "65535"} + link
        << "Air settings: the preamble must be 6..156 symbols at SF12, 7.8 kHz and CR 4/5, not "
           "65535";
    // The bound from the row above: 228.5 symbols fit in 120 s, and 228.5 - 72.25 leaves 156.25
    // for the preamble, so 156 fit and 157 don't.
    QTest::newRow("a preamble one past the bound")
        << QStringList{"packet", "--sf", "12", "--bw", "7.8", "--preamble", "157"} + link
        << "the preamble must be 6..156 symbols";
    QTest::newRow("JSON and report in one file")
        << QStringList{"packet", "--json", "{dir}/out", "--report", "{dir}/out"} + link
        << "--json and --report name the same file ({dir}/out)";
    // One name is a link to the other. Compared as text they differ, and the second output would
    // overwrite the first.
    QTest::newRow("CSV and report in one file under two names")
        << QStringList{"sweep", "--csv", "{dir}/present", "--report", "{dir}/link-to-present"} +
               link
        << "--csv and --report name the same file";
    // {base} is the last part of the folder's path, so {dir}/../{base} leads back to {dir}. The
    // file doesn't exist yet, so it can't be resolved itself; the two names can be told to be one
    // only through their folder.
    QTest::newRow("JSON and CSV in one new file, spelt apart")
        << QStringList{"file",
                       "--file",
                       "{dir}/present",
                       "--json",
                       "{dir}/new.txt",
                       "--csv",
                       "{dir}/../" + QStringLiteral("{base}") + "/new.txt"} +
               link
        << "--json and --csv name the same file";
    QTest::newRow("JUnit and metrics in one file")
        << QStringList{"packet", "--junit", "{dir}/out", "--metrics",
                       "{dir}/../" + QStringLiteral("{base}") + "/out"} +
               link
        << "--junit and --metrics name the same file";
    QTest::newRow("compare with one run")
        << QStringList{"compare", "{dir}/present"} << "Give two files of JSON lines";
    // The report would replace one of the runs it is made from, so the name must be refused before
    // anything is written.
    QTest::newRow("compare with a report over a run")
        << QStringList{"compare", "{dir}/present", "{dir}/present", "--report", "{dir}/present"}
        << "--report names a run's own file";
    QTest::newRow("compare with a drop beyond 100")
        << QStringList{"compare", "{dir}/present", "{dir}/present", "--max-drop", "120"}
        << "--max-drop must be a percentage from 0 to 100";
}

void TestCli::bad_input_is_refused_with_the_usage() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile present(dir.filePath("present"));
    // Opening it for writing creates it, empty. It has to exist before the links and the arguments
    // that name it are used.
    QVERIFY(present.open(QIODevice::WriteOnly));
    QVERIFY(QFile::link(present.fileName(), dir.filePath("link-to-present")));
    // Fills in the folder's own name for the rows that spell one path in two ways.
    arguments.replaceInStrings("{base}", QFileInfo(dir.path()).fileName());
    QVERIFY(mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600) == 0);
    // Sparse: they take no room on the disk.
    QVERIFY(QFile(dir.filePath("million")).open(QIODevice::WriteOnly));
    // The line before created the file and closed it at once; this extends it to its size without
    // writing its contents.
    QVERIFY(QFile::resize(dir.filePath("million"), 1000000));
    QVERIFY(QFile(dir.filePath("huge")).open(QIODevice::WriteOnly));
    QVERIFY(QFile::resize(dir.filePath("huge"), 268431361));
    arguments.replaceInStrings("{dir}", dir.path());
    message.replace("{dir}", dir.path());

    const Finished finished = run_program(arguments);
    QCOMPARE(finished.exit_code, 2);
    QVERIFY2(finished.err.contains(message), qPrintable(finished.err));
    QVERIFY2(finished.err.contains("Usage: lora-uart-test"), "the usage comes with the message");
    // The message and the usage belong on standard error: a script that reads standard output must
    // get nothing it could take for results.
    QVERIFY(finished.out.isEmpty());
}

// "a\xff.bin": a file that exists under a name that isn't UTF-8. The shell
// hands its bytes over as they are, which QProcess can't.
void TestCli::a_name_that_is_not_text_says_so() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The escape ends at the dot, which is no hexadecimal digit, so the name holds the single byte
    // 0xFF. That byte occurs nowhere in valid UTF-8.
    const QByteArray name = QFile::encodeName(dir.path()) + "/a\xff.bin";
    // The system call takes the bytes as they are, whereas a QString can't hold such a name
    // faithfully. The file really exists, so that "no such file" would be a false answer.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    QVERIFY(fd >= 0);
    ::close(fd);

    QProcess process;
    // In the script $0 is the program and $1 the folder, the two arguments after the script.
    // printf turns the octal \377 into the byte 0xFF. With exec the program takes the shell's
    // place, so the exit status and the output are its own.
    process.start("/bin/sh", {"-c",
                              "exec \"$0\" file --file \"$1/$(printf 'a\\377.bin')\" "
                              "--tx \"$1/a\" --rx \"$1/b\"",
                              PROGRAM, dir.path()});
    const Finished finished = finish(process);
    QCOMPARE(finished.exit_code, 2);
    // The name reaches the program's text with U+FFFD in place of the byte, and no file is called
    // that. Saying it doesn't exist would send the user looking in the wrong place.
    QVERIFY2(!finished.err.contains("no such file"), qPrintable(finished.err));
    QVERIFY2(finished.err.contains("a\uFFFD.bin\" is not valid text in this system's encoding; a "
                                   "file or folder named like that can't be used: rename it"),
             qPrintable(finished.err));
}

void TestCli::a_port_that_does_not_exist_is_a_device_failure() {
    QTemporaryDir dir;
    const QString missing = dir.filePath("no-such-port");
    const Finished finished =
        run_program({"packet", "--tx", missing, "--rx", dir.filePath("other"), "--json", "-"});
    // 3 tells a script that a device failed; 2 is kept for arguments that can't be used.
    QCOMPARE(finished.exit_code, 3);
    QVERIFY2(finished.err.contains("Can't open the TX device " + missing),
             qPrintable(finished.err));
    // A script reading the lines learns it too.
    const JsonLines lines = parse_lines(finished.out);
    QVERIFY2(lines.problem.isEmpty(), qPrintable(lines.problem));
    // There is an end line although the run never began, so a reader that waits for the last
    // record gets one, with the status and the reason.
    QCOMPARE(lines.of_type("end").size(), 1);
    QCOMPARE(lines.of_type("end").front().value("exit_status").toInt(), 3);
    QVERIFY(lines.of_type("end").front().value("error").toString().contains(missing));

    // The "usb:" form goes through the search by serial number. That the number isn't found counts
    // as a device failure as well, not as bad usage.
    const Finished by_serial =
        run_program({"packet", "--tx", "usb:NO-SUCH-SERIAL", "--rx", dir.filePath("other")});
    QCOMPARE(by_serial.exit_code, 3);
    QVERIFY2(by_serial.err.contains("No serial port with the USB serial number \"NO-SUCH-SERIAL\""),
             qPrintable(by_serial.err));
}

void TestCli::a_port_without_permission_says_how_to_fix_it() {
    EmulatorThread emulator(ideal_config());
    // The ptys themselves: their folder in /tmp is closed to other users too.
    const QString tx = canonical(emulator.port_path(Side::a));
    const QString rx = canonical(emulator.port_path(Side::b));
    QProcess process;
    if (::geteuid() == 0) {
        // Root opens anything: the program runs as a user outside the ports' group.
        process.setChildProcessModifier([] {
            // The group goes first: once the user is no longer root, the process may not change
            // its group. This runs in the child before the program is loaded, so a failure leaves
            // through _exit(), which skips the exit handlers copied from the test process.
            if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)
                ::_exit(127);
        });
    } else {
        // The terminal belongs to the user running the test, so taking away its mode bits is
        // enough to make the open fail.
        QVERIFY(::chmod(QFile::encodeName(tx).constData(), 0) == 0);
    }
    // The modifier has to be set before this, as it runs while the process is being started.
    start(process, {"packet", "--tx", tx, "--rx", rx, "--count", "1"});
    const Finished finished = finish(process);
    QCOMPARE(finished.exit_code, 3);
    QVERIFY2(finished.err.contains("Can't open the TX device " + tx), qPrintable(finished.err));
    QVERIFY2(finished.err.contains("sudo usermod -aG dialout $USER"), qPrintable(finished.err));
}

// The seeds fix what the emulator draws, so a row loses the same packets whenever it is run.
// `lossy` says whether the row is meant to lose some.
void TestCli::counts_equal_the_ground_truth_data() {
    QTest::addColumn<QStringList>("link");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("lossy");

    QTest::newRow("lossless") << QStringList{"--seed", "10"} << 8 << false;
    QTest::newRow("random loss") << QStringList{"--loss", "0.15", "--seed", "11"} << 16 << true;
    QTest::newRow("bit errors") << QStringList{"--corrupt", "0.2", "--seed", "12"} << 16 << true;
}

void TestCli::counts_equal_the_ground_truth() {
    QFETCH(QStringList, link);
    QFETCH(int, size);
    QFETCH(bool, lossy);
    constexpr int COUNT = 40;
    EmulatorThread emulator(link_from_command_line(QStringList{"--air-rate", AIR_RATE} + link));
    QTemporaryDir dir;
    const QString csv = dir.filePath("log.csv");

    const Finished finished = run_program(
        QStringList{"packet", "--size", QString::number(size), "--count", QString::number(COUNT),
                    "--interval", "40", "--air-rate", AIR_RATE, "--json", "-", "--csv", csv} +
        link_arguments(emulator));
    const JsonLines lines = parse_lines(finished.out);
    QVERIFY2(lines.problem.isEmpty(), qPrintable(lines.problem));
    QCOMPARE(lines.of_type("end").size(), 1);
    const QJsonObject end = lines.of_type("end").front();

    // The truth is complete only when the emulator has taken in all bytes sent, 40 * 16 = 640 for
    // the 16-byte rows, and has nothing left to deliver. Read earlier, it could lag behind the
    // program's counts.
    QVERIFY(emulator.wait_until_idle(Side::a, std::uint64_t(COUNT * size)));
    const std::int64_t intact = intact_packets(emulator, size, COUNT);
    // Checks the row itself: a lossy link that happened to lose nothing would leave the counting
    // of losses untested.
    QCOMPARE(lossy, intact < COUNT);
    QCOMPARE(end.value("sent").toInteger(), COUNT);
    QCOMPARE(end.value("received_ok").toInteger(), intact);
    // The truth knows just intact or not. Whether a damaged packet is counted as a CRC error or as
    // lost depends on what the receiver could recognise, so the sum is compared.
    QCOMPARE(end.value("lost").toInteger() + end.value("crc_errors").toInteger(), COUNT - intact);
    // Percent rounded to three decimals: 33 of 40 give 33 * 100000 / 40 = 82500, then 82.5.
    QCOMPARE(end.value("success_rate").toDouble(), std::round(intact * 100000.0 / COUNT) / 1000.0);
    // Loss periods are the truth's runs of packets that never arrived.
    const auto [runs, missing] = missing_runs(emulator, size, COUNT);
    const QJsonObject periods = end.value("loss_periods").toObject();
    QCOMPARE(periods.value("periods").toInteger(), runs);
    QCOMPARE(periods.value("lost").toInteger(), missing);
    QVERIFY(end.value("delay_variation").isObject());
    // The bar is 100 % by default: any packet missing fails the run.
    QCOMPARE(finished.exit_code, lossy ? 1 : 0);
    QCOMPARE(end.value("exit_status").toInt(), finished.exit_code);
    QCOMPARE(end.value("passed").toBool(), !lossy);
    // The CSV is the window's debug log: a TX row per packet, an OK row per intact one.
    QCOMPARE(end.value("csv").toString(), csv);
    // The log gets a TX row for a packet that was lost later as well, so this number is 40 on each
    // link, while the OK rows follow the truth.
    QCOMPARE(csv_rows(csv, "TX"), COUNT);
    QCOMPARE(csv_rows(csv, "RX", "OK"), intact);

    // With a lower bar the same link passes, as long as it clears it.
    if (lossy) {
        // Rounded down, the bar lies at or below what the link reached: 33 of 40 are 82.5 %, so
        // the bar is 82. A new emulator with the same seed stands for the same link.
        const QString bar = QString::number(std::floor(intact * 100.0 / COUNT));
        EmulatorThread again(link_from_command_line(QStringList{"--air-rate", AIR_RATE} + link));
        const Finished lenient = run_program(QStringList{"packet", "--size", QString::number(size),
                                                         "--count", QString::number(COUNT),
                                                         "--interval", "40", "--min-success", bar} +
                                             link_arguments(again));
        QVERIFY2(lenient.exit_code == 0, qPrintable(lenient.out + lenient.err));
    }
}

void TestCli::the_lines_hold_what_a_script_reads() {
    // The 45 packets at 25 ms leave over 44 * 25 = 1100 ms, just past the second after which an
    // interval line is expected.
    EmulatorThread emulator(link_from_command_line({"--air-rate", AIR_RATE, "--seed", "20"}));
    const Finished finished = run_program(QStringList{"packet", "--count", "45", "--interval", "25",
                                                      "--air-rate", AIR_RATE, "--json", "-"} +
                                          link_arguments(emulator));
    QCOMPARE(finished.exit_code, 0);
    const JsonLines lines = parse_lines(finished.out);
    QVERIFY2(lines.problem.isEmpty(), qPrintable(lines.problem));
    QCOMPARE(lines.records.front().value("type").toString(), "start");
    QCOMPARE(lines.records.back().value("type").toString(), "end");
    QVERIFY2(!lines.of_type("interval").isEmpty(), "a run over a second has interval lines");

    const QJsonObject start = lines.records.front();
    QCOMPARE(start.value("command").toString(), "packet");
    // No --size was given, so this is the default.
    QCOMPARE(start.value("size").toInt(), 4);
    QCOMPARE(start.value("count").toInt(), 45);
    QCOMPARE(start.value("interval_ms").toInt(), 25);
    // `port` repeats the name as the user gave it, here a link, and `device` is the terminal the
    // link leads to. A script needs the first to repeat the run and the second to know what was
    // opened.
    QCOMPARE(start.value("tx").toObject().value("port").toString(), emulator.port_path(Side::a));
    QCOMPARE(start.value("tx").toObject().value("device").toString(),
             canonical(emulator.port_path(Side::a)));
    QCOMPARE(start.value("air").toObject().value("preset").toString(), AIR_RATE);
    QVERIFY(start.value("advice").toObject().value("time_on_air_ms").toDouble() > 0.0);

    const QJsonObject end = lines.records.back();
    // Just their presence is checked, because a script that reads a field must find it even when
    // its value is 0 or null.
    for (const char* field : {"sent", "received_ok", "crc_errors", "lost", "duplicates",
                              "out_of_order", "stale", "in_flight", "noise_bytes", "success_rate",
                              "end_reason", "exit_status", "diagnosis", "goodput", "advice"})
        QVERIFY2(end.contains(field), field);
    QCOMPARE(end.value("end_reason").toString(), "completed");
    const QJsonObject latency = end.value("latency_ms").toObject();
    for (const char* figure : {"min", "median", "p95", "max"})
        QVERIFY2(latency.value(figure).toDouble() > 0.0, figure);
    // The figures are taken from one distribution, so their order must hold whatever the timing of
    // this machine.
    QVERIFY(latency.value("min").toDouble() <= latency.value("median").toDouble());
    QVERIFY(latency.value("p95").toDouble() <= latency.value("max").toDouble());
    QVERIFY(end.value("goodput").toObject().value("achieved_bytes_per_second").toDouble() > 0.0);

    // Each interval line counts no more than the end does, and its own counts add
    // up to its totals.
    QJsonObject sums{{"sent", 0}, {"received_ok", 0}, {"crc_errors", 0}, {"lost", 0}};
    for (const QJsonObject& interval : lines.of_type("interval")) {
        QVERIFY(interval.value("sent").toInteger() <= end.value("sent").toInteger());
        const QJsonObject own = interval.value("this_interval").toObject();
        for (const QString& key : sums.keys()) {
            // Each line gives its own counts and the totals so far. With 40 packets sent in the
            // first interval and 5 in the next, the sums go 40, 45 and must equal the totals of
            // the same line. A packet counted twice or dropped between two lines shows at once.
            sums[key] = sums[key].toInteger() + own.value(key).toInteger();
            QCOMPARE(sums[key].toInteger(), interval.value(key).toInteger());
        }
    }
}

void TestCli::an_output_file_that_cannot_be_written_stops_before_the_run_data() {
    // `what` is the phrase the message must use for the output, so that the user learns which of
    // the options is meant.
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("what");
    QTest::newRow("JSON lines") << "--json"
                                << "JSON lines";
    QTest::newRow("CSV") << "--csv"
                         << "the CSV file";
    QTest::newRow("report") << "--report"
                            << "the report";
}

// Checked before any device is opened: nothing is sent for results that can't be kept.
void TestCli::an_output_file_that_cannot_be_written_stops_before_the_run() {
    QFETCH(QString, option);
    QFETCH(QString, what);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The folders don't exist, so the file can't be created by root either; taking away a
    // permission would not stop root.
    const QString path = dir.filePath("no/such/folder/out");
    EmulatorThread emulator(link_from_command_line({"--air-rate", AIR_RATE}));
    const Finished finished =
        run_program(QStringList{"packet", option, path} + link_arguments(emulator));
    QCOMPARE(finished.exit_code, 2);
    QVERIFY2(finished.err.contains(path), qPrintable(finished.err));
    QVERIFY2(finished.err.contains(what, Qt::CaseInsensitive), qPrintable(finished.err));
    // The emulator's side a has taken in no byte, which shows that nothing was sent before the
    // refusal.
    QCOMPARE(emulator.status().stats.uart_in(Side::a), std::uint64_t{0});
}

void TestCli::a_report_is_saved_as_the_window_saves_it_data() {
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("title");
    QTest::newRow("packet") << QStringList{"packet", "--count", "20", "--interval", "25"}
                            << "Packet test report";
    QTest::newRow("sweep") << QStringList{"sweep", "--sizes", "8", "--intervals",
                                          "20,40", "--count", "10"}
                           << "Sweep report";
    QTest::newRow("file") << QStringList{"file", "--file",     "{dir}/small.bin", "--interval",
                                         "20",   "--save-dir", "{dir}/saved"}
                          << "File transfer report";
}

// --report writes the same self-contained HTML the window's Save Report does,
// with the emulator's seed, and the end line says where it went.
void TestCli::a_report_is_saved_as_the_window_saves_it() {
    QFETCH(QStringList, command);
    QFETCH(QString, title);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    {
        // The inner block closes the file before the program starts, so that its 300 bytes are
        // written out and not still in a buffer.
        QFile small(dir.filePath("small.bin"));
        QVERIFY(small.open(QIODevice::WriteOnly));
        small.write(QByteArray(300, 'r'));
    }
    command.replaceInStrings("{dir}", dir.path());
    EmulatorThread emulator(link_from_command_line({"--air-rate", AIR_RATE, "--seed", "4242"}));
    const QString report = dir.filePath("report.html");
    const Finished finished = run_program(
        command + QStringList{"--air-rate", AIR_RATE, "--report", report, "--json", "-"} +
        link_arguments(emulator));
    // Status 0 with the default bar of 100 % also means the clean link lost nothing in any of the
    // three commands.
    QVERIFY2(finished.exit_code == 0, qPrintable(finished.err));
    QCOMPARE(parse_lines(finished.out).records.back().value("report").toString(), report);

    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    QVERIFY2(html.contains(title), qPrintable(html.left(300)));
    // The charts are part of the page itself, as drawings in its markup, so the report can be
    // passed on as one file.
    QVERIFY(html.contains(QStringLiteral("<svg")));
    QVERIFY(html.contains(QStringLiteral("4242"))); // the emulator's seed
    QVERIFY(html.contains(QLatin1String(BENCH_VERSION)));
}

void TestCli::interrupt_ends_the_run_with_its_counts() {
    EmulatorThread emulator(link_from_command_line({"--air-rate", AIR_RATE, "--seed", "30"}));
    QProcess process;
    // 100000 packets at 20 ms would take 2000 s, far past the time limit, so the run can end only
    // through the signal.
    start(process, QStringList{"packet", "--count", "100000", "--interval", "20", "--json", "-"} +
                       link_arguments(emulator));
    QByteArray read;
    // The signal must not come earlier: before the first interval line the run may still be
    // preparing, and there would be no counts to report.
    QVERIFY2(wait_for_line(process, "interval", read), "the run should be under way");
    QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
    Finished finished = finish(process);
    // wait_for_line() has already taken these bytes from the process. Put back in front, a line
    // that was cut between the two reads is whole again.
    finished.out.prepend(read);

    // A status of the program's own. Had the signal killed it, finish() would have given -1.
    QCOMPARE(finished.exit_code, 1);
    const JsonLines lines = parse_lines(finished.out);
    QVERIFY2(lines.problem.isEmpty(), qPrintable(lines.problem));
    QCOMPARE(lines.of_type("end").size(), 1);
    const QJsonObject end = lines.of_type("end").front();
    QCOMPARE(end.value("end_reason").toString(), "stopped");
    QCOMPARE(end.value("interrupted").toBool(), true);
    QCOMPARE(end.value("passed").toBool(), false);
    // Above 0 because the run was under way, below the count because it was cut short.
    const qint64 sent = end.value("sent").toInteger();
    QVERIFY(sent > 0 && sent < 100000);
    // After a single interrupt the program still waits for what is on its way, so each packet sent
    // is accounted for as intact, damaged or lost, and none is left in flight.
    QCOMPARE(end.value("received_ok").toInteger() + end.value("crc_errors").toInteger() +
                 end.value("lost").toInteger(),
             sent);
    QVERIFY2(finished.err.contains("Stopped"), qPrintable(finished.err));
}

// 32 bytes every 100 ms at 2.4 kbit/s, where each takes 206 ms on the air: the
// module's buffer holds packets when Ctrl+C comes twice. The first stops the
// sending, the second ends the run at once: what was still on its way is
// counted in flight at stop, not lost, and the rate is over the rest.
void TestCli::a_second_interrupt_counts_the_rest_in_flight() {
    EmulatorThread emulator(link_from_command_line({"--air-rate", "2.4", "--seed", "31"}));
    QProcess process;
    start(process, QStringList{"packet", "--size", "32", "--count", "1000", "--interval", "100",
                               "--air-rate", "2.4", "--json", "-"} +
                       link_arguments(emulator));
    QByteArray read;
    QVERIFY2(wait_for_line(process, "interval", read), "the run should be under way");
    // Two interval lines: about 2 s of sending, which the air is well behind.
    QDeadlineTimer deadline(RUN_TIMEOUT_MS);
    // The earlier read may already hold both lines, so the text is counted before waiting for
    // more. The loop also ends when the program does; the checks below then tell what went wrong.
    while (read.count("{\"type\":\"interval\"") < 2 && !deadline.hasExpired() &&
           process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        read += process.readAllStandardOutput();
    }
    QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
    // Apart, so that the system doesn't merge them into one.
    QTest::qWait(300);
    // Sent while the program still waits for the packets on their way: in about 2 s some 20
    // packets were sent, while the air carried fewer than 10 at 206 ms each.
    QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
    Finished finished = finish(process);
    finished.out.prepend(read);

    QCOMPARE(finished.exit_code, 1);
    const JsonLines lines = parse_lines(finished.out);
    QVERIFY2(lines.problem.isEmpty(), qPrintable(lines.problem));
    const QJsonObject end = lines.of_type("end").front();
    QCOMPARE(end.value("end_reason").toString(), "stopped");
    QCOMPARE(end.value("interrupted").toBool(), true);
    const qint64 sent = end.value("sent").toInteger();
    const qint64 in_flight = end.value("in_flight_at_stop").toInteger();
    QVERIFY2(in_flight > 0, "the module's buffer still held packets");
    QCOMPARE(end.value("lost").toInteger(), 0); // a clean link
    // With nothing lost, the packets sent are either received or in flight. One put into the wrong
    // group breaks this sum.
    QCOMPARE(end.value("received_ok").toInteger() + in_flight, sent);
    // Over the packets whose fate is known. Counting those in flight as failures would give well
    // under 100 % on a link that lost nothing.
    QCOMPARE(end.value("success_rate").toDouble(), 100.0);
    QVERIFY2(finished.err.contains("counted as in flight at stop, not as lost"),
             qPrintable(finished.err));
}

// Earlier traffic that never stops arriving on the RX device: the run doesn't
// start silently. Without --start-anyway it sends nothing and ends with status
// 5; with it, it runs and marks its figures as possibly mixed.
void TestCli::a_busy_rx_device_is_refused_unless_started_anyway() {
    // Two separate terminals with nothing between them: the test plays both devices, so what
    // arrives at RX is just the traffic it writes itself.
    PtyPair tx;
    PtyPair rx;
    for (const bool anyway : {false, true}) {
        QProcess process;
        QStringList arguments{
            "packet", "--count", "3",    "--interval",    "10",   "--air-rate",   "19.2",
            "--json", "-",       "--tx", tx.slave_path(), "--rx", rx.slave_path()};
        if (anyway)
            arguments << "--start-anyway";
        start(process, arguments);
        QVERIFY(process.waitForStarted());
        QDeadlineTimer deadline(RUN_TIMEOUT_MS);
        // The wait serves as the pace too: each time the program hasn't ended within 40 ms,
        // another 16 bytes go to the RX device, so it never falls silent for long.
        while (!process.waitForFinished(40) && !deadline.hasExpired()) {
            rx.write_master(QByteArray("earlier traffic "));
            // Takes away what the program sent, without waiting, so that the terminal doesn't fill
            // up.
            tx.read_master(0);
        }
        const Finished finished = finish(process);
        const JsonLines lines = parse_lines(finished.out);
        QVERIFY2(lines.problem.isEmpty(), qPrintable(lines.problem));
        const QJsonObject end = lines.of_type("end").front();
        // Holds in both rounds: the earlier traffic is read and thrown away before the decision
        // whether to start.
        QVERIFY(end.value("drained_bytes").toInteger() > 0);
        if (!anyway) {
            QCOMPARE(finished.exit_code, 5);
            QCOMPARE(end.value("end_reason").toString(), "rx_busy");
            QCOMPARE(end.value("sent").toInteger(), 0);
            // Nothing was sent, so there are no figures that could be mixed with the earlier
            // traffic.
            QCOMPARE(end.value("possibly_mixed").toBool(), false);
            QVERIFY2(finished.err.contains("The RX device is still receiving"),
                     qPrintable(finished.err));
            QVERIFY2(finished.err.contains("--start-anyway"), qPrintable(finished.err));
        } else {
            // The exit status isn't compared here: the terminals aren't connected, so what counts
            // is that the three packets were sent and the figures marked.
            QCOMPARE(end.value("sent").toInteger(), 3);
            QCOMPARE(end.value("possibly_mixed").toBool(), true);
            QVERIFY2(finished.err.contains("may be mixed"), qPrintable(finished.err));
        }
    }
}

void TestCli::a_device_lost_mid_run_is_a_device_failure() {
    EmulatorThread emulator(link_from_command_line({"--air-rate", AIR_RATE, "--seed", "40"}));
    QProcess process;
    start(process, QStringList{"packet", "--count", "100000", "--interval", "20", "--json", "-"} +
                       link_arguments(emulator));
    QByteArray read;
    QVERIFY2(wait_for_line(process, "interval", read), "the run should be under way");
    // Takes away the receiving side's port in the middle of the run, as when an adapter is
    // unplugged.
    QVERIFY(emulator.vanish_port(Side::b));
    Finished finished = finish(process);
    finished.out.prepend(read);

    // 3, not the 1 of a run that fell short: losses after the device went say nothing about the
    // link.
    QCOMPARE(finished.exit_code, 3);
    const JsonLines lines = parse_lines(finished.out);
    QVERIFY2(lines.problem.isEmpty(), qPrintable(lines.problem));
    const QJsonObject end = lines.of_type("end").front();
    QCOMPARE(end.value("end_reason").toString(), "device_lost");
    QVERIFY2(end.value("device_problem").toString().contains("RX device"),
             qPrintable(end.value("device_problem").toString()));
    QVERIFY2(finished.err.contains("was lost"), qPrintable(finished.err));
    // The last word names the device, not the figures of a run it cut short.
    const QString last = finished.err.trimmed().split(QLatin1Char('\n')).constLast();
    QVERIFY2(last.startsWith("FAIL: The RX device " + emulator.port_path(Side::b) + " was lost"),
             qPrintable(last));
}

void TestCli::without_a_display_the_window_gives_way_to_the_usage_data() {
    QTest::addColumn<QString>("platform"); // empty: none named
    // A null string and the name "xcb" take different paths below: the variable is left unset or
    // set to a platform that needs a display.
    QTest::newRow("no platform named") << QString();
    QTest::newRow("xcb named, nothing to connect to") << QStringLiteral("xcb");
}

void TestCli::without_a_display_the_window_gives_way_to_the_usage() {
    QFETCH(QString, platform);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // start() isn't used because it names a platform itself, and one of the rows needs none to be
    // named.
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    if (!platform.isEmpty())
        environment.insert("QT_QPA_PLATFORM", platform);
    process.setProcessEnvironment(environment);
    process.start(PROGRAM, QStringList{});
    const Finished finished = finish(process);
    QCOMPARE(finished.exit_code, 2);
    QVERIFY2(finished.err.startsWith("lora-uart-test: no display was found"),
             qPrintable(finished.err));
    QVERIFY2(finished.err.contains("Usage: lora-uart-test [COMMAND [OPTIONS]]"),
             qPrintable(finished.err));
    // Qt's own messages about platform plugins carry this category. The user should see the
    // program's explanation and not those.
    QVERIFY2(!finished.err.contains("qt.qpa"), qPrintable(finished.err));
}

void TestCli::results_that_cannot_be_written_fail_the_run_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    // /dev/full can be opened for writing, but each write fails for want of space. It so passes a
    // check made before the run and fails when the results are written.
    QTest::newRow("JSON lines on a full disk") << "--json"
                                               << "/dev/full"
                                               << "Can't write the JSON lines to /dev/full: No "
                                                  "space left on device";
    QTest::newRow("CSV on a full disk") << "--csv"
                                        << "/dev/full"
                                        << "Can't write the CSV file /dev/full: Cannot write "
                                           "/dev/full: No space left on device";
    QTest::newRow("report on a full disk")
        << "--report"
        << "/dev/full"
        << "Can't write the report to /dev/full: No space left on device";
    QTest::newRow("JUnit on a full disk") << "--junit"
                                          << "/dev/full"
                                          << "Can't write the JUnit file /dev/full: No space left "
                                             "on device";
    QTest::newRow("metrics on a full disk") << "--metrics"
                                            << "/dev/full"
                                            << "Can't write the metrics file /dev/full: No space "
                                               "left on device";
    // The expected text stops after the colon, so the system's reason isn't compared in this row.
    QTest::newRow("JSON lines into a file that takes no writes")
        << "--json"
        << "/proc/version"
        << "Can't write the JSON lines to /proc/version: ";
}

// A run whose results the user asked for but can't have ends with the usage
// status and the system's reason, never 0, and leaves the device file as it was.
void TestCli::results_that_cannot_be_written_fail_the_run() {
    QFETCH(QString, option);
    QFETCH(QString, path);
    QFETCH(QString, reason);
    if (!QFileInfo::exists(path))
        QSKIP("this system has no such file");
    EmulatorThread emulator(link_from_command_line({"--air-rate", AIR_RATE, "--seed", "45"}));
    const Finished finished =
        run_program(QStringList{"packet", "--count", "5", "--interval", "25", option, path} +
                    link_arguments(emulator));
    // The clean link alone would give 0; the failed output must override it.
    QCOMPARE(finished.exit_code, 2);
    QVERIFY2(finished.err.contains(reason), qPrintable(finished.err));
    // Catches a program that puts a new file in the place of the old one: run as root, that would
    // turn /dev/full into a regular file. /proc/version is a regular file to begin with, hence the
    // exception.
    QVERIFY(!QFileInfo(path).isFile() || path == "/proc/version");
    QVERIFY(QFileInfo(path).exists());
}

// Twenty latencies: 130, 132, ..., 166 us and one of 250 us. Nearest rank: the
// median is the 10th (148 us), the p95 the 19th (166 us); each is told as the
// middle of its 2-us bucket (149 and 167 us). The mean is 3062 / 20 = 153.1 us.
void TestCli::the_latency_figures_of_a_line_are_each_in_its_field() {
    // The loop adds (166 - 130) / 2 + 1 = 19 values and the line after it the 20th. The outlier of
    // 250 us keeps the maximum well apart from the p95, so swapped fields can't go unnoticed.
    LatencyHistogram histogram;
    for (int micros = 130; micros <= 166; micros += 2)
        histogram.add(std::chrono::microseconds(micros));
    histogram.add(std::chrono::microseconds(250));
    PacketTestSnapshot snapshot;
    snapshot.latency = histogram.summary();

    // In milliseconds with three decimals. The minimum 0.13 and the maximum 0.25 are the exact
    // values, not middles of a bucket, and the mean of 153.1 us is rounded to 0.153.
    const QJsonObject latency = packet_figures_json(snapshot).value("latency_ms").toObject();
    QCOMPARE(latency.value("count").toInteger(), 20);
    QCOMPARE(latency.value("min").toDouble(), 0.13);
    QCOMPARE(latency.value("median").toDouble(), 0.149);
    QCOMPARE(latency.value("p95").toDouble(), 0.167);
    QCOMPARE(latency.value("max").toDouble(), 0.25);
    QCOMPARE(latency.value("mean").toDouble(), 0.153);
}

void TestCli::a_sweep_finds_the_smallest_lossless_interval() {
    EmulatorThread emulator(link_from_command_line({"--air-rate", AIR_RATE, "--seed", "50"}));
    // Must match the --sizes and --intervals given below, as the expected order of the points is
    // worked out from them.
    const QList<int> sizes{4, 32};
    const QList<int> intervals{2, 40};
    const Finished finished =
        run_program(QStringList{"sweep", "--sizes", "4,32", "--intervals", "2,40", "--count", "40",
                                "--air-rate", AIR_RATE, "--json", "-"} +
                    link_arguments(emulator));
    const JsonLines lines = parse_lines(finished.out);
    QVERIFY2(lines.problem.isEmpty(), qPrintable(lines.problem));
    const QList<QJsonObject> points = lines.of_type("point");
    QCOMPARE(points.size(), sizes.size() * intervals.size());
    for (qsizetype i = 0; i < points.size(); ++i) {
        // The sweep goes through the intervals of one size before the next size: i / 2 picks the
        // size and i % 2 the interval, so point 2 is 32 bytes at 2 ms.
        QCOMPARE(points[i].value("size").toInt(), sizes[i / intervals.size()]);
        QCOMPARE(points[i].value("interval_ms").toInt(), intervals[i % intervals.size()]);
        QCOMPARE(points[i].value("sent").toInt(), 40);
    }

    const QJsonObject end = lines.of_type("end").front();
    const QJsonArray per_size = end.value("sizes").toArray();
    QCOMPARE(per_size.size(), sizes.size());
    bool every_size_lossless = true;
    for (qsizetype s = 0; s < sizes.size(); ++s) {
        // The smallest interval from which every longer one was lossless too (the
        // points of a size come in ascending intervals).
        std::optional<int> smallest;
        // From the longest interval down, stopping at the first that lost something. Lossy at 2 ms
        // and lossless at 40 ms gives 40; lossy at 40 ms gives none, even if 2 ms had been
        // lossless.
        for (auto it = points.rbegin(); it != points.rend(); ++it) {
            if (it->value("size").toInt() != sizes[s])
                continue;
            if (!it->value("lossless").toBool())
                break;
            smallest = it->value("interval_ms").toInt();
        }
        const QJsonObject size = per_size[s].toObject();
        QCOMPARE(size.value("size").toInt(), sizes[s]);
        // A size without a lossless interval says so with null, which a script can't mistake for
        // an interval of 0 ms.
        QCOMPARE(size.value("smallest_lossless_interval_ms").isNull(), !smallest);
        if (smallest)
            QCOMPARE(size.value("smallest_lossless_interval_ms").toInt(), *smallest);
        every_size_lossless = every_size_lossless && smallest;
    }
    // 40 packets of 32 bytes every 2 ms (back to back through the UART) are 1280 bytes, more
    // than the module's 512-byte buffer holds while the air carries a frame every 20 ms or so.
    QVERIFY(!points[2].value("lossless").toBool());
    // At 40 ms each frame has left the buffer before the next arrives, so the same size loses
    // nothing. The pair shows that the interval makes the difference, not the size.
    QVERIFY(points[3].value("lossless").toBool());
    // The sweep passes only when each size has an interval that lost nothing, since no lower bar
    // was given.
    QCOMPARE(finished.exit_code, every_size_lossless ? 0 : 1);
}

void TestCli::the_statistics_decide_pass_fail_or_undecided_data() {
    QTest::addColumn<QStringList>("link");
    QTest::addColumn<QStringList>("judgement");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<int>("decided_after"); // -1: not by the sequential test

    const QStringList clean{"--air-rate", AIR_RATE, "--seed", "31"};
    // 60 of 60 proves 60/63.84 = 94.0 % at 95 %: not 99 %, but not below it either.
    // 2 s at 25 ms: packets due at 0, 25, ..., 1975 ms, 80 of them.
    QTest::newRow("a duration bounds the run")
        << clean << QStringList{"--duration", "2", "--min-success", "90", "--confidence", "95"} << 0
        << "pass" << -1;
    QTest::newRow("60 of 60 leave 99 % undecided")
        << clean << QStringList{"--count", "60", "--min-success", "99", "--confidence", "95"} << 4
        << "undecided" << -1;
    // The same 60 of 60 as in the row above: the proven 94.0 % lies below 99 but above 90, so only
    // the bar separates the two verdicts.
    QTest::newRow("60 of 60 prove 90 %")
        << clean << QStringList{"--count", "60", "--min-success", "90", "--confidence", "95"} << 0
        << "pass" << -1;
    // Without losses the test's ratio falls by ln(0.98/0.995) a packet and passes
    // 99 % at the 198th (ln 20 / 0.01519 = 197.2), long before the cap.
    QTest::newRow("a clean link passes 99 % after 198 packets")
        << clean << QStringList{"--count", "400", "--min-success", "99", "--until-decided"} << 0
        << "pass" << 198;
    // A link losing 30 %: no fewer than three losses decide (3 × ln 4 = 4.16 above
    // ln 20 = 3.00, two are 2.77), and they come within the first packets.
    QTest::newRow("a lossy link fails early")
        << QStringList{"--air-rate", AIR_RATE, "--loss", "0.3", "--seed", "32"}
        << QStringList{"--count", "400", "--min-success", "99", "--until-decided"} << 1 << "fail"
        << 3;
}

void TestCli::the_statistics_decide_pass_fail_or_undecided() {
    QFETCH(QStringList, link);
    QFETCH(QStringList, judgement);
    QFETCH(int, exit_code);
    QFETCH(QString, verdict);
    QFETCH(int, decided_after);
    EmulatorThread emulator(link_from_command_line(link));
    const Finished finished = run_program(
        QStringList{"packet", "--interval", "25", "--air-rate", AIR_RATE, "--json", "-"} +
        judgement + link_arguments(emulator));
    // The status tells the verdicts apart for a script: 0 for pass, 1 for fail, 4 for undecided.
    QCOMPARE(finished.exit_code, exit_code);
    const JsonLines lines = parse_lines(finished.out);
    QVERIFY2(lines.problem.isEmpty(), qPrintable(lines.problem));
    const QJsonObject end = lines.of_type("end").front();
    QCOMPARE(end.value("verdict").toString(), verdict);
    QCOMPARE(end.value("exit_status").toInt(), exit_code);
    if (decided_after < 0) {
        // Null for a run judged at its end, so that it doesn't look like one stopped by the
        // sequential test.
        QVERIFY(end.value("decided_after").isNull());
    } else {
        // The run is checked a few times a second, so the decision may come a few
        // packets after the one that made it; it never comes before.
        QVERIFY2(end.value("decided_after").toInt() >= decided_after,
                 qPrintable(QString::number(end.value("decided_after").toInt())));
        // Fewer than the cap of 400: the decision really ended the run and wasn't just noted
        // afterwards.
        QVERIFY(end.value("sent").toInt() < 400);
    }
    if (judgement.contains("--duration"))
        QCOMPARE(end.value("sent").toInt(), 80);
    const QJsonObject interval = end.value("success_interval").toObject();
    // The rows with --until-decided give no --confidence, so for them this is the default.
    QCOMPARE(interval.value("confidence").toDouble(), 0.95);
    QVERIFY2(finished.err.contains(verdict.toUpper() + QStringLiteral(": ")),
             qPrintable(finished.err));
}

void TestCli::a_file_arrives_and_is_judged_data() {
    QTest::addColumn<QStringList>("link");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("rssi_byte"); // the module appends it and the bench reads it

    QTest::newRow("lossless") << QStringList{"--seed", "60"} << true << false;
    QTest::newRow("random loss") << QStringList{"--loss", "0.3", "--seed", "61"} << false << false;
    // -91 dBm is byte 0xA5 after every frame.
    QTest::newRow("RSSI byte") << QStringList{"--seed", "60", "--rssi", "-91", "--rssi-byte"}
                               << true << true;
}

void TestCli::a_file_arrives_and_is_judged() {
    QFETCH(QStringList, link);
    QFETCH(bool, complete);
    QFETCH(bool, rssi_byte);
    QTemporaryDir dir;
    QByteArray content;
    // The pattern shifts by one every 13 bytes, so neighbouring chunks differ and one put in the
    // wrong place would change the file. The 1200 bytes make 25 chunks of 48.
    for (int i = 0; i < 1200; ++i)
        content += char(i * 7 + i / 13);
    const QString path = dir.filePath("sample.bin");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Writes out what is still buffered; the program must find all 1200 bytes.
    file.close();
    const QString md5 = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();

    EmulatorThread emulator(link_from_command_line(QStringList{"--air-rate", AIR_RATE} + link));
    const Finished finished = run_program(
        QStringList{"file", "--file", path, "--chunk", "48", "--interval", "40", "--save-dir",
                    dir.filePath("received"), "--json", "-"} +
        link_arguments(emulator) + (rssi_byte ? QStringList{"--rssi-byte"} : QStringList{}));
    const JsonLines lines = parse_lines(finished.out);
    QVERIFY2(lines.problem.isEmpty(), qPrintable(lines.problem));
    QCOMPARE(lines.of_type("start").front().value("file_bytes").toInt(), content.size());
    const QJsonObject end = lines.of_type("end").front();
    for (const char* field : {"ok", "bytes", "packets_received", "lost", "damaged", "expected_md5",
                              "actual_md5", "saved_path", "reasons"})
        QVERIFY2(end.contains(field), field);

    QCOMPARE(finished.exit_code, complete ? 0 : 1);
    QCOMPARE(end.value("ok").toBool(), complete);
    // The goodput: in the JSON and on the screen, the same text.
    const QJsonObject goodput = end.value("goodput").toObject();
    QVERIFY(goodput.value("achieved_bytes_per_second").toDouble() > 0.0);
    // No air settings on this command line: nothing to set it against.
    QVERIFY(goodput.value("possible_bytes_per_second").isNull());
    QVERIFY2(goodput.value("text").toString().startsWith("Goodput: "),
             qPrintable(goodput.value("text").toString()));
    QVERIFY2(finished.err.contains(goodput.value("text").toString()), qPrintable(finished.err));
    QCOMPARE(end.value("other_transfers").toArray().size(), 0);
    // Each expected packet ends up in exactly one of the three groups, on the lossy link as on the
    // clean ones.
    QCOMPARE(end.value("packets_received").toInteger() + end.value("damaged").toInteger() +
                 end.value("lost").toInteger(),
             end.value("packets_expected").toInteger());
    if (complete) {
        // Both sums are compared with one computed here from the contents, so two wrong but equal
        // values can't pass.
        QCOMPARE(end.value("expected_md5").toString(), md5);
        QCOMPARE(end.value("actual_md5").toString(), md5);
        QCOMPARE(end.value("bytes").toInt(), content.size());
        QCOMPARE(end.value("reasons").toArray().size(), 0);
        // Read back from where the end line says it was saved, which tests that path along with
        // the contents.
        QFile saved(end.value("saved_path").toString());
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), content);
        QVERIFY(finished.out.contains("Complete and correct") ||
                finished.err.contains("Complete and correct"));
    } else {
        QVERIFY(end.value("lost").toInteger() > 0);
        // A failed transfer must say why; a complete one has an empty list instead.
        QVERIFY(!end.value("reasons").toArray().isEmpty());
    }
    // The signal: every frame's byte said -91 dBm (how many frames is the
    // emulator tests' business: two that reach a busy reader together count
    // as one). Without air settings there is no sensitivity to set it against.
    if (!rssi_byte) {
        // Null and not a level of 0: without --rssi-byte the bench has no signal to report.
        QVERIFY(end.value("signal").isNull());
        return;
    }
    const QJsonObject signal = end.value("signal").toObject();
    QVERIFY(signal.value("frames").toInt() > 0);
    // The emulator reports the same level for each frame, so the three figures must coincide. A
    // data byte taken for the signal would pull one of them away.
    QCOMPARE(signal.value("min_dbm").toDouble(), -91.0);
    QCOMPARE(signal.value("median_dbm").toDouble(), -91.0);
    QCOMPARE(signal.value("max_dbm").toDouble(), -91.0);
    QVERIFY(signal.value("margin_db").isNull());
    QVERIFY2(finished.err.contains("RSSI -91 dBm median"), qPrintable(finished.err));
}

void TestCli::ports_lists_the_system_ports_as_json() {
    const Finished finished = run_program({"ports", "--json", "-"});
    QCOMPARE(finished.exit_code, 0);
    const JsonLines lines = parse_lines(finished.out);
    QVERIFY2(lines.problem.isEmpty(), qPrintable(lines.problem));
    QCOMPARE(lines.records.size(), 1);
    QCOMPARE(lines.records.front().value("type").toString(), "ports");
    QVERIFY(lines.records.front().value("ports").isArray());
    // A machine without serial ports gives an empty array, and the loop then checks nothing; the
    // array itself must be there all the same.
    for (const QJsonValue& port : lines.records.front().value("ports").toArray()) {
        QVERIFY(!port.toObject().value("port").toString().isEmpty());
        QCOMPARE(port.toObject().value("listed").toBool(), true);
    }
}

void TestCli::ports_describes_a_port_given_by_a_link() {
    EmulatorThread emulator(ideal_config());
    const QString link = emulator.port_path(Side::a);
    const Finished finished = run_program({"ports", "--json", "-", link});
    QCOMPARE(finished.exit_code, 0);
    const JsonLines lines = parse_lines(finished.out);
    QVERIFY2(lines.problem.isEmpty(), qPrintable(lines.problem));
    const QJsonArray ports = lines.records.front().value("ports").toArray();
    QCOMPARE(ports.size(), 1);
    const QJsonObject port = ports.first().toObject();
    // As in the start line of a run, `port` is the name given and `device` what it leads to.
    QCOMPARE(port.value("port").toString(), link);
    QCOMPARE(port.value("device").toString(), canonical(link));
    QVERIFY(port.value("stable_names").toArray().contains(link));

    const Finished for_people = run_program({"ports", link});
    QCOMPARE(for_people.exit_code, 0);
    QVERIFY2(for_people.out.contains("stable name: " + link.toUtf8()), for_people.out.constData());

    // A port asked for by name that doesn't exist is a device failure, as it is for a run.
    const Finished missing = run_program({"ports", link + "-gone"});
    QCOMPARE(missing.exit_code, 3);
    QVERIFY2(missing.err.contains("No such port"), qPrintable(missing.err));
}

void TestCli::stable_names_are_the_links_to_a_port() {
    QTemporaryDir devices;
    QTemporaryDir by_id;
    // Plain files do for devices, because the names are found by following links and nothing is
    // opened as a port.
    for (const char* device : {"ttyUSB0", "ttyUSB1"}) {
        QFile file(devices.filePath(device));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString first = devices.filePath("ttyUSB0");
    // Two links to one port, as an adapter with several interfaces may have. Both must be found,
    // in the order of their names.
    QVERIFY(QFile::link(first, by_id.filePath("usb-Maker_LoRa_A1-if00-port0")));
    QVERIFY(QFile::link(first, by_id.filePath("usb-Maker_LoRa_A1-if01-port0")));
    QVERIFY(QFile::link(devices.filePath("ttyUSB1"), by_id.filePath("usb-Maker_LoRa_B2-if00")));
    // A link whose target is never created, as one left behind by an adapter that is gone.
    QVERIFY(QFile::link(devices.filePath("gone"), by_id.filePath("usb-Maker_LoRa_C3-if00")));

    QCOMPARE(stable_names_of(first, by_id.path()),
             QStringList({by_id.filePath("usb-Maker_LoRa_A1-if00-port0"),
                          by_id.filePath("usb-Maker_LoRa_A1-if01-port0")}));
    // A stable name leads to the same port, and has the same stable names.
    QCOMPARE(stable_names_of(by_id.filePath("usb-Maker_LoRa_B2-if00"), by_id.path()),
             QStringList{by_id.filePath("usb-Maker_LoRa_B2-if00")});
    // Neither the port nor the link to it can be resolved. Both come out as an empty path, and
    // that must not count as a match.
    QVERIFY(stable_names_of(devices.filePath("gone"), by_id.path()).isEmpty());
    // A system without such a folder has no stable names; that is an empty list, not an error.
    QVERIFY(stable_names_of(first, by_id.filePath("absent")).isEmpty());

    const QList<PortListing> listed =
        list_ports_with_stable_names({port_with_serial(first, "A1")}, by_id.path());
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.front().stable_names.size(), 2);
}

void TestCli::usb_serial_numbers_resolve_to_one_port_data() {
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("port"); // empty: none
    QTest::addColumn<int>("problem");

    // The column holds a plain int, so the enum is converted here and again where the result is
    // compared.
    const int none = int(PortLookup::Problem::none);
    QTest::newRow("exact") << "usb:A1"
                           << "/dev/ttyUSB0" << none;
    // "ab" and "AB" are two ports of the list below. The exact spelling decides, where a search
    // regardless of case would find both.
    QTest::newRow("the exact spelling first") << "usb:ab"
                                              << "/dev/ttyUSB2" << none;
    // The prefix is accepted in either case too, and a1 finds A1 because no port has that exact
    // spelling.
    QTest::newRow("regardless of case") << "USB:a1"
                                        << "/dev/ttyUSB0" << none;
    QTest::newRow("a path as it is") << "/dev/ttyACM3"
                                     << "/dev/ttyACM3" << none;
    QTest::newRow("no such serial number")
        << "usb:Z9" << QString() << int(PortLookup::Problem::no_such_serial_number);
    // The list below has a port whose serial number is empty. An empty request must not find it.
    QTest::newRow("no serial number at all")
        << "usb:" << QString() << int(PortLookup::Problem::no_such_serial_number);
    // Two ports share this number, so picking either would be a guess. The lookup must refuse
    // instead.
    QTest::newRow("one serial number, two ports")
        << "usb:DUAL" << QString() << int(PortLookup::Problem::shared_serial_number);
}

void TestCli::usb_serial_numbers_resolve_to_one_port() {
    QFETCH(QString, given);
    QFETCH(QString, port);
    QFETCH(int, problem);
    const QList<SerialPortDetails> system{
        port_with_serial("/dev/ttyUSB0", "A1"),   port_with_serial("/dev/ttyUSB1", "AB"),
        port_with_serial("/dev/ttyUSB2", "ab"),   port_with_serial("/dev/ttyUSB3", "DUAL"),
        port_with_serial("/dev/ttyUSB4", "DUAL"), port_with_serial("/dev/ttyS0", "")};
    const PortLookup lookup = resolve_port(given, system);
    QCOMPARE(int(lookup.problem), problem);
    QCOMPARE(lookup.port.has_value(), !port.isEmpty());
    if (lookup.port) {
        QCOMPARE(lookup.port->path, port);
        // The name as the user typed it is kept beside the path it led to.
        QCOMPARE(lookup.port->given, given);
        QVERIFY(lookup.message.isEmpty());
    } else {
        QVERIFY(!lookup.message.isEmpty());
    }
    // The message has to name both candidates, so that the user can choose one by its path.
    if (lookup.problem == PortLookup::Problem::shared_serial_number)
        QVERIFY(lookup.message.contains("/dev/ttyUSB3") && lookup.message.contains("/dev/ttyUSB4"));
}

void TestCli::two_names_of_one_port_are_the_same_port() {
    QTemporaryDir dir;
    QFile device(dir.filePath("ttyUSB0"));
    QVERIFY(device.open(QIODevice::WriteOnly));
    QVERIFY(QFile::link(device.fileName(), dir.filePath("stable")));
    QVERIFY(same_port(dir.filePath("stable"), device.fileName()));
    // The same file by a path with a needless "./" in it: compared as text the two would differ.
    QVERIFY(same_port(dir.filePath("./ttyUSB0"), device.fileName()));
    // The second name doesn't exist, so it can't be resolved; that must not make it equal to a
    // port that can.
    QVERIFY(!same_port(dir.filePath("stable"), dir.filePath("other")));
    // A bare name is a device under /dev, as the serial port takes it.
    QVERIFY(same_port("ttyS0", "/dev/ttyS0"));
    QCOMPARE(port_identity(dir.filePath("stable")), canonical(device.fileName()));
}

void TestCli::records_lead_with_their_type_and_leave_unknowns_null() {
    // An empty record still has its type and the newline that separates it from the next one.
    QCOMPARE(json_line("end", {}), QByteArray("{\"type\":\"end\"}\n"));
    // QJsonObject keeps its keys sorted, which would put "type" after "a" and "b", so the line has
    // to be built with the type in front. A "type" inside the record gives way to the one passed
    // in.
    QCOMPARE(json_line("point", {{"b", 2}, {"a", 1}, {"type", "other"}}),
             QByteArray("{\"type\":\"point\",\"a\":1,\"b\":2}\n"));

    // A run that has received nothing has no latency, and hasn't ended.
    const QJsonObject figures = packet_figures_json(PacketTestSnapshot{});
    QVERIFY(figures.value("latency_ms").isNull());
    QVERIFY(!figures.contains("end_reason"));
    QCOMPARE(figures.value("phase").toString(), "draining");
    QCOMPARE(air_settings_json(AirSettings::unknown()),
             QJsonObject({{"known", false}, {"region", "none"}}));
    QVERIFY(goodput_json(Goodput{}).value("possible_bytes_per_second").isNull());

    // Without an end the point is still running, and nothing lost so far doesn't make it lossless;
    // null says that it isn't known yet. Completed with 3 of 3 received, it becomes true.
    SweepResult running;
    QVERIFY(sweep_point_json(running).value("lossless").isNull());
    running.snapshot.end = PacketTestEnd::completed;
    running.snapshot.counts.sent = running.snapshot.counts.received_ok = 3;
    QCOMPARE(sweep_point_json(running).value("lossless").toBool(), true);
}

void TestCli::ci_outputs_validate_and_equal_the_end_line_data() {
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QStringList>("link");
    // The seeds and loss rates of these rows are chosen with the checks below: the packet row has
    // to lose at least one packet.
    QTest::newRow("packet test with losses")
        << QStringList{"packet", "--size", "16", "--count", "40", "--interval", "30"}
        << QStringList{"--loss", "0.15", "--seed", "81"};
    QTest::newRow("sweep") << QStringList{"sweep", "--sizes", "4,32", "--intervals",
                                          "2,40",  "--count", "20"}
                           << QStringList{"--seed", "82"};
    QTest::newRow("file transfer with losses")
        << QStringList{"file", "--file",     "{dir}/small.bin", "--interval",
                       "20",   "--save-dir", "{dir}/saved"}
        << QStringList{"--loss", "0.2", "--seed", "83"};
}

// The JUnit and OpenMetrics files a CI server reads: valid by the schema and
// the parser that define them, and telling the figures the JSON lines tell.
void TestCli::ci_outputs_validate_and_equal_the_end_line() {
    QFETCH(QStringList, command);
    QFETCH(QStringList, link);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    {
        // Closed at the end of the block, so the 600 bytes are on the disk before the program
        // reads them.
        QFile small(dir.filePath("small.bin"));
        QVERIFY(small.open(QIODevice::WriteOnly));
        small.write(QByteArray(600, 'q'));
    }
    command.replaceInStrings("{dir}", dir.path());
    EmulatorThread emulator(link_from_command_line(QStringList{"--air-rate", AIR_RATE} + link));
    const QString junit = dir.filePath("results.xml");
    const QString metrics = dir.filePath("metrics.txt");
    const Finished finished = run_program(
        command +
        QStringList{"--air-rate", AIR_RATE, "--json", "-", "--junit", junit, "--metrics", metrics} +
        link_arguments(emulator));
    const JsonLines lines = parse_lines(finished.out);
    QVERIFY2(lines.problem.isEmpty(), qPrintable(lines.problem));
    const QJsonObject end = lines.of_type("end").front();
    // The end line names the files, so a script needn't remember the options it gave.
    QCOMPARE(end.value("junit").toString(), junit);
    QCOMPARE(end.value("metrics").toString(), metrics);

    QFile junit_file(junit);
    QVERIFY(junit_file.open(QIODevice::ReadOnly));
    const QByteArray xml = junit_file.readAll();
    const QString problem = junit_problem(xml);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QFile metrics_file(metrics);
    QVERIFY(metrics_file.open(QIODevice::ReadOnly));
    const OpenMetricsDocument parsed = parse_openmetrics(metrics_file.readAll());
    QVERIFY2(parsed.problem.isEmpty(), qPrintable(parsed.problem));

    // A failed run has a failing case; a passed one none.
    QCOMPARE(xml.contains("<failure "), finished.exit_code == 1);
    QCOMPARE(parsed.value("lora_uart_test_exit_status"), double(finished.exit_code));
    QCOMPARE(parsed.value("lora_uart_test_passed"), end.value("passed").toBool() ? 1.0 : 0.0);
    // Turning percent into a ratio and back, or ms into seconds, can change the last digits of a
    // double, so converted figures are compared with a small tolerance.
    const auto same = [](double metric, double json) { return std::abs(metric - json) < 1e-9; };
    const QString name = command.front();
    if (name == "sweep") {
        const QList<QJsonObject> points = lines.of_type("point");
        QCOMPARE(points.size(), 4);
        for (const QJsonObject& point : points) {
            const QString size = QString::number(point.value("size").toInt());
            const QString interval = QString::number(point.value("interval_ms").toInt());
            // A sweep gives one sample per point under the same metric name; the size and the
            // interval tell them apart.
            const QMap<QString, QString> labels{{"size_bytes", size}, {"interval_ms", interval}};
            QVERIFY(same(parsed.value("lora_uart_test_packets_sent_total", labels),
                         point.value("sent").toDouble()));
            QVERIFY(same(parsed.value("lora_uart_test_success_ratio", labels) * 100.0,
                         point.value("success_rate").toDouble()));
            // Each point is a test case of its own, found by this name.
            const QMap<QString, QString> properties = junit_properties(
                xml, QStringLiteral("%1-byte packets every %2 ms").arg(size, interval));
            QCOMPARE(properties.value("received_ok").toLongLong(),
                     point.value("received_ok").toInteger());
            QCOMPARE(properties.value("success_rate").toDouble(),
                     point.value("success_rate").toDouble());
        }
        // A sweep's figures belong to its points; the checks below are for commands whose end line
        // holds a single set of figures.
        return;
    }
    const QMap<QString, QString> properties = junit_properties(xml);
    // The list covers both packet tests and file transfers. A figure that the command's end line
    // doesn't have is passed over.
    for (const char* figure : {"lost", "damaged", "crc_errors", "sent", "received_ok", "bytes",
                               "success_rate", "packets_received"})
        if (end.contains(figure))
            QCOMPARE(properties.value(figure).toDouble(), end.value(figure).toDouble());
    QVERIFY(same(parsed.value("lora_uart_test_packets_lost_total"), end.value("lost").toDouble()));
    if (name == "packet") {
        // Makes sure the seed really gave losses; with 0 lost, the comparison above would prove
        // little.
        QVERIFY(end.value("lost").toInt() > 0);
        QVERIFY(
            same(parsed.value("lora_uart_test_packets_sent_total"), end.value("sent").toDouble()));
        QVERIFY(same(parsed.value("lora_uart_test_packets_received_ok_total"),
                     end.value("received_ok").toDouble()));
        QVERIFY(same(parsed.value("lora_uart_test_success_ratio") * 100.0,
                     end.value("success_rate").toDouble()));
        const QJsonObject latency = end.value("latency_ms").toObject();
        QVERIFY(
            same(parsed.value("lora_uart_test_latency_seconds", {{"quantile", "0.95"}}) * 1000.0,
                 latency.value("p95").toDouble()));
        QCOMPARE(properties.value("latency_ms.p95").toDouble(), latency.value("p95").toDouble());
        QVERIFY(xml.contains(QStringLiteral("%1 of %2 packets received intact")
                                 .arg(end.value("received_ok").toInt())
                                 .arg(end.value("sent").toInt())
                                 .toUtf8()));
    } else {
        QVERIFY(same(parsed.value("lora_uart_test_file_received_bytes"),
                     end.value("bytes").toDouble()));
        QVERIFY(same(parsed.value("lora_uart_test_packets_received_ok_total"),
                     end.value("packets_received").toDouble()));
        QCOMPARE(parsed.value("lora_uart_test_file_ok"), end.value("ok").toBool() ? 1.0 : 0.0);
    }
}

// Two runs of one seed are the same link: no change. The same seed with 5 % of
// the packets lost on top fails the gate and names the figure.
void TestCli::compare_gates_a_run_against_its_baseline() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Each call makes a new emulator, so the draws begin again from the seed and two calls with
    // the same link meet the same conditions. The JSON lines go to a file, the form in which
    // compare takes a run.
    const auto run = [&](const QString& name, const QStringList& link) {
        EmulatorThread emulator(link_from_command_line(QStringList{"--air-rate", AIR_RATE} + link));
        const QString path = dir.filePath(name);
        const Finished finished =
            run_program(QStringList{"packet", "--size", "8", "--count", "200", "--interval", "25",
                                    "--min-success", "50", "--json", path} +
                        link_arguments(emulator));
        return finished.exit_code;
    };
    // The bar of 50 % lets the lossy run end with 0 as well: the three only supply figures, and
    // judging them against each other is left to compare.
    QCOMPARE(run("base.jsonl", {"--seed", "90"}), 0);
    QCOMPARE(run("again.jsonl", {"--seed", "90"}), 0);
    QCOMPARE(run("lossy.jsonl", {"--loss", "0.05", "--seed", "90"}), 0);

    const Finished same =
        run_program({"compare", dir.filePath("base.jsonl"), dir.filePath("again.jsonl")});
    QVERIFY2(same.exit_code == 0, qPrintable(same.err + same.out));
    QVERIFY2((same.out + same.err.toUtf8()).contains("No change beyond run-to-run noise."),
             qPrintable(same.out));

    const QString report = dir.filePath("comparison.html");
    const Finished worse = run_program(
        {"compare", dir.filePath("base.jsonl"), dir.filePath("lossy.jsonl"), "--report", report});
    const QString said = QString::fromUtf8(worse.out) + worse.err;
    // 1, the status of a run that falls short, so a script can treat a regression the same way.
    QVERIFY2(worse.exit_code == 1, qPrintable(said));
    QVERIFY2(said.contains("Worse: success rate"), qPrintable(said));
    QFile html(report);
    QVERIFY(html.open(QIODevice::ReadOnly));
    QVERIFY(html.readAll().contains("class=\"series\""));

    // Allowed a drop larger than the loss added, the same run passes the gate.
    const Finished lenient = run_program(
        {"compare", dir.filePath("base.jsonl"), dir.filePath("lossy.jsonl"), "--max-drop", "20"});
    // About 5 % more loss lies well within the 20 allowed. Just --max-drop differs from the call
    // before, so it alone turns the verdict.
    QVERIFY2(lenient.exit_code == 0, qPrintable(lenient.out));
    // What isn't a run is refused with the usage status.
    const Finished refused = run_program({"compare", dir.filePath("base.jsonl"), report});
    // The report is HTML, not JSON lines, so it serves as a file that exists but holds no run.
    QCOMPARE(refused.exit_code, 2);
}

// Makes a QCoreApplication, so the test program needs no display either. The moc file is included
// below because the Q_OBJECT class stands in this source file.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
