#pragma once

#include <array>
#include <cstdint>

namespace pelmora {

// The C library's random() with the default 128-byte state: an additive
// feedback generator r[i] = r[i-3] + r[i-31] (mod 2^32) whose outputs are the
// sums shifted right by one. Seeded like srandom(), it gives the same sequence
// as random(), and its whole state can be saved and restored.
class GlibcRandom {
public:
    static constexpr int degree = 31;
    static constexpr int separation = 3;

    struct Snapshot {
        std::array<std::int32_t, degree> table{};
        int front = separation;  // position of the next sum; the rear is 3 behind
    };

    explicit GlibcRandom(std::uint32_t seed = 1) { seed_with(seed); }

    void seed_with(std::uint32_t seed);
    long next();

    Snapshot snapshot() const { return state_; }
    void restore(const Snapshot& snapshot) { state_ = snapshot; }

private:
    Snapshot state_;
};

}  // namespace pelmora
