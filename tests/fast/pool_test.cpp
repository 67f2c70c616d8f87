// Member runs that do not end: the time limit, the stop signal, and the
// predictor found on the search path as posix_spawnp finds it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "base/interruption.hpp"
#include "fast/committee_files.hpp"
#include "fast/fast_run.hpp"
#include "fast/process_pool.hpp"
#include "support/processes.hpp"
#include "support/scratch_dir.hpp"

namespace pelmora::fast_tests {
namespace {

using testing::ScratchDir;
using namespace std::chrono_literals;

// The predictors and the children they started, from the pid file of
// "sleep" (each run of a sleeping member adds its two).
std::vector<pid_t> sleepers(const std::filesystem::path& pid_file) {
    std::vector<pid_t> pids;
    std::ifstream in(pid_file);
    for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
}

// An orphaned child is reaped by init a moment after its end.
void expect_ended(const std::vector<pid_t>& pids, const std::filesystem::path& folder) {
    ASSERT_GE(pids.size(), 2U) << "no sleeping predictor wrote its pids";
    EXPECT_EQ(pids.size() % 2, 0U);
    EXPECT_EQ(testing::still_running_in(pids, folder), std::vector<pid_t>{});
}

constexpr const char* table =
    "name x flag f low high\n"
    "C 0 0 0.05 0 0.1\n"
    "Ti 0 1 0 0 40\n"
    "T 0 1 0 0 1\n";

// The first member hangs; the second fails at once but later in serial
// order, so the run must wait for the first one's limit. The limit leaves
// the hanging one time to start its child and write its pid file on a busy
// machine (3 s were too short beside the sanitized suite on two processors).
TEST(TimeLimit, HangingMemberEndsTheRunWithItsNameAndLeavesNoProcess) {
    ScratchDir dir;
    const std::filesystem::path pid_file = dir.root() / "sleeper.pids";
    const Problem problem{table, "100 0.01\n", {{"_waf", "sleep " + pid_file.string()}, {"_wbf", "none"}}};
    const Result r = run_in(lay_out(dir.root(), "run", problem), fast_launch(5, {"--timeout", "10", "--jobs", "4"}));
    EXPECT_FALSE(r.run.hung);
    EXPECT_EQ(r.run.status, 1);
    EXPECT_TRUE(r.run.out.ends_with("Calling net with p=0 and i=0\n"
                                    "error: the predictor run for _waf did not end within the time limit of 10 "
                                    "seconds (--timeout)\n"))
        << r.run.out.substr(0, 400);
    EXPECT_FALSE(r.worker_folders_left);
    expect_ended(sleepers(pid_file), dir.root());
}

// The parent of a process, from /proc.
pid_t parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    pid_t parent = -1;
    stat >> pid_field >> name >> state >> parent;
    return parent;
}

TEST(TimeLimit, StopSignalWhileAMemberHangsEndsItAndTheRun) {
    ScratchDir dir;
    const std::filesystem::path pid_file = dir.root() / "sleeper.pids";
    const Problem problem{table, "100 0.01\n", {{"_waf", "sleep " + pid_file.string()}}};
    const std::filesystem::path work = lay_out(dir.root(), "run", problem);
    std::filesystem::current_path(work);
    testing::Program run(fast_launch(5, {"--jobs", "2"}));
    for (int tries = 0; tries < 500 && sleepers(pid_file).size() < 2; ++tries) std::this_thread::sleep_for(20ms);
    const std::vector<pid_t> pids = sleepers(pid_file);
    ASSERT_GE(pids.size(), 2U);
    ::kill(parent_of(pids[0]), SIGTERM);
    const testing::Outcome outcome = run.finish();
    EXPECT_FALSE(outcome.hung);
    EXPECT_EQ(outcome.signal, SIGTERM);
    expect_ended(pids, dir.root());
    EXPECT_FALSE(std::filesystem::exists(work / ".pelmora-run"));
}

TEST(ProcessPoolStop, StopSignalEndsTheRunningMembersAndReturnsEarly) {
    ScratchDir dir;
    const std::filesystem::path pid_file = dir.root() / "sleeper.pids";
    testing::write_file("_waf", "sleep " + pid_file.string() + "\n");
    install_stop_handlers();
    std::vector<MemberOutcome> outcomes;
    bool finished = true;
    {
        ProcessPool pool(2, {}, std::nullopt);
        pool.begin_pass({{"_waf"}, (testing::test_predictor_dir() / "generate44").string(), {}});
        const std::string input = "0.1\n\n";
        std::thread stopper([&] {
            for (int tries = 0; tries < 250 && sleepers(pid_file).size() < 2; ++tries) std::this_thread::sleep_for(20ms);
            ::kill(::getpid(), SIGTERM);
        });
        finished = pool.run({{0, &input}}, outcomes);
        stopper.join();
    }
    EXPECT_FALSE(finished);
    EXPECT_EQ(stop_signal(), SIGTERM);
    expect_ended(sleepers(pid_file), dir.root());
    EXPECT_FALSE(std::filesystem::exists(".pelmora-run"));
}

// Search path entries as posix_spawnp reads them: relative and empty ones
// from the working directory, a file that cannot be run passed over but
// remembered as EACCES.
TEST(SearchPath, FindsTheProgramAsPosixSpawnpWould) {
    ScratchDir dir;
    const std::string wd = dir.work().string();
    for (const char* folder : {"bin", "plain", "run", "folder/generate44"})
        std::filesystem::create_directories(dir.work() / folder);
    testing::write_file(dir.work() / "generate44", "#!/bin/sh\n");
    testing::write_file(dir.work() / "run" / "generate44", "#!/bin/sh\n");
    testing::write_file(dir.work() / "plain" / "generate44", "not executable\n");
    ::chmod((dir.work() / "generate44").c_str(), 0755);
    ::chmod((dir.work() / "run" / "generate44").c_str(), 0755);
    ::chmod((dir.work() / "plain" / "generate44").c_str(), 0644);

    struct Case {
        std::string path;
        std::string found;
        int error;
    };
    const Case cases[] = {
        {"bin:run", wd + "/run/generate44", 0},
        {"bin::run", wd + "/generate44", 0},
        {"bin:.", wd + "/generate44", 0},
        {"plain:run", wd + "/run/generate44", 0},
        {"plain:bin", "", EACCES},
        {"folder:bin", "", EACCES},  // a folder of that name cannot be run either
        {"bin", "", ENOENT},
        {wd + "/run", wd + "/run/generate44", 0},
    };
    for (const Case& c : cases) {
        const ProgramLookup lookup = find_on_search_path("generate44", c.path.c_str(), wd);
        EXPECT_EQ(lookup.path, c.found) << c.path;
        EXPECT_EQ(lookup.error, c.error) << c.path;
    }
}

}  // namespace
}  // namespace pelmora::fast_tests
