/*
 * Checks how nn-input is read and how the score to reach follows from it. The fixture writes the
 * file, lets get_data and then calc_limit_err work on one State, and compares the console text and
 * the fields they leave behind. The parser is also tested alone on text it must refuse.
 */
#include "problem/target.hpp"

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "support/console.hpp"
#include "support/fakes.hpp"

namespace pelmora {
namespace {

using testing::Console;
using testing::FakeCommittee;
using testing::ScratchDir;
using testing::constant_committee;
using testing::write_file;

class TargetFile : public ::testing::Test {
protected:
    std::string run_with(const std::string& nn_input) {
        write_file("nn-input", nn_input);
        get_data(s);
        // Runs second because it works on the target and accuracy that get_data has stored in s.
        calc_limit_err(s);
        return console.text();
    }
    ScratchDir dir;
    FakeCommittee committee = constant_committee(1.0F, 1.0F);
    Console console;
    // Declared last because members are initialised in declaration order and this one takes the
    // committee and the console stream.
    State s{pelmora_variant, committee, console.stream()};
};

TEST_F(TargetFile, PrintsTargetAccuracyAndScore) {
    // Starts away from zero so that the check below proves the run resets it.
    s.total = 9;
    EXPECT_EQ(run_with("100 0.05\nanything after\n"),
              "Target is 100.000000\nWanted accuracy is 0.050000\nTarget Score is: 0.200000\n");
    EXPECT_EQ(s.total, 0);
    EXPECT_EQ(s.target_0, 100.0F);
    EXPECT_EQ(s.target_2, 0.05F);
    // 1 / (100 * 0.05) = 0.2.
    EXPECT_EQ(s.target_1, 0.2F);
}

struct ScoreCase {
    const char* label;
    const char* nn_input;
    const char* score_line;
};

class TargetScore : public TargetFile, public ::testing::WithParamInterface<ScoreCase> {};

TEST_P(TargetScore, FollowsTheRoundingPoints) {
    const std::string out = run_with(GetParam().nn_input);
    EXPECT_EQ(testing::lines_of(out).at(2), GetParam().score_line);
}

// The product of target and accuracy is squared in single precision. 1e10 * 1e10 squares to 1e40,
// which overflows to infinity and gives score 0; 1e-24 squares to 0 and gives inf. The square also
// removes the sign of -100, and 250 * 0.1 = 25 gives 0.04.
INSTANTIATE_TEST_SUITE_P(
    Cases, TargetScore,
    ::testing::Values(ScoreCase{"negative_target", "-100 0.05", "Target Score is: 0.200000"},
                      ScoreCase{"square_beyond_single", "1e10 1e10", "Target Score is: 0.000000"},
                      ScoreCase{"square_rounds_to_zero", "1e-12 1e-12", "Target Score is: inf"},
                      ScoreCase{"zero_accuracy", "100 0", "Target Score is: inf"},
                      ScoreCase{"separated_by_lines", "\n 250\n\n0.1\n", "Target Score is: 0.040000"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TargetFile, MissingFileGivesItsMessage) {
    EXPECT_EQ(testing::fatal_message_of([&] { get_data(s); }), "no-input-file");
    EXPECT_EQ(console.text(), "");
}

TEST(TargetText, RejectsAnythingButTwoFiniteNumbers) {
    // A comma does not separate the numbers, and "inf" and "nan" are refused although they can be
    // read as floating-point values.
    for (const char* text : {"", "100", "100 x", "x 0.05", "100,0.05", "inf 0.05", "100 nan"}) {
        EXPECT_EQ(testing::fatal_message_of([&] { parse_nn_input(text); }),
                  "nn-input: must begin with two finite numbers: the wanted property value and the "
                  "wanted relative accuracy")
            << text;
    }
}

}  // namespace
}  // namespace pelmora
