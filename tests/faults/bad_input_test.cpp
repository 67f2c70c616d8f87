// Hand-edited input files that do not follow their formats: both programs
// print one message and nothing else, and end with status 1 before any
// predictor starts.
#include "fault_fixture.hpp"

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;

// A valid table with one row whose flag is 1, so a case that uses it can fail only through its
// nn-input text.
constexpr const char* good_values = "h\nTi 0 1 0 0 0.4\nC 0 0 0.05 0 0.1\n";
constexpr const char* bad_target =
    "error: \"nn-input\" must begin with two finite numbers: the wanted property value and the "
    "wanted relative accuracy\n";

struct BadInput {
    const char* name;
    // Held as std::string because two cases contain a NUL byte, at which a plain C string would
    // end.
    std::string values;
    std::string nn_input;
    const char* message;  // the whole of standard output
};

const BadInput bad_inputs[] = {
    {"LetterForTheFlag", "h\nTi 0 one 0 0 0.4\n", "100 0.05",
     "error: \"values\" row 1 (line 2): the flag \"one\" is not a whole number\n"},
    {"FileEndsInsideARow", "h\nTi 0 1 0 0 0.4\nC 0 0\n", "100 0.05",
     "error: \"values\" row 2 (line 3): the file ends inside the row: a row has six fields\n"},
    {"EqualBounds", "h\nTi 0 1 0 0.4 0.4\n", "100 0.05",
     "error: \"values\" row 1 (line 2): the lower and upper bound are equal\n"},
    {"RangeTooSmallToNormalise", "h\nTi 0 1 0 0 1e-40\n", "100 0.05",
     "error: \"values\" row 1 (line 2): the range from the lower to the upper bound is too small "
     "to normalise in single precision\n"},
    {"BoundBeyondSinglePrecision", "h\nTi 0 1 0 0 1e39\n", "100 0.05",
     "error: \"values\" row 1 (line 2): the upper bound \"1e39\" is not a finite single-precision "
     "number\n"},
    {"NoOptimisedRow", "h\nC 0 0 0.05 0 0.1\n", "100 0.05",
     "error: \"values\" has no optimised row (flag 1)\n"},
    {"OnlyAHeader", "h\n", "100 0.05", "error: \"values\" has no rows after its header line\n"},
    // A NUL byte, which a damaged file may hold: the field is malformed even
    // when a number ends right before it, and the message stays one line.
    {"NulByteAfterANumber", std::string("h\nTi 0 1") + '\0' + "x 0 0 0.4\n", "100 0.05",
     "error: \"values\" row 1 (line 2): the flag \"1\\x00x\" is not a whole number\n"},
    {"NulByteAloneInAField", std::string("h\nTi 0 ") + '\0' + "x 0 0 0.4\n", "100 0.05",
     "error: \"values\" row 1 (line 2): the flag \"\\x00x\" is not a whole number\n"},
    {"TargetNotANumber", good_values, "x y\n", bad_target},
    {"TargetWithoutAccuracy", good_values, "100\n", bad_target},
    {"TargetNotFinite", good_values, "nan 0.05\n", bad_target},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadInput. Failure output then shows the case name instead of raw bytes.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class BadInputs : public FaultTest,
                  public ::testing::WithParamInterface<std::tuple<const char*, BadInput>> {};

TEST_P(BadInputs, EndWithOneMessage) {
    const auto& [program, c] = GetParam();
    // Both files replace the valid ones from the FaultTest constructor; the weight file stays in
    // place, so the input is the only fault.
    write_file("values", c.values);
    write_file("nn-input", c.nn_input);
    // The local variable hides the method of the same name, hence this->run. Logging is switched
    // on so that a started predictor would leave the file whose absence is checked below.
    const Outcome run = this->run(program, logged());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.message);
    EXPECT_FALSE(fs::exists(calls_log()));
    EXPECT_FALSE(fs::exists("norm_test.in"));
    expect_no_results();
}

// Two programs times twelve inputs give 24 tests.
INSTANTIATE_TEST_SUITE_P(Faults, BadInputs,
                         ::testing::Combine(::testing::Values("pelmora", "pelmora_output"),
                                            ::testing::ValuesIn(bad_inputs)),
                         [](const auto& info) {
                             // The program name keeps the two tests of one input apart, as in
                             // pelmora_output_EqualBounds.
                             return std::string(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace pelmora::testing
