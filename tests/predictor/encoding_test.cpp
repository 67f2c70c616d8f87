#include "predictor/encoding.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/scratch_dir.hpp"
#include "support/console.hpp"
#include "support/fakes.hpp"
#include "support/table_state.hpp"

namespace pelmora {
namespace {

using testing::ScratchDir;
using testing::TableState;

// Encodes w1 = genes for the table and returns the lines written.
std::string encode(const std::string& values, const std::vector<float>& genes) {
    TableState t(pelmora_variant, values);
    t.state.w1 = genes;
    testing::Console out;
    write_input_vector(t.state, out.stream());
    return out.text();
}

const char* worked_example =
    "h\nC 0 0 0.05 0 0.1\nTi 0 1 0 0 0.4\nN 0 0 0.01 0 0.02\nNb 0 1 0 0 0.1\nq 0 2 0 0 2\n";

TEST(Encoding, WorkedExample) {
    EXPECT_EQ(encode(worked_example, {0.1F, -0.25F}),
              "0.000000\n0.100000\n0.000000\n-0.250000\n0.026042\n");
}

struct EncodeCase {
    const char* label;
    const char* values;
    std::vector<float> genes;
    const char* lines;
};

class Encode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Encode, WritesOneLinePerRow) {
    EXPECT_EQ(encode(GetParam().values, GetParam().genes), GetParam().lines);
}

// In every case the derived row's bounds 0..2 turn q into q/2 - 0.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, Encode,
    ::testing::Values(
        // Gene outside -0.5..0.5 is written unchanged, and its real value is tracked:
        // Ti = 1.5 * 0.4 = 0.6, q = 0.15 / 0.06 = 2.5.
        EncodeCase{"gene_outside_bounds_unchanged",
                   "h\nC 0 0 0.05 0 0.1\nTi 0 1 0 0 0.4\nN 0 0 0.01 0 0.02\nq 0 2 0 0 2\nZ 0 1 0 0 1\n",
                   {1.0F, 7.25F}, "0.000000\n1.000000\n0.000000\n0.750000\n7.250000\n"},
        // Near-misses of the tracked names record nothing: q = 0 / (C + N).
        EncodeCase{"tracked_names_are_exact",
                   "h\nC 0 0 0.05 0 0.1\nN 0 0 0.01 0 0.02\nti 0 0 0.4 0 1\nTI 0 0 0.4 0 1\n"
                   "Ti2 0 0 0.4 0 1\nnb 0 0 0.4 0 1\nq 0 2 0 0 2\nZ 0 1 0 0 1\n",
                   {0.0F},
                   "0.000000\n0.000000\n-0.100000\n-0.100000\n-0.100000\n-0.100000\n-0.500000\n"
                   "0.000000\n"},
        // The lower of two fixed C rows counts: q = (0.2/4) / (0.1 + 0.0) = 0.5.
        EncodeCase{"lowest_of_two_fixed_rows_counts",
                   "h\nC 0 0 0.05 0 1\nC 0 0 0.1 0 1\nTi 0 0 0.2 0 1\nq 0 2 0 0 2\nZ 0 1 0 0 1\n",
                   {0.0F}, "-0.450000\n-0.400000\n-0.300000\n-0.250000\n0.000000\n"},
        // A derived row named Ti records nothing; the next one still sees Ti = 0.2.
        EncodeCase{"derived_row_named_Ti_records_nothing",
                   "h\nC 0 0 0.1 0 1\nTi 0 0 0.2 0 1\nTi 0 2 0 0 2\nq 0 2 0 0 2\nZ 0 1 0 0 1\n",
                   {0.0F}, "-0.400000\n-0.300000\n-0.250000\n-0.250000\n0.000000\n"},
        // Rows below a derived row do not reach it; tracked values start at 0.
        EncodeCase{"derived_row_sees_only_rows_above",
                   "h\nC 0 0 0.1 0 1\nq 0 2 0 0 2\nTi 0 0 0.2 0 1\nZ 0 1 0 0 1\n",
                   {0.0F}, "-0.400000\n-0.500000\n-0.300000\n0.000000\n"},
        // Genes at the bounds record the bounds: Ti = 0 gives q = 0, C = 0.1 at +0.5.
        EncodeCase{"genes_at_the_bounds",
                   "h\nTi 0 1 0 0 0.4\nC 0 1 0 0 0.1\nq 0 2 0 0 2\nZ 0 1 0 0 1\n",
                   {-0.5F, 0.5F, 0.0F}, "-0.500000\n0.500000\n-0.500000\n0.000000\n"},
        // A table whose only optimised row is last: fixed and derived rows read no gene.
        EncodeCase{"fixed_and_derived_rows_read_no_gene",
                   "h\nC 0 0 0.5 0 1\nN 0 0 0 0 1\nq 0 2 0 0 2\nZ 0 1 0 0 1\n", {0.125F},
                   "0.000000\n-0.500000\n-0.500000\n0.125000\n"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(NormTestIn, IsTheVectorAndOneEmptyLineAndShrinksWhenRewritten) {
    ScratchDir dir;
    testing::write_file("norm_test.in", std::string(500, 'x'));
    TableState t(pelmora_variant, worked_example);
    t.state.w1 = {0.1F, -0.25F};
    write_norm_test_in(t.state);
    EXPECT_EQ(testing::read_file("norm_test.in"),
              "0.000000\n0.100000\n0.000000\n-0.250000\n0.026042\n\n");
}

TEST(NormTestIn, UnwritableFileEndsTheRun) {
    ScratchDir dir;
    // A directory in its place cannot be opened for writing, even by root.
    mkdir("norm_test.in", 0755);
    TableState t(pelmora_variant, worked_example);
    t.state.w1 = {0.1F, -0.25F};
    EXPECT_EQ(testing::fatal_message_of([&] { write_norm_test_in(t.state); }),
              "Can't write norm_test.in\n");
}

}  // namespace
}  // namespace pelmora
