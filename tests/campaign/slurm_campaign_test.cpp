// pelmora-campaign --slurm against a real single-node Slurm that the test
// starts on localhost (slurm-cluster.sh) and stops afterwards. Skipped with
// the reason when the daemons cannot start here.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <unistd.h>

#include "campaign/campaign_fixture.hpp"
#include "support/program_run.hpp"
#include "support/scratch_dir.hpp"

namespace pelmora::campaign_tests {
namespace {

namespace fs = std::filesystem;
using namespace pelmora::testing;

// Drives whole campaigns through one Slurm controller shared by the tests of this suite, while
// each test gets a scratch folder, committee and campaign of its own. The suite setup leaves
// either a configuration path in conf_ or a reason in why_not_, and SetUp turns an empty conf_
// into a skip. slurm_run builds the submitting command and hands it that path through SLURM_CONF.
// The tests then judge a campaign by its exit status, its stderr and the files in its folder, and
// run the command again on the same folder to see what a second submission does.
class SlurmCampaign : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id in the folder name keeps test processes running at the same time out of
        // each other's cluster state. The port follows from it too: process 12345 gets 10000 +
        // 12345 * 2 = 34690, and the doubling leaves the odd port above it free for the pair.
        state_ = fs::temp_directory_path() / ("pelmora-slurm-" + std::to_string(::getpid()));
        // A port pair of this process's own, so that clusters of tests run
        // side by side do not meet.
        const std::string port = std::to_string(10000 + (::getpid() % 20000) * 2);
        const Outcome started = run_to_end({.argv = {SLURM_CLUSTER_SCRIPT, "start", state_.string()},
                                            .environment = {"SLURM_TEST_PORT=" + port},
                                            .deadline = std::chrono::seconds(60)});
        if (started.status == 0) {
            // The script's first output line is what slurm_run later passes as SLURM_CONF;
            // anything printed after it is dropped.
            conf_ = started.out.substr(0, started.out.find('\n'));
        } else {
            why_not_ = "no Slurm here: " + started.err;
        }
    }
    static void TearDownTestSuite() {
        // Runs after a failed start as well, so whatever a partial start left in the state folder
        // is stopped before the folder is deleted. The error code overload keeps a failed removal
        // from throwing out of the teardown.
        run_to_end({.argv = {SLURM_CLUSTER_SCRIPT, "stop", state_.string()}, .deadline = std::chrono::seconds(30)});
        std::error_code ignored;
        fs::remove_all(state_, ignored);
    }
    void SetUp() override {
        if (conf_.empty()) GTEST_SKIP() << why_not_;
    }

    // Every call names the same campaign folder, so a second call within a test meets the first
    // one's runs. With two seeds, each --target in more adds two runs. The 90 s deadline has to
    // cover the whole campaign when the command waits for its tasks.
    Launch slurm_run(const fs::path& committee, std::vector<std::string> more) const {
        std::vector<std::string> args{"run", "--slurm", "--committee", committee.string(), "--short", "--seeds", "2",
                                      "--cpus-per-run", "1", "--out", campaign.string(), "--sbatch-arg=--time=5",
                                      "--throttle", "3"};
        args.insert(args.end(), more.begin(), more.end());
        Launch launch = campaign_launch(args, {"SLURM_CONF=" + conf_});
        launch.deadline = std::chrono::seconds(90);
        return launch;
    }

    // Static because the suite-wide setup and teardown have no test object to keep them in.
    static inline fs::path state_;
    static inline std::string conf_;
    static inline std::string why_not_;
    // Must stay declared before committee and campaign, whose initialisers call dir.root().
    ScratchDir dir;
    fs::path committee = dir.root() / "committee";
    fs::path campaign = dir.root() / "campaign";
};

TEST_F(SlurmCampaign, OneArrayRunsEveryRunAndTheResultsAreCollected) {
    write_committee(committee);
    // Two targets with two seeds each make the four tasks expected below. The command waits for
    // them, so the results can be read without a separate collect.
    const Outcome outcome = run_to_end(slurm_run(committee, {"--target", "100:0.9", "--target", "100:0.0001"}));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.err.find("submitted: 4 tasks"), std::string::npos) << outcome.err;
    const std::vector<Record> rows = read_results(campaign);
    ASSERT_EQ(rows.size(), 4U);
    for (const Record& row : rows) {
        EXPECT_EQ(row.at("status"), "finished") << row.at("message");
        // The loose accuracy 0.9 is met in generation 1, while 0.0001 is not met early and its
        // runs go on to generation 3.
        EXPECT_EQ(row.at("generations"), row.at("accuracy") == "0.9" ? "1" : "3");
    }
    EXPECT_TRUE(fs::exists(campaign / "summary.svg"));

    // Nothing is left to run: no second array.
    const Outcome again = run_to_end(slurm_run(committee, {"--target", "100:0.9", "--target", "100:0.0001"}));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err.find("submitted"), std::string::npos) << again.err;
}

// Tasks whose runs fail: submitted without waiting, collected once they have
// ended, and reported by a waiting rerun, which starts them afresh.
TEST_F(SlurmCampaign, FailedTasksAreReported) {
    write_committee(committee, "none\n");
    // Files: a batch member that leaves no answer would keep its run waiting
    // until the campaign's --timeout.
    const Outcome submitted =
        run_to_end(slurm_run(committee, {"--target", "100:0.9", "--no-wait", "--evaluation", "files"}));
    // Status 0 speaks for the submission alone: with --no-wait the command returns before the runs
    // have failed.
    ASSERT_EQ(submitted.status, 0) << submitted.err;
    EXPECT_NE(submitted.err.find("pelmora-campaign collect"), std::string::npos) << submitted.err;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A run counts as ended once its attempts file has content; both seeds must have got there
    // before collect is called.
    auto ended = [&] {
        for (const char* run : {"t100_a0.9_s1", "t100_a0.9_s2"})
            if (read_file(campaign / "runs" / run / "attempts").empty()) return false;
        return true;
    };
    while (!ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Asked again because the loop also ends when the minute is over.
    ASSERT_TRUE(ended()) << "the tasks did not end within a minute";
    // Collecting failed runs is itself a success, so the failures must show in the rows and not in
    // the exit status.
    ASSERT_EQ(run_to_end(campaign_launch({"collect", campaign.string()})).status, 0);
    for (const Record& row : read_results(campaign)) {
        EXPECT_EQ(row.at("status"), "failed");
        EXPECT_TRUE(row.at("message").starts_with("exit status 1: pelmora-run: Can't read _out stage 1: _wbf left no _out in its worker folder ")) << row.at("message");
    }

    // Without --no-wait the rerun stays until its tasks are over, and their failure becomes its
    // own exit status 1.
    const Outcome rerun = run_to_end(slurm_run(committee, {"--target", "100:0.9", "--evaluation", "files"}));
    EXPECT_EQ(rerun.status, 1);
    for (const char* line : {"task 0 (run t100_a0.9_s1) failed", "task 1 (run t100_a0.9_s2) failed"})
        EXPECT_NE(rerun.err.find(line), std::string::npos) << rerun.err;
    // Both submissions ran this seed, so attempts kept from the first would make two lines here.
    EXPECT_EQ(lines_of(read_file(campaign / "runs" / "t100_a0.9_s1" / "attempts")).size(), 1U)
        << "a failed run starts afresh, its old attempts cleared";
}

}  // namespace
}  // namespace pelmora::campaign_tests
