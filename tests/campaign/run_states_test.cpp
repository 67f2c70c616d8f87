// What pelmora-campaign starts for runs in every state, how it stops on a
// signal, and its errors. A stand-in pelmora-run beside a copy of the
// program logs how it was started, so that these tests need no real search.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "campaign/campaign_fixture.hpp"
#include "support/program_run.hpp"
#include "support/scratch_dir.hpp"

namespace pelmora::campaign_tests {
namespace {

namespace fs = std::filesystem;
using namespace pelmora::testing;

// Logs "folder|checkpoint or none|arguments|pid|parent pid", writes one line
// on standard output, then sleeps FAKE_RUN_SLEEP seconds (0: none).
constexpr const char* stand_in =
    "#!/bin/sh\n"
    "if [ -e ../checkpoint ]; then c=checkpoint; else c=none; fi\n"
    "echo \"$(basename \"$(dirname \"$PWD\")\")|$c|$*|$$|$PPID\" >> \"$FAKE_RUN_LOG\"\n"
    "echo attempt\n"
    "[ \"${FAKE_RUN_SLEEP:-0}\" = 0 ] || exec sleep \"$FAKE_RUN_SLEEP\"\n";

struct LoggedStart {
    std::string run, checkpoint, arguments;
    pid_t pid = 0, parent = 0;
};

// Googletest builds a new fixture for each test, so each one has its own committee, campaign
// folder, program copy and log, and the tests can damage these freely.
class RunStates : public ::testing::Test {
protected:
    void SetUp() override {
        write_committee(committee);
        fs::create_directories(bin);
        fs::copy_file(program_path("pelmora-campaign"), bin / "pelmora-campaign");
        write_file(bin / "pelmora-run", stand_in);
        fs::permissions(bin / "pelmora-run", fs::perms::owner_all);
    }

    Launch launch(std::vector<std::string> more, const std::string& sleep = "0") {
        std::vector<std::string> args{(bin / "pelmora-campaign").string(), "run", "--committee", committee.string(),
                                      "--target", "100:0.01", "--short", "--out", campaign.string(), "--jobs", "2",
                                      "--cpus-per-run", "3"};
        args.insert(args.end(), more.begin(), more.end());
        return {.argv = args, .environment = {"FAKE_RUN_LOG=" + log.string(), "FAKE_RUN_SLEEP=" + sleep}};
    }

    // Reads the log from its beginning at each call, so a test can poll it while the campaign is
    // still going. The order is that in which the runs wrote their lines, which need not be the
    // order of the seeds.
    std::vector<LoggedStart> starts() const {
        std::vector<LoggedStart> logged;
        for (const std::string& line : lines_of(read_file(log))) {
            std::vector<std::string> f;
            std::size_t from = 0;
            // Both the body and the loop step move from to just past the bar. For "s1|none|--seed
            // 1|41|40" the bar at 2 gives "s1" and from 3, the bar at 7 gives "none" and from 8,
            // and so on through the fourth bar.
            for (std::size_t bar = line.find('|'); bar != std::string::npos; bar = line.find('|', from = bar + 1))
                f.push_back(line.substr(from, bar - from)), from = bar + 1;
            // The last field has no bar after it, so the loop leaves it for this line: "40" in the
            // example above.
            f.push_back(line.substr(from));
            // A line with another number of fields is dropped, such as one read before its fourth
            // bar was written; the indexes up to f[4] rely on this check.
            if (f.size() == 5) logged.push_back({f[0], f[1], f[2], std::stoi(f[3]), std::stoi(f[4])});
        }
        return logged;
    }

    // The folder of one seed's run, valid only for the target that launch() sets: run(1) is
    // runs/t100_a0.01_s1.
    fs::path run(int seed) const { return campaign / "runs" / ("t100_a0.01_s" + std::to_string(seed)); }

    // Must stay the first member: members are initialised in the order of their declaration, and
    // the paths below are built from dir.root().
    ScratchDir dir;
    fs::path committee = dir.root() / "committee";
    fs::path campaign = dir.root() / "campaign";
    fs::path bin = dir.root() / "bin";
    fs::path log = dir.root() / "starts.log";
};

// Works in two rounds. The first launch lays out five run folders; the test then overwrites their
// histories by hand, and the second launch has to choose for each run from these files alone.
TEST_F(RunStates, EachRunIsStartedAfreshResumedOrLeftAsItsHistorySays) {
    ASSERT_EQ(run_to_end(launch({"--seeds", "5", "--batch"})).status, 1);  // the stand-in leaves no results
    const std::vector<LoggedStart> first = starts();
    ASSERT_EQ(first.size(), 5U);
    // Two runs start at a time, so the log's order is not the seeds' order.
    const auto seed_1 = std::find_if(first.begin(), first.end(),
                                     [](const LoggedStart& s) { return s.run == "t100_a0.01_s1"; });
    ASSERT_NE(seed_1, first.end());
    EXPECT_EQ(seed_1->checkpoint, "none");
    // The campaign's --cpus-per-run 3 becomes the run's --jobs 3, while the campaign's own --jobs
    // 2 isn't passed on. The paths begin with ../ because the run works in the work folder inside
    // its run folder. launch() gives no --timeout, so the 600 comes from the campaign.
    EXPECT_EQ(seed_1->arguments,
              "--seed 1 --jobs 3 --checkpoint ../checkpoint --record ../record.csv --candidates ../candidates.csv "
              "--log ../console.log.zst --short --batch --timeout 600");
    // The committee's files are symbolic links in the work folder, and each must point straight at
    // the file in the committee.
    for (const char* link : {"values", "spec1.t1", "_waf", "_waf.lu", "_wbf", "_wbf.lu"})
        EXPECT_EQ(fs::read_symlink(run(1) / "work" / link), committee / link) << link;
    EXPECT_EQ(read_file(run(1) / "work" / "nn-input"), "100 0.01\n");

    struct Case {
        int seed;
        std::string attempts;  // the history left before the rerun
        bool checkpoint;
        std::string started;   // expected: "" none, "fresh" or "resume"
    };
    // The last line of the history decides, not an earlier one: seed 2 once ended with exit 0, but
    // the signal after it makes the run resume. A checkpoint alone isn't enough either: seed 4 has
    // one and still starts over, because its last attempt ended by itself with status 1.
    const std::vector<Case> cases = {
        {1, "exit 0 1.0\n", false, ""},
        {2, "exit 0 1.0\nsignal 9 2.0\n", true, "resume"},  // killed after a checkpoint
        {3, "", true, "resume"},                            // killed with no end recorded
        {4, "exit 1 0.5\n", true, "fresh"},                 // failed: starts over
        {5, "signal 15 0.5\n", false, "fresh"},             // killed before any checkpoint
    };
    for (const Case& c : cases) {
        write_file(run(c.seed) / "attempts", c.attempts);
        if (c.checkpoint) write_file(run(c.seed) / "checkpoint", "state\n");
        // A marker that shows what the rerun does to the output: untouched when no run starts,
        // followed by "attempt" on a resume, replaced by it on a fresh start.
        write_file(run(c.seed) / "stdout.log", "before\n");
    }
    // Without this the lines of the first round would still be found below, and seed 1 would seem
    // to have been started again.
    fs::remove(log);
    run_to_end(launch({"--seeds", "5"}));

    const std::vector<LoggedStart> second = starts();
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        const std::string name = run(c.seed).filename().string();
        const auto it = std::find_if(second.begin(), second.end(), [&](const LoggedStart& s) { return s.run == name; });
        if (c.started.empty()) {
            EXPECT_EQ(it, second.end());
            EXPECT_EQ(read_file(run(c.seed) / "stdout.log"), "before\n");
            continue;
        }
        ASSERT_NE(it, second.end());
        if (c.started == "resume") {
            // A resumed run gets nothing but its checkpoint: neither the seed nor the other
            // options are repeated.
            EXPECT_EQ(it->arguments, "--resume ../checkpoint");
            EXPECT_EQ(read_file(run(c.seed) / "stdout.log"), "before\nattempt\n");
        } else {
            EXPECT_EQ(it->checkpoint, "none");  // the old one was removed first
            // The 9 counts "--seed " (7 characters) and the " -" after the number (2), so seed 4
            // compares the first 10 characters, "--seed 4 -". Taking in the start of the next
            // option keeps a longer number such as 40 from matching.
            EXPECT_EQ(it->arguments.substr(0, 9 + std::to_string(c.seed).size()), "--seed " + std::to_string(c.seed) + " -");
            EXPECT_EQ(read_file(run(c.seed) / "stdout.log"), "attempt\n");
        }
    }
}

// SIGTERM stops the campaign: the running runs are asked to stop and waited
// for, no new run starts, and each stopped run is recorded as killed.
TEST_F(RunStates, SignalStopsRunningRunsAndLeavesNoneBehind) {
    // Three seeds with two jobs leave one run waiting for a place. The sleep of 30 seconds is
    // longer than the 20 seconds of polling below, so no run ends by itself and frees that place
    // before the signal.
    Program program(launch({"--seeds", "3"}, "30"));
    std::vector<LoggedStart> logged;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((logged = starts()).size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Has to end the test when the starts are missing, because the next step reads logged[0].
    ASSERT_EQ(logged.size(), 2U);
    ::kill(logged[0].parent, SIGTERM);
    const Outcome outcome = program.finish();
    EXPECT_FALSE(outcome.hung);
    EXPECT_EQ(outcome.signal, SIGTERM);
    for (const LoggedStart& s : logged) {
        // Signal 0 sends nothing and only asks whether the process exists. A process that has
        // ended but hasn't been waited for still counts as existing, so ESRCH means that it was
        // also reaped.
        EXPECT_EQ(::kill(s.pid, 0), -1) << s.run << " is still running";
        EXPECT_EQ(errno, ESRCH);
        // Only the first 10 characters, "signal 15 ", are compared, because the number that
        // follows differs from run to run. 15 is SIGTERM.
        EXPECT_EQ(read_file(campaign / "runs" / s.run / "attempts").substr(0, 10), "signal 15 ");
    }
    EXPECT_EQ(starts().size(), 2U) << "a run started after the signal";
}

// Bad input: one message, status 1 (2 for the command line), and a campaign
// folder that is not made or not changed.
TEST_F(RunStates, BadInputIsRefusedWithOneMessage) {
    // A second committee, so that the case without weight files can strip it and leave the main
    // one alone.
    const fs::path other = dir.root() / "other";
    write_committee(other);
    fs::create_directories(dir.root() / "foreign");
    write_file(dir.root() / "foreign" / "notes", "mine\n");
    fs::create_directories(dir.root() / "made");
    // Enough of a manifest for the folder to count as a campaign, but one that belongs to a
    // different committee. The text is kept to compare with the file after all cases have run.
    const std::string manifest =
        "pelmora-campaign manifest 1\ncommittee /elsewhere\nidentity fnv1a64:0000000000000000\nvariant short\n";
    write_file(dir.root() / "made" / "manifest", manifest);

    // The message is a part of the error output to look for, not the whole of it. A setup of
    // nullptr means that the case needs no preparation.
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::function<void()> setup;
        int status;
        std::string message;
    };
    const std::string c = committee.string();
    const std::string out = campaign.string();
    const std::string targets = (dir.root() / "targets.csv").string();
    const std::vector<Case> cases = {
        {"no values", {"--committee", c, "--target", "1:0.1", "--seed", "1", "--out", out},
         [&] { fs::remove(committee / "values"); }, 1, "has no values"},
        {"no weights", {"--committee", other.string(), "--target", "1:0.1", "--seed", "1", "--out", out},
         [&] { fs::remove(other / "_waf"); fs::remove(other / "_wbf"); }, 1, "has no weight files (_w*f)"},
        {"no .lu", {"--committee", c, "--target", "1:0.1", "--seed", "1", "--out", out},
         [&] { write_committee(committee); fs::remove(committee / "_wbf.lu"); }, 1, "has no _wbf.lu"},
        {"target without accuracy", {"--committee", c, "--target", "955", "--seed", "1", "--out", out},
         [&] { write_committee(committee); }, 1, "--target '955': expected VALUE:ACCURACY"},
        {"target not a number", {"--committee", c, "--target", "x:0.01", "--seed", "1", "--out", out}, nullptr, 1,
         "the value is not a number"},
        {"zero accuracy", {"--committee", c, "--target", "955:0", "--seed", "1", "--out", out}, nullptr, 1,
         "the accuracy must be a fraction above 0"},
        {"accuracy with text", {"--committee", c, "--target", "955:1%", "--seed", "1", "--out", out}, nullptr, 1,
         "the accuracy must be a fraction above 0"},
        {"accuracy of 2 in a targets file", {"--committee", c, "--targets", targets, "--seed", "1", "--out", out},
         [&] { write_file(targets, "value,accuracy\n955,0.01\n955,2\n"); }, 1,
         targets + ": target 955 within 2: an accuracy of 2 lets every composition hit the target"},
        {"accuracy of 1", {"--committee", c, "--target", "955:1", "--seed", "1", "--out", out}, nullptr, 1,
         "--target '955:1': an accuracy of 1 lets every composition hit the target; the accuracy is a fraction "
         "(0.01 is 1 %)"},
        {"accuracy in percent", {"--committee", c, "--target", "955:0.01", "--target", "955:5", "--seed", "1",
                                 "--out", out}, nullptr, 1, "--target '955:5': an accuracy of 5 lets every"},
        {"another committee", {"--committee", c, "--target", "1:0.1", "--seed", "1", "--short", "--out",
                               (dir.root() / "made").string()}, nullptr, 1, "was made from another committee"},
        {"not a campaign", {"--committee", c, "--target", "1:0.1", "--seed", "1", "--out",
                            (dir.root() / "foreign").string()}, nullptr, 1, "is not a campaign folder"},
        {"no seeds", {"--committee", c, "--target", "1:0.1", "--out", out}, nullptr, 2,
         "a new campaign needs --seeds or --seed"},
        {"no targets", {"--committee", c, "--seed", "1", "--out", out}, nullptr, 2,
         "a new campaign needs --target or --targets"},
        {"no committee", {"--target", "1:0.1", "--seed", "1", "--out", out}, nullptr, 2,
         "a new campaign needs --committee"},
        {"targets file missing", {"--committee", c, "--targets", (dir.root() / "none.csv").string(), "--seed", "1",
                                  "--out", out}, nullptr, 1, "can't read the targets file"},
        {"bad targets row", {"--committee", c, "--targets", (dir.root() / "bad.csv").string(), "--seed", "1", "--out",
                             out}, [&] { write_file(dir.root() / "bad.csv", "value,accuracy\n1,0.1\n2,x\n"); }, 1,
         "bad.csv:3: the accuracy must be"},
        {"link outside the committee", {"--committee", c, "--target", "1:0.1", "--seed", "1", "--out", out, "--link",
                                        "../x"}, nullptr, 1, "--link ../x: give the name of a file in the committee"},
        {"throttle without slurm", {"--committee", c, "--target", "1:0.1", "--seed", "1", "--out", out,
                                    "--throttle", "2"}, nullptr, 2, "--throttle requires --slurm"},
        {"both seed forms", {"--committee", c, "--target", "1:0.1", "--seeds", "2", "--seed", "1", "--out", out},
         nullptr, 2, "excludes"},
        {"seed out of range", {"--committee", c, "--target", "1:0.1", "--seed", "4294967296", "--out", out}, nullptr,
         2, "--seed"},
        {"jobs with slurm", {"--committee", c, "--target", "1:0.1", "--seed", "1", "--out", out, "--slurm", "--jobs",
                             "2"}, nullptr, 2, "excludes"},
        {"no-wait without slurm", {"--committee", c, "--target", "1:0.1", "--seed", "1", "--out", out, "--no-wait"},
         nullptr, 2, "requires --slurm"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Calling an empty std::function throws, so cases without a setup have to be skipped here.
        if (k.setup) k.setup();
        std::vector<std::string> args{(bin / "pelmora-campaign").string(), "run"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        const Outcome outcome = run_to_end({.argv = args});
        EXPECT_EQ(outcome.status, k.status);
        EXPECT_NE(outcome.err.find(k.message), std::string::npos) << outcome.err;
        // Counting line ends shows that the message is a single line. Command line errors, with
        // status 2, aren't held to this.
        if (k.status == 1) {
            EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        }
        // Checked after each case, so a folder left by one of them is reported under that case's
        // name.
        EXPECT_FALSE(fs::exists(campaign));
    }
    // These two cases name a folder that already exists as --out, so the check in the loop says
    // nothing about them; their files must be as they were.
    EXPECT_EQ(read_file(dir.root() / "made" / "manifest"), manifest);
    EXPECT_EQ(read_file(dir.root() / "foreign" / "notes"), "mine\n");
    EXPECT_FALSE(fs::exists(log)) << "a run started";
}

// --slurm without sbatch on PATH stops before anything is laid out.
TEST_F(RunStates, SlurmNeedsSbatch) {
    // env replaces PATH with a folder that this test never creates, so sbatch can't be found even
    // on a machine that has it. Both env and the program are given by full path and so don't need
    // PATH themselves.
    const Outcome outcome = run_to_end({.argv = {"/usr/bin/env", "PATH=" + (dir.root() / "nothing").string(),
                                                 (bin / "pelmora-campaign").string(), "run", "--committee",
                                                 committee.string(), "--target", "1:0.1", "--seed", "1", "--out",
                                                 campaign.string(), "--slurm"}});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "pelmora-campaign: --slurm needs sbatch, which is not on PATH "
                           "(on Debian: apt-get install slurm-client)\n");
    EXPECT_FALSE(fs::exists(campaign));
}

}  // namespace
}  // namespace pelmora::campaign_tests
