// pelmora with the project's own predictor and a damaged committee: the
// predictor names the file and line on standard error and leaves no answer,
// and pelmora ends with its own message.
#include "fault_fixture.hpp"

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;

// One member for the six rows of the fixture's table.
void write_committee() {
    write_file("spec1.t1", "inputs 6\noutput_low 0\noutput_high 100\n");
    write_file("_waf", "hidden 1\nnoise 0.01\nunit 0 1 1 1 1 1 1\noutput 0 0.5\n");
    write_file("_waf.lu", "size 2\nrow 0.01\nrow 0 0.01\n");
}

struct DamagedCommittee {
    const char* name;
    const char* file;
    const char* text;  // nullptr removes the file
    const char* predictor_says;
};

const DamagedCommittee damaged_committees[] = {
    {"WeightNotANumber", "_waf", "hidden 1\nnoise 0.01\nunit 0 1 x 1 1 1 1\noutput 0 0.5\n",
     "generate44: _waf:3: 'x' is not a finite number\n"},
    {"FactorFileMissing", "_waf.lu", nullptr, "generate44: _waf.lu: cannot read"},
    // A row added to "values" without a committee trained for it.
    {"TableHasARowMore", "values",
     "name x flag fixed low high\nC 0 0 0.05 0 0.1\nTi 0 1 0 0 0.4\nN 0 0 0.01 0 0.02\n"
     "Nb 0 1 0 0 0.1\nratio 0 2 0 0 2\nMn 0 1 0 0 2\nSi 0 0 0.3 0.1 0.6\n",
     "generate44: norm_test.in:7: more than the 6 inputs"},
};

void PrintTo(const DamagedCommittee& c, std::ostream* os) { *os << c.name; }

class RealPredictor : public FaultTest, public ::testing::WithParamInterface<DamagedCommittee> {
protected:
    Outcome run_with_real_predictor() {
        Launch launch;
        launch.path_front.push_back(PELMORA_FAULTS_PREDICTOR_DIR);
        return run("pelmora", launch);
    }
};

TEST_F(RealPredictor, IntactCommitteeRunsToTheEnd) {
    write_committee();
    const Outcome run = run_with_real_predictor();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.ends_with(complete_run_ending));
    EXPECT_EQ(run.err, "");
    expect_complete_results();
}

TEST_P(RealPredictor, DamagedCommitteeEndsTheRunWithBothMessages) {
    write_committee();
    if (GetParam().text)
        write_file(GetParam().file, GetParam().text);
    else
        fs::remove(GetParam().file);
    const Outcome run = run_with_real_predictor();
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.ends_with("Calling net with p=0 and i=0\nCan't read _out stage 1\n")) << run.out;
    EXPECT_TRUE(run.err.starts_with(GetParam().predictor_says)) << run.err;
    EXPECT_EQ(lines_of(run.err).size(), 1U) << run.err;
    EXPECT_FALSE(fs::exists("_out"));
    expect_no_results();
}

// A rejected word is quoted in the message with its control bytes escaped,
// so a NUL byte in it does not cut the message short.
TEST_F(RealPredictor, NulByteInSpecKeepsTheMessageWhole) {
    write_committee();
    write_file("spec1.t1", std::string("inputs 6") + '\0' + "x\noutput_low 0\noutput_high 100\n");
    const Outcome run = run_with_real_predictor();
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("generate44: spec1.t1:1: ")) << run.err;
    EXPECT_TRUE(run.err.ends_with("is not a finite number\n")) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Faults, RealPredictor, ::testing::ValuesIn(damaged_committees),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelmora::testing
