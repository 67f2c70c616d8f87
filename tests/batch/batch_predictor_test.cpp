/*
 * Drives real predictor processes through BatchPredictor and checks both the answers and the ways
 * a process can fail. A test writes a weight file into the fixture's folder, starts a predictor on
 * it, and passes vectors to ask(), each a number per line closed by a blank line. The BatchReply
 * that comes back carries a kind and a text, which failure_message() turns into the line shown to
 * the user. The weight file has to exist before the question that depends on it, and the fixture's
 * TearDown checks again that no child process is left.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch_predictor.hpp"
#include "batch_fixture.hpp"

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;
using Kind = BatchReply::Kind;
using std::chrono::milliseconds;

// One vector after another, each answered before the next is sent: the
// answers only come if every one is flushed at once.
TEST_F(BatchTest, AnswersOneVectorAfterAnotherInItsFolder) {
    member("_waf", "linear 10 0.5 2 -4");
    BatchPredictor predictor(command("_waf"));
    // The expected values follow from the rule: 10 is the base, 0.5 the fixed second number, and 2
    // and -4 the weights. For the first vector that gives 10 + 2*0.5 - 4*0.25 = 10, for the last
    // 10 - 1 - 4 = 5.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0.500000\n0.250000\n\n", "10.000000 0.500000\n"},
        {"1.000000\n0.000000\n\n", "12.000000 0.500000\n"},
        {"-0.500000\n1.000000\n\n", "5.000000 0.500000\n"},
    };
    for (const auto& [vector, answer] : cases) {
        const BatchReply reply = predictor.ask(vector, milliseconds(20000));
        EXPECT_EQ(reply.kind, Kind::answer) << reply.text;
        EXPECT_EQ(reply.text, answer);
    }
    EXPECT_TRUE(predictor.alive());
}

// The project's predictor, on the steel example's first member, answers
// exactly what it leaves in _out in file mode.
TEST_F(BatchTest, TheProjectsPredictorAnswersAsInFileMode) {
    for (const char* file : {"spec1.t1", "_waf", "_waf.lu"})
        fs::copy_file(fs::path(STEEL_EXAMPLE_DIR) / file, dir.work() / "folder" / file);
    std::string vector;
    for (int k = 0; k < 12; ++k) vector += (k % 3 ? "0.125000\n" : "-0.250000\n");
    vector += "\n";
    // File mode reads its vector from this file, while the batch predictor gets the same string
    // through ask(), so both work on identical input.
    write_file(dir.work() / "folder" / "norm_test.in", vector);
    const Outcome file_mode = run_to_end({.argv = {"/bin/sh", "-c", std::string("cd folder && exec ") +
                                                                        GENERATE44_PATH + " spec1.t1 1 _waf _waf.lu"}});
    // Stops here on failure, since the comparison below needs the _out that this run writes.
    ASSERT_EQ(file_mode.status, 0) << file_mode.err;
    BatchPredictor predictor({GENERATE44_PATH, batch_arguments("_waf"), (dir.work() / "folder").string()});
    // The same vector three times: anything carried over from one answer to the next would show as
    // a difference.
    for (int round = 0; round < 3; ++round) {
        const BatchReply reply = predictor.ask(vector, milliseconds(20000));
        EXPECT_EQ(reply.kind, Kind::answer) << reply.text;
        EXPECT_EQ(reply.text, read_file(dir.work() / "folder" / "_out"));
    }
}

TEST_F(BatchTest, EveryWayOfFailingIsToldApartAndLeavesNoProcess) {
    struct Case {
        const char* rule;
        int good_answers;  // before the failing question
        Kind kind;
        const char* text;
        const char* message;  // after "error: the batch predictor for _waf "
    };
    // The text is the reply as received, with a line break shown as \x0a; the message rewords it,
    // for example dropping the "error: " prefix of an error line. "ahead" is unasked because its
    // line bears number 2 while question 1 is open.
    const std::vector<Case> cases = {
        {"kill", 0, Kind::died, "signal Killed", "ended without answering (signal Killed)\n"},
        {"fail 1 2", 1, Kind::died, "exit status 3", "ended without answering (exit status 3)\n"},
        {"garbage", 0, Kind::garbage, "x y\\x0a", "did not answer with two numbers: x y\\x0a\n"},
        {"chatty", 0, Kind::unasked, "1 3.000000 4.000000\\x0a", "wrote output nobody asked for: 1 3.000000 4.000000\\x0a\n"},
        {"unnumbered chatty", 0, Kind::unasked, "3.000000 4.000000\\x0a",
         "wrote output nobody asked for: 3.000000 4.000000\\x0a\n"},
        {"ahead 1 2", 0, Kind::unasked, "2 1.000000 2.000000\\x0a", "wrote output nobody asked for: 2 1.000000 2.000000\\x0a\n"},
        {"error", 0, Kind::error_line, "error: test failure", "reported an error: test failure\n"},
        {"none", 0, Kind::silent, "", "gave no answer within 0.3 s (--timeout)\n"},
        {"truncated", 0, Kind::silent, "", "gave no answer within 0.3 s (--timeout)\n"},
    };
    for (const Case& c : cases) {
        member("_waf", c.rule);
        BatchPredictor predictor(command("_waf"));
        for (int k = 0; k < c.good_answers; ++k)
            EXPECT_EQ(predictor.ask("0.5\n\n", milliseconds(20000)).kind, Kind::answer) << c.rule;
        // The short limit is what ends the silent cases, and failure_message() below gets the same
        // 300 ms to print as 0.3 s.
        const BatchReply reply = predictor.ask("0.5\n\n", milliseconds(300));
        EXPECT_EQ(reply.kind, c.kind) << c.rule;
        EXPECT_EQ(reply.text, c.text) << c.rule;
        EXPECT_EQ(failure_message(reply, "_waf", milliseconds(300)),
                  std::string("error: the batch predictor for _waf ") + c.message);
        EXPECT_FALSE(predictor.alive()) << c.rule;
        // The predictor object still exists here, so the process must already have been reaped by
        // the failing ask(), not by the destructor.
        EXPECT_EQ(children_of_this_process(), std::vector<pid_t>{}) << c.rule;
        // It stays failed: the next question gets the same reply at once.
        EXPECT_EQ(predictor.ask("0.5\n\n").kind, c.kind) << c.rule;
    }
}

TEST_F(BatchTest, AProgramThatCannotStartIsReportedWithItsReason) {
    BatchCommand missing = command("_waf");
    missing.program = (dir.work() / "no-such-predictor").string();
    // A failed start does not throw: the object is built, is not alive, and gives the reason in
    // its reply.
    BatchPredictor predictor(missing);
    EXPECT_FALSE(predictor.alive());
    const BatchReply reply = predictor.ask("0.5\n\n");
    EXPECT_EQ(reply.kind, Kind::not_started);
    EXPECT_EQ(reply.text, "No such file or directory");
    // The line break in the member's name is escaped too, which keeps the message on one line.
    EXPECT_EQ(failure_message(reply, "_w\nf", std::nullopt),
              "error: the batch predictor for _w\\x0af could not be started: No such file or directory\n");
}

// Destroyed in the middle of its work, or while it waits for input, the
// predictor and its group are gone.
TEST_F(BatchTest, EndingItLeavesNoProcessWhateverItIsDoing) {
    member("_waf", "linear 1 1");
    member("_wbf", "none");
    {
        BatchPredictor waiting_for_input(command("_waf"));
        EXPECT_EQ(waiting_for_input.ask("0.5\n\n").kind, Kind::answer);
        BatchPredictor busy(command("_wbf"));
        // send() does not wait for a reply, so this predictor is destroyed with its question still
        // open.
        busy.send("0.5\n\n");
    }
    // Checked after the inner scope closes, when both destructors have run.
    EXPECT_EQ(children_of_this_process(), std::vector<pid_t>{});
}

}  // namespace
}  // namespace pelmora::testing
