#include "rfc2217_codec.h"

#include <QUrl>

using namespace telnet;

bool is_remote_port_name(const QString& port) {
    return port.startsWith(RFC2217_SCHEME, Qt::CaseInsensitive);
}

std::optional<RemotePortAddress> parse_remote_port_name(const QString& port) {
    if (!is_remote_port_name(port))
        return std::nullopt;
    const QString rest = port.mid(RFC2217_SCHEME.size());
    // QUrl would take a path, a user or a query too; a port name has none of them.
    const QUrl url(QStringLiteral("tcp://") + rest, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.port() <= 0 || !url.path().isEmpty() ||
        !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    return RemotePortAddress{url.host(), static_cast<quint16>(url.port())};
}

QByteArray telnet_escape(QByteArrayView data) {
    QByteArray escaped;
    escaped.reserve(data.size() + data.size() / 64 + 1);
    for (const char byte : data) {
        escaped.append(byte);
        if (static_cast<std::uint8_t>(byte) == IAC)
            escaped.append(static_cast<char>(IAC));
    }
    return escaped;
}

QByteArray com_port_command(std::uint8_t command, QByteArrayView value) {
    QByteArray bytes;
    bytes.append(static_cast<char>(IAC));
    bytes.append(static_cast<char>(SB));
    bytes.append(static_cast<char>(OPTION_COM_PORT));
    bytes.append(static_cast<char>(command));
    bytes.append(telnet_escape(value));
    bytes.append(static_cast<char>(IAC));
    bytes.append(static_cast<char>(SE));
    return bytes;
}

QByteArray set_baudrate_command(quint32 baud) {
    const char value[4] = {static_cast<char>(baud >> 24), static_cast<char>(baud >> 16),
                           static_cast<char>(baud >> 8), static_cast<char>(baud)};
    return com_port_command(com_port::SET_BAUDRATE, QByteArrayView(value, 4));
}

namespace {

QByteArray negotiation(std::uint8_t verb, std::uint8_t option) {
    QByteArray bytes;
    bytes.append(static_cast<char>(IAC));
    bytes.append(static_cast<char>(verb));
    bytes.append(static_cast<char>(option));
    return bytes;
}

QByteArray one_byte(std::uint8_t value) {
    return QByteArray(1, static_cast<char>(value));
}

} // namespace

QByteArray opening_negotiation() {
    return negotiation(WILL, OPTION_BINARY) + negotiation(DO, OPTION_BINARY) +
           negotiation(WILL, OPTION_COM_PORT);
}

QByteArray line_settings_commands(quint32 baud) {
    return set_baudrate_command(baud) + com_port_command(com_port::SET_DATASIZE, one_byte(8)) +
           com_port_command(com_port::SET_PARITY, one_byte(com_port::PARITY_NONE)) +
           com_port_command(com_port::SET_STOPSIZE, one_byte(com_port::STOPSIZE_ONE));
}

TelnetDecoder::Output TelnetDecoder::feed(QByteArrayView bytes) {
    Output out;
    for (const char raw : bytes) {
        const auto byte = static_cast<std::uint8_t>(raw);
        switch (_state) {
        case State::data:
            if (byte == IAC)
                _state = State::command;
            else
                out.data.append(raw);
            break;
        case State::command:
            if (byte == IAC) {
                out.data.append(raw);
                _state = State::data;
            } else if (byte >= WILL) {
                _verb = byte;
                _state = State::option;
            } else if (byte == SB) {
                _sub.clear();
                _state = State::sub;
            } else {
                // NOP, GA, a stray SE and the other one-byte commands carry nothing for us.
                _state = State::data;
            }
            break;
        case State::option:
            out.negotiations.push_back({_verb, byte});
            _state = State::data;
            break;
        case State::sub:
            if (byte == IAC)
                _state = State::sub_command;
            else
                _sub.append(raw);
            break;
        case State::sub_command:
            if (byte == IAC) {
                _sub.append(raw);
                _state = State::sub;
            } else if (byte == SE) {
                if (!_sub.isEmpty())
                    out.subnegotiations.push_back(
                        {static_cast<std::uint8_t>(_sub.at(0)), _sub.mid(1)});
                _sub.clear();
                _state = State::data;
            } else {
                // A server that forgot IAC SE: RFC 855 reads any other command as the end.
                if (!_sub.isEmpty())
                    out.subnegotiations.push_back(
                        {static_cast<std::uint8_t>(_sub.at(0)), _sub.mid(1)});
                _sub.clear();
                _state = byte >= WILL ? State::option : State::data;
                _verb = byte;
            }
            break;
        }
    }
    return out;
}

void TelnetOptions::_initialise() {
    if (_initialised)
        return;
    _initialised = true;
    // What opening_negotiation() asks for.
    _we_will[OPTION_BINARY] = true;
    _they_will[OPTION_BINARY] = true;
    _we_will[OPTION_COM_PORT] = true;
}

QByteArray TelnetOptions::answer(const TelnetDecoder::Negotiation& request) {
    _initialise();
    const std::uint8_t option = request.option;
    const bool we_may =
        option == OPTION_BINARY || option == OPTION_SUPPRESS_GO_AHEAD || option == OPTION_COM_PORT;
    const bool they_may = option == OPTION_BINARY || option == OPTION_SUPPRESS_GO_AHEAD;
    switch (request.verb) {
    case DO:
        if (_we_will[option])
            return {};
        if (we_may) {
            _we_will[option] = true;
            return negotiation(WILL, option);
        }
        if (_refused_ours[option])
            return {};
        _refused_ours[option] = true;
        return negotiation(WONT, option);
    case DONT:
        if (option == OPTION_COM_PORT)
            _com_port_refused = true;
        if (!_we_will[option])
            return {};
        _we_will[option] = false;
        return negotiation(WONT, option);
    case WILL:
        if (_they_will[option])
            return {};
        if (they_may) {
            _they_will[option] = true;
            return negotiation(DO, option);
        }
        if (_refused_theirs[option])
            return {};
        _refused_theirs[option] = true;
        return negotiation(DONT, option);
    case WONT:
        if (!_they_will[option])
            return {};
        _they_will[option] = false;
        return negotiation(DONT, option);
    default:
        return {};
    }
}

std::optional<ComPortReply> read_com_port_reply(const TelnetDecoder::Subnegotiation& sub) {
    if (sub.option != OPTION_COM_PORT || sub.value.isEmpty())
        return std::nullopt;
    const auto code = static_cast<std::uint8_t>(sub.value.at(0));
    if (code < com_port::SERVER_REPLY_OFFSET)
        return std::nullopt;
    return ComPortReply{static_cast<std::uint8_t>(code - com_port::SERVER_REPLY_OFFSET),
                        sub.value.mid(1)};
}

std::optional<quint32> baudrate_of(const ComPortReply& reply) {
    if (reply.command != com_port::SET_BAUDRATE || reply.value.size() != 4)
        return std::nullopt;
    quint32 baud = 0;
    for (const char byte : reply.value)
        baud = (baud << 8) | static_cast<std::uint8_t>(byte);
    return baud;
}

QString line_state_problems(std::uint8_t line_state) {
    QStringList problems;
    if (line_state & com_port::LINESTATE_OVERRUN)
        problems << QStringLiteral("overrun");
    if (line_state & com_port::LINESTATE_PARITY_ERROR)
        problems << QStringLiteral("parity error");
    if (line_state & com_port::LINESTATE_FRAMING_ERROR)
        problems << QStringLiteral("framing error");
    if (line_state & com_port::LINESTATE_BREAK)
        problems << QStringLiteral("break");
    return problems.join(QStringLiteral(", "));
}
