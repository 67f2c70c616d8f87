/*
 * Runs the generate44 program as a child process and compares what its batch mode prints with what
 * its one-vector file mode writes. The fixture fills a scratch folder with the steel example, and
 * two helpers drive the two modes: one feeds text through standard input, the other writes
 * norm_test.in and reads back _out. Both work in the same folder, so a stale _out has to be
 * removed before a run whose result depends on it. The remaining tests pin the exact output text
 * for faulty input, the numbered protocol, empty input and a wrong argument count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/program_run.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pelmora::testing;

// The steel example's twelve inputs: vectors as the programs write them, and
// forms they never write but that both modes must read alike.
std::vector<std::string> steel_vectors() {
    // Gives ten vectors: eight pseudo-random ones, one with values far out of the usual range and
    // one in unusual spelling. Each holds twelve numbers, one a line, and then the line that ends
    // the vector, so the texts can be joined into one batch input as they are.
    std::vector<std::string> vectors;
    // A fixed start value keeps the vectors the same on every run; the unsigned product may
    // overflow, which simply wraps.
    unsigned state = 12345;
    for (int v = 0; v < 8; ++v) {
        std::string text;
        for (int k = 0; k < 12; ++k) {
            state = state * 1103515245U + 12345U;
            char line[32];
            // The shift leaves 24 bits, so the quotient lies in [0, 1) and the value in [-0.5,
            // 0.5). A shifted state of 4194304, a quarter of 2^24, prints as -0.250000.
            std::snprintf(line, sizeof line, "%f\n", static_cast<double>(state >> 8) / (1U << 24) - 0.5);
            text += line;
        }
        vectors.push_back(text + "\n");
    }
    std::string saturated;
    for (int k = 0; k < 12; ++k) saturated += k % 2 ? "500.000000\n" : "-300.000000\n";
    vectors.push_back(saturated + "\n");
    // Three numbers with an exponent, a plus sign and CR LF line ends, then nine with blanks
    // around them, make up the twelve.
    std::string odd_forms = "1e-1\r\n+0.25\r\n-2.5E-2\r\n";
    for (int k = 3; k < 12; ++k) odd_forms += "  0.125 \n";
    vectors.push_back(odd_forms + " \t \n");  // a line of blanks ends a vector too
    return vectors;
}

class BatchMode : public ::testing::Test {
protected:
    // The copy lets a test write and delete files without touching the example itself.
    void SetUp() override {
        for (const auto& entry : fs::directory_iterator(STEEL_EXAMPLE_DIR))
            if (entry.path().filename() != "README.md")
                fs::copy_file(entry.path(), dir.work() / entry.path().filename());
    }
    // For "_waf" this gives spec1.t1, 1, _waf, _waf.lu. The names are relative, so they are looked
    // up in the current directory of the run.
    static std::vector<std::string> args(const std::string& member) {
        return {"spec1.t1", "1", member, member + ".lu"};
    }
    // generate44 --batch for one member, its standard input the given text.
    Outcome batch(const std::string& input, std::vector<std::string> member_args,
                  std::vector<std::string> environment = {}) {
        write_file(dir.work() / "batch.in", input);
        std::vector<std::string> argv{GENERATE44_PATH, "--batch"};
        argv.insert(argv.end(), member_args.begin(), member_args.end());
        return run_to_end(
            {.argv = argv, .environment = environment, .input_file = (dir.work() / "batch.in").string()});
    }
    // Answers one vector through the files. The old _out goes first, so that a run that writes
    // nothing cannot pass off the previous vector's answer as its own. The status is checked with
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    std::string file_mode_answer(const std::string& member, const std::string& vector) {
        write_file(dir.work() / "norm_test.in", vector);
        fs::remove(dir.work() / "_out");
        std::vector<std::string> argv{GENERATE44_PATH};
        for (const std::string& a : args(member)) argv.push_back(a);
        const Outcome run = run_to_end({.argv = argv});
        EXPECT_EQ(run.status, 0) << run.err;
        return read_file(dir.work() / "_out");
    }
    ScratchDir dir;
};

TEST_F(BatchMode, AnswersAreTheBytesTheFileModeWrites) {
    const std::vector<std::string> vectors = steel_vectors();
    std::string input;
    for (const std::string& v : vectors) input += v;
    for (const char* member : {"_waf", "_wbf", "_wcf", "_wdf", "_wef", "_wff"}) {
        std::string expected;
        for (const std::string& v : vectors) expected += file_mode_answer(member, v);
        // The last file mode run left its _out behind; without this removal the check that batch
        // mode writes no files would fail.
        fs::remove(dir.work() / "_out");
        const Outcome run = batch(input, args(member));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, expected) << member;
        EXPECT_EQ(run.err, "");
        EXPECT_FALSE(fs::exists(dir.work() / "_out")) << "batch mode writes no files";
    }
}

TEST_F(BatchMode, EndsWithOneErrorLineAfterTheAnswersBeforeIt) {
    const std::string good = steel_vectors()[0];
    const std::string answer = batch(good, args("_waf")).out;
    // The expected texts below put the error line straight after this answer, which holds only if
    // the answer is one full line.
    ASSERT_EQ(std::count(answer.begin(), answer.end(), '\n'), 1);
    const std::string twelve_lines = good.substr(0, good.size() - 1);  // without its empty line
    // The search starts before the final newline and so finds the one that ends line eleven;
    // everything up to it is kept and an empty line added.
    const std::string eleven = twelve_lines.substr(0, twelve_lines.rfind('\n', twelve_lines.size() - 2) + 1) + "\n";
    struct Case {
        const char* what;
        std::string input;
        std::vector<std::string> member_args;
        std::string out;  // answers, then the error line
    };
    const std::vector<Case> cases = {
        {"a word", good + "0.1\nabc\n\n", args("_waf"), answer + "error: vector 2:2: expected one finite number, found 'abc'\n"},
        {"too few numbers", good + good + eleven, args("_waf"),
         answer + answer + "error: vector 3:12: input vector ends after 11 values, the network takes 12\n"},
        {"too many numbers, refused before the vector ends", good + twelve_lines + "0.5\n",
         args("_waf"), answer + "error: vector 2:13: more than the 12 inputs of the network\n"},
        {"input ends inside a vector", good + "0.5\n0.25\n", args("_waf"),
         answer + "error: standard input ends inside vector 2, before its empty line\n"},
        {"a member that cannot load", good, {"spec1.t1", "1", "_waf", "_wbf"},
         "error: _wbf:3: expected a 'size' line, found 'hidden'\n"},
        {"a missing weight file", good, {"spec1.t1", "1", "_wzf", "_wzf.lu"},
         "error: _wzf: cannot read: No such file or directory\n"},
        {"a predictor number that is no integer", good, {"spec1.t1", "x\ny", "_waf", "_waf.lu"},
         "error: predictor number 'x y' is not an integer\n"},
    };
    for (const Case& c : cases) {
        const Outcome run = batch(c.input, c.member_args);
        EXPECT_EQ(run.status, 1) << c.what;
        // The error line is expected on standard output, in sequence with the answers, so whoever
        // reads the answers meets it there.
        EXPECT_EQ(run.out, c.out) << c.what;
    }
}

// Offered protocol 2 it says so in its first line and numbers each answer
// with its vector; an error line stays as it is. Without the offer, or
// offered a protocol it does not know, it answers as before.
TEST_F(BatchMode, NumbersItsAnswersWhenOffered) {
    const std::vector<std::string> vectors = steel_vectors();
    const std::string plain = batch(vectors[0] + vectors[1], args("_waf")).out;
    // The first answer keeps its newline and the second is the rest, so a number can be put in
    // front of each.
    const std::string first = plain.substr(0, plain.find('\n') + 1);
    const std::string second = plain.substr(first.size());
    const Outcome numbered = batch(vectors[0] + vectors[1] + "x\n\n", args("_waf"), {"PELMORA_BATCH_PROTOCOL=2"});
    EXPECT_EQ(numbered.status, 1);
    EXPECT_EQ(numbered.out, "pelmora-batch 2\n1 " + first + "2 " + second +
                                "error: vector 3:1: expected one finite number, found 'x'\n");
    EXPECT_EQ(batch(vectors[0] + vectors[1], args("_waf"), {"PELMORA_BATCH_PROTOCOL=3"}).out, plain);
}

TEST_F(BatchMode, EmptyInputEndsCleanlyAndAWrongArgumentCountShowsTheUsage) {
    const Outcome empty = batch("", args("_waf"));
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, "");
    // One argument short: the usage goes to standard error with status 2, while a fault in the
    // input or the files gives status 1.
    const Outcome three = batch("", {"spec1.t1", "1", "_waf"});
    EXPECT_EQ(three.status, 2);
    EXPECT_EQ(three.out, "");
    EXPECT_NE(three.err.find("generate44 --batch SCALE_FILE"), std::string::npos) << three.err;
}

}  // namespace
