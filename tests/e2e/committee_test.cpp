// The committee as the real programs run it: the predictor's argument list
// and the console lines of one evaluation, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "e2e/console_text.hpp"
#include "e2e/program_run.hpp"
#include "support/scratch_dir.hpp"

namespace pelmora::e2e {
namespace {

using testing::Outcome;
using testing::PredictorCall;
using testing::ScratchDir;
using testing::count_of;
using testing::predictor_calls;
using testing::write_file;


// Target 2 with accuracy 1 gives the target score 0.5, which every committee
// below beats from the start: the runs stop after generation 1.
constexpr const char* reachable_target = "2 1\n";

// Number of populations the console text and output files are expected to show: 2 for pelmora, 3
// for any other name, which here means pelmora_output. The tests multiply it by 20 chromosomes to
// get the evaluations of one scoring, 40 or 60.
int populations(const std::string& program) { return program == "pelmora" ? 2 : 3; }

// Runs pelmora with member names full of shell characters and compares the logged predictor calls
// with the expected arguments, one by one and in order.
TEST(CommitteeArguments, EveryMemberGetsItsNumberAndUnchangedNames) {
    ScratchDir dir;
    struct Expected {
        std::string name;
        std::string number;
    };
    // The number equals the character code after "_w" minus 96: b is 98 and gives 2, the digit 1
    // is 49 and gives -47, $ is 36 and gives -60. The last two names would create a file if a
    // shell evaluated them, ${IFS} standing in for the space.
    std::vector<Expected> members{{"_wbf", "2"},
                                  {"_w1f", "-47"},
                                  {"_wf", "6"},
                                  {"_w'it\"sf", "-57"},
                                  {"_w;touch${IFS}pwned;f", "-37"},
                                  {"_w$(touch${IFS}pwned2)f", "-60"}};
    std::vector<Member> committee;
    // Identical answers from all members keep the prediction at 2 with error 0.5, whatever order
    // they run in.
    for (const Expected& m : members) committee.push_back({m.name, "const 2 0.5"});
    write_file("values", small_values_table);
    write_file("nn-input", reachable_target);
    write_committee(committee);
    const std::filesystem::path log = dir.root() / "predictor.log";

    const Outcome run = run_program("pelmora", {.clock = 1000, .predictor_log = log});
    ASSERT_EQ(run.status, 0) << run.out.substr(0, 2000);

    // "ls" lists in byte order, and every evaluation runs the members in that order.
    std::sort(members.begin(), members.end(),
              [](const Expected& a, const Expected& b) { return a.name < b.name; });
    const std::vector<PredictorCall> calls = predictor_calls(log);
    // Three scorings of 2 populations with 20 chromosomes are 120 evaluations, and six members
    // make that 720 predictor calls.
    const std::size_t evaluations = 3 * 2 * 20;
    ASSERT_EQ(calls.size(), evaluations * members.size());
    for (std::size_t k = 0; k < calls.size(); ++k) {
        // The calls come in groups of six, one per member in sorted order, so call 6 is the first
        // member again in the second evaluation.
        const Expected& m = members[k % members.size()];
        const std::vector<std::string> args{"spec1.t1", m.number, m.name, m.name + ".lu"};
        ASSERT_EQ(calls[k].args, args) << "call " << k;
    }
    // Neither file may exist: either one would mean that a member name had been run as a command.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned2"));
    // The res numbers start at 2, so the sixth and last member prints res7. Chromosome (0, 0) is
    // evaluated once in each of the three scorings, hence 3.
    EXPECT_EQ(count_of(run.out, "res7 err7 2.000000 0.500000\nIndices 0 0\nthisisp 0 0\n"), 3);
}

// One program with one committee and the figures it must print. The figures are text with six
// decimals because they are pasted into the expected console output, not compared as numbers.
struct CommitteeCase {
    const char* label;
    const char* program;
    std::vector<Member> members;
    const char* member_lines;  // res/err and Indices lines of chromosome (0, 0)
    const char* result;
    const char* error;
    const char* score;
};

class FirstEvaluation : public ::testing::TestWithParam<CommitteeCase> {
protected:
    ScratchDir dir;
};

// Checks the output from the first evaluation through to the closing lines, then the sizes of the
// files left behind. The constant members give every chromosome the same score, so a single
// expected score serves for the whole run.
TEST_P(FirstEvaluation, PrintsItsLinesInOrderAndTheRunStopsAfterGenerationOne) {
    const CommitteeCase& c = GetParam();
    const std::string program = c.program;
    const int pops = populations(program);
    write_file("values", small_values_table);
    write_file("nn-input", reachable_target);
    write_committee(c.members);

    const Outcome run = run_program(program);
    ASSERT_EQ(run.status, 0) << run.out.substr(0, 2000);

    const std::string r = c.result;
    const std::string e = c.error;
    const std::string s = c.score;
    const std::string first_block =
        "Target is 2.000000\nWanted accuracy is 1.000000\nTarget Score is: 0.500000\n"
        "Here is scorecalc for pop 0 gene 0: 0.000000\n\n"
        "Calling net with p=0 and i=0\n" +
        std::string(c.member_lines) +
        "thisisp 0 0\n"
        "error[p][i] is " + e + "\n\n"
        "\n-----------> sum 1\n"
        "In net() error is " + e + " res is " + r + "\n\n"
        "Answer is " + r + " and target is 0.500000\n"
        "score_value is: " + s + "\n"
        "Here is scorecc2 for pop 0 gene 0: " + s + "\n\n"
        "Read " + r + " " + e + "\n"
        "Here is scorecalc for pop 0 gene 1: 0.000000\n\n";
    // Compares the very start of the output, so an extra line before the block fails too; output
    // shorter than the block is compared as it is and differs.
    EXPECT_EQ(run.out.substr(0, first_block.size()), first_block);

    // The first scoring starts from zero scores, the second from the first's.
    const auto before = after_each(run.out, "Here is scorecalc for pop ");
    // 120 lines for pelmora, 180 for pelmora_output. This has to be an ASSERT, since the checks
    // after it index into the list.
    ASSERT_EQ(before.size(), static_cast<std::size_t>(3 * pops * 20));
    for (int k = 0; k < pops * 20; ++k) EXPECT_EQ(words_of(before[k]).back(), "0.000000") << "evaluation " << k + 1;
    EXPECT_EQ(words_of(before[pops * 20]).back(), s);

    // The k-th evaluation shows k; the initial scoring ends at POPS x 20.
    const auto sums = after_each(run.out, "-----------> sum ");
    ASSERT_EQ(sums.size(), before.size());
    for (std::size_t k = 0; k < sums.size(); ++k) EXPECT_EQ(sums[k], std::to_string(k + 1));
    // Searching backwards from the first score line finds the last evaluation of the initial
    // scoring, which must be number 40 or 60. If the score line were absent, the search would
    // start from the end of the output and find a later number, so the check would fail.
    const std::size_t initial_end = run.out.find("Score of 0 is");
    EXPECT_EQ(run.out.rfind("-----------> sum ", initial_end),
              run.out.find("-----------> sum " + std::to_string(pops * 20) + "\n"));

    // The score lines have no line break between them: for pelmora_two the text runs "Score of 0
    // is 0.894427Score of 1 is 0.894427We got here".
    std::string initial_scores;
    std::string leading;
    for (int p = 0; p < pops; ++p) {
        initial_scores += "Score of " + std::to_string(p) + " is " + s;
        leading += s + " ";
    }
    EXPECT_EQ(count_of(run.out, initial_scores + "We got here Here is scorecalc for pop 0 gene 0: " + s +
                                     "\n\n"),
              1);
    // One generation line and no "Done all !!" show that the run ended by reaching its target.
    EXPECT_EQ(count_of(run.out, "generationi is here: "), 1);
    EXPECT_EQ(count_of(run.out, "Done all !!"), 0);
    EXPECT_EQ(count_of(run.out, "generationi is here: 1\n    1) First are: " + leading +
                                     " (from 0)\nDone 1 generations\n\nTarget error was 0.500000 and error is " +
                                     s + "done! \n" + closing_note),
              1);
    EXPECT_FALSE(std::filesystem::exists("temp_output"));
    // pelmora writes its three leading chromosomes per population, pelmora_output one.
    const std::size_t blocks = program == "pelmora" ? 6 : 3;
    // Five lines per block: 30 for pelmora and 15 for pelmora_output. The score file has one line
    // per chromosome, 40 or 60.
    EXPECT_EQ(testing::lines_of(testing::read_file("../gacode/unnormalise/nn-output_b")).size(), blocks * 5);
    EXPECT_EQ(testing::lines_of(testing::read_file("score_output")).size(), static_cast<std::size_t>(pops * 20));
}

// The answers 1 and 3 average exactly to the target 2 while each lies 1 away from it, which is
// where the two programs' errors part.
const std::vector<Member> two_members{{"_waf", "const 1.0 0.5"}, {"_wbf", "const 3.0 0.5"}};
const std::vector<Member> one_member{{"_waf", "const 2.5 0.3"}};
constexpr const char* two_member_lines =
    "res2 err2 1.000000 0.500000\nIndices 0 0\nres3 err3 3.000000 0.500000\nIndices 0 0\n";
constexpr const char* one_member_lines = "res2 err2 2.500000 0.300000\nIndices 0 0\n";

INSTANTIATE_TEST_SUITE_P(
    Committees, FirstEvaluation,
    ::testing::Values(
        CommitteeCase{"pelmora_two", "pelmora", two_members, two_member_lines, "2.000000", "1.118034",
                      "0.894427"},
        CommitteeCase{"pelmora_output_two", "pelmora_output", two_members, two_member_lines, "2.000000",
                      "0.500000", "2.000000"},
        CommitteeCase{"pelmora_one", "pelmora", one_member, one_member_lines, "2.500000", "0.583095",
                      "1.714986"},
        CommitteeCase{"pelmora_output_one", "pelmora_output", one_member, one_member_lines, "2.500000",
                      "0.583095", "1.714986"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace pelmora::e2e
