#pragma once

// The Telnet side of a serial port reached over the network (RFC 2217, as
// ser2net and other terminal servers speak it): the port name, the escaping of
// the data stream, and a decoder that splits what a server sends into data,
// option negotiations and COM-PORT-OPTION replies. No sockets here, so that
// every byte of the protocol can be checked on its own.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

inline const QString RFC2217_SCHEME = QStringLiteral("rfc2217://");

// "rfc2217://HOST:PORT", any case for the scheme.
bool is_remote_port_name(const QString& port);

struct RemotePortAddress {
    QString host; // a name or an address; IPv6 addresses without their brackets
    quint16 port = 0;
};

// The server a remote port name points at; nothing when the name is not a
// well-formed "rfc2217://HOST:PORT" (IPv6 as "rfc2217://[::1]:PORT").
std::optional<RemotePortAddress> parse_remote_port_name(const QString& port);

namespace telnet {

inline constexpr std::uint8_t IAC = 255;
inline constexpr std::uint8_t DONT = 254;
inline constexpr std::uint8_t DO = 253;
inline constexpr std::uint8_t WONT = 252;
inline constexpr std::uint8_t WILL = 251;
inline constexpr std::uint8_t SB = 250;
inline constexpr std::uint8_t SE = 240;

inline constexpr std::uint8_t OPTION_BINARY = 0;
inline constexpr std::uint8_t OPTION_ECHO = 1;
inline constexpr std::uint8_t OPTION_SUPPRESS_GO_AHEAD = 3;
inline constexpr std::uint8_t OPTION_COM_PORT = 44;

} // namespace telnet

// COM-PORT-OPTION commands as a client sends them; a server answers each with
// the same number plus SERVER_REPLY_OFFSET.
namespace com_port {

inline constexpr std::uint8_t SET_BAUDRATE = 1;
inline constexpr std::uint8_t SET_DATASIZE = 2;
inline constexpr std::uint8_t SET_PARITY = 3;
inline constexpr std::uint8_t SET_STOPSIZE = 4;
inline constexpr std::uint8_t NOTIFY_LINESTATE = 6;
inline constexpr std::uint8_t NOTIFY_MODEMSTATE = 7;
inline constexpr std::uint8_t SERVER_REPLY_OFFSET = 100;

inline constexpr std::uint8_t PARITY_NONE = 1;
inline constexpr std::uint8_t STOPSIZE_ONE = 1;

// Line-state bits a server reports that mean bytes were spoilt on the device's line.
inline constexpr std::uint8_t LINESTATE_OVERRUN = 0x02;
inline constexpr std::uint8_t LINESTATE_PARITY_ERROR = 0x04;
inline constexpr std::uint8_t LINESTATE_FRAMING_ERROR = 0x08;
inline constexpr std::uint8_t LINESTATE_BREAK = 0x10;

} // namespace com_port

// The data stream as it goes on the wire: every 0xFF doubled.
QByteArray telnet_escape(QByteArrayView data);

// IAC SB COM-PORT-OPTION command value... IAC SE, with IAC in the value doubled.
QByteArray com_port_command(std::uint8_t command, QByteArrayView value);
// SET-BAUDRATE carries the rate as four bytes, most significant first.
QByteArray set_baudrate_command(quint32 baud);
// What a client sends first: binary both ways, and its will to use COM-PORT-OPTION.
QByteArray opening_negotiation();
// SET-BAUDRATE, then 8 data bits, no parity, one stop bit: the line every module here uses.
QByteArray line_settings_commands(quint32 baud);

// Splits a server's stream. Feed it the bytes as they arrive, in pieces of any
// size; it remembers a sequence cut between two pieces.
class TelnetDecoder {
public:
    struct Negotiation {
        std::uint8_t verb = 0; // WILL, WONT, DO or DONT
        std::uint8_t option = 0;
        bool operator==(const Negotiation&) const = default;
    };
    struct Subnegotiation {
        std::uint8_t option = 0;
        QByteArray value; // unescaped, without the option byte
        bool operator==(const Subnegotiation&) const = default;
    };
    struct Output {
        QByteArray data;
        std::vector<Negotiation> negotiations;
        std::vector<Subnegotiation> subnegotiations;
    };

    // Decodes `bytes` on top of what came before; the result holds only what they completed.
    Output feed(QByteArrayView bytes);

private:
    enum class State { data, command, option, sub, sub_command };

    State _state = State::data;
    std::uint8_t _verb = 0;
    QByteArray _sub;
};

// The reply a client owes to a server's request, under this policy: binary and
// suppress-go-ahead both ways and COM-PORT-OPTION from our side are welcome,
// everything else is refused (the server's echo above all: our bytes must not
// come back as if the link had carried them). Empty when nothing needs saying:
// a request for a state we already agreed to, and a refusal, are not answered
// twice.
class TelnetOptions {
public:
    // What to send for one negotiation the server made.
    QByteArray answer(const TelnetDecoder::Negotiation& request);
    // True once the server said it won't take COM-PORT-OPTION from us.
    bool com_port_refused() const { return _com_port_refused; }

private:
    // Options each side has agreed to use, by option number; what we offer from the
    // start counts as asked for.
    bool _we_will[256] = {};
    bool _they_will[256] = {};
    // Options we refused once already, each side: a repeated request gets no second refusal.
    bool _refused_ours[256] = {};
    bool _refused_theirs[256] = {};
    bool _com_port_refused = false;
    bool _initialised = false;
    void _initialise();
};

// A COM-PORT-OPTION reply a server sent, read.
struct ComPortReply {
    std::uint8_t command = 0; // the client command it answers (reply minus 100)
    QByteArray value;
};
// Nothing for a subnegotiation of another option or one that isn't a server's reply.
std::optional<ComPortReply> read_com_port_reply(const TelnetDecoder::Subnegotiation& sub);
// The baud rate in a SET-BAUDRATE reply; nothing when the value isn't four bytes.
std::optional<quint32> baudrate_of(const ComPortReply& reply);
// "overrun, framing error" for the spoiling bits of a NOTIFY-LINESTATE value; empty when none.
QString line_state_problems(std::uint8_t line_state);
