// pelmora-campaign collect and status on a cluster that keeps job accounts
// (slurm-cluster.sh with SLURM_TEST_ACCOUNTING=yes: slurmdbd and a MariaDB
// of its own): of four runs, two finish, one is cancelled with scancel and
// one runs past its Slurm time limit; collect takes those two states from
// sacct alone and shows the best so far of both from their records.
// Slurm counts time limits in whole minutes, so the test lowers the limit of
// one running task to 0 (scontrol update), which Slurm then ends within the
// 30 s it takes to look for tasks past their limit. Skipped, with the
// reason, where the cluster cannot be made (no Slurm, no slurmdbd or MariaDB,
// no network namespaces).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "campaign/campaign_fixture.hpp"
#include "campaign/manifest.hpp"
#include "campaign/plan.hpp"
#include "campaign/run_folder.hpp"
#include "support/program_run.hpp"
#include "support/scratch_dir.hpp"

namespace pelmora::campaign_tests {
namespace {

namespace fs = std::filesystem;
using namespace pelmora::testing;
using Clock = std::chrono::steady_clock;

constexpr const char* cancelled_run = "t100_a0.0001_s1";
constexpr const char* timed_out_run = "t100_a0.0001_s2";

class SlurmAccounting : public ::testing::Test {
protected:
    // Two nodes: each in a network namespace, so that the daemons' ports
    // are the cluster's own whatever else runs here.
    static void SetUpTestSuite() { cluster_.start("accounts", 2, {"SLURM_TEST_ACCOUNTING=yes"}); }
    static void TearDownTestSuite() { cluster_.stop(); }
    void SetUp() override {
        if (!cluster_.skip_because.empty()) GTEST_SKIP() << cluster_.skip_because;
        ASSERT_TRUE(cluster_.failed_start.empty()) << cluster_.failed_start;
    }

    // A command run where slurmctld and slurmdbd can be reached.
    static Outcome in_cluster(std::vector<std::string> command) {
        return run_to_end(cluster_.exec(std::move(command), std::chrono::seconds(60)));
    }

    // The array task of a run: JOB_INDEX.
    std::string task_of(const std::string& name) const {
        const campaign::Manifest manifest = campaign::read_manifest(campaign);
        std::size_t index = 0;
        while (index < manifest.runs.size() && campaign::run_name(manifest.runs[index]) != name) ++index;
        return lines_of(read_file(campaign / "slurm" / "jobs")).at(0) + "_" + std::to_string(index);
    }

    bool task_ended(const std::string& task) const {
        const Outcome queue = in_cluster({"squeue", "-h", "-r", "-o", "%i"});
        const std::vector<std::string> tasks = lines_of(queue.out);
        return queue.status == 0 && std::find(tasks.begin(), tasks.end(), task) == tasks.end();
    }

    // The rows of a run's record that are whole (a kill may cut the last).
    std::vector<Record> record_rows(const std::string& name) const {
        const std::string text = read_file(campaign / "runs" / name / "record.csv");
        const std::size_t end = text.rfind("\r\n");
        const fs::path whole = dir.root() / (name + "-record.csv");
        write_file(whole, end == std::string::npos ? "" : text.substr(0, end + 2));
        return read_csv(whole);
    }

    static inline NamespaceCluster cluster_;
    ScratchDir dir;
    fs::path committee = dir.root() / "committee";
    fs::path campaign = dir.root() / "campaign";
};

std::string six_places(const std::string& number) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", std::stod(number));
    return text;
}

TEST_F(SlurmAccounting, CancelledAndTimedOutRunsAreToldBySacctWithTheirBestSoFar) {
    // Each answer of the second member takes 20 ms: the target within 90 is
    // met in generation 1, the one within 0.0001 keeps its long search going
    // for far longer than the test.
    write_committee(committee, "slow 20 const 100 4\n");
    const Outcome submitted = in_cluster(
        {program_path("pelmora-campaign").string(), "run", "--slurm", "--no-wait", "--committee", committee.string(),
         "--target", "100:0.9", "--target", "100:0.0001", "--seeds", "2", "--cpus-per-run", "1", "--out",
         campaign.string(), "--sbatch-arg=--time=1"});
    ASSERT_EQ(submitted.status, 0) << submitted.err;
    const auto submitted_at = Clock::now();

    // Once both runs have recorded a generation: one task is cancelled, the
    // other's time limit lowered to nothing.
    const std::string cancelled = task_of(cancelled_run);
    const std::string timed_out = task_of(timed_out_run);
    auto recorded = [&] { return !record_rows(cancelled_run).empty() && !record_rows(timed_out_run).empty(); };
    while (!recorded() && Clock::now() < submitted_at + std::chrono::seconds(50))
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(recorded()) << "the runs recorded no generation in 50 s";
    const Outcome cancel = in_cluster({"scancel", cancelled});
    ASSERT_EQ(cancel.status, 0) << cancel.err;
    const Outcome limit = in_cluster({"scontrol", "update", "JobId=" + timed_out, "TimeLimit=0"});
    ASSERT_EQ(limit.status, 0) << limit.err;

    // slurmctld looks for tasks past their time limit every 30 s.
    const auto asked_at = Clock::now();
    while (!(task_ended(cancelled) && task_ended(timed_out)) && Clock::now() < asked_at + std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(task_ended(cancelled) && task_ended(timed_out)) << "the tasks still ran 60 s later";

    // Accounting alone: the lines Slurm wrote into the task outputs go.
    for (const fs::directory_entry& entry : fs::directory_iterator(campaign / "slurm"))
        if (entry.path().filename().string().starts_with("task-")) fs::remove(entry.path());
    const Outcome collected = in_cluster({program_path("pelmora-campaign").string(), "collect", campaign.string()});
    ASSERT_EQ(collected.status, 0) << collected.err;
    const std::vector<Record> rows = read_results(campaign);
    ASSERT_EQ(rows.size(), 4U);
    for (const Record& row : rows) {
        SCOPED_TRACE("accuracy " + row.at("accuracy") + ", seed " + row.at("seed"));
        if (row.at("accuracy") == "0.9") {
            EXPECT_EQ(row.at("status"), "finished") << row.at("message");
            EXPECT_EQ(row.at("ended"), "target reached");
            continue;
        }
        const bool was_cancelled = row.at("seed") == "1";
        EXPECT_EQ(row.at("status"), "unfinished");
        EXPECT_EQ(row.at("ended"), was_cancelled ? "cancelled" : "timed out")
            << "sacct answered: " << read_file(campaign / "slurm" / "sacct.out");
        EXPECT_EQ(row.at("message"), was_cancelled ? "cancelled (Slurm: CANCELLED by 0)" : "timed out (Slurm: TIMEOUT)");
        // The task saw its run stop and recorded it.
        const std::string attempts = read_file(campaign / "runs" / (was_cancelled ? cancelled_run : timed_out_run) / "attempts");
        EXPECT_TRUE(attempts.starts_with("signal 15 ")) << attempts;
        // The best so far: the record's last row.
        const std::vector<Record> record = record_rows(was_cancelled ? cancelled_run : timed_out_run);
        ASSERT_FALSE(record.empty());
        EXPECT_EQ(row.at("generations"), record.back().at("generation"));
        EXPECT_EQ(row.at("best_score"), six_places(record.back().at("best_score")));
        EXPECT_EQ(row.at("prediction"), six_places(record.back().at("best_prediction")));
    }

    const Outcome status = in_cluster({program_path("pelmora-campaign").string(), "status", campaign.string()});
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(lines_of(status.out).at(0), "4 runs: 2 finished, 2 unfinished") << status.out;
    const std::size_t line = status.out.find("\n  100 within 0.0001: ");
    ASSERT_NE(line, std::string::npos) << status.out;
    const std::string best = status.out.substr(line, status.out.find('\n', line + 1) - line);
    EXPECT_TRUE(best.ends_with("(unfinished, cancelled)") || best.ends_with("(unfinished, timed out)")) << best;
}

}  // namespace
}  // namespace pelmora::campaign_tests
