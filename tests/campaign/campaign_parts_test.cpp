// The parts of pelmora-campaign that read and write its own files: targets,
// the manifest, console logs (plain and zstd), results.csv and the sbatch line.
#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>

#include "campaign/campaign_error.hpp"
#include "campaign/collect.hpp"
#include "campaign/console_tail.hpp"
#include "campaign/manifest.hpp"
#include "campaign/plan.hpp"
#include "campaign/settings.hpp"
#include "campaign/slurm_accounting.hpp"
#include "campaign/slurm_backend.hpp"
#include "campaign/targets_file.hpp"
#include "support/scratch_dir.hpp"

namespace pelmora::campaign {
namespace {

namespace fs = std::filesystem;
using pelmora::testing::ScratchDir;
using pelmora::testing::read_file;
using pelmora::testing::write_file;

// Runs the action and returns the text of the CampaignError it throws. Another type of exception
// is not caught here and fails the test, and an action that throws nothing gives "(no error)",
// which matches none of the expected messages.
std::string error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const CampaignError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(Targets, KeepTheTextAndRefuseWhatIsNoFraction) {
    // The target keeps both words as typed, so 2E-2 is not rewritten as 0.02.
    EXPECT_EQ(parse_target("955:0.01"), (Target{"955", "0.01"}));
    EXPECT_EQ(parse_target("-1.5e3:2E-2"), (Target{"-1.5e3", "2E-2"}));
    EXPECT_EQ(parse_target("1e19:1"), (Target{"1e19", "1"}));  // 1e38 squared error: still finite
    // The limits are those of single precision, whose largest number is about 3.4e38. 955:1e39 is
    // above it by itself, while 3e19:1 fails because 3e19 squared is 9e38; 1e19 above passes with
    // 1e38.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"955", "expected VALUE:ACCURACY"},      {":0.01", "the value is not a number"},
        {"955:", "the accuracy must be"},         {"955:0", "the accuracy must be"},
        {"955:-0.01", "the accuracy must be"},    {"955:0.01:3", "the accuracy must be"},
        {"inf:0.01", "the value is not a number"}, {"1e999:0.01", "the value is not a number"},
        {"955:1e39", "out of range"},             {"9 55:0.01", "the value is not a number"},
        // Both finite in single precision, but not the square of their product.
        {"3.4e38:1e10", "out of range"},          {"3e19:1", "out of range"}};
    for (const auto& [text, message] : bad)
        EXPECT_NE(error_of([&] { parse_target(text); }).find(message), std::string::npos) << text;
    // 4294967295 is the largest 32-bit seed, and it has to come through the name without a sign or
    // a wrap.
    EXPECT_EQ(run_name({{"955", "0.01"}, 4294967295U}), "t955_a0.01_s4294967295");
}

TEST(Manifest, ReadsWhatItWritesAndNamesTheDamagedLine) {
    // The committee path, the partition argument and the target's name each hold a space, so the
    // round trip fails if the reader splits those lines at spaces.
    Manifest m{"/data/committee one", "fnv1a64:0123456789abcdef", {}, {{{"955", "0.01"}, 1}, {{"900", "0.02"}, 4294967295U}},
               {{{"900", "0.02"}, "hard steel"}}};
    m.settings.short_run = true;
    m.settings.sbatch_args = {"--time=5", "--partition=a b"};
    m.settings.links = {"extra.dat"};
    m.settings.patience = 100;
    m.settings.timeout = 2.5;
    const Manifest back = parse_manifest(manifest_text(m));
    EXPECT_EQ(back.committee, m.committee);
    EXPECT_EQ(back.identity, m.identity);
    EXPECT_EQ(back.settings, m.settings);
    EXPECT_EQ(back.runs, m.runs);
    EXPECT_EQ(back.name_of({"900", "0.02"}), "hard steel");
    // A target without a name line gives an empty name and not an error.
    EXPECT_EQ(back.name_of({"955", "0.01"}), "");
    // The first format has no settings; its runs shared the campaign's cache file.
    const Manifest first = parse_manifest("pelmora-campaign manifest 1\ncommittee /c\nidentity x\nvariant short\n");
    EXPECT_TRUE(first.settings.short_run);
    EXPECT_EQ(first.settings.cache, "shared");
    EXPECT_EQ(first.settings.timeout, 0.0) << "a campaign made before --timeout keeps its runs without one";
    // Settings left at their defaults are read back from the current format as a 600 second
    // timeout and no cache. The same two settings missing from a first-format manifest mean 0 and
    // shared, so the defaults depend on the format that was read.
    EXPECT_EQ(parse_manifest(manifest_text(Manifest{"/c", "x", {}, {}, {}})).settings.timeout, 600.0);
    EXPECT_EQ(parse_manifest(manifest_text(Manifest{"/c", "x", {}, {}, {}})).settings.cache, "none");

    const std::string head = "pelmora-campaign manifest 1\ncommittee /c\nidentity x\nvariant long\n";
    // 4294967296 is one above the largest 32-bit seed and must be refused, not wrapped to 0. A
    // timeout of nan needs its own case because nan compares false with everything, so a test for
    // less than 0 would let it pass; 5s checks that trailing text is refused as well.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"", "not a campaign manifest"},
        {"something else\n", "not a campaign manifest"},
        {head + "run 955 0.01\n", "manifest line 5: bad run line"},
        {head + "run 955 0.01 4294967296\n", "manifest line 5: bad seed"},
        {head + "run 955 0 1\n", "manifest line 5: --target '955:0'"},
        {head + "colour blue\n", "manifest line 5: unknown line"},
        {head + "setting --cache everywhere\n", "--cache: expected one of shared run none, found 'everywhere'"},
        {head + "setting --jobs -1\n", "--jobs: expected a whole number"},
        {head + "setting --timeout -1\n", "--timeout: expected seconds, 0 or more, found '-1'"},
        {head + "setting --timeout nan\n", "--timeout: expected seconds, 0 or more, found 'nan'"},
        {head + "setting --timeout 5s\n", "--timeout: expected seconds, 0 or more, found '5s'"},
        {head + "setting --colour blue\n", "unknown setting --colour"},
        {head + "name 955 0.01\n", "manifest line 5: expected three words"},
        {"pelmora-campaign manifest 1\nvariant long\n", "names no committee"}};
    for (const auto& [text, message] : bad)
        EXPECT_NE(error_of([&] { parse_manifest(text); }).find(message), std::string::npos) << text;
}

TEST(TargetsFile, ReadsTheColumnsInAnyOrderAndMergesRepeatedTargets) {
    ScratchDir dir;
    // The file starts with a UTF-8 byte order mark, has spaces around one column name, a comma
    // inside a quoted name, \r\n line ends and a blank line. If the mark were kept, the first
    // column would not be recognised as name.
    write_file("targets.csv", "\xEF\xBB\xBFname, accuracy ,value\r\n\"Fe, soft\",0.01,955\r\n\r\nhard,0.02,-1.5e3\r\n"
                              "again,0.010,955.0\r\n,0.01,900\r\n");
    const std::vector<NamedTarget> read = read_targets_file("targets.csv");
    // Five lines follow the header and one of them is blank, which leaves four targets; the last
    // has an empty name.
    ASSERT_EQ(read.size(), 4U);
    EXPECT_EQ(read[0].target, (Target{"955", "0.01"}));
    EXPECT_EQ(read[0].name, "Fe, soft");
    EXPECT_EQ(read[1].target, (Target{"-1.5e3", "0.02"}));
    EXPECT_EQ(read[3].name, "");
    std::vector<std::string> merged;
    // Targets are compared as numbers, not as text: 955.0 within 0.010 equals 955 within 0.01. The
    // first of the two stays with its own spelling and its name "Fe, soft", the later one is
    // dropped with its name "again", and merged gets one message about it.
    const std::vector<NamedTarget> unique = merge_targets(read, merged);
    ASSERT_EQ(unique.size(), 3U);
    EXPECT_EQ(unique[0].name, "Fe, soft");
    EXPECT_EQ(merged, (std::vector<std::string>{"955.0 within 0.010 is the same search as 955 within 0.01; merged"}));

    // The name column may be missing; value and accuracy may not.
    write_file("plain.csv", "value,accuracy\n955,0.01\n");
    EXPECT_EQ(read_targets_file("plain.csv").size(), 1U);
}

TEST(TargetsFile, NamesTheLineThatDoesNotFit) {
    ScratchDir dir;
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"955,0.01\n", "t.csv:1: unknown column '955'"},
        {"value\n955\n", "t.csv:1: expected a header naming the columns value and accuracy"},
        {"value,accuracy,colour\n", "t.csv:1: unknown column 'colour'"},
        {"value,value,accuracy\n", "t.csv:1: column 'value' twice"},
        {"value,accuracy\n955,0.01\n\n900\n", "t.csv:4: 1 fields, the header has 2"},
        {"value,accuracy\n955,0.01\nabc,0.01\n", "t.csv:3: the value is not a number"},
        {"value,accuracy\n955,0\n", "t.csv:2: the accuracy must be a fraction above 0"},
        {"value,accuracy,name\n955,0.01,\"a\tb\"\n", "t.csv:2: the name holds a control character"},
        {"value,accuracy\n", "t.csv: no targets"},
        {"", "t.csv: no targets"}};
    for (const auto& [text, message] : bad) {
        write_file("t.csv", text);
        // The message has to begin with the expected text, so a wrong file name or line number
        // fails the case; what follows that text is not compared.
        EXPECT_EQ(error_of([] { read_targets_file("t.csv"); }).substr(0, message.size()), message) << text;
    }
    EXPECT_NE(error_of([] { read_targets_file("missing.csv"); }).find("can't read the targets file missing.csv"),
              std::string::npos);
}

TEST(Settings, ARerunAgreesOrIsToldEveryDifference) {
    CampaignSettings stored;
    stored.cpus_per_run = 2;
    stored.links = {"extra.dat"};
    CampaignSettings wanted = stored;
    // The third argument lists the options given on the command line. Here both of them agree with
    // the stored settings, so the stored settings come back.
    EXPECT_EQ(agreed_settings(stored, wanted, {"--cpus-per-run", "--link"}), stored);
    wanted.cpus_per_run = 4;
    wanted.evaluation = "batch";
    wanted.cache = "shared";  // differs, but not given: the stored one holds
    // Both conflicts appear in one message, evaluation first although --cpus-per-run was given
    // first, so the order does not follow the command line. --link was given too but agrees, and
    // is left out.
    EXPECT_EQ(error_of([&] { agreed_settings(stored, wanted, {"--cpus-per-run", "--evaluation", "--link"}); }),
              "the campaign was made with other options: --evaluation batch given, the campaign has auto; "
              "--cpus-per-run 4 given, the campaign has 2 (rerun with only --out to continue it as it was made)");
    // wanted still differs in three settings, but none of those options is given now, so the
    // stored values win without an error.
    EXPECT_EQ(agreed_settings(stored, wanted, {"--link"}), stored);
}

// Frames of one console output; the last one may be cut short by a kill.
std::string frame(const std::string& text) {
    // ZSTD_compressBound is the largest size the packed text can need; the string is then cut to
    // the size really used. A zstd error code is a huge size_t, so resize would throw instead of
    // returning a broken frame.
    std::string packed(ZSTD_compressBound(text.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), text.data(), text.size(), 3));
    return packed;
}

TEST(ConsoleTail, LastLineOfPlainCutAndDamagedLogs) {
    ScratchDir dir;
    const std::string first = "generationi is here: 1\nDone all !!\n";
    const std::string fatal = "generationi is here: 2\n   \nCan't read _out stage 1";  // no line end
    write_file("plain.log", first + fatal);
    EXPECT_EQ(last_console_line("plain.log"), "Can't read _out stage 1");
    const std::string second = frame(fatal);
    // Two frames one after the other make a valid zstd file, and the reader has to go on past the
    // end of the first to find the last line.
    write_file("whole.log.zst", frame(first) + second);
    EXPECT_EQ(last_console_line("whole.log.zst"), "Can't read _out stage 1");
    // How much of a halved frame can be decoded depends on the library, so the test asks for some
    // line and not for a certain one. The complete first frame guarantees that there is text to
    // return.
    write_file("cut.log.zst", frame(first) + second.substr(0, second.size() / 2));
    EXPECT_NE(last_console_line("cut.log.zst"), "");  // read as far as it goes
    // Bytes that are no frame end the reading but do not discard what came before, so the answer
    // is the last line of the first frame.
    write_file("bad.log.zst", frame(first) + "this is not zstd data at all");
    EXPECT_EQ(last_console_line("bad.log.zst"), "Done all !!");
    // A log that does not exist gives an empty line and no exception, so a caller can ask without
    // checking first.
    EXPECT_EQ(last_console_line("missing.log"), "");
}

TEST(Results, QuoteWhatNeedsItAndLeaveUnknownFieldsEmpty) {
    // The message holds a comma, quotes and a line break, the three things that force quoting
    // here. Its generations are set to 0 and so written as 0, while the values never set, such as
    // the best score, stay empty.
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
    finished.ended = "target reached";
    finished.name = "soft";
    finished.has_best = true;
    finished.best_score = 2.5;
    finished.prediction = 954.5;
    finished.error = 0.4;
    finished.composition = {0.1, 99.9};
    finished.cache_share = 0.875;
    // The numbers have fixed decimals: six for scores, predictions and composition, three for
    // seconds and four for the cache share. The failed run has no composition but still gets an
    // empty field for "C,N" and balance, which keeps its later columns under their headers.
    EXPECT_EQ(results_csv({"C,N", "balance"}, {failed, finished}),
              "target,accuracy,name,seed,status,message,generations,ended,best_score,prediction,error,candidate_rank,"
              "within_bounds,\"C,N\",balance,wall_seconds,cache_share\r\n"
              "955,0.01,,3,failed,\"exit status 1: can't read \"\"values\"\", line 2\nsecond line\",0,,,,,,,,,1.250,\r\n"
              "955,0.01,soft,4,finished,,12,target reached,2.500000,954.500000,0.400000,,,0.100000,99.900000,0.000,"
              "0.8750\r\n");
}

TEST(Slurm, ArrayRangesAndPassedArguments) {
    // Neighbouring indices join into a range and single ones stand alone: 0, 1, 2, 5, 7, 8 becomes
    // 0-2,5,7-8. No indices give an empty text.
    const std::vector<std::pair<std::vector<std::size_t>, std::string>> ranges = {
        {{}, ""}, {{4}, "4"}, {{0, 1, 2, 5, 7, 8}, "0-2,5,7-8"}, {{1, 3, 5}, "1,3,5"}};
    for (const auto& [indices, text] : ranges) EXPECT_EQ(array_ranges(indices), text);

    const RunSettings settings{"/bin/pelmora-run", "../../../cache.sqlite", true, 3, "batch", {}, 0};
    // Tasks 0, 1 and 3 with at most 2 at a time become --array=0-1,3%2.
    const auto argv = sbatch_command("/c", {0, 1, 3}, settings, {{"--time=5", "--partition=a b"}, true, 2, true});
    // sbatch reads its own options before the script and hands the rest to it.
    const auto script = std::find(argv.begin(), argv.end(), "/c/slurm/job.sh");
    ASSERT_NE(script, argv.end());
    // The command is split at the script, so an option that slipped behind it would be missing
    // from this half and fail the test. The ASSERT above must come first, since script + 1 is not
    // valid at the end.
    const std::vector<std::string> options(argv.begin(), script);
    for (const char* option :
         {"--array=0-1,3%2", "--cpus-per-task=3", "--wait", "--requeue", "--time=5", "--partition=a b"})
        EXPECT_NE(std::find(options.begin(), options.end(), option), options.end()) << option;
    const std::vector<std::string> task(script + 1, argv.end());
    ASSERT_EQ(task.size(), 7U);
    // The first word after the script is counted but not compared.
    EXPECT_EQ(std::vector<std::string>(task.begin() + 1, task.end()),
              (std::vector<std::string>{"task", "--cpus-per-run", "3", "--evaluation", "batch", "/c"}));
}

TEST(Slurm, TaskStatesFromAccountingOrFromTheTaskOutput) {
    // Job 7 was submitted first, job 9 reran tasks 1 and 2; pending tasks come as ranges.
    const std::string sacct = "7_0|COMPLETED\n7_1|NODE_FAIL\n7_2|CANCELLED by 0\n9_1|TIMEOUT\n"
                              "9_[2,4-5%2]|PENDING\n8_3|FAILED\n7_x|FAILED\n";
    // Six tasks are asked for. Task 1 takes TIMEOUT from job 9 over NODE_FAIL from job 7, because
    // the later job in the list wins. Tasks 2, 4 and 5 come from 2,4-5 with the %2 limit ignored.
    // Task 3 stays empty, as its line belongs to job 8, which is not in the list, and 7_x has no
    // task number.
    EXPECT_EQ(parse_sacct(sacct, {"7", "9"}, 6),
              (std::vector<std::string>{"COMPLETED", "TIMEOUT", "PENDING", "", "PENDING", "PENDING"}));
    // The first three lines all say CANCELLED, so the reason after DUE TO has to be looked at
    // before the plain word, or a time limit would pass for a cancelled job. Output without such a
    // message gives an empty state.
    const std::vector<std::pair<std::string, std::string>> outputs = {
        {"slurmstepd: error: *** JOB 12 ON n1 CANCELLED AT 2026-12-24T10:00:00 ***\n", "CANCELLED"},
        {"slurmstepd: error: *** JOB 12 ON n1 CANCELLED AT 2026-12-24T10:00:00 DUE TO TIME LIMIT ***\n", "TIMEOUT"},
        {"slurmstepd: error: *** JOB 12 ON n1 CANCELLED AT 2026-12-24T10:00:00 DUE TO NODE FAILURE ***\n",
         "NODE_FAIL"},
        {"slurmstepd: error: Detected 1 oom_kill event in StepId=12.batch.\n", "OUT_OF_MEMORY"},
        {"pelmora-campaign: t1_a0.1_s1 finished\n", ""}};
    for (const auto& [text, state] : outputs) EXPECT_EQ(state_from_task_output(text), state) << text;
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
        // Gene 0 is the best of its population with 0.5, 0.25 and 0.8, and the other genes score
        // 0.1, so population 2 wins.
        std::string scores;
        for (int pop = 0; pop < 3; ++pop)
            for (int gene = 0; gene < 20; ++gene)
                scores += "Score for score_T_298 pop " + std::to_string(pop) + " gene " + std::to_string(gene) +
                          " is " + (gene == 0 ? std::vector<std::string>{"0.5", "0.25", "0.8"}[pop] : "0.1") + "00000 \n";
        write_file(run / "work" / "score_output", scores);
        // Each population has four lines: one value for each of the table's rows A, F and T, then
        // a line of two numbers that begins with the prediction. The third block belongs to the
        // best population.
        write_file(run / "gacode" / "unnormalise" / "nn-output_b",
                   "0.1\n0\n0\n10.000000 12.000000  \n"
                   "-0.2\n0\n0\n20.000000 24.000000  \n"
                   "0.3\n0\n0.25\n30.000000 31.250000  \n");
        write_record(0.8);
    }
    // A record of two generations whose last row has this best score against a target score of 0.9.
    void write_record(double best) const {
        // Rewrites the whole record, so a test can change the outcome between two collections. The
        // last row decides: a best score of 0.8 stays under the target score 0.9, and 0.95 passes
        // it.
        write_file(run / "record.csv",
                   "generation,score_pop0,best_score,best_prediction,best_error,target_score,target_value,"
                   "evaluations,cache_answers,member_answers,seconds\r\n"
                   "1,0.5,0.5,29,1.5,0.9,30,180,60,240,0.1\r\n2,0.8," +
                       std::to_string(best) + ",30,1.25,0.9,30,300,150,300,0.2\r\n");
    }
    RunResult collected(const RunContext& context = {2, ""}) const {
        // The values table and the run's files are read again at each call, so tests can edit the
        // folder and collect once more. The context holds the generation limit and the state the
        // scheduler reports, empty when there is none.
        return collect_run(dir.root(), read_values_table((dir.root() / "values").string()), planned, context);
    }
    // dir must be declared before run, because members are initialised in this order and run is
    // built from dir.root().
    ScratchDir dir;
    PlannedRun planned{{"30", "0.01"}, 9};
    // collect_run is given the campaign folder and the planned run but not this path, so the
    // folder name has to match the target, accuracy and seed in planned.
    fs::path run = dir.root() / "runs" / "t30_a0.01_s9";
};

TEST_F(CollectedRun, BestPopulationInRealUnitsWithTheCacheShare) {
    // The file has one line per attempt with how it ended and its seconds. The last attempt
    // decides the status, so the earlier signal 9 does not spoil a run that later exited with 0.
    write_file(run / "attempts", "signal 9 4.5\nexit 0 1.5\n");
    const RunResult r = collected();
    EXPECT_EQ(r.status, "finished");
    // The record has 2 generations, equal to the limit in the default context, and its best score
    // 0.8 is below 0.9.
    EXPECT_EQ(r.ended, "generation limit");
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
    // The last row has 150 cache answers to 300 evaluations, which is 0.5; the first row, 60 to
    // 180, would give a third.
    EXPECT_DOUBLE_EQ(*r.cache_share, 0.5);
}

TEST_F(CollectedRun, WhyEachRunEnded) {
    write_file(run / "attempts", "exit 0 1.5\n");
    EXPECT_EQ(collected({3, ""}).ended, "no improvement");  // ended before the limit of 3 without a hit
    write_record(0.95);
    // The same 2 generations under the same limit of 3 now count as a hit, since 0.95 is above the
    // target score 0.9.
    EXPECT_EQ(collected({3, ""}).ended, "target reached");
}

TEST_F(CollectedRun, StatesOtherThanFinished) {
    // The first three fields are what the run and the scheduler left behind, the last three what
    // collecting must make of it.
    struct Case {
        std::string attempts;
        std::string err;
        std::string scheduler;
        std::string status;
        std::string ended;
        std::string message;
    };
    // This line closes the standard error of a failed run too, so the search for the reason has to
    // pass over it.
    const std::string counts = "pelmora-run: 40 evaluations, 10 cached, 60 member answers, 0.1 s\n";
    // The closing counts in the words of earlier versions, as in older run folders.
    const std::string earlier_counts =
        "pelmora-run: 40 evaluations, 10 answered from the cache, 60 predictor runs, 0.1 s\n";
    // An exit status in attempts outranks the scheduler, so exit 1 with CANCELLED by 0 is still
    // failed. A signal or a missing end leaves the run unfinished, and there the Slurm state
    // supplies the reason. The message for a failure takes the last pelmora-run line that says
    // something: the seed line, warnings, the closing counts and the heading for the predictor's
    // output are passed over, and with nothing left it is just the exit status.
    const std::vector<Case> cases = {
        {"exit 1 0.2\n", "pelmora-run: seed 9\npelmora-run: can't open the cache\n", "", "failed", "failed",
         "exit status 1: pelmora-run: can't open the cache"},
        {"exit 1 0.2\n", "pelmora-run: seed 9\n" + counts, "", "failed", "failed", "exit status 1"},
        {"exit 1 0.2\n", "pelmora-run: seed 9\n" + earlier_counts, "", "failed", "failed", "exit status 1"},
        {"exit 1 0.2\n",
         "pelmora-run: seed 9\npelmora-run: warning: no generate44 on PATH\ngenerate44: chatter\n"
         "pelmora-run: Can't read _out stage 1: _waf left no _out\npelmora-run: the predictor's standard error ended with:\n" +
             counts,
         "", "failed", "failed", "exit status 1: pelmora-run: Can't read _out stage 1: _waf left no _out"},
        {"exit 1 0.2\n", "", "CANCELLED by 0", "failed", "failed", "exit status 1"},
        {"signal 15 0.2\n", "", "", "unfinished", "cancelled", "stopped by signal 15"},
        {"signal 9 0.2\n", "", "OUT_OF_MEMORY", "unfinished", "out of memory", "out of memory (Slurm: OUT_OF_MEMORY)"},
        {"", "pelmora-run: seed 9\n", "", "unfinished", "", "started, no end recorded"},
        {"", "pelmora-run: seed 9\n", "CANCELLED by 0", "unfinished", "cancelled", "cancelled (Slurm: CANCELLED by 0)"},
        {"", "pelmora-run: seed 9\n", "TIMEOUT", "unfinished", "timed out", "timed out (Slurm: TIMEOUT)"},
        {"", "pelmora-run: seed 9\n", "NODE_FAIL", "unfinished", "node failure", "node failure (Slurm: NODE_FAIL)"},
        {"", "pelmora-run: seed 9\n", "RUNNING", "unfinished", "", "Slurm: RUNNING"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.attempts + k.scheduler);
        // Both files are rewritten for each case, so no case sees the attempts or errors of the
        // one before.
        write_file(run / "attempts", k.attempts);
        write_file(run / "stderr.log", k.err);
        const RunResult r = collected({2, k.scheduler});
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.ended, k.ended);
        EXPECT_EQ(r.message, k.message);
        // The best so far comes from the record; the composition only from a finished run's results.
        ASSERT_TRUE(r.has_best);
        EXPECT_DOUBLE_EQ(r.best_score, 0.8);
        EXPECT_DOUBLE_EQ(r.prediction, 30.0);
        EXPECT_DOUBLE_EQ(r.error, 1.25);
        EXPECT_EQ(r.generations, 2);
        EXPECT_TRUE(r.composition.empty());
    }
    // A row cut short by a kill is not read: the one before it is the last.
    write_file(run / "record.csv", read_file(run / "record.csv") + "3,0.9,0.9,31");
    EXPECT_EQ(collected().generations, 2);
    fs::remove(run / "record.csv");
    // Without stderr.log an empty attempts file means not started; with it, the cases above gave
    // "started, no end recorded".
    fs::remove(run / "stderr.log");
    write_file(run / "attempts", "");
    const RunResult fresh = collected();
    EXPECT_EQ(fresh.message, "not started");
    // The score listing and the result file are still in the folder, but a run that has not
    // finished takes its best from the record, which is gone.
    EXPECT_FALSE(fresh.has_best);
    EXPECT_FALSE(fresh.generations.has_value());

    // A run that ended well but left a result file of another table.
    write_record(0.8);
    write_file(run / "attempts", "exit 0 1\n");
    // One value stands before the predictions where the table needs three, so the block can't be
    // matched to its rows. The run is then marked failed in spite of its exit status 0, and
    // collecting goes on without an exception.
    write_file(run / "gacode" / "unnormalise" / "nn-output_b", "0.1\n10.0 12.0  \n");
    const RunResult broken = collected();
    EXPECT_EQ(broken.status, "failed");
    EXPECT_NE(broken.message.find("finished without readable results"), std::string::npos) << broken.message;
}

}  // namespace
}  // namespace pelmora::campaign
