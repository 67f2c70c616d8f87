/*
 * Checks how chromosomes are ranked within a population, how the best population is found and how
 * the roulette wheel reselects. Ranked tags each chromosome by its slot, a test then sets scores
 * for the populations it looks at, calls one selection function and reads back with origin() which
 * chromosome landed where. Scores, results and errors are separate arrays beside the genes, so the
 * tests check that they travel together in a sort or swap. Wheel tests replace the random source
 * with fixed draws before they spin.
 */
#include "evolution/selection.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "support/fakes.hpp"
#include "support/table_state.hpp"

namespace pelmora {
namespace {

using testing::TableState;
using testing::scripted;

const double nan_score = std::numeric_limits<double>::quiet_NaN();

// A population whose chromosome in slot c has gene c + 1000 p, so the genes
// show where every chromosome went.
class Ranked : public ::testing::Test {
protected:
    void SetUp() override {
        for (int p = 0; p < s.variant.POPS; ++p)
            for (int c = 0; c < 20; ++c) {
                // Whole numbers this small are exact in a float, so origin() gets the slot back
                // without rounding.
                s.pop.at(p, c)[0] = static_cast<float>(1000 * p + c);
                s.result(p, c) = 10.0 * c + 0.1;
                s.error(p, c) = 100.0 * c + 0.2;
            }
    }
    void set_scores(int p, std::vector<double> scores) {
        // Slots beyond the given list score 0, so {3, 3, 5, 1} means four scores and sixteen
        // zeros.
        for (int c = 0; c < 20; ++c) s.score(p, c) = c < static_cast<int>(scores.size()) ? scores[c] : 0.0;
    }
    int origin(int p, int c) { return static_cast<int>(s.pop.at(p, c)[0]) - 1000 * p; }

    TableState t{pelmora_output_variant, "h\nA 0 1 0 0 1\n"};
    State& s = t.state;
};

TEST_F(Ranked, SortedPopulationIsLeftUntouched) {
    std::vector<double> falling;
    for (int c = 0; c < 20; ++c) falling.push_back(20.0 - c);
    set_scores(0, falling);
    sort_population(s);
    for (int c = 0; c < 20; ++c) {
        EXPECT_EQ(origin(0, c), c);
        EXPECT_EQ(s.result(0, c), 10.0 * c + 0.1);
        EXPECT_EQ(s.error(0, c), 100.0 * c + 0.2);
    }
}

// The 5 in slot 2 changes places with slot 0, while the 3 in slot 1 stays. The order is 2, 1, 0,
// where a stable sort would give 2, 0, 1.
TEST_F(Ranked, EqualScoresCauseNoExchange) {
    set_scores(1, {3, 3, 5, 1});
    sort_population(s);
    EXPECT_EQ(origin(1, 0), 2);
    EXPECT_EQ(origin(1, 1), 1);
    EXPECT_EQ(origin(1, 2), 0);
    EXPECT_EQ(s.score(1, 0), 5.0);
    EXPECT_EQ(s.result(1, 0), 20.1);
    EXPECT_EQ(s.error(1, 2), 0.2);
}

// Comparisons with NaN are false, so slot 1 neither rises nor sinks, and 5, 2 and 1 are ordered
// around it.
TEST_F(Ranked, NotANumberKeepsItsSlot) {
    set_scores(2, {1, nan_score, 5, 2});
    sort_population(s);
    EXPECT_EQ(s.score(2, 0), 5.0);
    EXPECT_TRUE(std::isnan(s.score(2, 1)));
    EXPECT_EQ(s.score(2, 2), 2.0);
    EXPECT_EQ(s.score(2, 3), 1.0);
    EXPECT_EQ(origin(2, 1), 1);
}

TEST_F(Ranked, SwappingTwiceRestoresEverythingBitForBit) {
    // Neither 0.1 nor 1/3 is exact in binary, so a swap by adding and subtracting could show up as
    // a changed last bit.
    s.score(0, 3) = 0.1;
    s.score(0, 9) = 1.0 / 3.0;
    pop_swap(s, 0, 3, 9);
    EXPECT_EQ(origin(0, 3), 9);
    EXPECT_EQ(s.score(0, 3), 1.0 / 3.0);
    EXPECT_EQ(s.error(0, 9), 300.2);
    pop_swap(s, 0, 3, 9);
    EXPECT_EQ(origin(0, 3), 3);
    EXPECT_EQ(s.score(0, 3), 0.1);
    EXPECT_EQ(s.result(0, 9), 90.1);
}

// A tie goes to the lower population, as in {2, 5, 5}, and a NaN in population 0 doesn't block a
// later number.
TEST_F(Ranked, BestPopulationHasTheHighestLeadingScore) {
    const struct {
        double leading[3];
        int best;
    } cases[] = {{{2, 5, 5}, 1}, {{7, 0, 0}, 0}, {{0, 0, 0}, 0}, {{nan_score, 0, 3}, 2},
                 {{nan_score, nan_score, nan_score}, 0}};
    for (const auto& c : cases) {
        for (int p = 0; p < 3; ++p) s.score(p, 0) = c.leading[p];
        EXPECT_EQ(best_pop(s), c.best);
    }
}

TEST(WheelMask, TruncatesOrKeepsOnlyTheSignBit) {
    EXPECT_EQ(wheel_mask(12.5), 12);
    EXPECT_EQ(wheel_mask(0.9), 0);
    EXPECT_EQ(wheel_mask(2147483647.5), INT_MAX);
    // From 2^31 on, and for NaN, only the sign bit is left; a draw that isn't negative then masks
    // to spin 0.
    EXPECT_EQ(wheel_mask(2147483648.0), INT_MIN);
    EXPECT_EQ(wheel_mask(std::numeric_limits<double>::infinity()), INT_MIN);
    EXPECT_EQ(wheel_mask(nan_score), INT_MIN);
}

TEST_F(Ranked, SpinsFallIntoHalfOpenShares) {
    // Sum 12.5, mask 12: the spins 0, 4, 8 and 12 draw slots 0, 3, 11 and 19.
    std::vector<double> scores{2, 1, 1};
    scores.resize(20, 0.5);
    set_scores(0, scores);
    set_scores(1, {2, 1});  // mask 3: spin 2 passes slot 0 and draws slot 1
    set_scores(2, {0.5, 0.4});  // sum 0.9: mask 0
    std::vector<long> draws;
    for (long raw : {0L, 4L, 8L, 12L, 0x7FFFFFF3L}) draws.push_back(raw);
    // Padding to 20 draws makes the next ones belong to population 1. The filler has all 31 bits
    // set, so its spin equals the mask.
    draws.resize(20, 0x7FFFFFFFL);
    for (long raw : {2L, 0x7FFFFFFEL}) draws.push_back(raw);
    draws.resize(60, 0x7FFFFFFFL);
    s.rng.source = scripted(draws);
    roulette_wheel(s);
    EXPECT_EQ(s.rng.draws, 60);
    // The fifth draw ends in binary 0011, which mask 12 turns into spin 0, hence slot 0 again.
    const int expected[] = {0, 3, 11, 19, 0};
    for (int j = 0; j < 5; ++j) EXPECT_EQ(origin(0, j), expected[j]) << j;
    EXPECT_EQ(origin(0, 5), 19);  // spin 12 again
    EXPECT_EQ(origin(1, 0), 1);
    EXPECT_EQ(origin(1, 1), 1);
    for (int j = 0; j < 20; ++j) EXPECT_EQ(origin(2, j), 0) << j;
    // Reselection moves genes only; temp_pop ends as a copy of pop.
    EXPECT_EQ(s.score(0, 0), 2.0);
    EXPECT_EQ(s.temp_pop.at(0, 1)[0], s.pop.at(0, 1)[0]);
}

TEST_F(Ranked, WalkPastTheLastSlotTakesTheLastSlotAboveZero) {
    set_scores(0, {1, 1});  // sum 2, mask 2: spin 2 equals the whole sum
    set_scores(1, {});      // all 0: every walk passes slot 19
    set_scores(2, {1});
    std::vector<long> draws(60, 0x7FFFFFFFL);
    s.rng.source = scripted(draws);
    roulette_wheel(s);
    // Spin 2 uses up both scores of population 0, and the zero slots after them are not taken, so
    // slot 1 wins. Population 2 has mask 1 and likewise falls back to slot 0.
    for (int j = 0; j < 20; ++j) {
        EXPECT_EQ(origin(0, j), 1) << j;
        EXPECT_EQ(origin(1, j), 19) << j;
        EXPECT_EQ(origin(2, j), 0) << j;
    }
}

TEST(Reselection, DrawsOncePerSlot) {
    TableState t(pelmora_variant, "h\nA 0 1 0 0 1\n");
    srandom(1);
    roulette_wheel(t.state);
    EXPECT_EQ(t.state.rng.draws, 40);
}

}  // namespace
}  // namespace pelmora
