// pelmora-campaign --slurm --requeue on a cluster of three nodes that the
// test starts on this machine (slurm-cluster.sh start STATE 3: each slurmd in
// a network namespace of its own on a private bridge). One node loses power
// in the middle of its runs; the campaign still completes every run once,
// the interrupted runs resume from their checkpoints, and every result equals
// that of the same campaign run locally. Skipped, with the reason, where the
// cluster cannot be made (no Slurm, no network namespaces).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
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

constexpr const char* victim = "n2";

class SlurmNodes : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cluster_.start("nodes", 3); }
    static void TearDownTestSuite() { cluster_.stop(); }
    void SetUp() override {
        if (!cluster_.skip_because.empty()) GTEST_SKIP() << cluster_.skip_because;
        ASSERT_TRUE(cluster_.failed_start.empty()) << cluster_.failed_start;
    }

    // A command run where the cluster's controller can be reached.
    static Launch in_cluster(std::vector<std::string> command) {
        return cluster_.exec(std::move(command), std::chrono::seconds(180));
    }

    // 2 targets × 4 seeds of short runs, each member run taking 40 ms, so
    // that a run lasts a few seconds.
    std::vector<std::string> campaign_arguments(const fs::path& out) const {
        return {program_path("pelmora-campaign").string(),
                "run",
                "--committee",
                committee.string(),
                "--target",
                "100:0.0001",
                "--target",
                "110:0.0001",
                "--seeds",
                "4",
                "--short",
                "--cpus-per-run",
                "1",
                "--out",
                out.string()};
    }

    // The manifest indices of the array tasks running on a node.
    static std::vector<std::size_t> tasks_running_on(const std::string& node) {
        const Outcome queue = run_to_end(in_cluster({"squeue", "-h", "-t", "running", "-o", "%K %N"}));
        std::vector<std::size_t> tasks;
        std::istringstream lines(queue.out);
        std::size_t index = 0;
        std::string on;
        while (lines >> index >> on)
            if (on == node) tasks.push_back(index);
        return tasks;
    }

    // Waits until the victim node runs tasks whose runs have checkpointed a
    // generation, then kills every process of that node. Returns the names
    // of the runs it interrupted; none when that moment did not come.
    std::vector<std::string> kill_node_in_mid_run() const {
        const auto deadline = Clock::now() + std::chrono::seconds(90);
        while (Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::vector<std::size_t> tasks = tasks_running_on(victim);
            if (tasks.empty()) continue;
            const campaign::Manifest manifest = campaign::read_manifest(slurm_campaign);
            std::vector<std::string> names;
            for (std::size_t k : tasks)
                if (checkpointed_generation(campaign::run_folder(slurm_campaign, manifest.runs.at(k))) >= 1)
                    names.push_back(campaign::run_name(manifest.runs.at(k)));
            if (names.size() != tasks.size()) continue;
            const Outcome killed = run_to_end({.argv = {SLURM_CLUSTER_SCRIPT, "kill-node", cluster_.state.string(), victim}});
            EXPECT_EQ(killed.status, 0) << killed.err;
            return names;
        }
        return {};
    }

    static int checkpointed_generation(const campaign::RunFolder& run) {
        const std::string text = read_file(run.checkpoint());
        const std::size_t at = text.find("\ngeneration ");
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 12);
    }

    static inline NamespaceCluster cluster_;
    ScratchDir dir;
    fs::path committee = dir.root() / "committee";
    fs::path slurm_campaign = dir.root() / "on-slurm";
    fs::path local_campaign = dir.root() / "local";
};

// results.csv without the columns that depend on timing: wall time and the
// share of answers that came from the cache shared by the runs.
std::vector<Record> timeless(std::vector<Record> rows) {
    for (Record& row : rows) {
        row.erase("wall_seconds");
        row.erase("cache_share");
    }
    return rows;
}

// A record's rows up to its evaluations column: the cache counters and the
// seconds after it depend on what other runs put into the shared cache, and
// when.
std::string record_without_counters(const fs::path& record) {
    const std::vector<std::string> lines = lines_of(read_file(record));
    if (lines.empty()) return "";
    const std::string& header = lines[0];
    const auto kept_commas = std::count(header.begin(), header.begin() + header.find(",cache_answers"), ',');
    std::string kept;
    for (const std::string& line : lines) {
        std::size_t end = 0;
        for (long commas = 0; end < line.size() && (line[end] != ',' || ++commas <= kept_commas); ++end) {
        }
        kept += line.substr(0, end) + "\n";
    }
    return kept;
}

std::string stderr_lines_with(const fs::path& run, const std::string& part) {
    std::string found;
    for (const std::string& line : lines_of(read_file(run / "stderr.log")))
        if (line.find(part) != std::string::npos) found += line + "\n";
    return found;
}

TEST_F(SlurmNodes, CampaignOutlivesANodeAndEndsWithTheResultsOfALocalCampaign) {
    write_committee(committee, "slow 100 const 100 4\n");
    write_file(committee / "_waf", "slow 100 linear 100 5 40 -30 0 10\n");
    std::vector<std::string> slurm_args = campaign_arguments(slurm_campaign);
    slurm_args.insert(slurm_args.end(), {"--slurm", "--requeue", "--sbatch-arg=--time=5"});
    Program slurm_run(in_cluster(slurm_args));
    // The same campaign on this machine meanwhile: its runs mostly wait for
    // the predictor.
    Launch local = campaign_launch({}, {});
    local.argv = campaign_arguments(local_campaign);
    local.argv.insert(local.argv.end(), {"--local", "--jobs", "8"});
    Program local_run(local);

    const std::vector<std::string> interrupted = kill_node_in_mid_run();
    const Outcome slurm = slurm_run.finish();
    const Outcome local_outcome = local_run.finish();
    ASSERT_FALSE(interrupted.empty()) << "node " << victim << " never ran a task that had checkpointed";
    ASSERT_FALSE(slurm.hung);
    ASSERT_EQ(slurm.status, 0) << slurm.err;
    ASSERT_EQ(local_outcome.status, 0) << local_outcome.err;

    const std::vector<Record> rows = read_results(slurm_campaign);
    ASSERT_EQ(rows.size(), 8U);
    std::set<std::string> runs;
    for (const Record& row : rows) {
        EXPECT_EQ(row.at("status"), "finished") << row.at("message");
        runs.insert(row.at("target") + ":" + row.at("accuracy") + ":" + row.at("seed"));
    }
    EXPECT_EQ(runs.size(), 8U) << "every run exactly once";
    EXPECT_EQ(timeless(rows), timeless(read_results(local_campaign)));

    int went_on = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(slurm_campaign / "runs")) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const fs::path there = local_campaign / "runs" / name;
        EXPECT_TRUE(console_of(entry.path()) == console_of(there)) << "console differs";
        for (const char* file : {"gacode/unnormalise/nn-output_b", "work/score_output"})
            EXPECT_EQ(read_file(entry.path() / file), read_file(there / file)) << file;
        EXPECT_EQ(record_without_counters(entry.path() / "record.csv"), record_without_counters(there / "record.csv"));
        // One fresh start; an interrupted run went on from its checkpoint once.
        // A run of the victim node may still have ended between the look at
        // its checkpoint and the kill: then it started once, like the others.
        const bool on_victim = std::find(interrupted.begin(), interrupted.end(), name) != interrupted.end();
        const std::size_t starts = lines_of(stderr_lines_with(entry.path(), "pelmora-run: seed ")).size();
        if (on_victim)
            EXPECT_TRUE(starts == 1U || starts == 2U) << read_file(entry.path() / "stderr.log");
        else
            EXPECT_EQ(starts, 1U) << read_file(entry.path() / "stderr.log");
        const std::string resumed = stderr_lines_with(entry.path(), "going on after generation");
        if (starts == 2U) {
            ++went_on;
            EXPECT_TRUE(resumed.find("going on after generation 0") == std::string::npos && !resumed.empty())
                << read_file(entry.path() / "stderr.log");
        } else {
            EXPECT_EQ(resumed, "");
        }
    }
    EXPECT_GE(went_on, 1) << "no run of node " << victim << " was cut short and went on";
}

}  // namespace
}  // namespace pelmora::campaign_tests
