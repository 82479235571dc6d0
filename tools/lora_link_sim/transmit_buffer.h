#pragma once

// A module's transmit buffer: bytes from the UART collect until a full
// sub-packet or an idle UART cuts them into a frame; frames wait here until
// the air is free. Both the uncut bytes and the waiting frames take room.

#include "side.h"
#include "sim_time.h"

#include <QByteArray>

#include <cstdint>
#include <deque>

namespace lora_sim {

struct AirFrame {
    Side from;
    std::uint64_t offset; // of its first byte in the direction's stream
    QByteArray bytes;
    SimTime cut_at;
};

class TransmitBuffer {
public:
    TransmitBuffer(Side side, int capacity, int sub_packet);

    bool has_room() const { return occupancy() < _capacity; }
    // Takes one byte (precondition: has_room()); cuts a frame when a sub-packet
    // is full, and before a byte that doesn't follow the uncut ones in the stream.
    void push(char byte, std::uint64_t offset, SimTime now);
    // Cuts whatever is uncut into a frame; the UART went idle.
    void cut(SimTime now);

    bool has_uncut() const { return !_uncut.isEmpty(); }
    int uncut_bytes() const { return static_cast<int>(_uncut.size()); }
    bool has_frame() const { return !_frames.empty(); }
    const AirFrame& front_frame() const { return _frames.front(); }
    AirFrame pop_frame();
    bool empty() const { return !has_uncut() && !has_frame(); }
    int occupancy() const { return static_cast<int>(_uncut.size()) + _framed_bytes; }

private:
    Side _side;
    int _capacity;
    int _sub_packet;
    QByteArray _uncut;
    std::uint64_t _uncut_offset = 0;
    std::deque<AirFrame> _frames;
    int _framed_bytes = 0;
};

} // namespace lora_sim
