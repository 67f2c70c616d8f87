// The fast scorer through a whole long run up to generation 200, the first
// migration generation, where the run stops on target. The member runs are
// answered in-process so that 400 passes stay cheap; the serial reference
// is the programs' own one-by-one scoring with the same answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "fast/fast_scorer.hpp"
#include "predictor/encoding.hpp"
#include "predictor/external_committee.hpp"
#include "run/run.hpp"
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

Files files_after(State& s, Console& console) {
    EXPECT_EQ(run(s), 0);
    return {console.text(), read_file("norm_test.in"), read_file("_out"),
            read_file("../gacode/unnormalise/nn-output_b"), read_file("temp_output"), read_file("score_output")};
}

TEST(Migration, LongRunToGeneration200GivesTheSerialBytes) {
    ScratchDir dir;
    const std::string path = testing::test_predictor_dir().string() + ":" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);
    write_file("values",
               "name x flag f low high\nA 0 1 0 0 100\nB 0 1 0 0 100\nD 0 1 0 0 100\nT 0 1 0 0 1\n");
    write_file("nn-input", "10 0.1\n");
    write_file("_waf", "answered in-process\n");
    write_file("temp_output", "earlier run\n");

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
    const Files got = files_after(fast, fast_console);

    EXPECT_TRUE(got.console == expected.console);
    EXPECT_EQ(got.norm_test_in, expected.norm_test_in);
    EXPECT_EQ(got.out, expected.out);
    EXPECT_EQ(got.result, expected.result);
    EXPECT_EQ(got.snapshot, expected.snapshot);
    EXPECT_EQ(got.scores, expected.scores);
    EXPECT_EQ(fast.counters.predictor_runs, (stopping_pass + 1) * per_pass);
}

}  // namespace
}  // namespace pelmora::fast_tests
