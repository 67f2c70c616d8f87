/*
 * Checks the committee that runs an outside predictor program: which weight files it lists, which
 * arguments the program receives and how the answer it leaves is read. The fixture tests work on
 * real files in a scratch directory, with the test predictor first on PATH and its calls logged to
 * calls.log. The text of a weight file steers that predictor, so "linear 10 0.5 2 4" leads to the
 * answer 10 and 0.5. The last two tests need no process and pass text straight to the parsers.
 */
#include "predictor/external_committee.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/scratch_dir.hpp"
#include "support/fakes.hpp"

namespace pelmora {
namespace {

using testing::ScratchDir;
using testing::fatal_message_of;
using testing::read_file;
using testing::write_file;

// Puts the test predictor first on the search path for this test.
class WithTestPredictor : public ::testing::Test {
protected:
    void SetUp() override {
        const char* dir = std::getenv("TEST_PREDICTOR_DIR");
        // This must come before the string is built below, because constructing std::string from a
        // null pointer is undefined.
        ASSERT_NE(dir, nullptr) << "TEST_PREDICTOR_DIR is not set";
        // Copied into a string before setenv, which may change the storage that getenv points to.
        // An unset PATH is kept as an empty string.
        saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (std::string(dir) + ":" + saved_path_).c_str(), 1);
        setenv("TEST_PREDICTOR_LOG", (dir_.root() / "calls.log").c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        unsetenv("TEST_PREDICTOR_LOG");
    }
    std::string calls() { return read_file(dir_.root() / "calls.log"); }

    ScratchDir dir_;
    std::string saved_path_;
    ExternalCommittee committee;
};

TEST_F(WithTestPredictor, ListsEveryMatchingNameWholeInListingOrder) {
    // Written out of order on purpose. The expected list follows byte order at the third
    // character: blank, 1, a, b, f. "_wf" shows that the middle of the pattern may be empty.
    for (const char* name : {"_wbf", "_w1f", "_wa;$'\"f", "_w a f", "_wf"}) write_file(name, "const 1 1");
    // Each of these misses _w*f in one way: a wrong ending, or no leading underscore.
    for (const char* other : {"_wbf.lu", "_wx", "wbf", "_wbf.bak"}) write_file(other, "");
    EXPECT_EQ(committee.list_members(),
              (std::vector<std::string>{"_w a f", "_w1f", "_wa;$'\"f", "_wbf", "_wf"}));
}

TEST_F(WithTestPredictor, RunsTheMemberWithItsFourArgumentsUnchanged) {
    write_file("norm_test.in", "0.500000\n-0.250000\n\n");
    // If a shell ever expanded this name, $(touch x) would create the file x, which the last check
    // of this test looks for.
    const std::string name = "_wa;$(touch x)'\"f";
    write_file(name, "linear 10 0.5 2 4");
    const Answer a = committee.run_member(name, predictor_number(name));
    EXPECT_EQ(a.prediction, 10.0F);
    EXPECT_EQ(a.error_bar, 0.5F);
    // The four arguments stand between the bars; after them comes the content of norm_test.in on
    // one line.
    EXPECT_EQ(calls(), "spec1.t1|1|" + name + "|" + name + ".lu| 0.500000 -0.250000\n");
    EXPECT_FALSE(std::filesystem::exists("x"));
}

TEST_F(WithTestPredictor, AnswerLeftFromBeforeIsNeverReused) {
    // This is a well-formed answer, so reading it by mistake would succeed with 9 and 9 instead of
    // ending in the message.
    write_file("_out", "9 9\n");
    write_file("_waf", "none");
    EXPECT_EQ(fatal_message_of([&] { committee.run_member("_waf", 1); }), "Can't read _out stage 1\n");
}

TEST_F(WithTestPredictor, EmptyCommitteeEndsTheRun) {
    EXPECT_EQ(fatal_message_of([&] { committee.list_members(); }),
              "error: the committee is empty: no weight file in the working directory matches "
              "_w*f\n");
}

TEST_F(WithTestPredictor, PredictorMissingFromTheSearchPathEndsTheRun) {
    // Overrides the path set in SetUp; TearDown restores the saved one.
    setenv("PATH", "/nonexistent", 1);
    write_file("_waf", "const 1 1");
    EXPECT_EQ(fatal_message_of([&] { committee.run_member("_waf", 1); }),
              "error: can't start the predictor generate44: No such file or directory\n");
}

struct AnswerCase {
    const char* text;
    bool read;
    float prediction;
    float error_bar;
};

TEST(AnswerText, BeginsWithTwoNumbers) {
    // The numbers need no blank between them if a sign starts the second, as in "1.5-2.5", and
    // text after the second number is ignored.
    const AnswerCase cases[] = {
        {"1.5 2.25\n", true, 1.5F, 2.25F},   {"  -3e2\n\t0.5 trailing words", true, -300.0F, 0.5F},
        {"1.5-2.5", true, 1.5F, -2.5F},      {"1.5", false, 0, 0},
        {"", false, 0, 0},                   {"x y\n", false, 0, 0},
        {"1.5 y\n", false, 0, 0},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.read) {
            const Answer a = parse_answer(c.text, "_waf");
            EXPECT_EQ(a.prediction, c.prediction);
            EXPECT_EQ(a.error_bar, c.error_bar);
        } else {
            EXPECT_EQ(fatal_message_of([&] { parse_answer(c.text, "_waf"); }),
                      "error: \"_out\" left by the predictor for _waf does not begin with two "
                      "numbers (prediction and error bar)\n");
        }
    }
}

TEST(Listing, EachLineIsOneName) {
    // The empty line gives no name, blanks inside a name stay, and the last name needs no line
    // break.
    EXPECT_EQ(listed_names("_waf\n_w b f\n\n_wcf"),
              (std::vector<std::string>{"_waf", "_w b f", "_wcf"}));
    EXPECT_TRUE(listed_names("").empty());
}

}  // namespace
}  // namespace pelmora
