#include "session/glibc_random.hpp"

namespace pelmora {

// The table is filled by the Park-Miller generator 16807 r mod (2^31 - 1),
// computed by Schrage's method on the seed taken as a signed 32-bit value, exactly as the C library
// does it (a seed of 0 becomes 1), and the first 310 outputs are discarded.
void GlibcRandom::seed_with(std::uint32_t seed) {
    long word = static_cast<std::int32_t>(seed == 0 ? 1 : seed);
    state_.table[0] = static_cast<std::int32_t>(word);
    for (int i = 1; i < degree; ++i) {
        const long hi = word / 127773;
        const long lo = word % 127773;
        word = 16807 * lo - 2836 * hi;
        if (word < 0) word += 2147483647;
        state_.table[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(word);
    }
    state_.front = separation;
    for (int i = 0; i < 10 * degree; ++i) next();
}

long GlibcRandom::next() {
    const auto front = static_cast<std::size_t>(state_.front);
    const auto rear = static_cast<std::size_t>((state_.front + degree - separation) % degree);
    const std::uint32_t sum = static_cast<std::uint32_t>(state_.table[front]) +
                              static_cast<std::uint32_t>(state_.table[rear]);
    state_.table[front] = static_cast<std::int32_t>(sum);
    state_.front = (state_.front + 1) % degree;
    return static_cast<long>(sum >> 1);
}

}  // namespace pelmora
