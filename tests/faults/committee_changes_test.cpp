// Weight files that appear or vanish while pelmora runs. A predictor of our
// own answers as the test predictor does and then changes the committee at
// one member's call; the call log shows which members every
// evaluation ran. A run has 280 evaluations: 2 populations of 20, scored
// once at the start and twice in each of 3 generations.
#include "fault_fixture.hpp"

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;

constexpr int evaluations = 280;

struct CommitteeChange {
    const char* name;
    std::vector<const char*> members;  // weight files at the start, each "const 50 1"
    const char* member;                // during this member's ...
    int call;                          // ... call number call,
    const char* action;                // the predictor runs this shell command
    int status;
    const char* ending;
    // The members called, as (repeats, members of one evaluation) runs.
    std::vector<std::pair<int, std::vector<const char*>>> calls;
};

constexpr const char* empty_committee =
    "error: the committee is empty: no weight file in the working directory matches _w*f\n";

const CommitteeChange committee_changes[] = {
    // Listed afresh for every evaluation: a new member takes part from the
    // next one on.
    {"MemberAppears", {"_waf"}, "_waf", 5, "echo 'const 60 1' > _wbf", 0, complete_run_ending,
     {{5, {"_waf"}}, {evaluations - 5, {"_waf", "_wbf"}}}},
    {"MemberVanishesBetweenEvaluations", {"_waf", "_wbf"}, "_wbf", 5, "rm _wbf", 0,
     complete_run_ending, {{5, {"_waf", "_wbf"}}, {evaluations - 5, {"_waf"}}}},
    // Listed, then gone before its turn: the predictor is still started for
    // it, and the test predictor, finding no weight file, leaves no answer.
    {"MemberVanishesWithinAnEvaluation", {"_waf", "_wbf"}, "_waf", 5, "rm _wbf", 1,
     "Can't read _out stage 1\n", {{5, {"_waf", "_wbf"}}}},
    {"WholeCommitteeVanishes", {"_waf"}, "_waf", 5, "rm _waf", 1, empty_committee,
     {{5, {"_waf"}}}},
};

void PrintTo(const CommitteeChange& c, std::ostream* os) { *os << c.name; }

class CommitteeChanges : public FaultTest, public ::testing::WithParamInterface<CommitteeChange> {};

TEST_P(CommitteeChanges, TakeEffectFromTheNextEvaluation) {
    const CommitteeChange& c = GetParam();
    fs::remove("_waf");
    for (const char* member : c.members) write_file(member, "const 50 1");
    const fs::path bin = dir.root() / "bin";
    write_predictor_script(
        bin, "'" + (test_predictor_dir() / "generate44").string() + "' \"$@\"\n" +
                 "n=$(cat \"$3.count\" 2>/dev/null || echo 0)\n"
                 "n=$((n + 1))\n"
                 "echo \"$n\" > \"$3.count\"\n"
                 "if [ \"$3\" = " + c.member + " ] && [ \"$n\" = " + std::to_string(c.call) +
                 " ]; then " + c.action + "; fi\n");
    Launch launch;
    launch.path_front.push_back(bin.string());
    const Outcome run = this->run("pelmora", logged(launch));

    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(run.out.ends_with(c.ending)) << tail_of(run.out);
    std::vector<std::string> expected;
    for (const auto& [repeats, members] : c.calls)
        for (int r = 0; r < repeats; ++r) expected.insert(expected.end(), members.begin(), members.end());
    EXPECT_EQ(called_members(), expected);
    if (c.status == 0) {
        expect_complete_results();
    } else {
        expect_no_results();
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, CommitteeChanges, ::testing::ValuesIn(committee_changes),
                         [](const auto& info) { return std::string(info.param.name); });

// What "ls" says about the empty committee reaches the user on standard error.
TEST_F(FaultTest, EmptyCommitteeAtTheFirstEvaluation) {
    fs::remove("_waf");
    const Outcome run = this->run("pelmora");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.ends_with("Calling net with p=0 and i=0\n" + std::string(empty_committee)));
    EXPECT_NE(run.err.find("_w*f"), std::string::npos) << run.err;
    expect_complete_norm_test_in();
    expect_no_results();
}

// "ls" writes a line break inside a name as it is, so the listing shows two
// names, "_w" and "f", that are not files: neither is a member, and no
// predictor is started.
TEST_F(FaultTest, WeightFileNameWithALineBreak) {
    fs::remove("_waf");
    write_file("_w\nf", "const 50 1");
    const Outcome run = this->run("pelmora", logged());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.ends_with("Calling net with p=0 and i=0\nerror: the committee is empty: no "
                                  "weight file in the working directory matches _w*f\n"))
        << tail_of(run.out);
    EXPECT_TRUE(called_members().empty());
    expect_no_results();
}

}  // namespace
}  // namespace pelmora::testing
