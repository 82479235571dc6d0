#pragma once

// A seeded random source whose draws are the same on every standard library:
// the distributions of <random> are implementation-defined, mt19937_64 is not.

#include <cstdint>
#include <random>

namespace lora_sim {

class RandomSource {
public:
    explicit RandomSource(std::uint64_t seed) : _engine(seed) {}

    // Uniform in [0, 1) with 53 bits of precision.
    double uniform() { return static_cast<double>(_engine() >> 11) * 0x1.0p-53; }

    bool chance(double probability) { return uniform() < probability; }

    // Uniform in [0, n).
    std::uint64_t below(std::uint64_t n) { return static_cast<std::uint64_t>(uniform() * n); }

private:
    std::mt19937_64 _engine;
};

} // namespace lora_sim
