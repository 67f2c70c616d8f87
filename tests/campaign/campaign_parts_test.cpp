// The parts of pelmora-campaign that read and write its own files: targets,
// the manifest, console logs (plain and zstd), results.csv and the sbatch line.
#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>

#include "campaign/campaign_error.hpp"
#include "campaign/collect.hpp"
#include "campaign/console_log.hpp"
#include "campaign/manifest.hpp"
#include "campaign/plan.hpp"
#include "campaign/slurm_backend.hpp"
#include "support/scratch_dir.hpp"

namespace pelmora::campaign {
namespace {

namespace fs = std::filesystem;
using pelmora::testing::ScratchDir;
using pelmora::testing::read_file;
using pelmora::testing::write_file;

std::string error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const CampaignError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(Targets, KeepTheTextAndRefuseWhatIsNoFraction) {
    EXPECT_EQ(parse_target("955:0.01"), (Target{"955", "0.01"}));
    EXPECT_EQ(parse_target("-1.5e3:2E-2"), (Target{"-1.5e3", "2E-2"}));
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"955", "expected VALUE:ACCURACY"},      {":0.01", "the value is not a number"},
        {"955:", "the accuracy must be"},         {"955:0", "the accuracy must be"},
        {"955:-0.01", "the accuracy must be"},    {"955:0.01:3", "the accuracy must be"},
        {"inf:0.01", "the value is not a number"}, {"1e999:0.01", "the value is not a number"},
        {"955:1e39", "out of range"},             {"9 55:0.01", "the value is not a number"}};
    for (const auto& [text, message] : bad)
        EXPECT_NE(error_of([&] { parse_target(text); }).find(message), std::string::npos) << text;
    EXPECT_EQ(run_name({{"955", "0.01"}, 4294967295U}), "t955_a0.01_s4294967295");
}

TEST(Manifest, ReadsWhatItWritesAndNamesTheDamagedLine) {
    const Manifest m{"/data/committee one", "fnv1a64:0123456789abcdef", true,
                     {{{"955", "0.01"}, 1}, {{"900", "0.02"}, 4294967295U}}};
    const Manifest back = parse_manifest(manifest_text(m));
    EXPECT_EQ(back.committee, m.committee);
    EXPECT_EQ(back.identity, m.identity);
    EXPECT_TRUE(back.short_run);
    EXPECT_EQ(back.runs, m.runs);

    const std::string head = "pelmora-campaign manifest 1\ncommittee /c\nidentity x\nvariant long\n";
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"", "not a campaign manifest"},
        {"something else\n", "not a campaign manifest"},
        {head + "run 955 0.01\n", "manifest line 5: bad run line"},
        {head + "run 955 0.01 4294967296\n", "manifest line 5: bad seed"},
        {head + "run 955 0 1\n", "manifest line 5: --target '955:0'"},
        {head + "colour blue\n", "manifest line 5: unknown line"},
        {"pelmora-campaign manifest 1\nvariant long\n", "names no committee"}};
    for (const auto& [text, message] : bad)
        EXPECT_NE(error_of([&] { parse_manifest(text); }).find(message), std::string::npos) << text;
}

// Frames of one console output; the last one may be cut short by a kill.
std::string frame(const std::string& text) {
    std::string packed(ZSTD_compressBound(text.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), text.data(), text.size(), 3));
    return packed;
}

TEST(ConsoleLog, ReadsPlainAndCompressedLogsAlike) {
    ScratchDir dir;
    const std::string generation1 = "We got here Here is scorecalc\ngenerationi is here: 1\n    1) First are: 1.0 \n";
    const std::string generation2 = "generationi is here: 2\nDone all !!\n";
    const std::string stop = "generationi is here: 3\nTarget error was 0.1 and error is 0.5done! \n";

    write_file("plain.log", generation1 + generation2 + stop);
    const ConsoleFacts plain = scan_console("plain.log");
    EXPECT_TRUE(plain.found);
    EXPECT_EQ(plain.generations, 3);
    EXPECT_TRUE(plain.target_reached);
    EXPECT_EQ(plain.last_line, "Target error was 0.1 and error is 0.5done! ");

    // Two whole frames and half of a third: the third is read as far as it goes.
    const std::string third = frame(stop);
    write_file("cut.log.zst", frame(generation1) + frame(generation2) + third.substr(0, third.size() / 2));
    const ConsoleFacts cut = scan_console("cut.log.zst");
    EXPECT_GE(cut.generations, 2);
    EXPECT_FALSE(cut.target_reached);

    write_file("whole.log.zst", frame(generation1) + frame(generation2) + third);
    const ConsoleFacts whole = scan_console("whole.log.zst");
    EXPECT_EQ(whole.generations, 3);
    EXPECT_TRUE(whole.target_reached);

    write_file("no-end.log", "no-input-file");  // a fatal message has no line end
    EXPECT_EQ(scan_console("no-end.log").last_line, "no-input-file");
    EXPECT_FALSE(scan_console("missing.log").found);
    write_file("bad.log.zst", "this is not zstd data at all");
    EXPECT_NE(error_of([] { scan_console("bad.log.zst"); }).find("damaged zstd data"), std::string::npos);
}

TEST(Results, QuoteWhatNeedsItAndLeaveUnknownFieldsEmpty) {
    RunResult failed;
    failed.run = {{"955", "0.01"}, 3};
    failed.status = "failed";
    failed.message = "exit status 1: can't read \"values\", line 2\nsecond line";
    failed.generations = 0;
    failed.wall_seconds = 1.25;
    RunResult finished;
    finished.run = {{"955", "0.01"}, 4};
    finished.status = "finished";
    finished.generations = 12;
    finished.stopped = "target";
    finished.has_best = true;
    finished.best_score = 2.5;
    finished.prediction = 954.5;
    finished.error = 0.4;
    finished.composition = {0.1, 99.9};
    finished.cache_share = 0.875;
    EXPECT_EQ(results_csv({"C,N", "balance"}, {failed, finished}),
              "target,accuracy,seed,status,message,generations,stopped,best_score,prediction,error,candidate_rank,"
              "within_bounds,\"C,N\",balance,"
              "wall_seconds,cache_share\r\n"
              "955,0.01,3,failed,\"exit status 1: can't read \"\"values\"\", line 2\nsecond line\",0,,,,,,,,,1.250,\r\n"
              "955,0.01,4,finished,,12,target,2.500000,954.500000,0.400000,,,0.100000,99.900000,0.000,0.8750\r\n");
}

TEST(Slurm, ArrayRangesAndPassedArguments) {
    const std::vector<std::pair<std::vector<std::size_t>, std::string>> ranges = {
        {{}, ""}, {{4}, "4"}, {{0, 1, 2, 5, 7, 8}, "0-2,5,7-8"}, {{1, 3, 5}, "1,3,5"}};
    for (const auto& [indices, text] : ranges) EXPECT_EQ(array_ranges(indices), text);

    const RunSettings settings{"/bin/pelmora-run", "../../../cache.sqlite", true, 3, true};
    const auto argv = sbatch_command("/c", {0, 1, 3}, settings, {{"--time=5", "--partition=a b"}, true, 2, true});
    // sbatch reads its own options before the script and hands the rest to it.
    const auto script = std::find(argv.begin(), argv.end(), "/c/slurm/job.sh");
    ASSERT_NE(script, argv.end());
    const std::vector<std::string> options(argv.begin(), script);
    for (const char* option :
         {"--array=0-1,3%2", "--cpus-per-task=3", "--wait", "--requeue", "--time=5", "--partition=a b"})
        EXPECT_NE(std::find(options.begin(), options.end(), option), options.end()) << option;
    const std::vector<std::string> task(script + 1, argv.end());
    ASSERT_EQ(task.size(), 6U);
    EXPECT_EQ(std::vector<std::string>(task.begin() + 1, task.end()),
              (std::vector<std::string>{"task", "--cpus-per-run", "3", "--batch", "/c"}));
}

}  // namespace
}  // namespace pelmora::campaign

namespace pelmora::campaign {
namespace {

// A long run's folder by hand: three populations with one block each, the
// best in population 2, a record with the cache counters.
class CollectedRun : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(run / "work");
        fs::create_directories(run / "gacode" / "unnormalise");
        write_file(dir.root() / "values", "h\nA 0 1 0 0 10\nF 0 0 2 0 4\nT 0 1 0 700 900\n");
        std::string scores;
        for (int pop = 0; pop < 3; ++pop)
            for (int gene = 0; gene < 20; ++gene)
                scores += "Score for score_T_298 pop " + std::to_string(pop) + " gene " + std::to_string(gene) +
                          " is " + (gene == 0 ? std::vector<std::string>{"0.5", "0.25", "0.8"}[pop] : "0.1") + "00000 \n";
        write_file(run / "work" / "score_output", scores);
        write_file(run / "gacode" / "unnormalise" / "nn-output_b",
                   "0.1\n0\n0\n10.000000 12.000000  \n"
                   "-0.2\n0\n0\n20.000000 24.000000  \n"
                   "0.3\n0\n0.25\n30.000000 31.250000  \n");
        write_file(run / "record.csv", "generation,best score,evaluations so far,cache answers so far\r\n"
                                       "1,0.5,180,60\r\n2,0.8,300,150\r\n");
        write_file(run / "stdout.log", "generationi is here: 1\nDone all !!\ngenerationi is here: 2\nDone all !!\n");
    }
    RunResult collected() const {
        return collect_run(dir.root(), read_values_table((dir.root() / "values").string()), planned);
    }
    ScratchDir dir;
    PlannedRun planned{{"30", "0.01"}, 9};
    fs::path run = dir.root() / "runs" / "t30_a0.01_s9";
};

TEST_F(CollectedRun, BestPopulationInRealUnitsWithTheCacheShare) {
    write_file(run / "attempts", "signal 9 4.5\nexit 0 1.5\n");
    const RunResult r = collected();
    EXPECT_EQ(r.status, "finished");
    EXPECT_EQ(r.stopped, "limit");
    EXPECT_EQ(r.generations, 2);
    ASSERT_TRUE(r.has_best);
    EXPECT_DOUBLE_EQ(r.best_score, 0.8);
    EXPECT_DOUBLE_EQ(r.prediction, 30.0);
    EXPECT_DOUBLE_EQ(r.error, 1.25);
    // A = (0.3 + 0.5) * 10, F at its fixed value, T = 0.75 * 200 + 700,
    // balance 100 - A - F.
    ASSERT_EQ(r.composition.size(), 4U);
    EXPECT_NEAR(r.composition[0], 8.0, 1e-12);
    EXPECT_NEAR(r.composition[1], 2.0, 1e-12);
    EXPECT_NEAR(r.composition[2], 850.0, 1e-12);
    EXPECT_NEAR(r.composition[3], 90.0, 1e-12);
    EXPECT_DOUBLE_EQ(r.wall_seconds, 6.0);  // both attempts of the run
    ASSERT_TRUE(r.cache_share.has_value());
    EXPECT_DOUBLE_EQ(*r.cache_share, 0.5);
}

TEST_F(CollectedRun, StatesOtherThanFinished) {
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
        {"exit 1 0.2\n", "pelmora-run: seed 9\npelmora-run: can't open the cache\n", "failed",
         "exit status 1: pelmora-run: can't open the cache"},
        {"exit 1 0.2\n", "pelmora-run: seed 9\npelmora-run: 40 evaluations, 10 answered from the cache, 60 predictor runs, 0.1 s\n",
         "failed", "exit status 1: Done all !!"},
        {"signal 15 0.2\n", "", "unfinished", "killed by signal 15"},
        {"", "", "unfinished", "started, no end recorded"}};
    for (const auto& [attempts, err, status, message] : cases) {
        write_file(run / "attempts", attempts);
        write_file(run / "stderr.log", err);
        const RunResult r = collected();
        EXPECT_EQ(r.status, status) << attempts;
        EXPECT_EQ(r.message, message) << attempts;
        EXPECT_FALSE(r.has_best) << attempts;
    }
    // Without a record the closing line gives the cache share.
    fs::remove(run / "record.csv");
    write_file(run / "stderr.log", "pelmora-run: 40 evaluations, 10 answered from the cache, 60 predictor runs, 0.1 s\n");
    EXPECT_EQ(collected().cache_share, 0.25);
    fs::remove(run / "stdout.log");
    write_file(run / "attempts", "");
    EXPECT_EQ(collected().message, "not started");

    // A run that ended well but left a result file of another table.
    write_file(run / "attempts", "exit 0 1\n");
    write_file(run / "gacode" / "unnormalise" / "nn-output_b", "0.1\n10.0 12.0  \n");
    const RunResult broken = collected();
    EXPECT_EQ(broken.status, "failed");
    EXPECT_NE(broken.message.find("finished without readable results"), std::string::npos) << broken.message;
}

}  // namespace
}  // namespace pelmora::campaign
