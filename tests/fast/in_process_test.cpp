// pelmora-run --in-process against the serial programs and --batch, both
// with the project's generate44, on two members of the steel example: the
// same console, status and files. A committee file it cannot read ends the
// run with a message naming the file; a member file rewritten with its size
// and modification time kept gets new answers, also from a cache file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fast/committee_files.hpp"
#include "fast/fast_run.hpp"
#include "support/scratch_dir.hpp"

namespace pelmora::fast_tests {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

const fs::path example = STEEL_EXAMPLE_DIR;

// A working folder with the example's table and its first two members.
fs::path lay_out_example(const fs::path& root, const std::string& label, const std::string& target) {
    const fs::path work = root / label / "work";
    fs::create_directories(work);
    fs::create_directories(root / label / "gacode" / "unnormalise");
    for (const char* name : {"values", "spec1.t1", "_waf", "_waf.lu", "_wbf", "_wbf.lu"})
        fs::copy_file(example / name, work / name);
    testing::write_file(work / "nn-input", target);
    return work;
}

// Never reached: the run goes through all its generations.
constexpr const char* unreachable_target = "955 0.000001\n";
// With seed 7 the long run passes this target in its first generation.
constexpr const char* target_of_generation_1 = "1000 0.0404\n";

testing::Launch with_project_predictor(testing::Launch launch) {
    launch.path_front = {fs::path(GENERATE44_PATH).parent_path().string()};
    return launch;
}

struct ExampleCase {
    const char* label;
    bool short_run;
    long seed;
    const char* target;
    const char* serial_ending;
};

void PrintTo(const ExampleCase& c, std::ostream* os) { *os << c.label; }

class InProcess : public ::testing::TestWithParam<ExampleCase> {
protected:
    ScratchDir dir;
};

TEST_P(InProcess, SameBytesAsTheSerialProgramAndBatch) {
    const ExampleCase& c = GetParam();
    const Result serial =
        run_in(lay_out_example(dir.root(), "serial", c.target),
               with_project_predictor(serial_launch(c.short_run ? "pelmora" : "pelmora_output", c.seed)));
    ASSERT_EQ(serial.run.status, 0) << serial.run.out.substr(0, 300);
    ASSERT_TRUE(serial.run.out.ends_with(c.serial_ending));
    const std::vector<std::vector<std::string>> configurations{
        {"--in-process"}, {"--in-process", "--no-cache", "--jobs", "4"}, {"--batch", "--jobs", "1"}};
    for (std::size_t k = 0; k < configurations.size(); ++k) {
        std::vector<std::string> arguments = configurations[k];
        if (c.short_run) arguments.push_back("--short");
        SCOPED_TRACE(arguments[0] + " " + std::to_string(k));
        const Result fast = run_in(lay_out_example(dir.root(), "fast" + std::to_string(k), c.target),
                                   with_project_predictor(fast_launch(c.seed, arguments)));
        expect_same(serial, fast);
    }
}

INSTANTIATE_TEST_SUITE_P(Example, InProcess,
                         ::testing::Values(ExampleCase{"ShortRun", true, 1000, unreachable_target, "Scores printed to 'scores'\n\n"},
                                           ExampleCase{"LongRunStopsOnTarget", false, 7, target_of_generation_1,
                                                       "Scores printed to 'scores'\n\n"}),
                         [](const auto& info) { return std::string(info.param.label); });

// A file of the committee that the network code cannot read.
struct Unreadable {
    const char* name;
    const char* file;
    const char* text;  // nullptr removes the file
    const char* message;
};

const Unreadable unreadable_files[] = {
    {"WeightNotANumber", "_wbf", "hidden 1\nnoise x\n",
     "error: --in-process can't read the committee: _wbf:2: 'x' is not a finite number\n"},
    {"FactorFileMissing", "_waf.lu", nullptr,
     "error: --in-process can't read the committee: _waf.lu: cannot read: No such file or directory\n"},
    {"ScaleOfAnotherFormat", "spec1.t1", "output scale of the committee\n",
     "error: --in-process can't read the committee: spec1.t1:1: 'scale' is not a finite number\n"},
};

void PrintTo(const Unreadable& c, std::ostream* os) { *os << c.name; }

class InProcessUnreadable : public ::testing::TestWithParam<Unreadable> {
protected:
    ScratchDir dir;
};

TEST_P(InProcessUnreadable, EndsTheRunNamingTheFile) {
    const Unreadable& c = GetParam();
    const fs::path work = lay_out_example(dir.root(), "work", unreachable_target);
    if (c.text)
        testing::write_file(work / c.file, c.text);
    else
        fs::remove(work / c.file);
    // No predictor on the search path: none is needed, and none is warned about.
    testing::Launch launch = fast_launch(1000, {"--in-process", "--short"});
    launch.path_front.clear();
    const Result run = run_in(work, launch);
    EXPECT_EQ(run.run.status, 1);
    EXPECT_EQ(run.run.err.find("on PATH"), std::string::npos) << run.run.err;
    EXPECT_TRUE(run.run.out.ends_with(c.message)) << run.run.out.substr(run.run.out.size() - std::min<std::size_t>(300, run.run.out.size()));
    // It fails where the first evaluation asks for that member's answer.
    EXPECT_EQ(testing::count_of(run.run.out, "Calling net"), 1);
    EXPECT_FALSE(run.files.at("score_output").has_value());
}

INSTANTIATE_TEST_SUITE_P(Files, InProcessUnreadable, ::testing::ValuesIn(unreadable_files),
                         [](const auto& info) { return std::string(info.param.name); });

// Rewrites a weight file in place with one digit of its output line changed,
// then gives it back its modification time: same inode, size and mtime.
void rewrite_keeping_size_and_time(const fs::path& file) {
    const fs::file_time_type written = fs::last_write_time(file);
    std::string text = testing::read_file(file);
    const std::size_t output = text.find("\noutput ");
    ASSERT_NE(output, std::string::npos);
    const std::size_t digit = text.find_first_of("123456789", output + 8);
    ASSERT_NE(digit, std::string::npos);
    text[digit] = text[digit] == '9' ? '1' : static_cast<char>(text[digit] + 1);
    testing::write_file(file, text);
    fs::last_write_time(file, written);
}

// What the cache in memory and in a file key a member's answers by.
TEST(InProcessCache, FileRewrittenWithItsSizeAndTimeKeptHasANewIdentity) {
    ScratchDir dir;
    const fs::path work = lay_out_example(dir.root(), "work", unreachable_target);
    const std::string before = file_identity((work / "_wbf").string());
    rewrite_keeping_size_and_time(work / "_wbf");
    EXPECT_NE(file_identity((work / "_wbf").string()), before);
}

TEST(InProcessCache, MemberRewrittenWithItsSizeAndTimeKeptGetsNewAnswers) {
    ScratchDir dir;
    const std::string db = (dir.root() / "answers.db").string();
    const fs::path work = lay_out_example(dir.root(), "work", unreachable_target);
    const std::vector<std::string> cached{"--in-process", "--short", "--cache-file", db};
    const Result cold = run_in(work, fast_launch(1000, cached));
    ASSERT_EQ(cold.run.status, 0) << cold.run.err;

    rewrite_keeping_size_and_time(work / "_wbf");
    const Result warm = run_in(work, fast_launch(1000, cached));
    const Result uncached = run_in(work, fast_launch(1000, {"--in-process", "--short", "--no-cache"}));
    EXPECT_FALSE(warm.run.out == cold.run.out);
    expect_same(uncached, warm);
}

}  // namespace
}  // namespace pelmora::fast_tests
