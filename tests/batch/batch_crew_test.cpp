#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch_crew.hpp"
#include "batch_fixture.hpp"

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;
using Kind = BatchReply::Kind;
using std::chrono::milliseconds;

class Crew : public BatchTest {
protected:
    // Every process works in the one folder; each process has its own
    // folder in the program, which the crew does not care about.
    BatchCrew::Setup setup(std::vector<std::string> members, unsigned jobs,
                           std::optional<milliseconds> timeout = std::nullopt) {
        return {(test_predictor_dir() / "generate44").string(), std::move(members), jobs,
                [this](std::size_t) { return (dir.work() / "folder").string(); }, timeout};
    }
    static std::string vector_of(double x) {
        char text[32];
        std::snprintf(text, sizeof text, "%f\n\n", x);
        return text;
    }
    static std::string answer_of(double prediction, double error_bar) {
        char text[64];
        std::snprintf(text, sizeof text, "%f %f\n", prediction, error_bar);
        return text;
    }
};

// Three members, each answering with its own rule; questions interleaved
// over the members come back in question order, with one job and with more
// jobs than members.
TEST_F(Crew, RepliesComeInQuestionOrderForAnyNumberOfJobs) {
    member("_waf", "linear 100 1 1");
    member("_wbf", "linear 200 2 10");
    member("_wcf", "linear 300 3 100");
    std::vector<MemberQuestion> questions;
    std::vector<std::string> expected;
    for (int q = 0; q < 40; ++q) {
        const std::size_t m = static_cast<std::size_t>(q * 7 % 3);
        const double x = 0.01 * q;
        questions.push_back({m, vector_of(x)});
        const double scale[] = {1, 10, 100};
        expected.push_back(answer_of(100.0 * static_cast<double>(m + 1) + scale[m] * x, static_cast<double>(m + 1)));
    }
    for (const unsigned jobs : {1U, 2U, 8U}) {
        BatchCrew crew(setup({"_waf", "_wbf", "_wcf"}, jobs));
        EXPECT_EQ(crew.processes(), std::max(3U, jobs));
        const std::vector<BatchReply> replies = crew.ask_all(questions);
        ASSERT_EQ(replies.size(), questions.size());
        for (std::size_t q = 0; q < replies.size(); ++q) {
            EXPECT_EQ(replies[q].kind, Kind::answer) << jobs << " jobs, question " << q << ": " << replies[q].text;
            EXPECT_EQ(replies[q].text, expected[q]) << jobs << " jobs, question " << q;
        }
        // The same crew answers the next pass too.
        EXPECT_EQ(crew.ask_all({questions[0]})[0].text, expected[0]);
    }
}

// A member that falls silent on question 0 is noticed only at its timeout,
// after another member has died on question 1: the earlier question's
// failure is the one kept, and nothing after a failure is waited for.
TEST_F(Crew, TheFailureEarliestInQuestionOrderIsKept) {
    member("_waf", "none");
    member("_wbf", "kill");
    member("_wcf", "const 5 1");
    BatchCrew crew(setup({"_waf", "_wbf", "_wcf"}, 3, milliseconds(300)));
    const std::vector<BatchReply> replies =
        crew.ask_all({{0, vector_of(0)}, {1, vector_of(0)}, {2, vector_of(0)}, {1, vector_of(1)}, {0, vector_of(1)}});
    ASSERT_EQ(replies.size(), 5U);
    EXPECT_EQ(replies[0].kind, Kind::silent);
    EXPECT_EQ(replies[1].kind, Kind::died);
    EXPECT_EQ(replies[1].text, "signal Killed");
    // Question 2 went out with the others; it may be left unanswered once
    // question 1 failed before it.
    EXPECT_TRUE(replies[2].kind == Kind::answer || replies[2].kind == Kind::not_asked);
    EXPECT_EQ(replies[3].kind, Kind::not_asked);
    EXPECT_EQ(replies[4].kind, Kind::not_asked);
    crew.end();
    EXPECT_EQ(children_of_this_process(), std::vector<pid_t>{});
}

TEST_F(Crew, AMemberThatFailsAfterAnAnswerFailsAtItsNextQuestion) {
    member("_waf", "fail 7 1");
    member("_wbf", "const 5 1");
    BatchCrew crew(setup({"_waf", "_wbf"}, 1));
    const std::vector<BatchReply> replies =
        crew.ask_all({{0, vector_of(0)}, {1, vector_of(0)}, {1, vector_of(1)}, {0, vector_of(1)}, {1, vector_of(2)}});
    EXPECT_EQ(replies[0].text, answer_of(7, 1));
    EXPECT_EQ(replies[2].text, answer_of(5, 1));
    EXPECT_EQ(replies[3].kind, Kind::died);
    EXPECT_EQ(replies[3].text, "exit status 3");
    // Question 4 may have been asked before question 3 failed.
    EXPECT_TRUE(replies[4].kind == Kind::not_asked || replies[4].text == answer_of(5, 1)) << replies[4].text;
}

// Numbered answers: one numbered for a later vector than the next is out of
// order; at the end of the run a line nobody asked for is found, with the
// member that wrote it, and a crew whose predictors say nothing more ends
// cleanly.
TEST_F(Crew, NumberedAnswersAreCheckedAndTheRunsEndReadsWhatIsLeft) {
    member("_waf", "ahead 1 2");
    BatchCrew ahead(setup({"_waf"}, 1));
    const std::vector<BatchReply> replies = ahead.ask_all({{0, vector_of(0)}, {0, vector_of(1)}});
    EXPECT_EQ(replies[0].kind, Kind::out_of_order);
    EXPECT_EQ(failure_message(replies[0], "_waf", std::nullopt),
              "error: the batch predictor for _waf answered out of order: 2 1.000000 2.000000\\x0a\n");
    EXPECT_EQ(replies[1].kind, Kind::not_asked);

    member("_wbf", "const 5 1");
    member("_wcf", "epilogue 6 1");
    for (const unsigned jobs : {1U, 4U}) {
        BatchCrew crew(setup({"_wbf", "_wcf"}, jobs));
        EXPECT_EQ(crew.ask_all({{0, vector_of(0)}, {1, vector_of(0)}})[1].text, answer_of(6, 1));
        const std::optional<BatchCrew::MemberFailure> left = crew.finish();
        ASSERT_TRUE(left.has_value()) << jobs;
        EXPECT_EQ(left->member, 1U);
        EXPECT_EQ(left->reply.kind, Kind::unasked);
        EXPECT_EQ(left->reply.text, "0 6.000000 1.000000\\x0a");
    }
    BatchCrew quiet(setup({"_wbf"}, 2));
    EXPECT_EQ(quiet.ask_all({{0, vector_of(0)}})[0].text, answer_of(5, 1));
    EXPECT_FALSE(quiet.finish().has_value());
    EXPECT_EQ(children_of_this_process(), std::vector<pid_t>{});
}

TEST_F(Crew, AProgramThatCannotStartFailsTheFirstQuestion) {
    BatchCrew::Setup missing = setup({"_waf"}, 2);
    missing.program = (dir.work() / "no-such-predictor").string();
    BatchCrew crew(missing);
    const std::vector<BatchReply> replies = crew.ask_all({{0, vector_of(0)}, {0, vector_of(1)}});
    EXPECT_EQ(replies[0].kind, Kind::not_started);
    EXPECT_EQ(replies[1].kind, Kind::not_asked);
}

}  // namespace
}  // namespace pelmora::testing
