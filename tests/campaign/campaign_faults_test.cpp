// Campaign folders under faults: run files damaged after the runs ended,
// campaigns that add runs to one folder at the same time, and a committee
// given as a run's own work/ folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "campaign/campaign_fixture.hpp"
#include "support/program_run.hpp"
#include "support/scratch_dir.hpp"

namespace pelmora::campaign_tests {
namespace {

namespace fs = std::filesystem;
using namespace pelmora::testing;

class CampaignFaults : public ::testing::Test {
protected:
    void SetUp() override { write_committee(committee); }

    // The short search with a target any chromosome meets: every run ends
    // in generation 1.
    Launch campaign_run(std::vector<std::string> seeds, const fs::path& from = {}) const {
        std::vector<std::string> args{"run", "--committee", (from.empty() ? committee : from).string(), "--short",
                                      "--out", campaign.string(), "--target", "100:0.9", "--jobs", "2",
                                      "--cpus-per-run", "1"};
        args.insert(args.end(), seeds.begin(), seeds.end());
        return campaign_launch(args);
    }
    fs::path run(int seed) const { return campaign / "runs" / ("t100_a0.9_s" + std::to_string(seed)); }

    ScratchDir dir;
    fs::path committee = dir.root() / "committee";
    fs::path campaign = dir.root() / "campaign";
};

// collect after one run's compressed log was overwritten and two runs'
// score listings got a population that does not exist: the log is only read
// for a failed run's last words, so that run is collected from its record
// and candidates; the two are marked failed, and nothing crashes.
TEST_F(CampaignFaults, DamagedRunFilesMarkOnlyTheirRun) {
    ASSERT_EQ(run_to_end(campaign_run({"--seeds", "4"})).status, 0);
    write_file(run(1) / "console.log.zst", "not zstd at all\n");
    // Without a candidates file (an older campaign's run), the best comes
    // from score_output and the result file.
    fs::remove(run(2) / "candidates.csv");
    fs::remove(run(3) / "candidates.csv");
    write_file(run(2) / "work" / "score_output",
               read_file(run(2) / "work" / "score_output") + "Score for score_T_298 pop -5 gene 0 is 9.0\n");
    write_file(run(3) / "work" / "score_output",
               read_file(run(3) / "work" / "score_output") + "Score for score_T_298 pop 99999999 gene 0 is 9.0\n");
    write_file(campaign / "results.csv", "the old one\n");

    const Outcome collect = run_to_end(campaign_launch({"collect", campaign.string()}));
    EXPECT_EQ(collect.status, 0) << collect.err;
    const std::vector<Record> rows = read_results(campaign);
    ASSERT_EQ(rows.size(), 4U);
    for (const int k : {0, 3}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(rows[k].at("status"), "finished");
        EXPECT_NE(rows[k].at("prediction"), "");
    }
    for (const int k : {1, 2}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(rows[k].at("status"), "failed");
        EXPECT_NE(rows[k].at("message").find(k == 1 ? "names population -5: " : "names population 99999999: "),
                  std::string::npos)
            << rows[k].at("message");
    }
}

// Six campaigns started at once on one folder, each with a seed of its
// own: the manifest keeps every run and each of them ends.
TEST_F(CampaignFaults, CampaignsSharingAFolderKeepEveryRun) {
    std::vector<std::unique_ptr<Program>> campaigns;
    for (int seed = 1; seed <= 6; ++seed)
        campaigns.push_back(std::make_unique<Program>(campaign_run({"--seed", std::to_string(seed)})));
    for (const auto& program : campaigns) EXPECT_FALSE(program->finish().hung);
    const std::string manifest = read_file(campaign / "manifest");
    for (int seed = 1; seed <= 6; ++seed)
        EXPECT_NE(manifest.find("run 100 0.9 " + std::to_string(seed) + "\n"), std::string::npos)
            << seed << "\n" << manifest;
    ASSERT_EQ(run_to_end(campaign_launch({"collect", campaign.string()})).status, 0);
    const std::vector<Record> rows = read_results(campaign);
    ASSERT_EQ(rows.size(), 6U);
    for (const Record& row : rows) EXPECT_EQ(row.at("status"), "finished") << row.at("seed");
}

// A rerun that names one run's work/ folder as the committee (the same
// files, through links) links every run to the files themselves: no link
// points to itself or to another link.
TEST_F(CampaignFaults, CommitteeGivenAsARunsWorkFolderMakesNoLinkLoops) {
    ASSERT_EQ(run_to_end(campaign_run({"--seed", "1"})).status, 0);
    const Outcome again = run_to_end(campaign_run({"--seed", "1", "--seed", "2"}, run(1) / "work"));
    ASSERT_EQ(again.status, 0) << again.err;
    for (const int seed : {1, 2}) {
        for (const char* name : {"values", "spec1.t1", "_waf", "_waf.lu", "_wbf", "_wbf.lu"}) {
            const fs::path link = run(seed) / "work" / name;
            SCOPED_TRACE(link.string());
            ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link)));
            EXPECT_EQ(fs::read_symlink(link), fs::canonical(committee / name));
        }
    }
    for (const Record& row : read_results(campaign)) EXPECT_EQ(row.at("status"), "finished");
}

}  // namespace
}  // namespace pelmora::campaign_tests
