// Remote ports: the Telnet/RFC 2217 codec byte by byte, and the bench over a
// real ser2net in front of the emulator's ports, against the same runs made
// directly.

#include "emulator_fixture.h"
#include "received_chunks.h"
#include "rfc2217_codec.h"
#include "ser2net_server.h"
#include "serial_pair.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

const QString PROGRAM = QStringLiteral(LORA_UART_TEST_PATH);
constexpr int RUN_TIMEOUT_MS = 60000;
const QString AIR_RATE = QStringLiteral("19.2");

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (const int value : values)
        out.append(static_cast<char>(value));
    return out;
}

// Every byte value once, 0xFF (Telnet's IAC) among them, twice in a row at the end.
QByteArray every_byte() {
    QByteArray out;
    for (int i = 0; i < 256; ++i)
        out.append(static_cast<char>(i));
    out.append(static_cast<char>(0xFF));
    return out;
}

QString read_text(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

struct Finished {
    int exit_code = -1;
    QByteArray out;
    QString err;
};

Finished finish(QProcess& process) {
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(RUN_TIMEOUT_MS))
        qWarning("the program didn't end in time");
    Finished finished;
    finished.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    finished.out += process.readAllStandardOutput();
    finished.err = QString::fromUtf8(process.readAllStandardError());
    return finished;
}

Finished run_program(const QStringList& arguments) {
    QProcess process;
    process.start(PROGRAM, arguments);
    return finish(process);
}

QJsonObject record_of_type(const QByteArray& output, const QString& type) {
    for (const QByteArray& line : output.split('\n')) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (record.value("type").toString() == type)
            return record;
    }
    return {};
}

// The emulator and a ser2net in front of both its ports.
struct RemoteLink {
    explicit RemoteLink(const lora_sim::LinkConfig& link)
        : emulator(link),
          server(QStringList{emulator.port_path(Side::a), emulator.port_path(Side::b)}) {}

    QStringList arguments() const { return {"--tx", server.url(0), "--rx", server.url(1)}; }

    EmulatorThread emulator;
    Ser2net server;
};

// The emulator draws each frame's fate in turn from its seed, so two runs of one seed
// give their frames the same fates as long as they cut the stream into the same
// frames. A sender stalled by a loaded machine can merge two packets into one frame,
// and from there on the draws fall on other frames: the comparison stops at the first
// frame the two runs cut differently. Returns how many frames were compared; the
// fates of those must be the same.
int compare_fates(std::vector<TruthLine> first, std::vector<TruthLine> second) {
    const auto by_offset = [](const TruthLine& a, const TruthLine& b) {
        return a.offset < b.offset;
    };
    std::sort(first.begin(), first.end(), by_offset);
    std::sort(second.begin(), second.end(), by_offset);
    std::size_t i = 0;
    for (; i < std::min(first.size(), second.size()); ++i) {
        const TruthLine& a = first[i];
        const TruthLine& b = second[i];
        if (a.offset != b.offset || a.length != b.length) {
            qInfo("framing differs from offset %llu on (%d bytes directly, %d through ser2net): "
                  "the fates after it are not compared",
                  static_cast<unsigned long long>(a.offset), a.length, b.length);
            break;
        }
        if (a.fate != b.fate || a.flipped_bits != b.flipped_bits) {
            QTest::qFail(qPrintable(QStringLiteral("the frame at offset %1 was %2 directly and %3 "
                                                   "through ser2net")
                                        .arg(a.offset)
                                        .arg(a.fate, b.fate)),
                         __FILE__, __LINE__);
            return -1;
        }
    }
    return static_cast<int>(i);
}

// Waits, keeping the event loop running, until `port` has received `count` bytes.
QByteArray receive(ReceivedChunks& port, int count) {
    QByteArray received;
    QDeadlineTimer deadline(SETTLE_TIMEOUT_MS);
    while (received.size() < count && !deadline.hasExpired()) {
        if (const auto chunk = port.get(0.05))
            received += *chunk;
    }
    return received;
}

} // namespace

class TestRfc2217 : public QObject {
    Q_OBJECT

private slots:
    void init();

    void port_names_data();
    void port_names();
    void data_bytes_are_escaped_data();
    void data_bytes_are_escaped();
    void commands_are_the_bytes_the_rfc_gives();
    void the_decoder_reads_a_stream_cut_anywhere();
    void the_decoder_reads_replies_and_notifications();
    void negotiations_are_answered_once();

    void the_line_is_set_as_asked_and_every_byte_crosses_both_ways();
    void a_packet_test_through_ser2net_has_the_direct_fates_data();
    void a_packet_test_through_ser2net_has_the_direct_fates();
    void a_file_through_ser2net_arrives_as_directly();
    void ser2net_going_away_mid_run_names_the_port();
    void a_server_that_is_not_there_fails_the_open();
    void ports_probes_a_remote_port();
};

void TestRfc2217::init() {
    // Only the tests over a real server need it; they name themselves below.
    const QByteArray name = QTest::currentTestFunction();
    const bool over_server =
        name.contains("ser2net") || name.startsWith("the_line") || name.startsWith("ports_probes");
    if (over_server && Ser2net::program().isEmpty())
        QSKIP("ser2net is not installed (scripts/common.sh installs it)");
}

void TestRfc2217::port_names_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<QString>("host"); // empty when the name is malformed
    QTest::addColumn<int>("port");

    QTest::newRow("address") << "rfc2217://127.0.0.1:4000" << true << "127.0.0.1" << 4000;
    QTest::newRow("host name, scheme in capitals")
        << "RFC2217://lab-pi.local:2217" << true << "lab-pi.local" << 2217;
    QTest::newRow("IPv6") << "rfc2217://[::1]:4001" << true << "::1" << 4001;
    QTest::newRow("no port") << "rfc2217://127.0.0.1" << true << "" << 0;
    QTest::newRow("port out of range") << "rfc2217://127.0.0.1:70000" << true << "" << 0;
    QTest::newRow("a path after it") << "rfc2217://127.0.0.1:4000/dev/ttyUSB0" << true << "" << 0;
    QTest::newRow("no host") << "rfc2217://:4000" << true << "" << 0;
    QTest::newRow("local device") << "/dev/ttyUSB0" << false << "" << 0;
    QTest::newRow("COM port") << "COM17" << false << "" << 0;
}

void TestRfc2217::port_names() {
    QFETCH(QString, name);
    QFETCH(bool, remote);
    QFETCH(QString, host);
    QFETCH(int, port);
    QCOMPARE(is_remote_port_name(name), remote);
    const auto address = parse_remote_port_name(name);
    QCOMPARE(address.has_value(), !host.isEmpty());
    if (address) {
        QCOMPARE(address->host, host);
        QCOMPARE(int(address->port), port);
    }
}

void TestRfc2217::data_bytes_are_escaped_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("nothing") << QByteArray() << QByteArray();
    QTest::newRow("no IAC") << QByteArray("AB\r\n\0", 5) << QByteArray("AB\r\n\0", 5);
    QTest::newRow("one IAC") << bytes({0xFF}) << bytes({0xFF, 0xFF});
    QTest::newRow("IACs apart and together")
        << bytes({0x41, 0xFF, 0x42, 0xFF, 0xFF})
        << bytes({0x41, 0xFF, 0xFF, 0x42, 0xFF, 0xFF, 0xFF, 0xFF});
    // Telnet's other command bytes are data unless an IAC leads them.
    QTest::newRow("SB and SE alone") << bytes({0xFA, 0xF0, 0xFB}) << bytes({0xFA, 0xF0, 0xFB});
}

void TestRfc2217::data_bytes_are_escaped() {
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, wire);
    QCOMPARE(telnet_escape(data), wire);
    // And back: what the far end decodes is the data again.
    TelnetDecoder decoder;
    const TelnetDecoder::Output out = decoder.feed(wire);
    QCOMPARE(out.data, data);
    QVERIFY(out.negotiations.empty());
    QVERIFY(out.subnegotiations.empty());
}

void TestRfc2217::commands_are_the_bytes_the_rfc_gives() {
    // 115200 = 0x0001C200; IAC SB COM-PORT-OPTION(44) SET-BAUDRATE(1) value IAC SE.
    QCOMPARE(set_baudrate_command(115200),
             bytes({0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x01, 0xC2, 0x00, 0xFF, 0xF0}));
    // 255 = 0x000000FF: the IAC in the value is doubled, or the server would read IAC 0xF0 ...
    QCOMPARE(set_baudrate_command(255),
             bytes({0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xF0}));
    // 8 data bits (2 = SET-DATASIZE), no parity (3 = SET-PARITY, 1 = NONE), one stop
    // bit (4 = SET-STOPSIZE, 1 = 1), after the rate.
    QCOMPARE(line_settings_commands(9600),
             bytes({0xFF, 0xFA, 0x2C, 0x01, 0x00, 0x00, 0x25, 0x80, 0xFF, 0xF0, // 9600 = 0x2580
                    0xFF, 0xFA, 0x2C, 0x02, 0x08, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x03,
                    0x01, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x04, 0x01, 0xFF, 0xF0}));
    // WILL BINARY (251 0), DO BINARY (253 0), WILL COM-PORT-OPTION (251 44).
    QCOMPARE(opening_negotiation(), bytes({0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x2C}));
}

void TestRfc2217::the_decoder_reads_a_stream_cut_anywhere() {
    // Data with IACs, a negotiation, a baud reply whose value holds an IAC, more data.
    const QByteArray stream =
        bytes({0x01, 0xFF, 0xFF, 0x02, 0xFF, 0xFB, 0x03, 0xFF, 0xFA, 0x2C, 0x65, 0x00,
               0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xFF, 0xF1, 0x04});
    const QByteArray data = bytes({0x01, 0xFF, 0x02, 0xFF, 0x04}); // NOP (0xF1) is dropped
    const TelnetDecoder::Negotiation will_sga{telnet::WILL, telnet::OPTION_SUPPRESS_GO_AHEAD};
    const TelnetDecoder::Subnegotiation baud_reply{telnet::OPTION_COM_PORT,
                                                   bytes({0x65, 0x00, 0x00, 0x00, 0xFF})};
    for (int cut = 0; cut <= stream.size(); ++cut) {
        for (int second_cut = cut; second_cut <= stream.size(); ++second_cut) {
            TelnetDecoder decoder;
            TelnetDecoder::Output whole;
            for (const QByteArray& piece :
                 {stream.left(cut), stream.mid(cut, second_cut - cut), stream.mid(second_cut)}) {
                TelnetDecoder::Output out = decoder.feed(piece);
                whole.data += out.data;
                whole.negotiations.insert(whole.negotiations.end(), out.negotiations.begin(),
                                          out.negotiations.end());
                whole.subnegotiations.insert(whole.subnegotiations.end(),
                                             out.subnegotiations.begin(),
                                             out.subnegotiations.end());
            }
            const QByteArray where = QByteArray::number(cut) + "/" + QByteArray::number(second_cut);
            QVERIFY2(whole.data == data, where);
            QVERIFY2(whole.negotiations == std::vector{will_sga}, where);
            QVERIFY2(whole.subnegotiations == std::vector{baud_reply}, where);
        }
    }
    // 0x65 = 101 = SET-BAUDRATE's reply; 0x000000FF = 255 baud.
    const auto reply = read_com_port_reply(baud_reply);
    QVERIFY(reply);
    QCOMPARE(reply->command, com_port::SET_BAUDRATE);
    QCOMPARE(baudrate_of(*reply), std::optional<quint32>(255));
}

void TestRfc2217::the_decoder_reads_replies_and_notifications() {
    TelnetDecoder decoder;
    // NOTIFY-LINESTATE (106 = 0x6A) with overrun (0x02) and framing error (0x08) and
    // data ready (0x01); NOTIFY-MODEMSTATE (107 = 0x6B) with CD (0x80); a client's own
    // SET-BAUDRATE echoed back without the reply offset.
    const TelnetDecoder::Output out =
        decoder.feed(bytes({0xFF, 0xFA, 0x2C, 0x6A, 0x0B, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x6B,
                            0x80, 0xFF, 0xF0, 0xFF, 0xFA, 0x2C, 0x01, 0x00, 0xFF, 0xF0}));
    QCOMPARE(out.subnegotiations.size(), std::size_t(3));
    const auto line = read_com_port_reply(out.subnegotiations[0]);
    QVERIFY(line);
    QCOMPARE(line->command, com_port::NOTIFY_LINESTATE);
    QCOMPARE(line_state_problems(static_cast<std::uint8_t>(line->value.at(0))),
             QStringLiteral("overrun, framing error"));
    QCOMPARE(line_state_problems(0x61), QString()); // data ready, both registers empty
    const auto modem = read_com_port_reply(out.subnegotiations[1]);
    QVERIFY(modem);
    QCOMPARE(modem->command, com_port::NOTIFY_MODEMSTATE);
    QVERIFY(!read_com_port_reply(out.subnegotiations[2]));
    // A baud reply of the wrong length has no rate in it.
    QVERIFY(!baudrate_of({com_port::SET_BAUDRATE, bytes({0x00, 0x01, 0xC2})}));
}

void TestRfc2217::negotiations_are_answered_once() {
    using N = TelnetDecoder::Negotiation;
    TelnetOptions options;
    // ser2net's opening, in its order.
    QCOMPARE(options.answer(N{telnet::WILL, telnet::OPTION_SUPPRESS_GO_AHEAD}),
             bytes({0xFF, 0xFD, 0x03}));
    QCOMPARE(options.answer(N{telnet::DO, telnet::OPTION_SUPPRESS_GO_AHEAD}),
             bytes({0xFF, 0xFB, 0x03}));
    // Its echo would bring our own bytes back as if the link had carried them.
    QCOMPARE(options.answer(N{telnet::WILL, telnet::OPTION_ECHO}), bytes({0xFF, 0xFE, 0x01}));
    QCOMPARE(options.answer(N{telnet::DONT, telnet::OPTION_ECHO}), QByteArray());
    // What we asked for at the start is agreed, not asked again.
    QCOMPARE(options.answer(N{telnet::DO, telnet::OPTION_BINARY}), QByteArray());
    QCOMPARE(options.answer(N{telnet::WILL, telnet::OPTION_BINARY}), QByteArray());
    QCOMPARE(options.answer(N{telnet::DO, telnet::OPTION_COM_PORT}), QByteArray());
    QVERIFY(!options.com_port_refused());
    // Repeats get no second answer: two peers must not echo one another forever.
    QCOMPARE(options.answer(N{telnet::WILL, telnet::OPTION_ECHO}), QByteArray());
    QCOMPARE(options.answer(N{telnet::WILL, telnet::OPTION_SUPPRESS_GO_AHEAD}), QByteArray());
    // An option we don't know: refused once.
    QCOMPARE(options.answer(N{telnet::DO, 24}), bytes({0xFF, 0xFC, 24}));
    QCOMPARE(options.answer(N{telnet::DO, 24}), QByteArray());

    TelnetOptions refused;
    QCOMPARE(refused.answer(N{telnet::DONT, telnet::OPTION_COM_PORT}), bytes({0xFF, 0xFC, 0x2C}));
    QVERIFY(refused.com_port_refused());
}

void TestRfc2217::the_line_is_set_as_asked_and_every_byte_crosses_both_ways() {
    RemoteLink link(ideal_config());
    QVERIFY2(link.server.wait_until_listening(), qPrintable(link.server.output()));
    // Rates the emulator's device starts at (9600) and ser2net's config says (9600)
    // both differ from these: only SET-BAUDRATE can bring them.
    SerialPair a(link.server.url(0), 57600, "TX");
    SerialPair b(link.server.url(1), 38400, "RX");
    ReceivedChunks a_chunks(a);
    ReceivedChunks b_chunks(b);
    a.open();
    b.open();
    QVERIFY(link.emulator.wait_for_port_open(Side::a));
    QVERIFY(link.emulator.wait_for_port_open(Side::b));
    QTRY_COMPARE(link.emulator.status().ports[0].baud, 57600);
    QTRY_COMPARE(link.emulator.status().ports[1].baud, 38400);

    const QByteArray payload = every_byte();
    QCOMPARE(a.send(payload), qint64(payload.size()));
    QCOMPARE(receive(b_chunks, payload.size()), payload);
    QCOMPARE(b.send(payload), qint64(payload.size()));
    QCOMPARE(receive(a_chunks, payload.size()), payload);
    // Nothing more came: neither an echo of our own bytes nor a stray protocol byte.
    QTest::qWait(200);
    QCOMPARE(a_chunks.drain(), QList<QByteArray>());
    QCOMPARE(b_chunks.drain(), QList<QByteArray>());
    QCOMPARE(a.bytes_sent(), std::uint64_t(payload.size()));
    QCOMPARE(b.bytes_received(), std::uint64_t(payload.size()));
}

void TestRfc2217::a_packet_test_through_ser2net_has_the_direct_fates_data() {
    QTest::addColumn<QStringList>("link");
    QTest::addColumn<int>("size");

    QTest::newRow("lossless") << QStringList{"--seed", "10"} << 8;
    QTest::newRow("random loss") << QStringList{"--loss", "0.15", "--seed", "11"} << 16;
    QTest::newRow("bit errors") << QStringList{"--corrupt", "0.2", "--seed", "12"} << 16;
}

void TestRfc2217::a_packet_test_through_ser2net_has_the_direct_fates() {
    QFETCH(QStringList, link);
    QFETCH(int, size);
    constexpr int COUNT = 40;
    const QStringList run{"packet",
                          "--size",
                          QString::number(size),
                          "--count",
                          QString::number(COUNT),
                          "--interval",
                          "40",
                          "--air-rate",
                          AIR_RATE,
                          "--json",
                          "-",
                          "--min-success",
                          "0"};
    // A frame ends after 20 quiet byte times (1.7 ms at 115200 baud), not 3: a short
    // stall of a loaded machine inside a packet then doesn't cut it in two.
    const lora_sim::LinkConfig config =
        link_from_command_line(QStringList{"--air-rate", AIR_RATE, "--idle-chars", "20"} + link);

    QTemporaryDir dir;
    const QString direct_report = dir.filePath("direct.html");
    const QString remote_report = dir.filePath("remote.html");
    EmulatorThread direct(config);
    const Finished plain =
        run_program(run + link_arguments(direct) + QStringList{"--report", direct_report});
    QVERIFY(direct.wait_until_idle(Side::a, std::uint64_t(COUNT * size)));
    const std::int64_t direct_intact = intact_packets(direct, size, COUNT);

    RemoteLink remote(config);
    QVERIFY2(remote.server.wait_until_listening(), qPrintable(remote.server.output()));
    const Finished through =
        run_program(run + remote.arguments() + QStringList{"--report", remote_report});
    QVERIFY(remote.emulator.wait_until_idle(Side::a, std::uint64_t(COUNT * size)));
    const std::int64_t remote_intact = intact_packets(remote.emulator, size, COUNT);

    QVERIFY2(through.exit_code == 0, qPrintable(through.err + remote.server.output()));
    QCOMPARE(plain.exit_code, 0);
    // Same seed, same frames: the air treated them alike.
    const int alike = compare_fates(direct.truth(Side::a), remote.emulator.truth(Side::a));
    QVERIFY2(alike > 0, "no frame to compare");
    if (alike == COUNT) {
        QCOMPARE(remote_intact, direct_intact);
        for (const char* field : {"sent", "received_ok", "lost", "crc_errors", "success_rate"})
            QVERIFY2(record_of_type(through.out, "end").value(field) ==
                         record_of_type(plain.out, "end").value(field),
                     field);
    }
    const QJsonObject end = record_of_type(through.out, "end");
    // The bench's figures through the network are the truth, as they are directly.
    QCOMPARE(end.value("sent").toInteger(), COUNT);
    QCOMPARE(end.value("received_ok").toInteger(), remote_intact);
    QCOMPARE(end.value("lost").toInteger() + end.value("crc_errors").toInteger(),
             COUNT - remote_intact);
    // The record says where the ports are, so that a reader knows latency includes the network.
    const QJsonObject start = record_of_type(through.out, "start");
    QCOMPARE(start.value("tx").toObject().value("remote").toBool(), true);
    QCOMPARE(record_of_type(plain.out, "start").value("tx").toObject().value("remote").toBool(),
             false);
    const QString note = QStringLiteral("the latencies include the network");
    QVERIFY(read_text(remote_report).contains(note));
    QVERIFY(!read_text(direct_report).contains(note));
}

void TestRfc2217::a_file_through_ser2net_arrives_as_directly() {
    QTemporaryDir dir;
    // Every byte value, 0xFF among them, in DATA packets one way and whatever the
    // receiver answers the other.
    QByteArray content;
    for (int i = 0; i < 1200; ++i)
        content += char(i * 7 + i / 13);
    content += every_byte();
    const QString path = dir.filePath("sample.bin");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    const QString md5 = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
    const lora_sim::LinkConfig config =
        link_from_command_line({"--air-rate", AIR_RATE, "--loss", "0.2", "--seed", "61"});
    const auto transfer = [&](const QStringList& ports, const QString& save_dir) {
        return run_program(QStringList{"file", "--file", path, "--chunk", "48", "--interval", "40",
                                       "--save-dir", save_dir, "--json", "-"} +
                           ports);
    };

    EmulatorThread direct(config);
    const Finished plain = transfer(link_arguments(direct), dir.filePath("direct"));
    RemoteLink remote(config);
    QVERIFY2(remote.server.wait_until_listening(), qPrintable(remote.server.output()));
    const Finished through = transfer(remote.arguments(), dir.filePath("remote"));

    const QJsonObject end = record_of_type(through.out, "end");
    const QJsonObject direct_end = record_of_type(plain.out, "end");
    QVERIFY2(!end.isEmpty(), qPrintable(through.err + remote.server.output()));
    QCOMPARE(end.value("expected_md5").toString(), md5);
    for (const char* field :
         {"ok", "bytes", "packets_received", "lost", "damaged", "packets_expected", "actual_md5"})
        QVERIFY2(end.value(field) == direct_end.value(field), field);
    QCOMPARE(through.exit_code, plain.exit_code);
    // The loss was real: some packets went missing both times.
    QVERIFY(end.value("lost").toInteger() > 0);

    // And without loss the file arrives whole, 0xFF bytes and all.
    RemoteLink clean(link_from_command_line({"--air-rate", AIR_RATE, "--seed", "60"}));
    QVERIFY2(clean.server.wait_until_listening(), qPrintable(clean.server.output()));
    const Finished whole = transfer(clean.arguments(), dir.filePath("clean"));
    QVERIFY2(whole.exit_code == 0, qPrintable(whole.err));
    const QJsonObject whole_end = record_of_type(whole.out, "end");
    QCOMPARE(whole_end.value("actual_md5").toString(), md5);
    QFile saved(whole_end.value("saved_path").toString());
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), content);
}

void TestRfc2217::ser2net_going_away_mid_run_names_the_port() {
    RemoteLink link(link_from_command_line({"--air-rate", AIR_RATE, "--seed", "40"}));
    QVERIFY2(link.server.wait_until_listening(), qPrintable(link.server.output()));
    QProcess process;
    process.start(PROGRAM,
                  QStringList{"packet", "--count", "100000", "--interval", "20", "--json", "-"} +
                      link.arguments());
    QByteArray read;
    QDeadlineTimer deadline(RUN_TIMEOUT_MS);
    while (!read.contains("{\"type\":\"interval\"") && !deadline.hasExpired() &&
           process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(100);
        read += process.readAllStandardOutput();
    }
    QVERIFY2(read.contains("{\"type\":\"interval\""), "the run should be under way");
    link.server.stop();
    Finished finished = finish(process);
    finished.out.prepend(read);

    QCOMPARE(finished.exit_code, 3);
    const QJsonObject end = record_of_type(finished.out, "end");
    QCOMPARE(end.value("end_reason").toString(), "device_lost");
    // Whichever end noticed first (the watch on the ports or a send that failed), the
    // last word names its port.
    const QString last = finished.err.trimmed().split(QLatin1Char('\n')).constLast();
    const bool names_tx = last.contains("TX device " + link.server.url(0) + " was lost");
    const bool names_rx = last.contains("RX device " + link.server.url(1) + " was lost");
    QVERIFY2(last.startsWith("FAIL: ") && (names_tx || names_rx), qPrintable(last));
    QVERIFY2(last.contains("closed the connection"), qPrintable(last));
}

void TestRfc2217::a_server_that_is_not_there_fails_the_open() {
    const QString url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(free_port());
    SerialPair port(url);
    try {
        port.open();
        QFAIL("a port nobody serves opened");
    } catch (const SerialPairError& error) {
        QVERIFY2(error.message().contains(url), qPrintable(error.message()));
        QVERIFY2(error.message().contains("can't reach"), qPrintable(error.message()));
    }
    QVERIFY(!port.is_open());

    // On the command line: a device failure.
    EmulatorThread emulator(ideal_config());
    const Finished finished =
        run_program({"packet", "--count", "5", "--tx", url, "--rx", emulator.port_path(Side::b)});
    QCOMPARE(finished.exit_code, 3);
    QVERIFY2(finished.err.contains("Can't open the TX device"), qPrintable(finished.err));
}

void TestRfc2217::ports_probes_a_remote_port() {
    EmulatorThread emulator(ideal_config());
    Ser2net server({emulator.port_path(Side::a)});
    QVERIFY2(server.wait_until_listening(), qPrintable(server.output()));
    const Finished found = run_program({"ports", server.url(0), "--json", "-"});
    QVERIFY2(found.exit_code == 0, qPrintable(found.err));
    const QJsonObject ports = record_of_type(found.out, "ports");
    const QJsonArray listed = ports.value("ports").toArray();
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.at(0).toObject().value("port").toString(), server.url(0));
    QCOMPARE(listed.at(0).toObject().value("remote").toBool(), true);
    // The probe let go of it: a run may open it straight after.
    SerialPair again(server.url(0));
    again.open();
    QVERIFY(again.is_open());
    again.close();

    server.stop();
    const Finished gone = run_program({"ports", server.url(0)});
    QCOMPARE(gone.exit_code, 3);
    QVERIFY2(gone.err.contains(server.url(0)), qPrintable(gone.err));
}

QTEST_GUILESS_MAIN(TestRfc2217)
#include "test_rfc2217.moc"
