#pragma once

// What became of a stretch of one direction's byte stream.

#include <array>
#include <string_view>

namespace lora_sim {

enum class Fate {
    delivered, // crossed the air intact
    lost,      // sent on the air, never received
    corrupted, // received with flipped bits
    overflow,  // dropped at the sender: its transmit buffer was full
    discarded, // crossed the air, but nobody had the receiving port open
};

inline constexpr std::array<Fate, 5> ALL_FATES = {Fate::delivered, Fate::lost, Fate::corrupted,
                                                  Fate::overflow, Fate::discarded};

inline constexpr std::string_view fate_name(Fate fate) {
    switch (fate) {
    case Fate::delivered:
        return "delivered";
    case Fate::lost:
        return "lost";
    case Fate::corrupted:
        return "corrupted";
    case Fate::overflow:
        return "overflow";
    case Fate::discarded:
        return "discarded";
    }
    return "unknown";
}

} // namespace lora_sim
