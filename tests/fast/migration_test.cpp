// The fast scorer through a whole long run up to generation 200, the first
// migration generation, where the run stops on target. The member runs are
// answered in-process so that 400 passes stay cheap; the serial reference
// is the programs' own one-by-one scoring with the same answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "base/interruption.hpp"
#include "batch/committee_listing.hpp"
#include "fast/fast_scorer.hpp"
#include "predictor/encoding.hpp"
#include "predictor/external_committee.hpp"
#include "run/run.hpp"
#include "session/session.hpp"
#include "support/program_run.hpp"
#include "support/scratch_dir.hpp"
#include "support/console.hpp"

namespace pelmora::fast_tests {
namespace {

using testing::Console;
using testing::ScratchDir;
using testing::read_file;
using testing::write_file;

constexpr int per_pass = 60;
// Pass 0 is the initial scoring; generation g scores in passes 2g - 1 and 2g.
constexpr int stopping_pass = 400;

// Error bar 100 keeps every score at most 0.01 until the second scoring of
// generation 200, whose error bar 0.5 passes the target score 1.
std::string out_bytes(const std::string& input, int pass) {
    char text[64];
    std::snprintf(text, sizeof text, "%f %f\n", 10.0 + std::atof(input.c_str()) * 0.001,
                  pass == stopping_pass ? 0.5 : 100.0);
    return text;
}

// The serial reference: the programs' scoring, answered in-process from
// "norm_test.in" and leaving "_out" as the predictor would.
class ComputedCommittee : public CommitteeBackend {
public:
    explicit ComputedCommittee(const State*& s) : state_(s) {}
    std::vector<std::string> members{"_waf"};
    const std::vector<std::string>& list_members() override { return members; }
    Answer run_member(const std::string& weight_file, int) override {
        const std::string out = out_bytes(read_file("norm_test.in"), state_->e / per_pass);
        rewrite_in_place("_out", out);
        return parse_answer(out, weight_file);
    }

private:
    const State*& state_;
};

// The same answers for the fast scorer's member runs.
class ComputedRunner : public MemberRunner {
public:
    explicit ComputedRunner(const State& s) : state_(s) {}
    void begin_pass(const PassCommittee& committee) override { names_ = committee.names; }
    bool run(const std::vector<MemberJob>& jobs, std::vector<MemberOutcome>& outcomes) override {
        outcomes.clear();
        for (const MemberJob& job : jobs) {
            const std::string out = out_bytes(*job.input, state_.e / per_pass);
            outcomes.push_back({true, out, {}, parse_answer(out, names_[job.member])});
        }
        return true;
    }

private:
    const State& state_;
    std::vector<std::string> names_;
};

struct Files {
    std::string console, norm_test_in, out, result, snapshot, scores;
};

// The files a run leaves; a replay's held files are kept at its end, as
// pelmora-run keeps them.
Files files_after(State& s, Console& console, ReplayCommittee* replay = nullptr) {
    EXPECT_EQ(run(s), 0);
    if (replay) replay->keep_working_files();
    return {console.text(), read_file("norm_test.in"), read_file("_out"),
            read_file("../gacode/unnormalise/nn-output_b"), read_file("temp_output"), read_file("score_output")};
}

// The run's input files in the working folder, the test predictor first on
// the search path.
void write_problem() {
    const std::string path = testing::test_predictor_dir().string() + ":" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);
    write_file("values",
               "name x flag f low high\nA 0 1 0 0 100\nB 0 1 0 0 100\nD 0 1 0 0 100\nT 0 1 0 0 1\n");
    write_file("nn-input", "10 0.1\n");
    write_file("_waf", "answered in-process\n");
    write_file("temp_output", "earlier run\n");
}

TEST(Migration, LongRunToGeneration200GivesTheSerialBytes) {
    ScratchDir dir;
    write_problem();

    const State* serial_state = nullptr;
    ComputedCommittee committee(serial_state);
    Console serial_console;
    State serial(pelmora_output_variant, committee, serial_console.stream());
    serial_state = &serial;
    serial.seed_generator = [] { ::srandom(2026); };
    const Files expected = files_after(serial, serial_console);
    ASSERT_NE(expected.console.find("generationi is here: 200\n-----------------------------\n"), std::string::npos);
    ASSERT_NE(expected.console.find("Done 200 generations\n\nTarget error was 1.000000"), std::string::npos);

    write_file("temp_output", "earlier run\n");
    std::filesystem::remove("_out");
    std::filesystem::remove("norm_test.in");
    ReplayCommittee replay;
    Console fast_console;
    State fast(pelmora_output_variant, replay, fast_console.stream());
    ComputedRunner runner(fast);
    FastScorer scorer(replay, runner, nullptr, {});
    fast.pass_scorer = &scorer;
    fast.seed_generator = [] { ::srandom(2026); };
    const Files got = files_after(fast, fast_console, &replay);

    EXPECT_TRUE(got.console == expected.console);
    EXPECT_EQ(got.norm_test_in, expected.norm_test_in);
    EXPECT_EQ(got.out, expected.out);
    EXPECT_EQ(got.result, expected.result);
    EXPECT_EQ(got.snapshot, expected.snapshot);
    EXPECT_EQ(got.scores, expected.scores);
    EXPECT_EQ(fast.counters.predictor_runs, (stopping_pass + 1) * per_pass);
}


// The same run through pelmora-run's session, its checkpoint, record and
// console outside the working folder, so that the folder stays as it is and
// the fast scorer holds "norm_test.in" and "_out" back from pass to pass.
class SessionRun : public ::testing::Test {
protected:
    SessionRun() {
        write_problem();
        start_afresh();
    }

    // Empty working files in a settled folder: from the first pass on they
    // can be held.
    static void start_afresh() {
        write_file("norm_test.in", "");
        write_file("_out", "");
        FolderWatch watch;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!watch.unchanged() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    static SessionSettings settings() {
        SessionSettings s;
        s.seed = 2026;
        s.arguments = {"--seed", "2026"};
        s.checkpoint = "../ck";
        s.log = "../console";
        s.checkpoint_interval = 0.0;  // every generation
        return s;
    }

    // The working files as they are now.
    static std::pair<std::string, std::string> working_files() {
        return {read_file("norm_test.in"), read_file("_out")};
    }

    ScratchDir dir;
};

// At every checkpoint (one a generation) and at the end, "norm_test.in" and
// "_out" are the serial scoring's; the fast run held them between
// checkpoints.
TEST_F(SessionRun, CheckpointsFindTheSerialWorkingFiles) {
    std::vector<std::pair<std::string, std::string>> serial_files, fast_files;
    SessionSettings serial_settings = settings();
    serial_settings.before_checkpoint = [&] { serial_files.push_back(working_files()); };
    const State* serial_state = nullptr;
    ComputedCommittee committee(serial_state);
    {
        Session serial(serial_settings, committee);
        serial_state = &serial.state();
        ASSERT_EQ(serial.run(), 0);
    }
    serial_files.push_back(working_files());
    const std::string serial_console = read_file("../console");

    std::filesystem::remove("../ck");
    std::filesystem::remove("../console");
    write_file("temp_output", "earlier run\n");
    start_afresh();
    ReplayCommittee replay;
    int held = 0;
    SessionSettings fast_settings = settings();
    fast_settings.before_checkpoint = [&] {
        const auto before = working_files();
        replay.keep_working_files();
        fast_files.push_back(working_files());
        held += before != fast_files.back() ? 1 : 0;
    };
    {
        Session fast(fast_settings, replay);
        ComputedRunner runner(fast.state());
        FastScorer scorer(replay, runner, nullptr, {});
        fast.use_pass_scorer(&scorer);
        ASSERT_EQ(fast.run(), 0);
    }
    replay.keep_working_files();
    fast_files.push_back(working_files());

    EXPECT_TRUE(read_file("../console") == serial_console);
    ASSERT_EQ(fast_files.size(), serial_files.size());
    for (std::size_t k = 0; k < serial_files.size(); ++k) EXPECT_EQ(fast_files[k], serial_files[k]) << "checkpoint " << k;
    EXPECT_GT(held, 100) << "of " << fast_files.size() << " checkpoints";
}

// The runner of a stopped run: a stop signal comes during pass stop_pass;
// with busy set, each pass also adds and removes a file in the working
// folder, so that nothing is ever held.
class StoppedRunner : public ComputedRunner {
public:
    StoppedRunner(const State& s, bool busy) : ComputedRunner(s), busy_(busy) {}
    static constexpr int stop_pass = 150;
    bool run(const std::vector<MemberJob>& jobs, std::vector<MemberOutcome>& outcomes) override {
        if (busy_) {
            write_file("busy", "");
            std::filesystem::remove("busy");
        }
        ComputedRunner::run(jobs, outcomes);
        if (++passes_ < stop_pass) return true;
        ::raise(SIGTERM);
        return false;
    }

private:
    bool busy_;
    int passes_ = 0;
};

// A stop signal in the middle of the run leaves the working files and the
// console as they are when nothing was held (the checkpoint, written too,
// names the console file by its inode).
TEST_F(SessionRun, AStopLeavesWhatIsLeftWhenNothingIsHeld) {
    std::vector<std::vector<std::string>> left;
    for (const bool busy : {true, false}) {
        SCOPED_TRACE(busy ? "nothing held" : "held");
        start_afresh();
        const pid_t child = ::fork();
        if (child == 0) {
            install_stop_handlers();
            ReplayCommittee replay;
            SessionSettings stopped = settings();
            stopped.checkpoint_interval = 1000.0;  // the first and the stop's only
            stopped.before_checkpoint = [&replay] { replay.keep_working_files(); };
            Session fast(stopped, replay);
            StoppedRunner runner(fast.state(), busy);
            FastScorer scorer(replay, runner, nullptr, {});
            fast.use_pass_scorer(&scorer);
            const int status = fast.run();
            replay.keep_working_files();
            ::_exit(status);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_TRUE(std::filesystem::exists("../ck"));
        left.push_back({read_file("norm_test.in"), read_file("_out"), read_file("../console"), read_file("temp_output"),
                        read_file("score_output")});
        EXPECT_NE(left.back()[0], "");
        std::filesystem::remove("../ck");
        std::filesystem::remove("../console");
        std::filesystem::remove("score_output");
        write_file("temp_output", "earlier run\n");
    }
    const char* names[] = {"norm_test.in", "_out", "console", "temp_output", "score_output"};
    for (std::size_t k = 0; k < left[0].size(); ++k) EXPECT_TRUE(left[0][k] == left[1][k]) << names[k];
}

}  // namespace
}  // namespace pelmora::fast_tests
