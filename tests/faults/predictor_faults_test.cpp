// pelmora against predictors that misbehave. Each case states what the user
// sees at the end of standard output, the exit status, and what "_out" holds
// afterwards.
#include <optional>

#include "fault_fixture.hpp"

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* no_answer = "Can't read _out stage 1\n";
constexpr const char* not_two_numbers =
    "error: \"_out\" left by the predictor for _waf does not begin with two numbers (prediction "
    "and error bar)\n";

struct PredictorCase {
    const char* name;
    const char* first_member;   // weight file "_waf": a mode of the test predictor
    const char* second_member;  // "_wbf", or nullptr for a committee of one
    const char* script;         // a generate44 of our own first on PATH, or nullptr
    int status;
    const char* ending;
    std::optional<std::string> out_left;  // "_out" afterwards; nullopt: none
};

const PredictorCase predictor_cases[] = {
    {"KilledBySignal", "kill", nullptr, nullptr, 1, no_answer, std::nullopt},
    {"ExitsNonZeroWithValidAnswer", "fail 50 1", nullptr, nullptr, 0, complete_run_ending,
     "50.000000 1.000000\n"},
    {"TruncatedAnswer", "truncated", nullptr, nullptr, 1, not_two_numbers, "1.5"},
    {"NonNumericAnswer", "garbage", nullptr, nullptr, 1, not_two_numbers, "x y\n"},
    {"WritesNothing", "none", nullptr, nullptr, 1, no_answer, std::nullopt},
    // The first member's answer is removed before the second runs: it is
    // never read again as the second member's.
    {"SecondMemberWritesNothing", "const 50 1", "none", nullptr, 1, no_answer, std::nullopt},
    {"KilledAfterAnswering", "", nullptr, "printf '50 1\\n' > _out\nkill -KILL $$\n", 0,
     complete_run_ending, "50 1\n"},
    {"KilledWhileAnswering", "", nullptr, "printf '5' > _out\nkill -KILL $$\n", 1,
     not_two_numbers, "5"},
    // "%f" reads nan and inf: the run goes on with scores that are not numbers.
    {"NonFiniteAnswer", "", nullptr, "printf 'nan inf\\n' > _out\n", 0, complete_run_ending,
     "nan inf\n"},
};

void PrintTo(const PredictorCase& c, std::ostream* os) { *os << c.name; }

class PredictorFaults : public FaultTest, public ::testing::WithParamInterface<PredictorCase> {};

TEST_P(PredictorFaults, EndWithOneMessageOrRunToTheEnd) {
    const PredictorCase& c = GetParam();
    write_file("_waf", c.first_member);
    if (c.second_member) write_file("_wbf", c.second_member);
    Launch launch;
    if (c.script) {
        write_predictor_script(dir.root() / "bin", c.script);
        launch.path_front.push_back((dir.root() / "bin").string());
    }
    const Outcome run = this->run("pelmora", launch);

    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(run.out.ends_with(c.ending)) << tail_of(run.out);
    EXPECT_EQ(fs::exists("_out") ? std::optional(read_file("_out")) : std::nullopt, c.out_left);
    expect_complete_norm_test_in();
    if (c.status == 0) {
        expect_complete_results();
    } else {
        EXPECT_EQ(run.out.find(c.ending), run.out.size() - std::string(c.ending).size())
            << "the message comes once, at the end";
        expect_no_results();
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, PredictorFaults, ::testing::ValuesIn(predictor_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A predictor that cannot be started ends the run with one message naming
// it before any answer is read.
struct StartCase {
    const char* name;
    bool present;  // a generate44 without execute permission is first on PATH
    const char* message;
};

const StartCase start_cases[] = {
    {"MissingFromTheSearchPath", false,
     "error: can't start the predictor generate44: No such file or directory\n"},
    {"NotExecutable", true, "error: can't start the predictor generate44: Permission denied\n"},
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class PredictorStart : public FaultTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(PredictorStart, EndsWithOneMessageNamingThePredictor) {
    const fs::path bin = dir.root() / "bin";
    fs::create_directories(bin);
    if (GetParam().present) {
        fs::copy_file(test_predictor_dir() / "generate44", bin / "generate44");
        fs::permissions(bin / "generate44", fs::perms::owner_read | fs::perms::owner_write);
    }
    Launch launch;
    launch.path_front.push_back(bin.string());
    const char* path = std::getenv("PATH");
    ASSERT_EQ(std::string(path ? path : "").find(test_predictor_dir().string()), std::string::npos);
    const Outcome run = this->run("pelmora", launch);

    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.ends_with(GetParam().message)) << run.out;
    EXPECT_EQ(run.out.find("error"), run.out.size() - std::string(GetParam().message).size());
    EXPECT_FALSE(fs::exists("_out"));
    expect_complete_norm_test_in();
    expect_no_results();
}

INSTANTIATE_TEST_SUITE_P(Faults, PredictorStart, ::testing::ValuesIn(start_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelmora::testing
