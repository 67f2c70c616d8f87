// Start-up of both programs as real processes: the fatal messages and the
// target lines, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "e2e/program_run.hpp"
#include "support/scratch_dir.hpp"

namespace pelmora::e2e {
namespace {

using testing::Outcome;
using testing::ScratchDir;
using testing::write_file;


// The parameter is the program's name, so both programs are held to the same text.
class StartUp : public ::testing::TestWithParam<const char*> {
protected:
    ScratchDir dir;
};

// Both input files are absent, yet only values is named: it is checked first and the run ends
// there. The whole console is compared, so even a line end after the message would fail.
TEST_P(StartUp, WithoutValuesPrintsOnlyItsMessage) {
    const Outcome run = run_program(GetParam());
    EXPECT_EQ(run.out, "error: can't read file \"values\"");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(std::filesystem::is_empty(dir.work()));
    EXPECT_TRUE(std::filesystem::is_empty(dir.result_dir()));
}

TEST_P(StartUp, WithoutNnInputPrintsOnlyItsMessage) {
    write_file("values", small_values_table);
    const Outcome run = run_program(GetParam());
    EXPECT_EQ(run.out, "no-input-file");
    EXPECT_EQ(run.status, 1);
    // The work directory holds values by now, so only the result folder can still be expected
    // empty.
    EXPECT_TRUE(std::filesystem::is_empty(dir.result_dir()));
}

INSTANTIATE_TEST_SUITE_P(Programs, StartUp, ::testing::Values("pelmora", "pelmora_output"));

struct TargetCase {
    const char* label;
    const char* nn_input;
    const char* lines;
};

class TargetLines : public ::testing::TestWithParam<std::tuple<const char*, TargetCase>> {
protected:
    ScratchDir dir;
};

// The first member gives no answer at the first evaluation, which ends the run
// right after start-up has printed the target.
TEST_P(TargetLines, ArePrintedBeforeTheFirstEvaluation) {
    const auto& [program, target] = GetParam();
    write_file("values", small_values_table);
    write_file("nn-input", target.nn_input);
    write_committee({{"_waf", "none"}, {"_wbf", "const 1 1"}});
    const Outcome run = run_program(program);
    // The score 0.000000 is the one from before any evaluation, and nothing may follow the failure
    // message.
    EXPECT_EQ(run.out, std::string(target.lines) +
                               "Here is scorecalc for pop 0 gene 0: 0.000000\n\n"
                               "Calling net with p=0 and i=0\n"
                               "Can't read _out stage 1\n");
    EXPECT_EQ(run.status, 1);
}

// The target score is the reciprocal of target times accuracy, made positive by squaring: 100 *
// 0.05 = 5 gives 1 / 5 = 0.2, and -100 gives the same. In single precision the square of 1e-24
// rounds to zero, so the score becomes inf; the square of 1e20 overflows, so the score is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, TargetLines,
    ::testing::Combine(
        ::testing::Values("pelmora", "pelmora_output"),
        ::testing::Values(
            TargetCase{"usual", "100 0.05\n",
                       "Target is 100.000000\nWanted accuracy is 0.050000\nTarget Score is: 0.200000\n"},
            TargetCase{"negative", "-100 0.05\n",
                       "Target is -100.000000\nWanted accuracy is 0.050000\nTarget Score is: 0.200000\n"},
            TargetCase{"square_beyond_single", "1e10 1e10\n",
                       "Target is 10000000000.000000\nWanted accuracy is 10000000000.000000\n"
                       "Target Score is: 0.000000\n"},
            TargetCase{"square_rounds_to_zero", "1e-12 1e-12\n",
                       "Target is 0.000000\nWanted accuracy is 0.000000\nTarget Score is: inf\n"})),
    [](const auto& info) {
        // gtest takes only letters, digits and underscores in these names, and each must be
        // unique.
        return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).label;
    });

}  // namespace
}  // namespace pelmora::e2e
