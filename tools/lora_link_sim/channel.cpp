/*
 * Draws each frame's fate in order: burst state, loss, then corruption, so a lost frame is never
 * also corrupted. Burst state and random source carry over between frames, which makes the order
 * of calls matter.
 */
#include "channel.h"

#include <algorithm>

namespace lora_sim {

namespace {

// A damaged frame usually carries one flipped bit, sometimes a few: each
// further flip follows with this chance.
constexpr double FURTHER_FLIP_CHANCE = 0.5;

} // namespace

Channel::Channel(const ChannelConfig& config) : _config(config), _random(config.seed) {}

FrameFate Channel::next_fate(int frame_bytes) {
    if (_random.chance(_current_loss()))
        return {Fate::lost, {}};
    // An empty frame has no bit to flip, and draw_bit_errors needs at least one.
    if (frame_bytes > 0 && _random.chance(_config.corruption))
        return {Fate::corrupted, draw_bit_errors(_random, frame_bytes)};
    return {Fate::delivered, {}};
}

double Channel::_current_loss() {
    if (!_config.burst)
        return _config.loss;
    // The state may switch before the loss is chosen, so the frame that starts a burst already
    // faces the burst's loss.
    const double switch_chance = _in_burst ? _config.burst->leave : _config.burst->enter;
    if (_random.chance(switch_chance))
        _in_burst = !_in_burst;
    return _in_burst ? _config.burst->loss : _config.loss;
}

std::vector<int> draw_bit_errors(RandomSource& random, int frame_bytes) {
    const int total_bits = frame_bytes * 8;
    std::vector<int> flipped;
    do {
        const int bit = static_cast<int>(random.below(static_cast<std::uint64_t>(total_bits)));
        // A repeated position would cancel itself in flip_bits' XOR.
        if (std::find(flipped.begin(), flipped.end(), bit) == flipped.end())
            flipped.push_back(bit);
    } while (static_cast<int>(flipped.size()) < total_bits && random.chance(FURTHER_FLIP_CHANCE));
    std::sort(flipped.begin(), flipped.end());
    return flipped;
}

QByteArray flip_bits(QByteArray bytes, const std::vector<int>& bit_positions) {
    // Position 13 flips mask 32 in byte 1; positions must lie inside the array.
    for (int bit : bit_positions)
        bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
    return bytes;
}

} // namespace lora_sim
