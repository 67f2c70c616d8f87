/*
 * Runs the predictor at GENERATE44_PATH as a child process on a network small enough to work out
 * by hand, and checks its exit status, its error text and the _out file it leaves. The fixture
 * puts four good files into a scratch directory before each test; a test then replaces or removes
 * one, or changes the arguments, and starts the program through predict(). Arguments and messages
 * use bare file names, so the child has to work in dir.work(), where the tests also look for _out.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/program_run.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pelmora::testing;

// Two inputs, two hidden units. For x = (0.25, -0.1) the hidden sums are
// 2*0.25 + 5*(-0.1) = 0 and 0.2993061443 + 0.25 = atanh(0.5), so h = (1, 0, 0.5)
// with the bias first; y = 0.1 + 3*0 + 0.4*0.5 = 0.3, real (0.3 + 0.5)*800 + 200
// = 840. F^T h = (0.03 + 0.02*0.5, 0.04*0.5, 0.02*0.5) = (0.04, 0.02, 0.01), so
// the error bar is sqrt(0.02^2 + 0.0021) = 0.05, times 800 = 40.
// For x = (500, -300) both units saturate: h = (1, -1, 1), y = -2.5, real -1400;
// F^T h = (0.04, -0.01, 0.02), again an error bar of 40.
const char* const scale_text = "# test network\ninputs 2\noutput_low 200\noutput_high 1000\n";
// A unit line holds the bias first, then one weight for each input; the output line holds its
// bias, then one weight for each hidden unit. The long bias in the second unit makes its sum
// exactly the atanh(0.5) needed for a round answer.
const char* const weights_text =
    "# two inputs, two hidden units\n"
    "hidden 2\n"
    "noise 0.02\n"
    "unit 0 2 5\n"
    "unit 0.2993061443340549 1 0\n"
    "output 0.1 3 0.4\n";
// The lower triangle of F, so row k has k numbers. The size is the two hidden units plus one for
// the output bias, which ties this file to the hidden line of _waf.
const char* const factor_text = "size 3\nrow 0.03\nrow 0.01 0.05\nrow 0.02 0.04 0.02\n";

class Predictor : public ::testing::Test {
protected:
    void SetUp() override { write_good_files(); }
    // Kept apart from SetUp so that the fault test can undo the damage of one case before the
    // next. It rewrites the four inputs but doesn't remove an _out.
    void write_good_files() {
        write("spec1.t1", scale_text);
        write("_waf", weights_text);
        write("_waf.lu", factor_text);
        write("norm_test.in", "0.250000\n-0.100000\n\n");
    }
    void write(const std::string& name, const std::string& text) { write_file(dir.work() / name, text); }
    Outcome predict(const std::string& number = "1") {
        return run_to_end({.argv = {GENERATE44_PATH, "spec1.t1", number, "_waf", "_waf.lu"}});
    }
    ScratchDir dir;
};

TEST_F(Predictor, MatchesTheHandComputedNetwork) {
    struct Case {
        const char* input;
        const char* number;  // ignored by this predictor, negative ones included
        const char* answer;
    };
    // In the second case the hidden sums are 2*500 - 5*300 = -500 and about 500.3, so tanh gives
    // -1 and 1 to every printed digit. It also shows that an answer outside 200..1000 isn't
    // clipped.
    const std::vector<Case> cases = {
        {"0.250000\n-0.100000\n\n", "1", "840.000000 40.000000\n"},
        {"500.000000\n-300.000000\n\n", "-47", "-1400.000000 40.000000\n"},
        {"0.250000\n-0.100000\n", "6", "840.000000 40.000000\n"},  // without the closing empty line
    };
    for (const auto& c : cases) {
        write("norm_test.in", c.input);
        // Without this, a run that wrote nothing would leave the answer of the case before it to
        // be read as its own.
        fs::remove(dir.work() / "_out");
        const Outcome run = predict(c.number);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_file(dir.work() / "_out"), c.answer) << c.input;
    }
}

TEST_F(Predictor, FaultyInputsExitWithFileAndLineAndNoOut) {
    struct Case {
        const char* file;
        const char* text;  // nullptr removes the file
        const char* message;
    };
    // Each case spoils one file and leaves the other three good, so the message can come from that
    // file alone. A file that stops early is reported at its last line, as _waf:3. The size 2 case
    // is well formed in itself and fails only against _waf, whose 2 hidden units need size 3.
    const std::vector<Case> cases = {
        {"spec1.t1", nullptr, "spec1.t1: cannot read: No such file or directory"},
        {"spec1.t1", "inputs 2\noutput_low 200\noutput_high 200\n", "spec1.t1:3: output_high equals output_low"},
        {"spec1.t1", "inputs two\n", "spec1.t1:1: 'two' is not a finite number"},
        {"_waf", nullptr, "_waf: cannot read: No such file or directory"},
        {"_waf", "hidden 2\nnoise x\n", "_waf:2: 'x' is not a finite number"},
        {"_waf", "hidden 2\nnoise 0.02\nunit 0 2 5\nunit 0.3 1\noutput 0.1 3 0.4\n", "_waf:4: 'unit' takes 3 numbers, found 2"},
        {"_waf", "hidden 2\nnoise 0.02\nunit 0 2 5\n", "_waf:3: file ends where the 'unit' line is expected"},
        {"_waf", "hidden 2\nnoise -1\n", "_waf:2: noise must not be negative"},
        {"_waf.lu", "size 3\nrow 0.03\nrow 0.01\n", "_waf.lu:3: 'row' takes 2 numbers, found 1"},
        {"_waf.lu", "size 2\nrow 0.03\nrow 0.01 0.05\n", "_waf.lu:1: size must be 3, the output bias and one weight per hidden unit"},
        {"_waf.lu", "size 3\nrow 0.03\nrow 0.01 0.05\nrow 0.02 0.04 0.02\nrow 1 2 3 4\n", "_waf.lu:5: unexpected 'row' line after the end"},
        {"norm_test.in", nullptr, "norm_test.in: cannot read: No such file or directory"},
        {"norm_test.in", "0.25\n\n", "norm_test.in:2: input vector ends after 1 values, the network takes 2"},
        {"norm_test.in", "0.25\n-0.1\n0.3\n\n", "norm_test.in:3: more than the 2 inputs of the network"},
        {"norm_test.in", "0.25\nabc\n\n", "norm_test.in:2: expected one finite number, found 'abc'"},
        {"norm_test.in", "0.25\n-nan\n\n", "norm_test.in:2: expected one finite number, found '-nan'"},
        {"norm_test.in", "0.25 0.5\n-0.1\n\n", "norm_test.in:1: expected one finite number, found '0.25 0.5'"},
        {"norm_test.in", "0.25\n-0.1\n\n7\n", "norm_test.in:4: text after the empty line that ends the input vector"},
    };
    for (const auto& c : cases) {
        write_good_files();
        if (c.text) write(c.file, c.text);
        else fs::remove(dir.work() / c.file);
        const Outcome run = predict();
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_EQ(run.err, std::string("generate44: ") + c.message + "\n");
        // Searches for the text anywhere in the name, so that a temporary file named after _out is
        // caught as well as _out itself.
        for (const auto& entry : fs::directory_iterator(dir.work()))  // no _out, no temporary of it
            EXPECT_EQ(entry.path().filename().string().find("_out"), std::string::npos) << c.message;
    }
}

TEST_F(Predictor, RejectsABadCommandLine) {
    const Outcome three = run_to_end({.argv = {GENERATE44_PATH, "spec1.t1", "1", "_waf"}});
    EXPECT_EQ(three.status, 2);
    EXPECT_NE(three.err.find("usage: generate44"), std::string::npos);
    // The number's value doesn't matter to the answer, but it must still be an integer. This fault
    // exits with 1 like a faulty file, while a missing argument exits with 2 and the usage text.
    const Outcome word = predict("one");
    EXPECT_EQ(word.status, 1);
    EXPECT_EQ(word.err, "generate44: predictor number 'one' is not an integer\n");
    EXPECT_FALSE(fs::exists(dir.work() / "_out"));
}

}  // namespace
