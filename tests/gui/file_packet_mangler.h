#pragma once

// A radio that loses or garbles whole file packets, for a PtyBridge between a
// window's two devices.

#include "file_packet.h"
#include "pty_bridge.h"

#include <QByteArray>

#include <memory>
#include <set>
#include <utility>

// Cuts the A-to-B stream into file packets by their headers' LEN and drops or
// damages the ones the test names, like a radio that loses or garbles whole packets.
class PacketMangler {
public:
    struct Key {
        int ptype;
        int seq;
        auto operator<=>(const Key&) const = default;
    };

    PacketMangler(std::set<Key> doomed, std::set<Key> garbled)
        : _doomed(std::move(doomed)), _garbled(std::move(garbled)) {}

    QByteArray operator()(PtyBridge::Direction direction, const QByteArray& chunk, quint64) {
        if (direction != PtyBridge::Direction::AtoB)
            return chunk;
        _pending += chunk;
        QByteArray passed;
        while (_pending.size() >= FILE_HEADER_LEN) {
            const auto byte = [&](int i) { return static_cast<quint8>(_pending[i]); };
            const int length = FILE_OVERHEAD + (byte(4) << 8 | byte(5));
            if (_pending.size() < length)
                break;
            const Key key{byte(1), byte(2) << 8 | byte(3)};
            QByteArray packet = _pending.left(length);
            if (_garbled.count(key))
                packet[length - 3] = static_cast<char>(packet[length - 3] ^ 0x10);
            if (!_doomed.count(key))
                passed += packet;
            _pending.remove(0, length);
        }
        return passed;
    }

private:
    std::set<Key> _doomed;
    std::set<Key> _garbled;
    QByteArray _pending;
};
using Key = PacketMangler::Key;

inline PtyBridge::Filter mangling(std::set<Key> doomed, std::set<Key> garbled = {}) {
    auto mangler = std::make_shared<PacketMangler>(std::move(doomed), std::move(garbled));
    return [mangler](PtyBridge::Direction direction, const QByteArray& chunk, quint64 offset) {
        return (*mangler)(direction, chunk, offset);
    };
}
