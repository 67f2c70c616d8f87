// pelmora-run --batch against the serial programs started in the same clock
// second: the same console, status and files for every run that ends
// normally; a batch predictor that fails ends the run with a message naming
// its member, after a console that the serial run's begins with.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "batch_fixture.hpp"
#include "fast/batch_runner.hpp"
#include "fast/committee_files.hpp"
#include "fast/fast_run.hpp"
#include "support/processes.hpp"
#include "support/scratch_dir.hpp"

namespace pelmora::fast_tests {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

constexpr const char* table =
    "name x flag f low high\n"
    "C 0 0 0.05 0 0.1\n"
    "N 0 0 0.01 0 0.02\n"
    "Ti 0 1 0 0 40\n"
    "R1 0 2 0 0 1000\n"
    "Nb 0 1 0 0 10\n"
    "Mn 0 1 0 0 100\n"
    "T 0 1 0 0 1\n";
constexpr const char* unreachable_target = "100 0.000001\n";
// A target score of 1.5: with seed 1000 the long run passes it in generation 3.
constexpr const char* target_of_generation_3 = "100 0.0066666667\n";

// Names whose order differs between byte and dictionary order, so the
// console shows that the in-process listing keeps the order of ls.
const std::vector<Member> odd_names{{"_wbf", "linear 100 0.5 1 2 3 4 5 6 7"},
                                    {"_wAf", "linear 90 0.6 -1 2 0 4 1 6 0"},
                                    {"_w1f", "const 100 0.7"},
                                    {"_w-f", "linear 110 0.4 0 0 3 0 5 0 7"}};

struct IdentityCase {
    const char* label;
    bool short_run;
    long seed;
    Problem problem;
    std::vector<std::vector<std::string>> configurations;  // pelmora-run arguments besides the seed
};

class BatchIdentity : public ::testing::TestWithParam<IdentityCase> {
protected:
    ScratchDir dir;
};

TEST_P(BatchIdentity, SameBytesAsTheSerialProgram) {
    const IdentityCase& c = GetParam();
    const Result expected = run_in(lay_out(dir.root(), "serial", c.problem),
                                   serial_launch(c.short_run ? "pelmora" : "pelmora_output", c.seed));
    ASSERT_FALSE(expected.run.hung);
    for (std::size_t k = 0; k < c.configurations.size(); ++k) {
        std::vector<std::string> arguments = c.configurations[k];
        arguments.push_back("--batch");
        if (c.short_run) arguments.push_back("--short");
        SCOPED_TRACE("configuration " + std::to_string(k));
        expect_same(expected,
                    run_in(lay_out(dir.root(), "batch" + std::to_string(k), c.problem), fast_launch(c.seed, arguments)));
    }
    EXPECT_EQ(testing::processes_working_in(dir.root()), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BatchIdentity,
    ::testing::Values(
        IdentityCase{"ShortRunOfOddNames", true, 1234, {table, unreachable_target, odd_names},
                     {{"--jobs", "1"}, {"--jobs", "7", "--no-cache"}}},
        IdentityCase{"LongRunStopsOnTarget", false, 1000,
                     {table, target_of_generation_3, odd_names, {{"temp_output", "earlier run\n"}}},
                     {{"--jobs", "3"}, {"--jobs", "1", "--no-cache"}}},
        // The pieces of a name with a line break are no members, as for the
        // programs, which list the committee with ls.
        IdentityCase{"NameWithALineBreak", true, 77,
                     {table, unreachable_target, {{"_wa\nbf", "const 1 1"}, {"_wcf", "linear 100 0.5 1 2 3 4 5 6 7"}}},
                     {{"--jobs", "1"}}},
        IdentityCase{"EmptyCommittee", false, 1000, {table, unreachable_target, {}, {{"_wdirf/x", "a folder\n"}}},
                     {{"--jobs", "2"}}}),
    [](const ::testing::TestParamInfo<IdentityCase>& info) { return std::string(info.param.label); });

struct FailureCase {
    const char* label;
    const char* rule;         // of the second member, _wbf
    std::string message;      // after "error: the batch predictor for _wbf "
    std::vector<std::string> arguments;
};

class BatchFailure : public ::testing::TestWithParam<FailureCase> {
protected:
    ScratchDir dir;
};

TEST_P(BatchFailure, EndsTheRunNamingTheMemberWithNothingLeftRunning) {
    const FailureCase& c = GetParam();
    const Problem problem{table, unreachable_target, {{"_waf", "linear 100 0.5 1 2 3 4 5 6 7"}, {"_wbf", c.rule}}};
    const Result serial = run_in(lay_out(dir.root(), "serial", problem), serial_launch("pelmora", 1000));
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--batch", "--short"});
    const Result batch = run_in(lay_out(dir.root(), "batch", problem), fast_launch(1000, arguments));
    EXPECT_FALSE(batch.run.hung);
    EXPECT_EQ(batch.run.status, 1) << batch.run.err;
    const std::string message = "error: the batch predictor for _wbf " + c.message;
    ASSERT_TRUE(batch.run.out.ends_with(message)) << batch.run.out.substr(batch.run.out.size() - std::min<std::size_t>(300, batch.run.out.size()));
    const std::string before = batch.run.out.substr(0, batch.run.out.size() - message.size());
    EXPECT_TRUE(serial.run.out.starts_with(before));
    EXPECT_NE(before.find("Calling net with p=0 and i=0\n"), std::string::npos);
    EXPECT_FALSE(batch.worker_folders_left);
    EXPECT_EQ(testing::processes_working_in(dir.root()), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(
    Members, BatchFailure,
    ::testing::Values(
        FailureCase{"Dies", "kill", "ended without answering (signal Killed)\n", {"--jobs", "1"}},
        FailureCase{"EndsAfterOneAnswer", "fail 100 0.7", "ended without answering (exit status 3)\n", {"--jobs", "4"}},
        FailureCase{"ErrorLine", "error", "reported an error: test failure\n", {}},
        FailureCase{"Garbage", "garbage", "did not answer with two numbers: x y\\x0a\n", {"--jobs", "3"}},
        // Long enough for the other member to start and answer on a busy machine.
        FailureCase{"Silent", "none", "gave no answer within 2 s (--timeout)\n", {"--timeout", "2"}},
        // A second answer nobody asked for fails the run instead of passing
        // for the answer to the next vector: right after the first, or 50 ms
        // later. (The answers are equal, so the console before the failure
        // is the serial run's wherever the failure is noticed.) The
        // predictor numbers its answers, as it was offered; one that does
        // not is caught by counting.
        FailureCase{"SecondAnswer", "late 100 0.7 0", "wrote output nobody asked for: 1 100.000000 0.700000\\x0a\n",
                    {"--jobs", "2"}},
        FailureCase{"SecondAnswerLate", "late 100 0.7 50",
                    "wrote output nobody asked for: 1 100.000000 0.700000\\x0a\n", {"--jobs", "1"}},
        FailureCase{"SecondAnswerUnnumbered", "unnumbered late 100 0.7 0",
                    "wrote output nobody asked for: 100.000000 0.700000\\x0a\n", {"--jobs", "2"}},
        // A late second answer of another value, after the others of the
        // pass were in: counting alone would have taken it as the answer to
        // the next vector and printed it; its number shows it at once, and
        // the console before the message is the serial run's.
        FailureCase{"SecondAnswerOfAnotherValueAfterThePass", "stale 100 0.7 50",
                    "wrote output nobody asked for: 1 101.000000 0.700000\\x0a\n", {"--jobs", "1"}},
        // A line after the last answer of the run, numbered or not, fails
        // the run at its end.
        FailureCase{"LineAfterTheLastAnswer", "epilogue 100 0.7",
                    "wrote output nobody asked for: 0 100.000000 0.700000\\x0a\n", {"--jobs", "1"}},
        FailureCase{"LineAfterTheLastAnswerUnnumbered", "unnumbered epilogue 100 0.7",
                    "wrote output nobody asked for: 100.000000 0.700000\\x0a\n", {}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

pid_t parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    std::istringstream rest(text.substr(text.rfind(')') + 1));
    std::string state;
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
}

// A stop signal while a batch predictor is silent (and no --timeout) ends
// the run as killed by that signal, with the predictor and the worker
// folders gone.
TEST(BatchStop, StopSignalWhileAPredictorIsSilentEndsItAndTheRun) {
    ScratchDir dir;
    const fs::path work = lay_out(dir.root(), "run", {table, unreachable_target, {{"_waf", "none"}}});
    fs::current_path(work);
    testing::Launch launch = fast_launch(5, {"--batch", "--jobs", "1"});
    launch.deadline = std::chrono::seconds(30);
    testing::Program run(launch);
    std::vector<pid_t> predictors;
    for (int tries = 0; tries < 500 && predictors.empty(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        predictors = testing::processes_working_in(work / ".pelmora-run");
    }
    ASSERT_EQ(predictors.size(), 1U);
    ::kill(parent_of(predictors[0]), SIGTERM);
    const testing::Outcome outcome = run.finish();
    EXPECT_FALSE(outcome.hung);
    EXPECT_EQ(outcome.signal, SIGTERM);
    EXPECT_EQ(testing::processes_working_in(dir.root()), std::vector<pid_t>{});
    EXPECT_FALSE(fs::exists(work / ".pelmora-run"));
}

// Vectors larger than a pipe holds, to a predictor that reads nothing: the
// writes never block, so --timeout and a stop signal both end the run.
TEST(BatchStop, VectorsLargerThanThePipeToAPredictorThatDoesNotRead) {
    ScratchDir dir;
    std::string big_table = "name x flag f low high\n";
    for (int row = 0; row < 8000; ++row) big_table.append("E").append(std::to_string(row)).append(" 0 1 0 0 1\n");
    for (const bool by_signal : {false, true}) {
        const fs::path work = lay_out(dir.root(), by_signal ? "signal" : "timeout", {big_table, unreachable_target, {{"_waf", "deaf"}}});
        fs::current_path(work);
        testing::Launch launch = fast_launch(5, {"--batch", "--jobs", "1", "--short"});
        if (!by_signal) launch.argv.insert(launch.argv.end(), {"--timeout", "0.5"});
        launch.deadline = std::chrono::seconds(30);
        testing::Program run(launch);
        if (by_signal) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            run.signal(SIGTERM);
        }
        const testing::Outcome outcome = run.finish();
        EXPECT_FALSE(outcome.hung);
        if (by_signal) {
            EXPECT_EQ(outcome.signal, SIGTERM) << outcome.err;
        } else {
            EXPECT_EQ(outcome.status, 1);
            EXPECT_TRUE(outcome.out.ends_with("error: the batch predictor for _waf gave no answer within 0.5 s (--timeout)\n"))
                << outcome.out.substr(outcome.out.size() - std::min<std::size_t>(300, outcome.out.size()));
        }
        EXPECT_EQ(testing::processes_working_in(dir.root()), std::vector<pid_t>{});
        fs::current_path(dir.root());
    }
}

// The predictors live from pass to pass and are started anew when a member's
// file changes: a member that answers once and then ends fails the second
// pass on the same committee, and answers again once its file changed.
TEST(BatchRunnerPasses, PredictorsLiveOnUntilTheCommitteeChanges) {
    ScratchDir dir;
    testing::write_file(dir.work() / "_waf", "fail 7 1\n");
    testing::write_file(dir.work() / "_waf.lu", "companion\n");
    testing::write_file(dir.work() / "spec1.t1", "scale\n");
    const std::string predictor = (testing::test_predictor_dir() / "generate44").string();
    const std::string input = "0.5\n\n";
    BatchRunner runner(1, {}, std::nullopt);
    std::vector<MemberOutcome> outcomes;
    const auto one_pass = [&] {
        // The member's identity is taken anew at every pass, as the scorer does.
        runner.begin_pass({{"_waf"}, predictor, {CommitteeFiles(predictor, {}).member_identity("_waf")}});
        EXPECT_TRUE(runner.run({{0, &input}}, outcomes));
        return outcomes.at(0);
    };
    EXPECT_EQ(one_pass().out, "7.000000 1.000000\n");
    EXPECT_TRUE(fs::is_symlink(dir.work() / ".pelmora-run/jobs/0/_waf"));
    EXPECT_EQ(one_pass().failure, "error: the batch predictor for _waf ended without answering (exit status 3)\n");
    testing::write_file(dir.work() / "_waf", "const 5 1\n");
    EXPECT_EQ(one_pass().out, "5.000000 1.000000\n");
    EXPECT_EQ(one_pass().out, "5.000000 1.000000\n");
    EXPECT_EQ(testing::children_of_this_process().size(), 1U);  // the one predictor of the new committee
    // A predictor that writes a line nobody asked for when its input ends:
    // the line is read when its committee is replaced, and fails the pass.
    testing::write_file(dir.work() / "_waf", "epilogue 6 1\n");
    EXPECT_EQ(one_pass().out, "6.000000 1.000000\n");
    testing::write_file(dir.work() / "_waf", "const 5 1\n");
    EXPECT_EQ(one_pass().failure,
              "error: the batch predictor for _waf wrote output nobody asked for: 0 6.000000 1.000000\\x0a\n");
    EXPECT_EQ(runner.finish(), one_pass().failure);
}

}  // namespace
}  // namespace pelmora::fast_tests
