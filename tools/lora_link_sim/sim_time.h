#pragma once

// The link model runs on a virtual clock: every time is a duration since the
// emulator started. Integer nanoseconds keep long runs free of rounding drift.

#include <chrono>

namespace lora_sim {

using SimTime = std::chrono::nanoseconds;
using SimDuration = std::chrono::nanoseconds;

inline double to_seconds(SimDuration d) {
    return std::chrono::duration<double>(d).count();
}
inline double to_milliseconds(SimDuration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}
inline SimDuration from_seconds(double seconds) {
    return std::chrono::duration_cast<SimDuration>(std::chrono::duration<double>(seconds));
}

} // namespace lora_sim
