// Input files that are not regular files: a FIFO would block the read for
// ever, a link to /dev/zero would fill the memory. The programs check the
// file type without blocking and end with one message, status 1.
#include <sys/stat.h>

#include <functional>

#include "fault_fixture.hpp"

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;

struct SpecialFile {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* shell;  // the same from a predictor script
};

const SpecialFile special_files[] = {
    {"Fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }, "mkfifo _out"},
    {"Directory", [](const fs::path& p) { fs::create_directory(p); }, "mkdir _out"},
    {"LinkToDevZero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
     "ln -s /dev/zero _out"},
};

void PrintTo(const SpecialFile& c, std::ostream* os) { *os << c.name; }

// A hang shows as a run that outlives this.
constexpr std::chrono::seconds quick{30};

class SpecialInputFiles
    : public FaultTest,
      public ::testing::WithParamInterface<std::tuple<const char*, const char*, SpecialFile>> {};

TEST_P(SpecialInputFiles, EndTheRunWithOneMessage) {
    const auto& [program, file, special] = GetParam();
    fs::remove(file);
    special.make(file);
    Launch launch = logged();
    launch.deadline = quick;
    const Outcome run = this->run(program, launch);
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "error: \"" + std::string(file) + "\" is not a regular file\n");
    EXPECT_FALSE(fs::exists(calls_log()));
    expect_no_results();
}

INSTANTIATE_TEST_SUITE_P(Faults, SpecialInputFiles,
                         ::testing::Combine(::testing::Values("pelmora", "pelmora_output"),
                                            ::testing::Values("values", "nn-input"),
                                            ::testing::ValuesIn(special_files)),
                         [](const auto& info) {
                             std::string file = std::get<1>(info.param);
                             file.erase(std::remove(file.begin(), file.end(), '-'), file.end());
                             return std::string(std::get<0>(info.param)) + "_" + file + "_" +
                                    std::get<2>(info.param).name;
                         });

class SpecialAnswerFiles : public FaultTest, public ::testing::WithParamInterface<SpecialFile> {};

TEST_P(SpecialAnswerFiles, EndTheRunWithOneMessage) {
    write_predictor_script(dir.root() / "bin", std::string(GetParam().shell) + "\n");
    Launch launch;
    launch.path_front.push_back((dir.root() / "bin").string());
    launch.deadline = quick;
    const Outcome run = this->run("pelmora", launch);
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.ends_with("Calling net with p=0 and i=0\nerror: \"_out\" is not a regular file\n"))
        << tail_of(run.out);
    expect_no_results();
}

INSTANTIATE_TEST_SUITE_P(Faults, SpecialAnswerFiles, ::testing::ValuesIn(special_files),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the beginning of "_out" is read: an answer followed by a hole of
// 64 GiB is read as quickly as the answer alone.
TEST_F(FaultTest, HugeAnswerFileIsReadOnlyAtItsBeginning) {
    write_predictor_script(dir.root() / "bin", "printf '50 1\\n' > _out\ntruncate -s 64G _out\n");
    Launch launch;
    launch.path_front.push_back((dir.root() / "bin").string());
    launch.deadline = std::chrono::seconds(120);
    const Outcome run = this->run("pelmora", launch);
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.status, 0) << tail_of(run.out);
    EXPECT_TRUE(run.out.ends_with(complete_run_ending));
    expect_complete_results();
}

}  // namespace
}  // namespace pelmora::testing
