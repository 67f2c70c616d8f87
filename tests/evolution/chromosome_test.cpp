/*
 * Checks how random chromosomes are built from draws, mostly by scripting the draws and comparing
 * the genes exactly. For n composition genes an attempt draws an order position and a weight n
 * times, then a balance weight; the trailing gene comes last, which makes 2n + 2 draws without
 * rejections. Each weight's share of the total, balance included, becomes a percentage and then a
 * gene. The last tests seed the real generator with srandom and check ranges and repeatability.
 */
#include "evolution/chromosome.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "support/scratch_dir.hpp"
#include "support/fakes.hpp"
#include "support/table_state.hpp"

namespace pelmora {
namespace {

using testing::TableState;
using testing::scripted;

// A table with `composition` composition rows of bounds 0..100 (so a gene
// is percentage/100 - 0.5) and the trailing row.
std::string table_of(int composition) {
    std::string text = "h\n";
    for (int i = 0; i < composition; ++i) {
        text += 'E';
        text += std::to_string(i);
        text += " 0 1 0 0 100\n";
    }
    return text + "T 0 1 0 0 1\n";
}

// The sum 64 + 512 + 16384 + 65536 + 131072 + 262144 + 524288: the seven bits that a weight keeps.
// Divided by 10000 it gives 100.
constexpr long all_weight_bits = 1000000L;  // weight 100

TEST(CompositionWeight, Takes128ValuesFrom0To100) {
    std::set<float> values;
    // Seven kept bits give 2^7 = 128 values. The copy shifted up by 20 shows that higher bits do
    // not count.
    for (long raw = 0; raw < (1L << 20); ++raw) values.insert(composition_weight(raw + (raw << 20)));
    EXPECT_EQ(values.size(), 128U);
    EXPECT_EQ(*values.begin(), 0.0F);
    EXPECT_EQ(*std::next(values.begin()), 0.0064F);
    EXPECT_EQ(*values.rbegin(), 100.0F);
}

TEST(RandomChromosome, OneGeneConsumesTwoDrawsAndDividesNothing) {
    TableState t(pelmora_variant, table_of(0));
    // A balance weight of 0 is no obstacle: nothing is divided.
    t.state.rng.source = scripted({0, 0xFFFFF});
    make_random_chromosome(t.state, 0, 0);
    EXPECT_EQ(t.state.rng.draws, 2);
    // The trailing gene is no share of a total: the highest 20-bit draw gives (1.048575 - 0.5) * 2
    // = 1.09715.
    EXPECT_EQ(t.state.pop.at(0, 0)[0], static_cast<float>((1048575.0 / 1000000.0 - 0.5) * 2.0));
}

TEST(RandomChromosome, TwoGenesConsumeFourDraws) {
    TableState t(pelmora_variant, table_of(1));
    // order 0; weight 100 (all bits); balance weight 0.0064 (bit 6 only); trailing 0.
    t.state.rng.source = scripted({12345, all_weight_bits, 64, 0});
    make_random_chromosome(t.state, 1, 3);
    EXPECT_EQ(t.state.rng.draws, 4);
    // About 99.9936 percent, hence a gene of about 0.499936. The balance weight keeps the rest and
    // has no gene of its own.
    const double percentage = 100.0 * 100.0 / static_cast<double>(100.0F + 0.0064F);
    EXPECT_EQ(t.state.pop.at(1, 3)[0], static_cast<float>(percentage / 100.0 - 0.5));
    EXPECT_EQ(t.state.pop.at(1, 3)[1], -1.0F);
}

TEST(RandomChromosome, RejectedOrderDrawsAreRedrawnFromTheStart) {
    TableState t(pelmora_variant, table_of(3));
    std::vector<RandomSource::Draw> trace;
    t.state.rng.trace = &trace;
    // order[0] = 2; order[1]: 2 rejected, then 0; order[2]: 0 and 2 rejected, then 1.
    t.state.rng.source = scripted({2, 0, 5, 0, 0, 3, 5, 4, all_weight_bits, 0, 0});
    make_random_chromosome(t.state, 0, 0);
    EXPECT_EQ(t.state.rng.draws, 11);  // 2n + 2 plus three rejections
    // Scripted values are reduced modulo the bound, so with bound 3 a 5 stands for 2 and a 4 for
    // 1. Bound 0 in the trace marks a raw draw.
    const std::vector<int> bounds{3, 0, 3, 3, 0, 3, 3, 3, 0, 0, 0};
    ASSERT_EQ(trace.size(), bounds.size());
    for (std::size_t d = 0; d < bounds.size(); ++d) EXPECT_EQ(trace[d].bound, bounds[d]) << d;
    // Weight 2 (100) went to gene order[2] = 1; the others are 0.
    const float* genes = t.state.pop.at(0, 0);
    EXPECT_EQ(genes[1], 0.5F);
    EXPECT_EQ(genes[0], -0.5F);
    EXPECT_EQ(genes[2], -0.5F);
}

TEST(RandomChromosome, AllZeroSharesAreDrawnAgainWhole) {
    TableState t(pelmora_variant, table_of(2));
    // The first attempt ends after 5 draws, before any trailing draw, because a total of 0 cannot
    // be divided by. The second takes the full 6.
    t.state.rng.source = scripted({0, 0, 1, 0, 0,  // order 0, 1; weights and balance 0
                                   1, all_weight_bits, 0, 0, 0, 0});
    make_random_chromosome(t.state, 0, 0);
    EXPECT_EQ(t.state.rng.draws, 11);
    const float* genes = t.state.pop.at(0, 0);
    EXPECT_EQ(genes[1], 0.5F);  // the second attempt's order is 1, 0
    EXPECT_EQ(genes[0], -0.5F);
}

TEST(RandomChromosome, GenesAreTheNormalisedPercentagesUnclamped) {
    // A share of 0 lies below bounds 2..3; a share of 6.15 percent lies far
    // above bounds 0..1.
    TableState t(pelmora_variant, "h\nA 0 1 0 2 3\nB 0 1 0 0 1\nT 0 1 0 0 1\n");
    // order 0, weight 0; order 0 rejected, 1, weight 6.5536; balance 100; trailing.
    t.state.rng.source = scripted({0, 0, 0, 1, 1 << 16, all_weight_bits, 0});
    make_random_chromosome(t.state, 0, 0);
    const float* genes = t.state.pop.at(0, 0);
    EXPECT_EQ(genes[0], static_cast<float>(-2.0 / 1.0 - 0.5));
    // 100 * 6.5536 / 106.5536 is about 6.15, which bounds 0..1 turn into a gene of about 5.65.
    const double b = 100.0 * static_cast<double>(6.5536F) / static_cast<double>(6.5536F + 100.0F);
    EXPECT_EQ(genes[1], static_cast<float>(b - 0.5));
    EXPECT_GT(genes[1], 0.5F);
}

TEST(RandomChromosome, CompositionAddsUpTo100AndTrailingGeneStaysInRange) {
    TableState t(pelmora_output_variant, table_of(6));
    srandom(7);
    for (int k = 0; k < 20; ++k) {
        make_random_chromosome(t.state, 2, k);
        const float* genes = t.state.pop.at(2, k);
        double total = 0.0;
        // The balance share belongs to no gene, so the sum may stay below 100 but exceeds it by
        // rounding at most.
        for (int g = 0; g < 6; ++g) total += (genes[g] + 0.5) * 100.0;
        EXPECT_LE(total, 100.0 + 1e-3);
        EXPECT_GE(genes[6], -1.0F);
        EXPECT_LE(genes[6], 1.09715F);
    }
}

TEST(InitialPopulation, RepeatsFromItsSeedInPopulationAndSlotOrder) {
    testing::ScratchDir dir;
    testing::write_file("values", table_of(4));
    auto make = [](long seed, std::vector<float>& genes) {
        TableState t(pelmora_output_variant, table_of(4));
        srandom(static_cast<unsigned>(seed));
        make_initial_population(t.state);
        for (int p = 0; p < 3; ++p)
            for (int k = 0; k < 20; ++k) genes.insert(genes.end(), t.state.pop.at(p, k), t.state.pop.at(p, k) + 5);
        return t.state.rng.draws;
    };
    std::vector<float> first;
    std::vector<float> again;
    std::vector<float> other;
    make(42, first);
    make(42, again);
    make(43, other);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);

    // The same draws chromosome by chromosome give the same population.
    TableState t(pelmora_output_variant, table_of(4));
    srandom(42);
    std::vector<float> one_by_one;
    for (int p = 0; p < 3; ++p)
        for (int k = 0; k < 20; ++k) {
            // Reusing one slot shows that the genes depend on the draws and not on the slot, and
            // that nothing is drawn between chromosomes.
            make_random_chromosome(t.state, 0, 0);
            one_by_one.insert(one_by_one.end(), t.state.pop.at(0, 0), t.state.pop.at(0, 0) + 5);
        }
    EXPECT_EQ(first, one_by_one);
}

}  // namespace
}  // namespace pelmora
