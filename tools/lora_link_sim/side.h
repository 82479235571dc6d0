#pragma once

// The two modules of the link. Port A belongs to module A; a direction is
// named after the module that transmits.

#include <string_view>

namespace lora_sim {

enum class Side { a = 0, b = 1 };

inline constexpr Side other_side(Side side) {
    return side == Side::a ? Side::b : Side::a;
}
inline constexpr int side_index(Side side) {
    return static_cast<int>(side);
}
inline constexpr std::string_view side_name(Side side) {
    return side == Side::a ? "A" : "B";
}
inline constexpr std::string_view direction_name(Side from) {
    return from == Side::a ? "A->B" : "B->A";
}

} // namespace lora_sim
