/*
 * Checks the steps that turn scored populations into the next generation: crossing, mutation, the
 * order of the draws, the report and the sorted end state. Scripted draws fix single results
 * exactly; for whole populations a seeded run records its trace, which TraceReader then walks
 * against the expected bounds. Several tests run for both variants, because these differ in slot
 * layout and in whether a cross copies genes or exchanges them.
 */
#include "evolution/generation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "support/scratch_dir.hpp"
#include "support/fakes.hpp"
#include "support/table_state.hpp"

namespace pelmora {
namespace {

using Draw = RandomSource::Draw;
using testing::TableState;
using testing::scripted;

// Three genes: two composition rows and the trailing row, all bounds 0..1.
const char* three_genes = "h\nA 0 1 0 0 1\nB 0 1 0 0 1\nT 0 1 0 0 1\n";

// Puts a gene's home into its value, so a moved gene shows where it came from: 107.5 is gene 2 of
// population 1, slot 7. The values are exact in single precision and can be compared for equality.
void number_genes(State& s) {
    for (int p = 0; p < s.variant.POPS; ++p)
        for (int c = 0; c < 20; ++c)
            for (int i = 0; i < s.SIZE; ++i) s.pop.at(p, c)[i] = static_cast<float>(100 * p + c) + 0.25F * i;
}

std::vector<float> genes_of(const State& s, int p, int c) {
    return std::vector<float>(s.pop.at(p, c), s.pop.at(p, c) + s.SIZE);
}

TEST(UniformCross, CopiesOrExchangesTheGenesWhereTheDrawIsZero) {
    for (const Variant* variant : {&pelmora_output_variant, &pelmora_variant}) {
        TableState t(*variant, three_genes);
        State& s = t.state;
        number_genes(s);
        // The bound is 2, so the scripted 2 counts as 0. Slot 5 receives 107.0 and 107.5 and keeps
        // 5.25; with pelmora_variant the partner also gets 5.0 and 5.5 in return.
        s.rng.source = scripted({0, 1, 2});  // genes 0 and 2 cross
        uniform_cross(s, 0, 5, 1, 7);
        EXPECT_EQ(s.rng.draws, 3);
        EXPECT_EQ(genes_of(s, 0, 5), (std::vector<float>{107.0F, 5.25F, 107.5F}));
        const std::vector<float> partner = variant == &pelmora_variant
                                               ? std::vector<float>{5.0F, 107.25F, 5.5F}
                                               : std::vector<float>{107.0F, 107.25F, 107.5F};
        EXPECT_EQ(genes_of(s, 1, 7), partner) << variant->program;
    }
}

// Both sides are the same genes here, so an exchange must not lose a value. The draws still have
// to happen, or all later ones would shift.
TEST(UniformCross, WithItselfChangesNothingAndStillDraws) {
    TableState t(pelmora_variant, three_genes);
    number_genes(t.state);
    t.state.rng.source = scripted({0, 0, 0});
    uniform_cross(t.state, 0, 4, 0, 4);
    EXPECT_EQ(t.state.rng.draws, 3);
    EXPECT_EQ(genes_of(t.state, 0, 4), (std::vector<float>{4.0F, 4.25F, 4.5F}));
}

// The gene that a mutation changes, with scripted irand(SIZE) and factor draws.
struct Mutated {
    float gene;
    long draws;
};

// Follows gene 0 only, so the first scripted draw has to select it; the others are factor draws. A
// draw d of 0..1999 multiplies the gene by 1 + (d - 1000) / divisor.
Mutated mutate_gene(const char* values, float gene, double divisor, std::vector<long> draws) {
    TableState t(pelmora_variant, values);
    t.state.pop.at(0, 17)[0] = gene;
    t.state.rng.source = scripted(std::move(draws));
    mutate(t.state, 0, 17, divisor);
    return {t.state.pop.at(0, 17)[0], t.state.rng.draws};
}

// The factor runs from 0.998 to 1.001998 for small_mutation and from 0.8 to 1.1998 for
// large_mutation. Draw 1000 changes nothing, and a gene of 0 stays 0 under any factor.
TEST(Mutation, FactorsOfBothSizes) {
    const char* row = "h\nA 0 1 0 0 1\nT 0 1 0 0 1\n";
    EXPECT_EQ(mutate_gene(row, 0.25F, small_mutation, {0, 0}).gene, 0.25F * 0.998F);
    EXPECT_EQ(mutate_gene(row, 0.25F, small_mutation, {0, 1999}).gene,
              0.25F * static_cast<float>(999.0 / 500000.0 + 1.0));
    EXPECT_EQ(mutate_gene(row, 0.25F, large_mutation, {0, 0}).gene, 0.25F * 0.8F);
    EXPECT_EQ(mutate_gene(row, 0.25F, large_mutation, {0, 1999}).gene, 0.25F * 1.1998F);
    EXPECT_EQ(mutate_gene(row, 0.25F, large_mutation, {0, 1000}).gene, 0.25F);
    EXPECT_EQ(mutate_gene(row, 0.0F, large_mutation, {0, 1999}).gene, 0.0F);
}

TEST(Mutation, RepeatsWhileTheRealValueIsNegative) {
    // Bounds 0..1: the threshold is -0.5. -0.6 grows to -0.71988, then
    // shrinks to -0.5759 and then to -0.4607, which ends the mutation.
    const Mutated m = mutate_gene("h\nA 0 1 0 0 1\nT 0 1 0 0 1\n", -0.6F, large_mutation, {0, 1999, 0, 0});
    // One draw picks the gene and three give factors. Each factor multiplies the previous result,
    // not the starting gene.
    EXPECT_EQ(m.draws, 4);
    EXPECT_EQ(m.gene, -0.6F * 1.1998F * 0.8F * 0.8F);
}

TEST(Mutation, RowThatCanNeverReachZeroAgainMultipliesOnce) {
    // Bounds -2..-1 have their midpoint below 0: the real value is negative
    // for every gene, so repeating could never end.
    const Mutated m = mutate_gene("h\nA 0 1 0 -2 -1\nT 0 1 0 0 1\n", 0.2F, large_mutation, {0, 0});
    // The new gene 0.16 has the real value (0.16 + 0.5) * 1 - 2 = -1.34, still negative, yet only
    // one factor is drawn.
    EXPECT_EQ(m.draws, 2);
    EXPECT_EQ(m.gene, 0.2F * 0.8F);
}

// Walks a trace of draws and checks it against the expected order.
class TraceReader {
public:
    explicit TraceReader(const std::vector<Draw>& trace) : trace_(trace) {}
    // A wrong bound fails the test but still consumes the draw. Past the end it returns 0 instead
    // of reading outside the trace.
    long next(int bound) {
        if (pos_ >= trace_.size()) {
            ADD_FAILURE() << "trace ends where irand(" << bound << ") was expected";
            return 0;
        }
        EXPECT_EQ(trace_[pos_].bound, bound) << "at draw " << pos_;
        return trace_[pos_++].value;
    }
    int peek_bound() const { return pos_ < trace_.size() ? trace_[pos_].bound : -1; }
    void mutation_factors() {
        // mutate draws again while the real value is negative, so a mutation owns one or more
        // factors. The draw that follows has another bound, which marks their end.
        next(2000);
        while (peek_bound() == 2000) next(2000);
    }
    // The immigrant of a chromosome with `n` composition genes ends the trace.
    void immigrant(int n) {
        // Rejections make the number of order draws vary, so only raw draws are counted: n
        // weights, the balance weight and the trailing gene, which is 4 for n = 2.
        long raws = 0;
        while (pos_ < trace_.size()) {
            EXPECT_TRUE(trace_[pos_].bound == n || trace_[pos_].bound == 0) << "at draw " << pos_;
            raws += trace_[pos_++].bound == 0 ? 1 : 0;
        }
        EXPECT_EQ(raws, n + 2);
    }

private:
    const std::vector<Draw>& trace_;
    std::size_t pos_ = 0;
};

// A draw that hits the population itself is rejected and repeated. Without migration the partner
// population costs no draw.
void partner_population(TraceReader& r, int pops, int p, bool migration) {
    if (!migration) return;
    while (r.next(pops) == p) {
    }
}

struct VaryCase {
    const char* label;
    const Variant* variant;
    int p;
    bool migration;
};

class DrawOrder : public ::testing::TestWithParam<VaryCase> {};

TEST_P(DrawOrder, FollowsTheSlotLayout) {
    const VaryCase& c = GetParam();
    TableState t(*c.variant, three_genes);
    State& s = t.state;
    number_genes(s);
    srandom(11);
    std::vector<Draw> trace;
    s.rng.trace = &trace;
    vary_population(s, c.p, c.migration);
    TraceReader r(trace);
    const int pops = c.variant->POPS;
    if (c.variant == &pelmora_output_variant) {
        // The partner bound shrinks from 18 for the first cross to 1 for the last; each cross then
        // draws once per gene.
        for (int k = 1; k <= 18; ++k) {
            partner_population(r, pops, c.p, c.migration);
            EXPECT_LE(r.next(19 - k), 18 - k);
            for (int i = 0; i < 3; ++i) r.next(2);
        }
        for (int mutation = 0; mutation < 2; ++mutation) {
            r.next(18);
            r.next(3);
            r.mutation_factors();
        }
    } else {
        // Here the partner bound stays 14 for all 14 receivers, and a mutation draws no slot, so
        // it starts with the gene.
        for (int k = 3; k <= 16; ++k) {
            partner_population(r, pops, c.p, c.migration);
            r.next(14);
            for (int i = 0; i < 3; ++i) r.next(2);
        }
        for (int mutation = 0; mutation < 2; ++mutation) {
            r.next(3);
            r.mutation_factors();
        }
    }
    r.immigrant(2);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DrawOrder,
    ::testing::Values(VaryCase{"long_run", &pelmora_output_variant, 1, false},
                      VaryCase{"long_run_migration", &pelmora_output_variant, 2, true},
                      VaryCase{"short_run", &pelmora_variant, 0, false},
                      VaryCase{"short_run_migration", &pelmora_variant, 1, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Variation, LeavesTheEliteSlotsAlone) {
    for (const Variant* variant : {&pelmora_output_variant, &pelmora_variant}) {
        TableState t(*variant, three_genes);
        State& s = t.state;
        number_genes(s);
        srandom(5);
        // All populations are varied before any is checked, since an exchange in migration also
        // writes into the partner's population.
        for (int p = 0; p < variant->POPS; ++p) vary_population(s, p, true);
        for (int p = 0; p < variant->POPS; ++p) {
            for (int c = 0; c < variant->ELITE; ++c) {
                const float base = static_cast<float>(100 * p + c);
                EXPECT_EQ(genes_of(s, p, c), (std::vector<float>{base, base + 0.25F, base + 0.5F}))
                    << variant->program << " population " << p << " slot " << c;
            }
        }
    }
}

TEST(Variation, ShortRunExchangesWithTheOtherPopulationInMigration) {
    TableState t(pelmora_variant, three_genes);
    State& s = t.state;
    number_genes(s);
    // Receiver 3 draws population 0 (its own) and then 1, partner slot 3 + 2,
    // and exchanges all three genes; later receivers draw 1 everywhere and
    // cross nothing; both mutation factors are 1; then the immigrant.
    std::vector<long> draws{0, 1, 2, 0, 0, 0};
    // Population 1, partner slot 3 + 1 = 4 and three nonzero cross draws: slot 5 of population 1
    // keeps what receiver 3 gave it.
    for (int k = 4; k <= 16; ++k) draws.insert(draws.end(), {1, 1, 1, 1, 1});
    // Twice gene 1 with factor draw 1000; then order 0 and 1 with weight 100 each, balance 100 and
    // trailing 0.
    draws.insert(draws.end(), {1, 1000, 1, 1000, 0, 1000000, 1, 1000000, 1000000, 0});
    s.rng.source = scripted(draws);
    vary_population(s, 0, true);
    EXPECT_EQ(genes_of(s, 0, 3), (std::vector<float>{105.0F, 105.25F, 105.5F}));
    EXPECT_EQ(genes_of(s, 1, 5), (std::vector<float>{3.0F, 3.25F, 3.5F}));
}

TEST(Report, AlignsTheGenerationAndListsEveryLeadingScore) {
    TableState t(pelmora_variant, three_genes);
    t.state.score(0, 0) = 0.5;
    t.state.score(1, 0) = 12.25;
    statistics(t.state, 5);
    statistics(t.state, 10);
    EXPECT_EQ(t.console.text(),
              "generationi is here: 5\n    5) First are: 0.500000 12.250000  (from 0)\n"
              "generationi is here: 10\n-----------------------------\n"
              "   10) First are: 0.500000 12.250000  (from 0)\n");
}

TEST(Report, LongRunSeparatesEveryTwoHundredthGeneration) {
    TableState t(pelmora_output_variant, three_genes);
    statistics(t.state, 199);
    statistics(t.state, 200);
    // The number follows a blank in a field of four, so 12345 overflows the field and widens the
    // line instead of being cut.
    statistics(t.state, 12345);
    EXPECT_EQ(t.console.text(),
              "generationi is here: 199\n  199) First are: 0.000000 0.000000 0.000000  (from 0)\n"
              "generationi is here: 200\n-----------------------------\n"
              "  200) First are: 0.000000 0.000000 0.000000  (from 0)\n"
              "generationi is here: 12345\n 12345) First are: 0.000000 0.000000 0.000000  (from 0)\n");
}

TEST(GenerationStep, EndsSortedWithItsReport) {
    testing::ScratchDir dir;
    int evaluation = 0;
    TableState t(pelmora_variant, three_genes,
                 testing::FakeCommittee({"_waf"}, [&](const std::string&, int) {
                     ++evaluation;
                     // The second value cycles through 1..7, which gives the sort different scores
                     // to order and, with 20 slots, also equal ones.
                     return Answer{1.0F, static_cast<float>(1 + evaluation % 7)};
                 }));
    State& s = t.state;
    srandom(3);
    for (int p = 0; p < 2; ++p)
        for (int c = 0; c < 20; ++c) s.score(p, c) = 1.0;
    make_next_generation(s, 2);
    // Two scorings of 2 * 20 chromosomes, with one member answering each.
    EXPECT_EQ(evaluation, 80);
    for (int p = 0; p < 2; ++p)
        for (int c = 1; c < 20; ++c) EXPECT_GE(s.score(p, c - 1), s.score(p, c));
    char report[200];
    std::snprintf(report, sizeof report,
                  "\ngenerationi is here: 2\n    2) First are: %f %f  (from 0)\n"
                  "Done 2 generations\n\n",
                  s.score(0, 0), s.score(1, 0));
    const std::string text = t.console.text();
    // Guards the subtraction below: for a shorter text the position would wrap around and substr
    // would throw.
    ASSERT_GT(text.size(), std::strlen(report));
    EXPECT_EQ(text.substr(text.size() - std::strlen(report)), report);
}

}  // namespace
}  // namespace pelmora
