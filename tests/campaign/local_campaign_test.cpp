// pelmora-campaign run on this machine with the real pelmora-run and the
// test predictor: each run's files against pelmora itself, results.csv,
// the summary picture, and a rerun that finds nothing left to do.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <thread>

#include "campaign/campaign_fixture.hpp"
#include "problem/values_table.hpp"
#include "support/program_run.hpp"
#include "support/scratch_dir.hpp"

namespace pelmora::campaign_tests {
namespace {

namespace fs = std::filesystem;
using namespace pelmora::testing;

// Accuracy 0.9 allows an error of 90, met by the best chromosome of any
// population: the run stops on the target in generation 1 (and draws the
// warning that the accuracy is a fraction). Accuracy 0.0001 allows 0.01, never met: the
// short run goes to its limit of 3 generations.
const std::vector<std::string> reachable = {"--target", "100:0.9"};
const std::vector<std::string> out_of_reach = {"--target", "100:0.0001"};

std::vector<std::string> run_arguments(const fs::path& committee, const fs::path& campaign,
                                       std::vector<std::string> more = {}) {
    std::vector<std::string> args{"run", "--committee", committee.string(), "--short", "--out", campaign.string(),
                                  "--jobs", "4", "--cpus-per-run", "2"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// pelmora started in clock second `seed` on the same committee and target:
// what pelmora-run --seed must reproduce in the campaign's run folder.
struct DirectRun {
    std::string console;
    std::string result_file;
    std::string scores;
};
DirectRun direct_pelmora(const fs::path& committee, const std::string& nn_input, long seed) {
    ScratchDir dir;
    for (const auto& entry : fs::directory_iterator(committee)) fs::copy_file(entry.path(), dir.work() / entry.path().filename());
    write_file(dir.work() / "nn-input", nn_input);
    const Outcome run = run_to_end({.argv = {program_path("pelmora").string()},
                                    .path_front = {test_predictor_dir().string()},
                                    .clock = seed});
    EXPECT_EQ(run.status, 0) << run.err;
    return {run.out, read_file(dir.result_dir() / "nn-output_b"), read_file(dir.work() / "score_output")};
}

// The run's best candidate within the bounds (else its best) from the
// candidates file pelmora-run keeps for it.
Record best_candidate(const fs::path& run) {
    const std::vector<Record> candidates = read_csv(run / "candidates.csv");
    for (const Record& candidate : candidates)
        if (candidate.at("within_bounds") == "1") return candidate;
    return candidates.empty() ? Record{} : candidates[0];
}

class LocalCampaign : public ::testing::Test {
protected:
    void SetUp() override { write_committee(committee); }
    ScratchDir dir;
    fs::path committee = dir.root() / "committee";
    fs::path campaign = dir.root() / "campaign";
};

TEST_F(LocalCampaign, RunsMatchPelmoraAndResultsSayHowEachEnded) {
    std::vector<std::string> args = run_arguments(committee, campaign, reachable);
    args.insert(args.end(), out_of_reach.begin(), out_of_reach.end());
    args.insert(args.end(), {"--seed", "7", "--seed", "1767607200"});
    const Outcome outcome = run_to_end(campaign_launch(args));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(count_of(outcome.err, "pelmora-campaign: warning: --target '100:0.9': a wanted accuracy of 0.9 means "
                                    "90 %; the accuracy is a fraction (0.01 is 1 %), so nearly any composition "
                                    "meets it\n"),
              1)
        << outcome.err;

    const std::vector<Record> rows = read_results(campaign);
    ASSERT_EQ(rows.size(), 4U);
    struct Expected {
        std::string accuracy, seed, generations, ended;
    };
    const std::vector<Expected> expected = {
        {"0.9", "7", "1", "target reached"}, {"0.9", "1767607200", "1", "target reached"},
        {"0.0001", "7", "3", "generation limit"}, {"0.0001", "1767607200", "3", "generation limit"}};
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const Record& row = rows[k];
        SCOPED_TRACE("row " + std::to_string(k));
        EXPECT_EQ(row.at("target"), "100");
        EXPECT_EQ(row.at("accuracy"), expected[k].accuracy);
        EXPECT_EQ(row.at("seed"), expected[k].seed);
        EXPECT_EQ(row.at("status"), "finished");
        EXPECT_EQ(row.at("message"), "");
        EXPECT_EQ(row.at("generations"), expected[k].generations);
        EXPECT_EQ(row.at("ended"), expected[k].ended);
        EXPECT_GT(std::stod(row.at("wall_seconds")), 0.0);
        ASSERT_FALSE(row.at("cache_share").empty());
        EXPECT_GT(std::stod(row.at("cache_share")), 0.0);  // reselection copies chromosomes
        EXPECT_LT(std::stod(row.at("cache_share")), 1.0);

        // The run is pelmora's own run for that clock second, file for file
        // (one seed per target is enough to show it).
        const fs::path run = campaign / "runs" / ("t100_a" + expected[k].accuracy + "_s" + expected[k].seed);
        if (expected[k].seed == "7") {
            const DirectRun direct = direct_pelmora(committee, "100 " + expected[k].accuracy + "\n", 7);
            EXPECT_EQ(console_of(run), direct.console);
            EXPECT_EQ(read_file(run / "gacode" / "unnormalise" / "nn-output_b"), direct.result_file);
            EXPECT_EQ(read_file(run / "work" / "score_output"), direct.scores);
        }

        // The best composition is the run's best candidate within the
        // bounds, in real units, every table row and the balance.
        const Record best = best_candidate(run);
        ASSERT_FALSE(best.empty());
        EXPECT_EQ(row.at("candidate_rank"), best.at("rank"));
        EXPECT_EQ(row.at("within_bounds"), best.at("within_bounds"));
        for (const char* column : {"prediction", "A", "B", "N", "T", "balance"})
            EXPECT_NEAR(std::stod(row.at(column)), std::stod(best.at(column)), 1e-6) << column;
        EXPECT_NEAR(std::stod(row.at("error")), std::stod(best.at("error_bar")), 1e-6);
        EXPECT_NEAR(std::stod(row.at("best_score")), 1.0 / std::stod(row.at("error")), 1e-4);
    }

    const std::string svg = read_file(campaign / "summary.svg");
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("Best prediction of every run against its target"), std::string::npos);
    EXPECT_NE(svg.find("Composition of the best finished run of every target"), std::string::npos);
    for (const char* target : {"100 \xC2\xB1" "90%", "100 \xC2\xB1" "0.01%"}) EXPECT_NE(svg.find(target), std::string::npos);
    // Every run of the reachable target is a hit, none of the other one.
    std::size_t hits = 0;
    for (const std::string& line : lines_of(read_file(campaign / "plot" / "runs.dat"))) hits += line.ends_with(" 0");
    EXPECT_EQ(hits, 2U);
}

// A rerun of the same command starts no run; one more seed runs only its
// own runs, and the earlier runs keep their single attempt.
TEST_F(LocalCampaign, RerunSkipsFinishedRunsAndAddsNewOnes) {
    std::vector<std::string> args = run_arguments(committee, campaign, reachable);
    args.insert(args.end(), {"--seeds", "2"});
    ASSERT_EQ(run_to_end(campaign_launch(args)).status, 0);
    const std::string first_results = read_file(campaign / "results.csv");

    const fs::path calls = dir.root() / "predictor.log";
    const Outcome again = run_to_end(campaign_launch(args, {"TEST_PREDICTOR_LOG=" + calls.string()}));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_FALSE(fs::exists(calls)) << "a finished run ran its predictor again";
    EXPECT_EQ(again.err.find("starts"), std::string::npos) << again.err;

    args.back() = "3";
    const Outcome more = run_to_end(campaign_launch(args, {"TEST_PREDICTOR_LOG=" + calls.string()}));
    ASSERT_EQ(more.status, 0) << more.err;
    const std::vector<Record> rows = read_results(campaign);
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[2].at("seed"), "3");
    EXPECT_EQ(rows[2].at("status"), "finished");
    EXPECT_TRUE(fs::exists(calls)) << "the new run did not run";
    for (const char* run : {"t100_a0.9_s1", "t100_a0.9_s2"})
        EXPECT_EQ(lines_of(read_file(campaign / "runs" / run / "attempts")).size(), 1U) << run;
    EXPECT_EQ(read_file(campaign / "results.csv").substr(0, first_results.size()), first_results);
}

// A committee whose members leave no answer: every run fails with the
// search's own message, and the campaign says so in its status.
TEST_F(LocalCampaign, FailedRunsCarryTheirMessage) {
    write_committee(committee, "none\n");
    std::vector<std::string> args = run_arguments(committee, campaign, reachable);
    args.insert(args.end(), {"--seed", "5", "--evaluation", "files"});  // a silent batch member waits out --timeout
    const Outcome outcome = run_to_end(campaign_launch(args));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("run t100_a0.9_s5 failed"), std::string::npos) << outcome.err;
    const std::vector<Record> rows = read_results(campaign);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].at("status"), "failed");
    EXPECT_TRUE(rows[0].at("message").starts_with("exit status 1: pelmora-run: Can't read _out stage 1: _wbf left no _out in its worker folder ")) << rows[0].at("message");
    EXPECT_EQ(rows[0].at("prediction"), "");
    // Nothing finished: the picture says so instead of drawing points.
    EXPECT_NE(read_file(campaign / "summary.svg").find("no finished runs"), std::string::npos);
}

// A member that never answers in one run: that run fails at the campaign's
// --timeout with its predictor named, the others finish, and a rerun that
// asks for another timeout is refused.
TEST_F(LocalCampaign, SilentMemberFailsItsRunAtTheTimeout) {
    write_committee(committee, "mute-in /t100_a0.9_s2/ const 100 4\n");
    std::vector<std::string> args = run_arguments(committee, campaign, reachable);
    args.insert(args.end(), {"--seeds", "3", "--batch", "--timeout", "0.5"});
    Launch launch = campaign_launch(args);
    launch.deadline = std::chrono::seconds(60);
    const Outcome outcome = run_to_end(launch);
    ASSERT_FALSE(outcome.hung);
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    const std::vector<Record> rows = read_results(campaign);
    ASSERT_EQ(rows.size(), 3U);
    const std::string why =
        "exit status 1: pelmora-run: error: the batch predictor for _wbf gave no answer within 0.5 s (--timeout)";
    for (const Record& row : rows) {
        SCOPED_TRACE(row.at("seed"));
        EXPECT_EQ(row.at("status"), row.at("seed") == "2" ? "failed" : "finished");
        EXPECT_EQ(row.at("message"), row.at("seed") == "2" ? why : "");
    }
    const Outcome status = run_to_end(campaign_launch({"status", campaign.string()}));
    EXPECT_EQ(lines_of(status.out)[0], "3 runs: 1 failed, 2 finished") << status.out;
    EXPECT_EQ(lines_of(status.out)[1], "failed t100_a0.9_s2: " + why) << status.out;

    const Outcome refused = run_to_end(campaign_launch({"run", "--out", campaign.string(), "--timeout", "600"}));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "pelmora-campaign: the campaign was made with other options: --timeout 600 given, the "
                           "campaign has 0.5 (rerun with only --out to continue it as it was made)\n");
}

// A targets file makes the plan; a rerun with only --out continues the
// campaign as it was made, one that repeats an option agrees, one that
// changes options is refused with every difference named, and more seeds
// add runs for every target.
TEST_F(LocalCampaign, RerunTakesItsOptionsFromTheManifest) {
    write_file(dir.root() / "targets.csv", "value,accuracy,name\n100,0.9,easy\n100,0.0001,hard\n100.0,0.9,again\n");
    std::vector<std::string> args = run_arguments(committee, campaign, {"--targets", (dir.root() / "targets.csv").string(),
                                                                        "--seeds", "2", "--evaluation", "files",
                                                                        "--cache", "run"});
    const Outcome made = run_to_end(campaign_launch(args));
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.err.find("100.0 within 0.9 is the same search as 100 within 0.9; merged"), std::string::npos);
    EXPECT_NE(made.err.find("runs evaluate the committee with a predictor run per evaluation (--evaluation files)"),
              std::string::npos) << made.err;
    const std::vector<Record> rows = read_results(campaign);
    ASSERT_EQ(rows.size(), 4U);
    EXPECT_EQ(rows[0].at("name"), "easy");
    EXPECT_EQ(rows[3].at("name"), "hard");
    EXPECT_TRUE(fs::exists(campaign / "runs" / "t100_a0.9_s1" / "cache.sqlite"));  // one cache per run
    const std::string manifest = read_file(campaign / "manifest");
    const std::string results = read_file(campaign / "results.csv");
    // A stuck member fails its run after ten minutes unless told otherwise.
    EXPECT_NE(manifest.find("\nsetting --timeout 600\n"), std::string::npos) << manifest;

    const fs::path calls = dir.root() / "predictor.log";
    const std::vector<std::string> environment = {"TEST_PREDICTOR_LOG=" + calls.string()};
    for (const std::vector<std::string>& rerun :
         {std::vector<std::string>{"run", "--out", campaign.string()},
          std::vector<std::string>{"run", "--out", campaign.string(), "--short", "--cpus-per-run", "2", "--evaluation",
                                   "files", "--cache", "run", "--local"}}) {
        const Outcome again = run_to_end(campaign_launch(rerun, environment));
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.err.find("starts"), std::string::npos) << again.err;
        EXPECT_EQ(read_file(campaign / "manifest"), manifest);
        EXPECT_EQ(read_file(campaign / "results.csv"), results);
    }
    EXPECT_FALSE(fs::exists(calls)) << "a finished run ran its predictor again";

    const Outcome refused = run_to_end(
        campaign_launch({"run", "--out", campaign.string(), "--cpus-per-run", "3", "--batch", "--jobs", "4"}, environment));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "pelmora-campaign: the campaign was made with other options: --evaluation batch given, "
                           "the campaign has files; --cpus-per-run 3 given, the campaign has 2 (rerun with only --out "
                           "to continue it as it was made)\n");
    EXPECT_EQ(read_file(campaign / "manifest"), manifest);

    const Outcome more = run_to_end(campaign_launch({"run", "--out", campaign.string(), "--seeds", "3"}));
    ASSERT_EQ(more.status, 0) << more.err;
    EXPECT_NE(more.err.find("2 runs added to the campaign"), std::string::npos) << more.err;
    ASSERT_EQ(read_results(campaign).size(), 6U);

    const Outcome status = run_to_end(campaign_launch({"status", campaign.string()}));
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(lines_of(status.out)[0], "6 runs: 6 finished");
    EXPECT_NE(status.out.find("\n  100 within 0.9 (easy): 100"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("\n  100 within 0.0001 (hard): "), std::string::npos) << status.out;
}

}  // namespace
}  // namespace pelmora::campaign_tests

namespace pelmora::campaign_tests {
namespace {

// SIGTERM while the runs go on, then the same command again: each stopped
// run resumes from its checkpoint (or starts afresh when it had none yet),
// and ends with exactly the files of pelmora run in one go.
TEST_F(LocalCampaign, StoppedCampaignRerunEndsLikeAnUninterruptedOne) {
    std::vector<std::string> args = run_arguments(committee, campaign, out_of_reach);
    args.insert(args.end(), {"--seed", "11", "--seed", "12"});
    const std::vector<fs::path> runs = {campaign / "runs" / "t100_a0.0001_s11", campaign / "runs" / "t100_a0.0001_s12"};
    {
        Program program(campaign_launch(args));
        // Both runs have started; where they keep a record, one generation is done.
        auto under_way = [&](const fs::path& run) {
            return read_file(run / "stderr.log").find("seed") != std::string::npos &&
                   (!fs::exists(run / "record.csv") || lines_of(read_file(run / "record.csv")).size() >= 2);
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(under_way(runs[0]) && under_way(runs[1])) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        program.signal(SIGTERM);
        const Outcome stopped = program.finish();
        ASSERT_FALSE(stopped.hung);
        EXPECT_EQ(stopped.signal, SIGTERM) << stopped.err;
    }
    const Outcome rerun = run_to_end(campaign_launch(args));
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        SCOPED_TRACE(runs[k].filename().string());
        const DirectRun direct = direct_pelmora(committee, "100 0.0001\n", static_cast<long>(11 + k));
        EXPECT_EQ(console_of(runs[k]), direct.console);
        EXPECT_EQ(read_file(runs[k] / "gacode" / "unnormalise" / "nn-output_b"), direct.result_file);
        EXPECT_EQ(read_file(runs[k] / "work" / "score_output"), direct.scores);
    }
    for (const Record& row : read_results(campaign)) {
        EXPECT_EQ(row.at("status"), "finished");
        EXPECT_EQ(row.at("generations"), "3");
    }
}

}  // namespace
}  // namespace pelmora::campaign_tests

namespace pelmora::campaign_tests {
namespace {

// The pelmora-run processes working inside folder.
std::vector<pid_t> runs_working_in(const fs::path& folder) {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        const fs::path cwd = fs::read_symlink(entry.path() / "cwd", ec);
        if (ec || !cwd.string().starts_with(folder.string() + "/")) continue;
        if (read_file(entry.path() / "cmdline").find("pelmora-run") != std::string::npos)
            pids.push_back(std::stoi(name));
    }
    return pids;
}

// SIGKILL of the campaign, which can't pass anything on: its pelmora-run
// children stop by themselves (as on SIGTERM, checkpoint kept) instead of
// going on beside the rerun, which then ends every run like an
// uninterrupted one.
TEST_F(LocalCampaign, KilledCampaignLeavesNoRunBehind) {
    const fs::path slow = dir.root() / "slow";
    fs::create_directories(slow);
    write_file(slow / "generate44", "#!/bin/sh\nsleep 0.1\nexec '" + (test_predictor_dir() / "generate44").string() +
                                        "' \"$@\"\n");
    fs::permissions(slow / "generate44", fs::perms::owner_all);
    std::vector<std::string> args = run_arguments(committee, campaign, out_of_reach);
    args.insert(args.end(), {"--seed", "21", "--seed", "22"});
    const std::vector<fs::path> runs = {campaign / "runs" / "t100_a0.0001_s21", campaign / "runs" / "t100_a0.0001_s22"};
    {
        Launch launch = campaign_launch(args);
        launch.path_front.insert(launch.path_front.begin(), slow.string());
        Program program(launch);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Both runs are under way: each has written its first checkpoint.
        const auto started = [&] {
            return fs::exists(runs[0] / "checkpoint") && fs::exists(runs[1] / "checkpoint") &&
                   runs_working_in(campaign).size() >= 2;
        };
        while (!started() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(runs_working_in(campaign).size(), 2U) << "the runs did not start";
        program.signal(SIGKILL);
        EXPECT_EQ(program.finish().signal, SIGKILL);
    }
    // Each run has seconds of predictor calls left; stopping takes a moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!runs_working_in(campaign).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(runs_working_in(campaign).empty()) << "a run goes on without its campaign";
    for (const fs::path& run : runs)
        EXPECT_NE(read_file(run / "stderr.log").find("stopped by signal 15"), std::string::npos) << read_file(run / "stderr.log");

    const Outcome rerun = run_to_end(campaign_launch(args));
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    // One run is enough to show that nothing of it was lost.
    const DirectRun direct = direct_pelmora(committee, "100 0.0001\n", 21);
    EXPECT_EQ(console_of(runs[0]), direct.console);
    EXPECT_EQ(read_file(runs[0] / "gacode" / "unnormalise" / "nn-output_b"), direct.result_file);
    for (const Record& row : read_results(campaign)) EXPECT_EQ(row.at("status"), "finished");
}

}  // namespace
}  // namespace pelmora::campaign_tests
