/*
 * Checks how the members' answers for a chromosome become one result, one error and one score, and
 * what is printed and written on the way. Fake members with fixed answers stand in for real
 * predictors, so the expected numbers can be worked out by hand. The tests either score a single
 * cell through check_performance or the whole population through calc_score, then read back the
 * state, the console text and "norm_test.in".
 */
#include "predictor/committee.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/scratch_dir.hpp"
#include "support/console.hpp"
#include "support/fakes.hpp"
#include "support/table_state.hpp"

namespace pelmora {
namespace {

using testing::Console;
using testing::FakeCommittee;
using testing::ScratchDir;

// Two optimised rows with bounds 0 to 1, so a chromosome has two genes.
const char* small_table = "h\nTi 0 1 0 0 1\nMn 0 1 0 0 1\n";

// Members answering fixed (prediction, error bar) pairs, in listing order.
FakeCommittee answering(std::vector<Answer> answers) {
    // Members are named "_waf", "_wbf" and so on, and the callback turns the third character back
    // into an index, 'b' giving answers[1]. The answers are captured by value because the callback
    // outlives this call.
    std::vector<std::string> names;
    for (std::size_t m = 0; m < answers.size(); ++m) names.push_back("_w" + std::string(1, 'a' + m) + "f");
    return FakeCommittee(names, [answers](const std::string& member, int) {
        return answers[static_cast<std::size_t>(member[2] - 'a')];
    });
}

struct Evaluation {
    double result;
    double error;
    float score;
};

// Scores only the cell (1, 4), whose indices differ from each other and from 0, so a mixed-up or
// ignored index would show.
Evaluation evaluate(const Variant& variant, std::vector<Answer> answers, float target) {
    ScratchDir dir;
    testing::TableState t(variant, small_table, answering(std::move(answers)));
    State& s = t.state;
    s.target_0 = target;
    const float score = check_performance(s, 1, 4);
    return {s.result(1, 4), s.error(1, 4), score};
}

struct FormulaCase {
    const char* label;
    const Variant* variant;
    std::vector<Answer> answers;
    double result;
    double error;
    float score;
};

class ErrorFormulaOf : public ::testing::TestWithParam<FormulaCase> {};

// With answers 1 and 3, error bars 0.5 and target 2, the short run's error matches the members'
// own distances: sqrt(1 + 0.25) = 1.118034. The long run's matches the distance of the mean, which
// is 0, leaving sqrt(0.25) = 0.5. With one member both agree: sqrt(0.5² + 0.3²) = 0.583095.
TEST_P(ErrorFormulaOf, CombinesTheMembersAnswers) {
    const FormulaCase& c = GetParam();
    const Evaluation got = evaluate(*c.variant, c.answers, 2.0F);
    EXPECT_NEAR(got.result, c.result, 5e-7);
    EXPECT_NEAR(got.error, c.error, 5e-7);
    EXPECT_NEAR(got.score, c.score, 5e-7);
    // Exact on purpose: the score is a float division by the error already narrowed to float.
    EXPECT_EQ(got.score, 1.0F / static_cast<float>(got.error));
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ErrorFormulaOf,
    ::testing::Values(
        FormulaCase{"long_run_two_members", &pelmora_output_variant, {{1.0F, 0.5F}, {3.0F, 0.5F}},
                    2.0, 0.5, 2.0F},
        FormulaCase{"short_run_two_members", &pelmora_variant, {{1.0F, 0.5F}, {3.0F, 0.5F}}, 2.0,
                    1.118034, 0.894427F},
        FormulaCase{"long_run_one_member", &pelmora_output_variant, {{2.5F, 0.3F}}, 2.5, 0.583095,
                    1.714986F},
        FormulaCase{"short_run_one_member", &pelmora_variant, {{2.5F, 0.3F}}, 2.5, 0.583095,
                    1.714986F}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Committee, ErrorOfZeroGivesAnInfiniteScore) {
    const Evaluation got = evaluate(pelmora_output_variant, {{2.0F, 0.0F}}, 2.0F);
    EXPECT_EQ(got.error, 0.0);
    EXPECT_TRUE(std::isinf(got.score));
}

// Only the third character counts, so "_wf" gives 'f', 102 - 96 = 6. The byte 0xe9 counts as a
// signed char, -23 - 96 = -119; its literal is split because the f would otherwise extend the hex
// escape.
TEST(Committee, PredictorNumberIsTheThirdCharacterMinus96) {
    EXPECT_EQ(predictor_number("_waf"), 1);
    EXPECT_EQ(predictor_number("_wbx.f"), 2);
    EXPECT_EQ(predictor_number("_wzf"), 26);
    EXPECT_EQ(predictor_number("_w1f"), -47);
    EXPECT_EQ(predictor_number("_wf"), 6);
    EXPECT_EQ(predictor_number("_w\xe9" "f"), -119);
}

class OneChromosome : public ::testing::Test {
protected:
    // Declaration order matters: the directory outlives the state, and the references below bind
    // to parts of t, which must exist first.
    ScratchDir dir;
    testing::TableState t{pelmora_variant, small_table, answering({{1.0F, 0.5F}, {3.0F, 0.5F}})};
    State& s = t.state;
    FakeCommittee& committee = t.committee;
    Console& console = t.console;

    void SetUp() override {
        s.target_0 = 2.0F;
        s.target_1 = 0.2F;
    }
};

TEST_F(OneChromosome, ScoringPrintsItsLinesInOrder) {
    // The last of the 2 x 20 chromosomes gets a gene of its own, which identifies it in
    // "norm_test.in" at the end.
    s.pop.at(1, 19)[0] = 0.25F;
    calc_score(s);
    const std::string first_chromosome =
        "Here is scorecalc for pop 0 gene 0: 0.000000\n\n"
        "Calling net with p=0 and i=0\n"
        "res2 err2 1.000000 0.500000\n"
        "Indices 0 0\n"
        "res3 err3 3.000000 0.500000\n"
        "Indices 0 0\n"
        "thisisp 0 0\n"
        "error[p][i] is 1.118034\n\n"
        "\n-----------> sum 1\n"
        "In net() error is 1.118034 res is 2.000000\n\n"
        "Answer is 2.000000 and target is 0.200000\n"
        "score_value is: 0.894427\n"
        "Here is scorecc2 for pop 0 gene 0: 0.894427\n\n"
        "Read 2.000000 1.118034\n"
        "Here is scorecalc for pop 0 gene 1: 0.000000\n\n";
    const std::string text = console.text();
    EXPECT_EQ(text.substr(0, first_chromosome.size()), first_chromosome);
    // The last chromosome evaluated is the last one written.
    EXPECT_EQ(testing::read_file("norm_test.in"), "0.250000\n0.000000\n\n");
}

// The count is per chromosome, not per member: 2 x 20 = 40 although two members answer for each. A
// second pass adds to s.e rather than restarting it.
TEST_F(OneChromosome, EveryChromosomeIsEvaluatedOnceAndCounted) {
    calc_score(s);
    EXPECT_EQ(s.e, 40);
    EXPECT_EQ(committee.evaluations, 40);
    EXPECT_NE(console.text().find("\n-----------> sum 40\n"), std::string::npos);
    calc_score(s);
    EXPECT_EQ(s.e, 80);
    // The second pass shows the scores left by the first.
    EXPECT_NE(console.text().find("Here is scorecalc for pop 1 gene 19: 0.894427\n"),
              std::string::npos);
    // The numbers come from the names: "_waf" gives 1 and "_wbf" gives 2.
    EXPECT_EQ(committee.numbers.front(), 1);
    EXPECT_EQ(committee.numbers.back(), 2);
}

// 3.5 lies outside -0.5..0.5, so the test also shows that genes are copied without clamping.
TEST_F(OneChromosome, ApplyCopiesTheChromosomeIntoTheWorkingOne) {
    s.pop.at(1, 7)[0] = -0.125F;
    s.pop.at(1, 7)[1] = 3.5F;
    apply(s, 1, 7);
    EXPECT_EQ(s.w1, (std::vector<float>{-0.125F, 3.5F}));
}

}  // namespace
}  // namespace pelmora
