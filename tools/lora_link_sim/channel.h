#pragma once

// The radio channel's verdict on each air frame: lost, received with bit
// errors, or delivered. Losses are independent per frame or, with the
// Gilbert-Elliott model, come in bursts while the channel is in its bad state.

#include "fate.h"
#include "random_source.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

namespace lora_sim {

struct BurstLoss {
    double enter = 0.0; // chance per frame to go from the good to the bad state
    double leave = 1.0; // chance per frame to go from the bad back to the good state
    double loss = 1.0;  // loss probability while in the bad state
};

struct ChannelConfig {
    double loss = 0.0; // per-frame loss (in the good state when bursts are on)
    std::optional<BurstLoss> burst;
    double corruption = 0.0; // chance that a frame that isn't lost arrives with bit errors
    std::uint64_t seed = 1;
};

struct FrameFate {
    Fate fate = Fate::delivered;
    std::vector<int> flipped_bits; // bit p is mask 1 << (p % 8) of byte p / 8
};

class Channel {
public:
    explicit Channel(const ChannelConfig& config);

    FrameFate next_fate(int frame_bytes);
    bool in_burst() const { return _in_burst; }

private:
    double _current_loss();

    ChannelConfig _config;
    RandomSource _random;
    bool _in_burst = false;
};

// One flipped bit, then each further one with even chance; sorted positions.
std::vector<int> draw_bit_errors(RandomSource& random, int frame_bytes);

// Applies the flips of a corrupted frame.
QByteArray flip_bits(QByteArray bytes, const std::vector<int>& bit_positions);

} // namespace lora_sim
