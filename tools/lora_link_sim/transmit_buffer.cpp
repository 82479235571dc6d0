#include "transmit_buffer.h"

namespace lora_sim {

TransmitBuffer::TransmitBuffer(Side side, int capacity, int sub_packet)
    : _side(side), _capacity(capacity), _sub_packet(sub_packet) {}

void TransmitBuffer::push(char byte, std::uint64_t offset, SimTime now) {
    // A frame's bytes stay contiguous in the stream, so the ground truth can
    // name them by offset and length: bytes dropped in between end the frame.
    if (offset != _uncut_offset + static_cast<std::uint64_t>(_uncut.size()))
        cut(now);
    if (_uncut.isEmpty())
        _uncut_offset = offset;
    _uncut.append(byte);
    if (_uncut.size() >= _sub_packet)
        cut(now);
}

void TransmitBuffer::cut(SimTime now) {
    if (_uncut.isEmpty())
        return;
    _framed_bytes += static_cast<int>(_uncut.size());
    _frames.push_back({_side, _uncut_offset, std::move(_uncut), now});
    _uncut = QByteArray();
}

AirFrame TransmitBuffer::pop_frame() {
    AirFrame frame = std::move(_frames.front());
    _frames.pop_front();
    _framed_bytes -= static_cast<int>(frame.bytes.size());
    return frame;
}

} // namespace lora_sim
