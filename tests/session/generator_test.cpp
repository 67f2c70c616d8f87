// The generator of pelmora-run against the C library's random().
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "session/glibc_random.hpp"

namespace pelmora::session_tests {
namespace {

// The first draws of count seeds, each compared with random() seeded alike.
void expect_same_as_random(const std::vector<std::uint32_t>& seeds, int draws) {
    for (const std::uint32_t seed : seeds) {
        GlibcRandom generator(seed);
        ::srandom(seed);
        for (int i = 0; i < draws; ++i) {
            const long expected = ::random();
            const long got = generator.next();
            ASSERT_EQ(got, expected) << "seed " << seed << ", draw " << i;
        }
    }
}

TEST(GlibcRandom, GivesRandomsSequenceForEdgeSeeds) {
    // 0 acts as 1; seeds from 2^31 on are taken as negative 32-bit values.
    expect_same_as_random({0, 1, 2, 127773, 2147483646, 2147483647, 2147483648U, 3000000000U, 4294967295U}, 20000);
}

TEST(GlibcRandom, GivesRandomsSequenceForManySeeds) {
    std::vector<std::uint32_t> seeds;
    std::uint64_t x = 88172645463325252ULL;  // xorshift: seeds spread over the whole range
    for (int i = 0; i < 500; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        seeds.push_back(static_cast<std::uint32_t>(x));
    }
    expect_same_as_random(seeds, 1000);
    expect_same_as_random({1766400000U}, 5000000);  // a long run from a clock-like seed
}

TEST(GlibcRandom, RestoredSnapshotContinuesTheSequence) {
    GlibcRandom generator(42);
    for (int i = 0; i < 12345; ++i) generator.next();
    const GlibcRandom::Snapshot saved = generator.snapshot();
    std::vector<long> expected;
    for (int i = 0; i < 1000; ++i) expected.push_back(generator.next());

    GlibcRandom other(7);
    other.restore(saved);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(other.next(), expected[static_cast<std::size_t>(i)]) << i;
}

}  // namespace
}  // namespace pelmora::session_tests
