// pelmora-run against the serial programs started in the same clock second:
// the same console, status and files, whatever --jobs is, cache on or off,
// also for runs that end in an error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "e2e/program_run.hpp"
#include "fast/committee_files.hpp"
#include "fast/fast_run.hpp"
#include "support/scratch_dir.hpp"

namespace pelmora::fast_tests {
namespace {

using testing::ScratchDir;

using e2e::steel_table;
constexpr const char* unreachable_target = "100 0.000001\n";
// A target score of 1.5: with seed 1000 the long run passes it in generation 3.
constexpr const char* target_of_generation_3 = "100 0.0066666667\n";

// Answers that depend on every input, so that scores differ.
const std::vector<Member> linear_committee{{"_waf", "linear 100 0.5 1 2 3 4 5 6 7 8"}, {"_wbf", "const 100 0.7"}};
// With seed 1000 the first member's prediction first exceeds 125 in
// evaluation 11 and 128 in evaluation 20, so the second member fails first
// in serial order, while the first member fails at a later evaluation.
const std::vector<Member> cutoff_committee{{"_waf", "cutoff 128 100 0.5 1 2 3 4 5 6 7 8"},
                                           {"_wbf", "cutoff 125 100 0.7 1 2 3 4 5 6 7 8"}};

// With seed 1125 the second member's prediction first exceeds 129 in
// generation 4 of the long run.
const std::vector<Member> late_cutoff_committee{{"_waf", "const 100 0.7"},
                                                {"_wbf", "cutoff 129 100 0.5 1 2 3 4 5 6 7 8"}};

enum class Predictor { test, missing, not_executable };

struct IdentityCase {
    const char* label;
    bool short_run;
    long seed;
    Problem problem;
    std::vector<std::vector<std::string>> configurations;  // pelmora-run arguments besides the seed
    Predictor predictor = Predictor::test;
    std::string serial_ending = "";  // what the serial console ends with; checks the fixture
};

// "generate44" with no execute permission, alone in its folder.
std::string not_executable_predictor(const std::filesystem::path& root) {
    const std::filesystem::path folder = root / "no-exec";
    std::filesystem::create_directories(folder);
    testing::write_file(folder / "generate44", "#!/bin/sh\n");
    ::chmod((folder / "generate44").c_str(), 0644);
    return folder.string();
}

void set_predictor(testing::Launch& launch, Predictor predictor, const std::filesystem::path& root) {
    if (predictor == Predictor::missing) launch.path_front.clear();
    if (predictor == Predictor::not_executable) launch.path_front = {not_executable_predictor(root)};
}

class Identity : public ::testing::TestWithParam<IdentityCase> {
protected:
    ScratchDir dir;
};

TEST_P(Identity, SameBytesAsTheSerialProgram) {
    const IdentityCase& c = GetParam();
    if (c.predictor == Predictor::missing &&
        find_on_search_path("generate44", std::getenv("PATH"), dir.root()).error == 0)
        GTEST_SKIP() << "a generate44 is on this machine's search path";
    testing::Launch serial = serial_launch(c.short_run ? "pelmora" : "pelmora_output", c.seed);
    set_predictor(serial, c.predictor, dir.root());
    const Result expected = run_in(lay_out(dir.root(), "serial", c.problem), serial);
    ASSERT_FALSE(expected.run.hung);
    ASSERT_TRUE(expected.run.out.ends_with(c.serial_ending)) << expected.run.out.substr(expected.run.out.size() - 300);

    for (std::size_t k = 0; k < c.configurations.size(); ++k) {
        std::vector<std::string> arguments = c.configurations[k];
        if (c.short_run) arguments.push_back("--short");
        std::string shown;
        for (const std::string& a : arguments) shown += " " + a;
        SCOPED_TRACE("pelmora-run" + shown);
        testing::Launch fast = fast_launch(c.seed, arguments);
        set_predictor(fast, c.predictor, dir.root());
        expect_same(expected, run_in(lay_out(dir.root(), "fast" + std::to_string(k), c.problem), fast));
    }
}

const std::vector<std::string> jobs_1{"--jobs", "1"};
const std::vector<std::string> jobs_1_no_cache{"--jobs", "1", "--no-cache"};
const std::vector<std::string> jobs_4_no_cache{"--jobs", "4", "--no-cache"};
const std::vector<std::string> jobs_16{"--jobs", "16"};

// A worker folder left by a killed run, with an answer in it that must not be
// read as a member's.
const std::map<std::string, std::string> stale_worker_folder{{".pelmora-run/jobs/0/_out", "100 0.5\n"},
                                                             {".pelmora-run/jobs/7/junk", "x\n"}};

INSTANTIATE_TEST_SUITE_P(
    Runs, Identity,
    ::testing::Values(
        IdentityCase{"ShortRun", true, 1234, {steel_table, unreachable_target, linear_committee},
                     {jobs_1, jobs_4_no_cache, jobs_16}},
        IdentityCase{"LongRunStopsOnTarget", false, 1000,
                     {steel_table, target_of_generation_3, linear_committee, {{"temp_output", "earlier run\n"}}},
                     {{"--jobs", "3"}, jobs_1_no_cache}},
        IdentityCase{"GarbageFromTheSecondMemberFirst", false, 1000, {steel_table, unreachable_target, cutoff_committee},
                     {{"--jobs", "40"}, jobs_1, {"--jobs", "40", "--no-cache"}},
                     Predictor::test,
                     "error: \"_out\" left by the predictor for _wbf does not begin with two numbers (prediction and "
                     "error bar)\n"},
        IdentityCase{"MemberLeavesNoOut", false, 1000,
                     {steel_table, unreachable_target, {{"_waf", "const 100 0.7"}, {"_wbf", "none"}},
                      stale_worker_folder},
                     {{"--jobs", "2"}, jobs_1_no_cache},
                     Predictor::test,
                     "Calling net with p=0 and i=0\nres2 err2 100.000000 0.700000\nIndices 0 0\nCan't read _out stage 1\n"},
        // The programs take a clock second of 2^32 or more modulo 2^32.
        IdentityCase{"SeedBeyond32Bits", true, 4294967296L + 1234, {steel_table, unreachable_target, linear_committee},
                     {jobs_1}},
        // Missing input files: the programs' own messages on standard output.
        IdentityCase{"NoValues", false, 1000, {steel_table, unreachable_target, linear_committee, {}, {"values"}},
                     {jobs_1}, Predictor::test, "error: can't read file \"values\""},
        IdentityCase{"NoNnInput", false, 1000, {steel_table, unreachable_target, linear_committee, {}, {"nn-input"}},
                     {jobs_1, {"--batch"}}, Predictor::test, "no-input-file"},
        // An "_out" longer than what is read of it is left whole.
        IdentityCase{"LongOut", true, 1234,
                     {steel_table, unreachable_target, {{"_waf", "const 100 0.7"}, {"_wbf", "long 100 0.5 10000"}}},
                     {jobs_1, jobs_4_no_cache, {"--jobs", "2", "--cache-file", "../answers.sqlite"}}},
        // The result file is written less often while the run goes on, but
        // one that can't be written fails in every generation, as for the
        // programs, and a run that fails leaves that of its last generation.
        IdentityCase{"ResultFileIsAFolder", false, 1000,
                     {steel_table, target_of_generation_3, linear_committee,
                      {{"../gacode/unnormalise/nn-output_b/x", "x\n"}}},
                     {jobs_1}},
        IdentityCase{"FailsInGeneration4", false, 1125, {steel_table, unreachable_target, late_cutoff_committee},
                     {{"--jobs", "4"}}, Predictor::test,
                     "Indices 2 19\nerror: \"_out\" left by the predictor for _wbf does not begin with two numbers "
                     "(prediction and error bar)\n"},
        IdentityCase{"OutIsAFolder", false, 1000, {steel_table, unreachable_target, linear_committee, {{"_out/x", "x\n"}}},
                     {jobs_1, jobs_16}, Predictor::test, "error: \"_out\" is not a regular file\n"},
        IdentityCase{"EmptyCommittee", false, 1000, {steel_table, unreachable_target, {}}, {jobs_16}, Predictor::test,
                     "Calling net with p=0 and i=0\nerror: the committee is empty: no weight file in the working "
                     "directory matches _w*f\n"},
        IdentityCase{"NoPredictor", false, 1000, {steel_table, unreachable_target, linear_committee}, {jobs_16},
                     Predictor::missing, "error: can't start the predictor generate44: No such file or directory\n"},
        IdentityCase{"PredictorNotExecutable", false, 1000, {steel_table, unreachable_target, linear_committee},
                     {jobs_16}, Predictor::not_executable,
                     "Calling net with p=0 and i=0\nerror: can't start the predictor generate44: Permission denied\n"}),
    [](const ::testing::TestParamInfo<IdentityCase>& info) { return std::string(info.param.label); });

// An "_out" that is a link, or a file that cannot be written, is replaced
// by the answer, as the programs replace it; the link's target stays as it was.
TEST(AnswerFile, LinkOrReadOnlyIsReplacedNotWrittenThrough) {
    ScratchDir dir;
    const Problem problem{steel_table, unreachable_target, linear_committee};
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "link" : "read-only");
        std::vector<Result> results;
        for (const std::string label : {"serial", "fast"}) {
            const std::filesystem::path work = lay_out(dir.root() / (link ? "link" : "read-only"), label, problem);
            testing::write_file(work / "kept", "not an answer\n");
            if (link) {
                std::filesystem::create_symlink("kept", work / "_out");
            } else {
                testing::write_file(work / "_out", "1 1\n");
                ::chmod((work / "_out").c_str(), 0444);
            }
            results.push_back(run_in(work, label == "serial" ? serial_launch("pelmora", 1234)
                                                             : fast_launch(1234, {"--short", "--jobs", "2"})));
            EXPECT_EQ(testing::read_file(work / "kept"), "not an answer\n") << label;
            EXPECT_FALSE(std::filesystem::is_symlink(work / "_out")) << label;
        }
        expect_same(results[0], results[1]);
    }
}

}  // namespace
}  // namespace pelmora::fast_tests
