/*
 * Turns the arguments of each command into a typed options struct and writes the help texts. Each
 * read function builds a Reader, which parses the arguments against the list from options_of, and
 * then fills its struct one setting after another. The same list feeds command_help, so an option
 * can't be accepted without being documented. A request for help ends the reading with nullopt
 * before missing or wrong values are looked at. A mistake throws a UsageError that carries the
 * command, and since the checks run in order, the user hears of the first problem only.
 */
#include "cli_options.h"

#include "air_presets.h"
#include "file_packet.h"
#include "file_transfer.h"
#include "run_limits.h"
#include "sweep.h"
#include "version.h"
#include "whole_number.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

// Long option names without their dashes. Definitions and lookups share these constants because a
// mistyped name would still compile: QCommandLineParser only prints a warning for a name it
// doesn't know and answers as if the option were not set.
const QString HELP = QStringLiteral("help");
const QString TX = QStringLiteral("tx");
const QString RX = QStringLiteral("rx");
const QString BAUD = QStringLiteral("baud");
const QString TX_BAUD = QStringLiteral("tx-baud");
const QString RX_BAUD = QStringLiteral("rx-baud");
const QString AIR_RATE = QStringLiteral("air-rate");
const QString REGION = QStringLiteral("region");
const QString SF = QStringLiteral("sf");
const QString BW = QStringLiteral("bw");
const QString CR = QStringLiteral("cr");
const QString PREAMBLE = QStringLiteral("preamble");
const QString JSON = QStringLiteral("json");
const QString CSV = QStringLiteral("csv");
const QString REPORT = QStringLiteral("report");
const QString JUNIT = QStringLiteral("junit");
const QString METRICS = QStringLiteral("metrics");
const QString SIZE = QStringLiteral("size");
const QString SIZES = QStringLiteral("sizes");
const QString COUNT = QStringLiteral("count");
const QString INTERVAL = QStringLiteral("interval");
const QString INTERVALS = QStringLiteral("intervals");
const QString MIN_SUCCESS = QStringLiteral("min-success");
const QString CONFIDENCE = QStringLiteral("confidence");
const QString UNTIL_DECIDED = QStringLiteral("until-decided");
const QString START_ANYWAY = QStringLiteral("start-anyway");
const QString DURATION = QStringLiteral("duration");
// 2,592,000 s. In milliseconds that is 2,592,000,000, more than a 32-bit int holds, so the
// duration has to stay a qint64 through the sum in read_packet_options.
constexpr qint64 MAX_DURATION_S = 30LL * 24 * 3600; // a month of soak
const QString FILE = QStringLiteral("file");
const QString CHUNK = QStringLiteral("chunk");
const QString SAVE_DIR = QStringLiteral("save-dir");
const QString MAX_DROP = QStringLiteral("max-drop");

// Must not be empty and should stay in ascending order: packet_size puts the last entry after the
// "or" of its message, and a sweep without --sizes takes the whole list as it stands.
const std::vector<int> PACKET_SIZES = {4, 8, 16, 32};
// The bandwidths LoRa radios offer, in kHz; a value typed within 1 % of one is that one.
constexpr std::int64_t DEFAULT_SWEEP_COUNT = SweepPlan{}.count;

constexpr int HELP_WIDTH = 79; // as Qt wraps the options
// Broken by hand to fit HELP_WIDTH, because both help texts append it as it is, without wrapped().
const QString EXIT_STATUS_TEXT =
    QStringLiteral("Exit status: 0 pass, 1 fail, 2 wrong usage, 3 a device can't be opened\n"
                   "or was lost, 4 undecided (--confidence or --until-decided: the run was too\n"
                   "short to tell), 5 nothing tested: the RX device was still receiving.\n");

// For messages: the name as the user types it, so SIZE gives --size.
QString option_name(const QString& name) {
    return QStringLiteral("--") + name;
}

// {4, 8, 16, 32} gives "4, 8, 16, 32". The help of --sizes strips the spaces again to show the
// default in the form it is typed.
QString list_text(const std::vector<int>& values) {
    QStringList texts;
    for (int value : values)
        texts << QString::number(value);
    return texts.join(QStringLiteral(", "));
}

// Read from the preset table, so a preset added there appears in the help and in the error message
// of --air-rate without a change here.
QString air_rate_names() {
    QStringList names;
    for (const AirRatePreset& preset : air_rate_presets())
        names << preset.name;
    return names.join(QStringLiteral(", "));
}

// ---- The options of each command ----

QCommandLineOption help_option() {
    // Both spellings belong to one option, so isSet(HELP) is true for -h as well. Qt's
    // addHelpOption() would also bring in its own --help-all.
    return {{QStringLiteral("h"), HELP}, QStringLiteral("Show this help.")};
}

// The defaults in brackets are text only. The parser is given no default values, so has() tells
// whether the user typed an option, and the fallback is applied where the value is read, here in
// link_options_of. A changed default has to show up in both places, which is why the constant is
// used in both.
QList<QCommandLineOption> link_options() {
    return {
        {TX,
         QStringLiteral("The TX device: a path, a stable name (/dev/serial/by-id/...), "
                        "usb:SERIAL (see the ports command) or rfc2217://HOST:PORT (a port "
                        "served over the network, e.g. by ser2net)."),
         QStringLiteral("PORT")},
        {RX, QStringLiteral("The RX device, the other module on this PC, named the same ways."),
         QStringLiteral("PORT")},
        {BAUD, QStringLiteral("Baud rate of both devices' UARTs [%1].").arg(DEFAULT_BAUD),
         QStringLiteral("N")},
        {TX_BAUD, QStringLiteral("Baud rate of the TX device, over --baud."), QStringLiteral("N")},
        {RX_BAUD, QStringLiteral("Baud rate of the RX device, over --baud."), QStringLiteral("N")},
    };
}

// Which of these may be combined is decided in air_settings_without_region, not by the parser. The
// bandwidths are written out here and once more in the message of bandwidth_khz, so both texts
// must change together with LORA_BANDWIDTHS_KHZ. The airtime limit is printed from count() with an
// "s" after it, which holds while MAX_FRAME_AIRTIME counts in seconds.
QList<QCommandLineOption> air_options() {
    return {
        {AIR_RATE,
         QStringLiteral("The modules' air data rate in kbit/s: %1. With the air settings known, "
                        "pacing advice comes before the run and the likely cause of its "
                        "losses after it.")
             .arg(air_rate_names()),
         QStringLiteral("KBPS")},
        {SF,
         QStringLiteral("Spreading factor %1..%2, with --bw, instead of --air-rate.")
             .arg(MIN_SPREADING_FACTOR)
             .arg(MAX_SPREADING_FACTOR),
         QStringLiteral("N")},
        {BW, QStringLiteral("Bandwidth in kHz: 7.8 10.4 15.6 20.8 31.25 41.7 62.5 125 250 500."),
         QStringLiteral("KHZ")},
        {CR, QStringLiteral("Coding rate 1..4, or 4/5..4/8, with --sf and --bw [1]."),
         QStringLiteral("N")},
        {PREAMBLE,
         QStringLiteral("Preamble symbols %1..%2, with --sf and --bw [8]; at most as many as "
                        "keep a %3-byte frame within %4 s on the air.")
             .arg(MIN_PREAMBLE)
             .arg(MAX_PREAMBLE)
             .arg(ModuleModel{}.sub_packet_bytes)
             .arg(MAX_FRAME_AIRTIME.count()),
         QStringLiteral("N")},
        {REGION,
         QStringLiteral("The band's rules the pacing advice keeps to: %1 [none]. EU868 sets a "
                        "duty cycle by sub-band (EU868@868.1 picks it by frequency in MHz); "
                        "US915 a 400 ms dwell time per frame on 125 and 250 kHz channels.")
             .arg(radio_region_choices()),
         QStringLiteral("REGION")},
    };
}

// For the commands that run over a link: packet, sweep and file. An output added here also needs a
// line in output_options_of, and an entry in refuse_shared_files so that it can't share a file
// with another output.
QList<QCommandLineOption> output_options() {
    return {
        {JSON,
         QStringLiteral("Write JSON lines to FILE as the run goes: a start line, an interval "
                        "line about once a second, an end line (- for standard output)."),
         QStringLiteral("FILE")},
        {CSV,
         QStringLiteral("Export the run's debug log (every TX and RX event) to FILE, as the "
                        "window's Export CSV does."),
         QStringLiteral("FILE")},
        {REPORT,
         QStringLiteral("Write the run as one self-contained HTML report to FILE, as the "
                        "window's Save Report does."),
         QStringLiteral("FILE")},
        {JUNIT,
         QStringLiteral("Write the run as JUnit XML to FILE for CI: one test case per run, "
                        "sweep point or file transfer, failing with the verdict, the figures "
                        "as properties."),
         QStringLiteral("FILE")},
        {METRICS,
         QStringLiteral("Write the end figures to FILE in the OpenMetrics text format "
                        "(lora_uart_test_* metrics, see docs/cli.md)."),
         QStringLiteral("FILE")},
    };
}

// Gives a list of one, so that it can be joined with + between other lists, which also fixes its
// place in the help. The description is passed in because packet judges one run while sweep judges
// each size.
QList<QCommandLineOption> min_success_option(const QString& description) {
    return {{MIN_SUCCESS, description, QStringLiteral("PCT")}};
}

// The order of the lists is the order in the help. An option left out here is unknown to the
// command, and the Reader refuses it while parsing.
QList<QCommandLineOption> options_of(Command command) {
    const PacketTestSettings window_defaults;
    switch (command) {
    case Command::packet:
        return link_options() +
               QList<QCommandLineOption>{
                   {SIZE,
                    QStringLiteral("Packet size in bytes: %1 [%2].")
                        .arg(list_text(PACKET_SIZES))
                        .arg(window_defaults.size),
                    QStringLiteral("BYTES")},
                   {COUNT, QStringLiteral("Packets to send [%1].").arg(window_defaults.count),
                    QStringLiteral("N")},
                   {INTERVAL,
                    QStringLiteral("From the start of one packet to the next, in ms [%1].")
                        .arg(window_defaults.interval_ms),
                    QStringLiteral("MS")},
                   {START_ANYWAY,
                    QStringLiteral("Start even when the RX device is still receiving earlier "
                                   "traffic after the wait for quiet; the figures are then "
                                   "marked as possibly mixed. Without it such a run ends with "
                                   "status 5, nothing sent.")},
               } +
               min_success_option(
                   QStringLiteral("The least success rate that passes, in percent [%1].")
                       .arg(DEFAULT_MIN_SUCCESS)) +
               QList<QCommandLineOption>{
                   {CONFIDENCE,
                    QStringLiteral("Judge --min-success on the success rate's Wilson interval at "
                                   "this confidence, in percent: pass when its lower end reaches "
                                   "the minimum, fail when its upper end is below it, otherwise "
                                   "undecided (exit status 4)."),
                    QStringLiteral("PCT")},
                   {DURATION,
                    QStringLiteral("Send for this many seconds instead of --count packets: "
                                   "packet k leaves at k x --interval, so the count is the "
                                   "duration over the interval (needs an --interval above 0)."),
                    QStringLiteral("S")},
                   {UNTIL_DECIDED,
                    QStringLiteral("Stop as soon as a sequential test decides --min-success "
                                   "(below 100): it tells a link losing half the allowed share "
                                   "from one losing twice it, each wrongly at most 100 - "
                                   "--confidence percent of the time [95]. --count is the cap; "
                                   "undecided there (exit status 4).")},
               } +
               air_options() + output_options();
    // No --interval, --duration, --confidence, --until-decided or --start-anyway here: a sweep
    // given one of them stops with the parser's message about an unknown option.
    case Command::sweep:
        return link_options() +
               QList<QCommandLineOption>{
                   {SIZES,
                    QStringLiteral("Packet sizes to try, from %1 [%2].")
                        .arg(list_text(PACKET_SIZES))
                        .arg(list_text(PACKET_SIZES).remove(QLatin1Char(' '))),
                    QStringLiteral("LIST")},
                   {INTERVALS,
                    QStringLiteral("Intervals to try at every size, in ms [around the smallest "
                                   "one the air settings allow; 10,20,50,100,200,500 without "
                                   "them]."),
                    QStringLiteral("LIST")},
                   {COUNT, QStringLiteral("Packets per point [%1].").arg(DEFAULT_SWEEP_COUNT),
                    QStringLiteral("N")},
               } +
               min_success_option(
                   QStringLiteral("A size passes when some interval reaches this success rate, "
                                  "in percent [%1].")
                       .arg(DEFAULT_MIN_SUCCESS)) +
               air_options() + output_options();
    case Command::file:
        return link_options() +
               QList<QCommandLineOption>{
                   {FILE, QStringLiteral("The file to send."), QStringLiteral("PATH")},
                   {CHUNK,
                    QStringLiteral("Payload bytes per DATA packet, 1..%1 [%2].")
                        .arg(FILE_MAX_PAYLOAD)
                        .arg(DEFAULT_CHUNK_SIZE),
                    QStringLiteral("N")},
                   {INTERVAL,
                    QStringLiteral("Pause between packets, in ms [%1].")
                        .arg(DEFAULT_FILE_INTERVAL_MS),
                    QStringLiteral("MS")},
                   {SAVE_DIR,
                    QStringLiteral("Folder the RX side writes the received file to [received, "
                                   "in the current folder]."),
                    QStringLiteral("DIR")},
               } +
               air_options() + output_options();
    // Needs no devices, so it takes no link or air options. Its --report is read by
    // read_compare_options itself, not by output_options_of.
    case Command::compare:
        return {{MAX_DROP,
                 QStringLiteral("Percentage points of success rate the new run may lose before "
                                "it counts as worse, once the drop is beyond run-to-run noise "
                                "[0]."),
                 QStringLiteral("PCT")},
                {REPORT,
                 QStringLiteral("Write both runs side by side, their charts overlaid, as one "
                                "self-contained HTML report to FILE."),
                 QStringLiteral("FILE")}};
    case Command::ports:
        break;
    }
    // The ports command breaks out of the switch to here, so there is a return on every path. With
    // no default label, the compiler can warn when a new Command has no case.
    return {{JSON,
             QStringLiteral("Write the list as one JSON line to FILE (- for standard output)."),
             QStringLiteral("FILE")}};
}

struct CommandText {
    // Starts with the command's own name, since command_help puts only PROGRAM_NAME in front of
    // it.
    QString synopsis;
    QString summary; // one line, for the general help
    // One paragraph without line breaks: wrapped() splits at spaces only and would count a newline
    // as part of a word.
    QString description;
};

// command_help uses the synopsis and the description, general_help the summary. As in options_of,
// ports is handled after the switch.
CommandText text_of(Command command) {
    switch (command) {
    case Command::packet:
        return {QStringLiteral("packet --tx PORT --rx PORT [options]"),
                QStringLiteral("Run one packet test between two devices"),
                QStringLiteral(
                    "Sends numbered test packets (CRC-8) from the TX device at a fixed interval "
                    "and counts on the RX device what arrives intact, damaged or not at all, with "
                    "latency, as the window's Packet Test does. Passes when the success rate "
                    "reaches --min-success.")};
    case Command::sweep:
        return {QStringLiteral("sweep --tx PORT --rx PORT [options]"),
                QStringLiteral("Run packet tests over sizes x intervals"),
                QStringLiteral(
                    "Runs one packet test per size and interval, one after another on the same "
                    "devices, and finds for each size the smallest interval that gets every "
                    "packet through. Passes when every size reaches --min-success at some "
                    "interval.")};
    case Command::file:
        return {QStringLiteral("file --tx PORT --rx PORT --file PATH [options]"),
                QStringLiteral("Send one file from the TX device to the RX device"),
                QStringLiteral(
                    "Sends the file in chunks (META, DATA..., END, CRC-16) from the TX device, "
                    "rebuilds it from what the RX device receives and judges it by its MD5 and "
                    "by the packets lost or damaged, as the window's File Transfer does. Passes "
                    "when the file arrived complete and correct.")};
    case Command::compare:
        return {QStringLiteral("compare BASE.jsonl NEW.jsonl [options]"),
                QStringLiteral("Compare two runs' JSON lines, as a regression gate"),
                QStringLiteral(
                    "Reads the JSON lines (--json) of two runs of one command and shows their "
                    "figures side by side: success rate, latency median and p95, goodput, per "
                    "point for sweeps. A success rate changed when the 95 % interval of the "
                    "difference of the two rates leaves out no change; a latency when it lies "
                    "beyond the other run's spread. Passes when the new run is not worse; "
                    "fails naming the figures that are.")};
    case Command::ports:
        break;
    }
    return {QStringLiteral("ports [options] [PORT...]"),
            QStringLiteral("List the serial ports, with USB details and stable names"),
            QStringLiteral("Lists the serial ports the system knows, with description, maker, "
                           "USB vendor and product IDs, serial number and stable names. Given "
                           "ports (a path, a stable name or usb:SERIAL) are described instead, "
                           "whether the system lists them or not; a remote port "
                           "(rfc2217://HOST:PORT) is probed: its server must answer and set "
                           "its line.")};
}

// `text` broken into lines of at most `width` characters, at spaces.
QString wrapped(const QString& text, int width) {
    QStringList lines;
    QString line;
    // Skipping the empty parts makes a run of spaces count as one.
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The 1 is the space before the word. At width 79, a line of 75 characters still takes a
        // word of 3 (75 + 1 + 3 = 79), while a word of 4 starts a new line. A word longer than the
        // width gets a line of its own and sticks out; the isEmpty() test keeps an empty line from
        // being put before it.
        if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
            lines << line;
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    // The last line never overflowed, so the loop has not stored it yet. An empty text has no such
    // line and gives an empty string.
    if (!line.isEmpty())
        lines << line;
    return lines.join(QLatin1Char('\n'));
}

// The options part of Qt's help text, under our own usage line.
QString options_text(const QCommandLineParser& parser) {
    // Qt's text begins with a usage line of its own, which is cut off by starting at the heading.
    // Without the heading the result is empty, so Qt's usage line can't slip in below ours.
    const QString text = parser.helpText();
    const qsizetype options = text.indexOf(QStringLiteral("Options:"));
    return options < 0 ? QString() : text.mid(options);
}

// ---- Reading ----

class Reader {
public:
    // Parses right away, so a Reader that exists holds only options the command knows, each with
    // its value if it takes one. An unknown option or a missing value throws from here, even when
    // --help is given too. The command is stored before the body runs because fail() puts it into
    // the error.
    Reader(Command command, const QStringList& arguments) : _command(command) {
        // Makes "-size 8" mean "--size 8". In Qt's default mode it would be read as the short
        // options s, i, z and e.
        _parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        _parser.addOption(help_option());
        _parser.addOptions(options_of(command));
        // Qt's parser takes the program's name first; ours comes with the command's name.
        if (!_parser.parse(QStringList{PROGRAM_NAME} + arguments.mid(1)))
            fail(_parser.errorText());
    }

    // Each read function asks this first, so "packet --help" works without the devices that are
    // otherwise required.
    bool help_requested() const { return _parser.isSet(HELP); }
    bool has(const QString& name) const { return _parser.isSet(name); }
    // Empty when the option wasn't given. When it was given more than once, the last value counts.
    QString value(const QString& name) const { return _parser.value(name); }
    const QCommandLineParser& parser() const { return _parser; }

    // Callers rely on this not coming back: they use an optional right after the check that calls
    // it, and bandwidth_khz ends with it in place of a return.
    [[noreturn]] void fail(const QString& message) const { throw UsageError(message, _command); }

    // Catches values that came loose from their option, such as the 16 in "--size 8 16", which
    // would otherwise be ignored silently. The ports and compare commands take such arguments and
    // read them themselves.
    void refuse_positional_arguments() const {
        if (!_parser.positionalArguments().isEmpty())
            fail(QStringLiteral("Unexpected argument \"%1\"")
                     .arg(_parser.positionalArguments().constFirst()));
    }

    // An absent option and a blank value both arrive here as an empty text and fail alike.
    // Optional settings use it too, after has(), so that --csv "" is refused and not taken for no
    // export. `what` ends the message and tells the user what to give.
    QString required(const QString& name, const QString& what) const {
        const QString text = value(name).trimmed();
        if (text.isEmpty())
            fail(QStringLiteral("%1 is missing: %2").arg(option_name(name), what));
        return text;
    }

    // The limits apply to what the user typed; the fallback is returned unchecked. A caller that
    // has already made sure the option is set can therefore pass any fallback. `unit` is only for
    // the message.
    qint64 whole_number(const QString& name, qint64 min, qint64 max, qint64 fallback,
                        const QString& unit = {}) const {
        if (!has(name))
            return fallback;
        const RangedNumber number = read_whole_number_in(value(name), min, max);
        if (!number.ok())
            fail(range_message(option_name(name), min, max, unit));
        return number.value;
    }

    double percentage(const QString& name, double fallback) const {
        if (!has(name))
            return fallback;
        // Takes 95, 95% and "95 %". In the last, cutting the sign leaves "95 ", hence the second
        // trim before the conversion.
        QString text = value(name).trimmed();
        if (text.endsWith(QLatin1Char('%')))
            text.chop(1);
        bool ok = false;
        const double percent = text.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(percent) || percent < 0.0 || percent > 100.0)
            fail(QStringLiteral("%1 must be a percentage from 0 to 100").arg(option_name(name)));
        return percent;
    }

    // `problem` is the whole message, the same for whichever item is wrong. Numbers keep the order
    // they were typed in and repeats are dropped: 50,20,50 gives 50 and 20. The split keeps empty
    // items, so a stray comma is put through the same check as a number.
    std::vector<qint64> number_list(const QString& name, qint64 min, qint64 max,
                                    const QString& problem) const {
        std::vector<qint64> numbers;
        const QStringList items = value(name).split(QLatin1Char(','));
        for (const QString& item : items) {
            const RangedNumber number = read_whole_number_in(item, min, max);
            if (!number.ok())
                fail(problem);
            if (std::find(numbers.begin(), numbers.end(), number.value) == numbers.end())
                numbers.push_back(number.value);
        }
        return numbers;
    }

private:
    Command _command;
    QCommandLineParser _parser;
};

// `what` names the setting: "--size", "Each of --sizes".
int packet_size(const Reader& reader, const QString& text, const QString& what) {
    // The message lists all sizes but the last, then the last after "or": "--size must be 4, 8, 16
    // or 32 (bytes)".
    const std::optional<qint64> size = parse_whole_number(text);
    if (!size || std::find(PACKET_SIZES.begin(), PACKET_SIZES.end(), *size) == PACKET_SIZES.end())
        reader.fail(QStringLiteral("%1 must be %2 or %3 (bytes)")
                        .arg(what, list_text({PACKET_SIZES.begin(), PACKET_SIZES.end() - 1}))
                        .arg(PACKET_SIZES.back()));
    // Narrowed only after the search, which compares in 64 bits. Cast first, 4294967300 would
    // become 4 and pass.
    return int(*size);
}

// The cast keeps the value because whole_number has checked it against MAX_BAUD_RATE, which has to
// fit in 32 bits, as does the fallback by its type.
qint32 baud_rate(const Reader& reader, const QString& name, qint32 fallback) {
    return qint32(reader.whole_number(name, MIN_BAUD_RATE, MAX_BAUD_RATE, fallback));
}

// Returns the listed bandwidth, not the typed one, so that the calculations work with the exact
// figure. 31.2 is taken as 31.25, being 0.05 away with 0.3125 allowed; 30 is 1.25 away and is
// refused.
double bandwidth_khz(const Reader& reader) {
    bool ok = false;
    const double typed = reader.value(BW).trimmed().toDouble(&ok);
    if (ok)
        for (double bandwidth : LORA_BANDWIDTHS_KHZ)
            if (std::abs(typed - bandwidth) <= bandwidth * 0.01)
                return bandwidth;
    // Reached by text that is no number and by numbers near no listed bandwidth. NaN ends up here
    // as well, because the comparison above is false for it.
    reader.fail(QStringLiteral("--bw must be one of 7.8 10.4 15.6 20.8 31.25 41.7 62.5 125 250 500 "
                               "(kHz)"));
}

// Gives 1 to 4 for both spellings. "4/7" loses its "4/", the 7 is checked against 5 to 8, and 7 -
// 4 gives 3. A bare number is checked against 1 to 4, so "7" alone is refused and "4" means the
// same as "4/8".
int coding_rate(const Reader& reader) {
    QString text = reader.value(CR).trimmed();
    const bool as_fraction = text.startsWith(QLatin1String("4/"));
    if (as_fraction)
        text = text.mid(2);
    const RangedNumber number =
        read_whole_number_in(text, as_fraction ? 5 : 1, as_fraction ? 8 : 4);
    if (!number.ok())
        reader.fail(QStringLiteral("--cr must be a number from 1 to 4, or 4/5 to 4/8"));
    return int(as_fraction ? number.value - 4 : number.value);
}

// Without --region no band rules apply. An unknown name is an error and doesn't fall back to none,
// since the advice would then silently ignore the rules the user asked for.
RadioRegion radio_region(const Reader& reader) {
    if (!reader.has(REGION))
        return RadioRegion::none();
    const std::optional<RadioRegion> region = find_radio_region(reader.value(REGION));
    if (!region)
        reader.fail(QStringLiteral("--region must be one of %1").arg(radio_region_choices()));
    return *region;
}

// There are three outcomes: a preset from --air-rate, custom settings from --sf and --bw, or
// unknown when none of these options is given. The region is left to air_settings.
AirSettings air_settings_without_region(const Reader& reader) {
    const bool custom = reader.has(SF) || reader.has(BW);
    // Kept apart from `custom` because these two only refine --sf and --bw. Given alone they don't
    // describe a setting, and the user is told that both others are needed.
    const bool tuning = reader.has(CR) || reader.has(PREAMBLE);
    if (reader.has(AIR_RATE)) {
        if (custom || tuning)
            reader.fail(QStringLiteral("Give either --air-rate or --sf and --bw (with --cr and "
                                       "--preamble), not both"));
        const std::optional<AirSettings> preset = AirSettings::from_preset(reader.value(AIR_RATE));
        if (!preset)
            reader.fail(
                QStringLiteral("--air-rate must be one of %1 (kbit/s)").arg(air_rate_names()));
        return *preset;
    }
    // Not an error: the air settings are optional, and a run without them goes without the advice
    // based on them.
    if (!custom && !tuning)
        return AirSettings::unknown();
    if (!reader.has(SF) || !reader.has(BW))
        reader.fail(QStringLiteral("Custom air settings need both --sf and --bw"));
    // Coding rate and preamble keep the defaults of LoraParams unless they are given.
    LoraParams params;
    // The fallback of 0 is never used, since --sf is known to be set by now.
    params.spreading_factor =
        int(reader.whole_number(SF, MIN_SPREADING_FACTOR, MAX_SPREADING_FACTOR, 0));
    // From kHz as typed to Hz as stored: 125 becomes 125000.
    params.bandwidth_hz = bandwidth_khz(reader) * 1000.0;
    if (reader.has(CR))
        params.coding_rate = coding_rate(reader);
    params.preamble_symbols =
        int(reader.whole_number(PREAMBLE, MIN_PREAMBLE, MAX_PREAMBLE, params.preamble_symbols));
    // Each value is within its own range by now, but together they may still not work, as with a
    // preamble that keeps a frame on the air for too long. An empty text means there is no
    // problem.
    if (const QString problem = air_settings_problem(params, ModuleModel{}); !problem.isEmpty())
        reader.fail(QStringLiteral("Air settings: ") + problem);
    return AirSettings::custom(params);
}

// The region is added in a step of its own, so that it applies whichever way the settings were
// found, even when they are unknown.
AirSettings air_settings(const Reader& reader) {
    AirSettings air = air_settings_without_region(reader);
    air.region = radio_region(reader);
    return air;
}

// The devices are read first, so a missing --tx or --rx is reported ahead of a wrong baud rate or
// air setting.
LinkOptions link_options_of(const Reader& reader) {
    LinkOptions link;
    link.tx = reader.required(TX, QStringLiteral("give the TX device (a path, a stable name or "
                                                 "usb:SERIAL)"));
    link.rx = reader.required(RX, QStringLiteral("give the RX device (a path, a stable name or "
                                                 "usb:SERIAL)"));
    // The shared rate serves as the fallback of the two single ones. "--baud 9600 --rx-baud
    // 115200" gives 9600 for TX and 115200 for RX; with no rate given, both get DEFAULT_BAUD.
    const qint32 both = baud_rate(reader, BAUD, DEFAULT_BAUD);
    link.tx_baud = baud_rate(reader, TX_BAUD, both);
    link.rx_baud = baud_rate(reader, RX_BAUD, both);
    link.air = air_settings(reader);
    return link;
}

// What names one file however it is spelt (relative, with "..", through a link to
// it or to its folder): the canonical path of the file, or of its folder when the
// file is still to be made.
QString file_identity(const QString& path) {
    const QFileInfo info(path);
    QString identity = info.canonicalFilePath();
    // canonicalFilePath() is empty for a file that doesn't exist, which is the usual case for an
    // output. Its folder is then resolved and the name put back on, so "out.csv" and "./out.csv"
    // give the same text. When the folder is missing too, its absolute path has to do.
    if (identity.isEmpty()) {
        const QString folder = info.absoluteDir().canonicalPath();
        identity =
            (folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName();
    }
#if defined(Q_OS_WIN)
    identity = identity.toLower(); // one file, whatever the case of its name
#endif
    return identity;
}

// Two results written to one file would overwrite each other.
void refuse_shared_files(const Reader& reader, const OutputOptions& output) {
    // An empty path stands for an output that wasn't asked for. JSON on standard output is entered
    // as empty as well, because its "-" is not the name of a file.
    const std::vector<std::pair<QString, QString>> files{
        {JSON, output.json_to_standard_output() ? QString() : output.json_path},
        {CSV, output.csv_path},
        {REPORT, output.report_path},
        {JUNIT, output.junit_path},
        {METRICS, output.metrics_path}};
    // Starting j after i compares each pair once and no file with itself. The empty paths are
    // ruled out first, or two outputs that weren't asked for would be taken for the same file.
    for (std::size_t i = 0; i < files.size(); ++i)
        for (std::size_t j = i + 1; j < files.size(); ++j)
            if (!files[i].second.isEmpty() && !files[j].second.isEmpty() &&
                file_identity(files[i].second) == file_identity(files[j].second))
                reader.fail(QStringLiteral("--%1 and --%2 name the same file (%3): give each "
                                           "its own")
                                .arg(files[i].first, files[j].first, files[j].second));
}

// An output that isn't given keeps its path empty, which means not wanted. Calling required() only
// after has() leaves the option optional but still refuses a blank name.
OutputOptions output_options_of(const Reader& reader) {
    OutputOptions output;
    if (reader.has(JSON))
        output.json_path = reader.required(JSON, QStringLiteral("give a file, or - for standard "
                                                                "output"));
    if (reader.has(CSV))
        output.csv_path = reader.required(CSV, QStringLiteral("give a file"));
    if (reader.has(REPORT))
        output.report_path = reader.required(REPORT, QStringLiteral("give a file"));
    if (reader.has(JUNIT))
        output.junit_path = reader.required(JUNIT, QStringLiteral("give a file"));
    if (reader.has(METRICS))
        output.metrics_path = reader.required(METRICS, QStringLiteral("give a file"));
    refuse_shared_files(reader, output);
    return output;
}

// The checks run from the general to the particular so that the message fits the cause: a missing
// file would also fail isFile() and isReadable(), and a folder would fail isFile().
QString readable_file(const Reader& reader) {
    const QString path = reader.required(FILE, QStringLiteral("give the file to send"));
    const QFileInfo info(path);
    if (!info.exists())
        reader.fail(QStringLiteral("--file: no such file: %1").arg(path));
    if (info.isDir())
        reader.fail(QStringLiteral("--file: %1 is a folder, not a file").arg(path));
    // A device or a pipe has no size to announce and may never end.
    if (!info.isFile())
        reader.fail(QStringLiteral("--file: %1 is not a regular file (a device, pipe or socket "
                                   "can't be sent)")
                        .arg(path));
    if (!info.isReadable())
        reader.fail(QStringLiteral("--file: %1 can't be read").arg(path));
    return path;
}

} // namespace

// toStdString() encodes as UTF-8, so what() has to be read back as UTF-8 to keep file names and
// other text beyond ASCII intact.
UsageError::UsageError(const QString& message, std::optional<Command> command)
    : std::runtime_error(message.toStdString()), _command(command) {}

// The order is the one shown in the general help. Each name must also be known to command_named,
// because general_help uses its result without checking it.
QStringList command_names() {
    return {QStringLiteral("ports"), QStringLiteral("packet"), QStringLiteral("sweep"),
            QStringLiteral("file"), QStringLiteral("compare")};
}

// Matches the exact spelling, upper and lower case included. Any other text gives nullopt, which
// leaves it to the caller to decide what an unknown name means.
std::optional<Command> command_named(const QString& name) {
    if (name == QLatin1String("packet"))
        return Command::packet;
    if (name == QLatin1String("sweep"))
        return Command::sweep;
    if (name == QLatin1String("file"))
        return Command::file;
    if (name == QLatin1String("ports"))
        return Command::ports;
    if (name == QLatin1String("compare"))
        return Command::compare;
    return std::nullopt;
}

// Gives nullopt when help was asked for and throws UsageError on a mistake. The order of the steps
// matters: --duration needs the interval, and --until-decided the success rate, so both are read
// after the values they depend on.
std::optional<PacketOptions> read_packet_options(const QStringList& arguments) {
    const Reader reader(Command::packet, arguments);
    if (reader.help_requested())
        return std::nullopt;
    reader.refuse_positional_arguments();
    PacketOptions options;
    options.link = link_options_of(reader);
    options.output = output_options_of(reader);
    PacketTestSettings& settings = options.settings;
    // Only a size the user typed is checked; otherwise the one the settings start with stays.
    if (reader.has(SIZE))
        settings.size = packet_size(reader, reader.value(SIZE), option_name(SIZE));
    settings.count = reader.whole_number(COUNT, MIN_PACKET_COUNT, MAX_PACKET_COUNT, settings.count);
    settings.interval_ms = reader.whole_number(INTERVAL, 0, MAX_INTERVAL_MS, settings.interval_ms,
                                               QStringLiteral("ms"));
    options.min_success = reader.percentage(MIN_SUCCESS, DEFAULT_MIN_SUCCESS);
    if (reader.has(DURATION)) {
        if (reader.has(COUNT))
            reader.fail(QStringLiteral("Give either %1 or %2")
                            .arg(option_name(COUNT), option_name(DURATION)));
        // The interval is the divisor below, so 0 has to be refused before the count is worked
        // out.
        if (settings.interval_ms <= 0)
            reader.fail(QStringLiteral("%1 needs an %2 above 0")
                            .arg(option_name(DURATION), option_name(INTERVAL)));
        // The fallback of 1 is never used, because this is reached only when --duration is given.
        const qint64 seconds =
            reader.whole_number(DURATION, 1, MAX_DURATION_S, 1, QStringLiteral("s"));
        // Rounds up, since the first packet leaves at time 0. For 10 s at 300 ms, (10000 + 299) /
        // 300 gives 34 packets, the last leaving at 33 x 300 = 9900 ms, still within the duration.
        // For 10 s at 500 ms it is exactly 20. The cap at MAX_PACKET_COUNT wins over the duration,
        // so a long run at a short interval ends early.
        settings.count = std::min<qint64>(
            MAX_PACKET_COUNT, (seconds * 1000 + settings.interval_ms - 1) / settings.interval_ms);
    }
    if (reader.has(CONFIDENCE)) {
        const double confidence = reader.percentage(CONFIDENCE, 95.0);
        // Narrower than the 0 to 100 that percentage() lets through. At 100 percent the interval
        // would have to cover every possible rate and could decide nothing.
        if (confidence < 50.0 || confidence >= 100.0)
            reader.fail(QStringLiteral("%1 must be a percentage from 50 to below 100")
                            .arg(option_name(CONFIDENCE)));
        // Typed in percent but stored as a fraction: 95 becomes 0.95.
        options.confidence = confidence / 100.0;
    }
    options.until_decided = reader.has(UNTIL_DECIDED);
    // The test tells half the allowed loss from twice it. With a minimum of 99 that is 0.5 %
    // against 2 %; with 100 the allowed loss is 0, and so are its half and its double, which
    // leaves nothing to tell apart.
    if (options.until_decided && options.min_success >= 100.0)
        reader.fail(QStringLiteral("%1 needs %2 below 100: no run of any length proves that "
                                   "no packet is ever lost")
                        .arg(option_name(UNTIL_DECIDED), option_name(MIN_SUCCESS)));
    // Every success rate reaches a minimum of 0, so there would be nothing to decide.
    if (options.until_decided && options.min_success <= 0.0)
        reader.fail(QStringLiteral("%1 needs %2 above 0")
                        .arg(option_name(UNTIL_DECIDED), option_name(MIN_SUCCESS)));
    options.start_anyway = reader.has(START_ANYWAY);
    return options;
}

// Gives nullopt for help and throws on a mistake, as read_packet_options does. Sizes and intervals
// are each read into a list without repeats, because every size is combined with every interval
// and a repeat would run the same points again.
std::optional<SweepOptions> read_sweep_options(const QStringList& arguments) {
    const Reader reader(Command::sweep, arguments);
    if (reader.help_requested())
        return std::nullopt;
    reader.refuse_positional_arguments();
    SweepOptions options;
    options.link = link_options_of(reader);
    options.output = output_options_of(reader);
    options.sizes = PACKET_SIZES;
    if (reader.has(SIZES)) {
        // The typed sizes replace the default list and don't add to it. They keep their order,
        // with repeats dropped: 32,8,32 gives 32 and 8.
        options.sizes.clear();
        for (const QString& item : reader.value(SIZES).split(QLatin1Char(','))) {
            const int size =
                packet_size(reader, item, QStringLiteral("Each of ") + option_name(SIZES));
            if (std::find(options.sizes.begin(), options.sizes.end(), size) == options.sizes.end())
                options.sizes.push_back(size);
        }
    }
    // Without --intervals the list stays empty, which says that the intervals are still to be
    // chosen; the help describes how that is done.
    if (reader.has(INTERVALS))
        for (qint64 interval : reader.number_list(
                 INTERVALS, 0, MAX_INTERVAL_MS,
                 QStringLiteral("--intervals must list numbers from 0 to %1 (ms), e.g. 20,50,100")
                     .arg(MAX_INTERVAL_MS)))
            options.intervals.push_back(interval);
    // The fallback is the sweep's own count per point, not the one of a single packet test.
    options.count =
        reader.whole_number(COUNT, MIN_PACKET_COUNT, MAX_PACKET_COUNT, DEFAULT_SWEEP_COUNT);
    options.min_success = reader.percentage(MIN_SUCCESS, DEFAULT_MIN_SUCCESS);
    return options;
}

// The file is checked before the chunk size is read, because whether the chunk size will do
// depends on how large the file is.
std::optional<FileOptions> read_file_options(const QStringList& arguments) {
    const Reader reader(Command::file, arguments);
    if (reader.help_requested())
        return std::nullopt;
    reader.refuse_positional_arguments();
    FileOptions options;
    options.link = link_options_of(reader);
    options.output = output_options_of(reader);
    options.file = readable_file(reader);
    options.chunk_size = int(reader.whole_number(CHUNK, 1, FILE_MAX_PAYLOAD, DEFAULT_CHUNK_SIZE,
                                                 QStringLiteral("bytes")));
    // The size can be relied on to mean something here, since readable_file has let only regular
    // files through.
    const std::int64_t file_bytes = QFileInfo(options.file).size();
    if (const std::optional<QString> problem =
            file_size_problem(options.file, file_bytes, options.chunk_size)) {
        // Picks the advice that can help. If some chunk size can carry the file, the smallest such
        // size is named; if there is none, even FILE_MAX_PAYLOAD is too small and the file has to
        // be split, with the largest size for a part given.
        const std::optional<int> chunk = smallest_chunk_for(file_bytes);
        reader.fail(QStringLiteral("--file: ") + *problem + QStringLiteral(". ") +
                    (chunk ? QStringLiteral("Give --chunk %1 or more.").arg(*chunk)
                           : QStringLiteral("Split the file into parts of at most %1 bytes.")
                                 .arg(largest_file_for_chunk(FILE_MAX_PAYLOAD))));
    }
    options.interval = std::chrono::milliseconds(reader.whole_number(
        INTERVAL, 0, MAX_INTERVAL_MS, DEFAULT_FILE_INTERVAL_MS, QStringLiteral("ms")));
    // The default is turned into a full path now, so it stays the folder that was current at the
    // start even if the current folder changes later. The folder is neither created nor checked
    // here.
    options.save_dir =
        reader.has(SAVE_DIR)
            ? reader.required(SAVE_DIR, QStringLiteral("give a folder"))
            : QDir::toNativeSeparators(QDir::current().filePath(QStringLiteral("received")));
    return options;
}

// Arguments without an option are the ports to describe, so they aren't refused here. An empty
// list stands for the ports the system knows.
std::optional<PortsOptions> read_ports_options(const QStringList& arguments) {
    const Reader reader(Command::ports, arguments);
    if (reader.help_requested())
        return std::nullopt;
    PortsOptions options;
    if (reader.has(JSON))
        options.json_path = reader.required(JSON, QStringLiteral("give a file, or - for standard "
                                                                 "output"));
    options.ports = reader.parser().positionalArguments();
    return options;
}

// The order of the two files carries meaning: the first is the base and the second is judged
// against it. Both are checked here, so a wrong path counts as wrong usage before any comparing
// starts.
std::optional<CompareOptions> read_compare_options(const QStringList& arguments) {
    const Reader reader(Command::compare, arguments);
    if (reader.help_requested())
        return std::nullopt;
    const QStringList files = reader.parser().positionalArguments();
    if (files.size() != 2)
        reader.fail(QStringLiteral("Give two files of JSON lines: the base run's, then the new "
                                   "run's"));
    CompareOptions options;
    options.base_path = files[0];
    options.new_path = files[1];
    for (const QString& path : files) {
        const QFileInfo info(path);
        if (!info.exists())
            reader.fail(QStringLiteral("No such file: %1").arg(path));
        if (!info.isReadable() || info.isDir())
            reader.fail(QStringLiteral("%1 can't be read as a file").arg(path));
    }
    // With the fallback of 0 no loss of success rate is allowed for, beyond what the comparison
    // puts down to noise.
    options.max_drop = reader.percentage(MAX_DROP, 0.0);
    if (reader.has(REPORT)) {
        options.report_path = reader.required(REPORT, QStringLiteral("give a file"));
        // Writing the report over one of the runs would destroy its data. The files are compared
        // by identity and not by text, so "./new.jsonl" is recognised as "new.jsonl".
        for (const QString& path : files)
            if (file_identity(path) == file_identity(options.report_path))
                reader.fail(QStringLiteral("--report names a run's own file (%1): give the "
                                           "report its own")
                                .arg(path));
    }
    return options;
}

// The parser here parses nothing; it only lays out the option list. All the texts go into a single
// arg() call, which fills the places in one pass, so a "%1" inside one of them would be left as it
// is and not be replaced by the next.
QString command_help(Command command) {
    QCommandLineParser parser;
    parser.addOption(help_option());
    parser.addOptions(options_of(command));
    const CommandText text = text_of(command);
    return QStringLiteral("Usage: %1 %2\n\n%3\n\n%4\n%5")
        .arg(PROGRAM_NAME, text.synopsis, wrapped(text.description, HELP_WIDTH),
             options_text(parser), EXIT_STATUS_TEXT);
}

QString general_help() {
    QString commands;
    // The names are padded to 8 characters so that the summaries line up; "compare", the longest,
    // has 7. A longer name would push its summary out of line and needs a larger width.
    for (const QString& name : command_names())
        commands += QStringLiteral("  %1  %2\n")
                        .arg(name.leftJustified(8), text_of(*command_named(name)).summary);
    const QString about = QStringLiteral("%1 %2. Without a command it opens the window; with "
                                         "one it runs without it, for scripts and CI.")
                              .arg(QLatin1String(BENCH_NAME), QLatin1String(BENCH_VERSION));
    // The --version line is only text here. options_of has no such option for any command, so it
    // is accepted only where no command is given, and "packet --version" is refused as unknown.
    return QStringLiteral("Usage: %1 [COMMAND [OPTIONS]]\n\n"
                          "%2\n\n"
                          "Commands:\n%3\n"
                          "Options:\n"
                          "  -h, --help     Show this help; COMMAND --help shows a command's "
                          "options.\n"
                          "  -v, --version  Show the version.\n\n%4")
        .arg(PROGRAM_NAME, wrapped(about, HELP_WIDTH), commands, EXIT_STATUS_TEXT);
}
