#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/input_error.hpp"
#include "common/values_table.hpp"
#include "support/program_run.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pelmora::tools;
using namespace pelmora::testing;

// One composition row (C), a fixed row, a derived row and the trailing row T.
const char* const values_text =
    "name x flag fixed low high\n"
    "C 0 1 0    0   0.2\n"
    "N 0 0 0.01 0   0.02\n"
    "R 0 2 0    0   1\n"
    "T 0 1 0    800 900\n";

// Block 1: C (0+0.5)*0.2 = 0.1, N 0.01, R 0.25, T 900, balance 99.9.
// Block 2: C (49.5+0.5)*0.2 = 10, R 0.75, T (-1+0.5)*100+800 = 750, balance 90.
const char* const result_text =
    "0.000000\n0.000000\n-0.250000\n0.500000\n500.000000 520.000000  \n"
    "49.500000\n0.000000\n0.250000\n-1.000000\n600.500000 610.250000  \n";

class Unnormalise : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir.work() / "values", values_text);
        write_file(dir.work() / "nn-output_b", result_text);
    }
    Outcome unnormalise(const std::vector<std::string>& arguments) {
        Launch launch{.argv = {UNNORMALISE_PATH}};
        launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
        return run_to_end(launch);
    }
    ScratchDir dir;
};

TEST_F(Unnormalise, PrintsEveryBlockInRealUnits) {
    const Outcome run = unnormalise({});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "row         kind             #1        #2\n"
              "prediction             500.0000  600.5000\n"
              "upper                  520.0000  610.2500\n"
              "C           optimised    0.1000   10.0000\n"
              "N           fixed        0.0100    0.0100\n"
              "R           derived      0.2500    0.7500\n"
              "T           trailing   900.0000  750.0000\n"
              "balance     rest        99.9000   90.0000\n");
}

TEST_F(Unnormalise, WritesCsvOnRequest) {
    fs::create_directory(dir.work() / "elsewhere");
    fs::rename(dir.work() / "nn-output_b", dir.work() / "elsewhere" / "result");
    const Outcome run = unnormalise({"--csv", "--values", "values", "elsewhere/result"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "block,prediction,upper,C,N,R,T,balance\n"
              "1,500.000000,520.000000,0.100000,0.010000,0.250000,900.000000,99.900000\n"
              "2,600.500000,610.250000,10.000000,0.010000,0.750000,750.000000,90.000000\n");
}

TEST_F(Unnormalise, FaultsNameTheFileAndLine) {
    struct Case {
        const char* file;
        std::string text;
        const char* message;
    };
    const std::string first_block = "0.0\n0.0\n-0.25\n0.5\n500.0 520.0\n";
    const std::vector<Case> cases = {
        {"nn-output_b", first_block + "49.5\n0.0\n0.25\n", "nn-output_b:8: file ends inside block 2"},
        {"nn-output_b", "0.0\n0.0\n-0.25\n0.5\n500.0\n", "nn-output_b:5: block 1: expected the result line"},
        {"nn-output_b", "0.0\n0.0\n-0.25\n500.0 520.0\n", "nn-output_b:4: block 1, row 'T' of values: expected one normalised value, found 2"},
        {"nn-output_b", "0.0\nabc\n", "nn-output_b:2: 'abc' is not a finite number"},
        {"nn-output_b", "\n\n", "nn-output_b: no result blocks"},
        {"values", std::string(values_text) + "V 0 1 0 0 0.1\n", "nn-output_b:5: block 1, row 'V' of values"},
        {"values", "name\nC 0 1 0 0\n", "values:2: row 'C' is cut off: 5 of 6 fields"},
    };
    for (const auto& c : cases) {
        SetUp();
        write_file(dir.work() / c.file, c.text);
        const Outcome run = unnormalise({});
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << c.message;
    }
    fs::remove(dir.work() / "values");
    const Outcome missing = unnormalise({});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("values: cannot read"), std::string::npos) << missing.err;
}

TEST_F(Unnormalise, CommandLine) {
    const Outcome help = unnormalise({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: pelmora-unnormalise"), std::string::npos);
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--colour"}, {"a", "b"}, {"--values"}}) {
        const Outcome run = unnormalise(bad);
        EXPECT_EQ(run.status, 2) << bad[0];
        EXPECT_NE(run.err.find("usage:"), std::string::npos);
        EXPECT_EQ(run.out, "");
    }
}

// Line breaks after the header carry no meaning, as in the search itself.
TEST(ValuesTable, RowsMayShareOrSpanLines) {
    ScratchDir dir;
    write_file(dir.work() / "one", "header\nC 0 1 0 0 0.2\nN 0 0 0.01 0 0.02\n");
    write_file(dir.work() / "mixed", "header\nC 0 1\n0 0 0.2 N 0\n0 0.01 0 0.02");
    const ValuesTable one = read_values_table((dir.work() / "one").string());
    const ValuesTable mixed = read_values_table((dir.work() / "mixed").string());
    ASSERT_EQ(mixed.rows.size(), 2u);
    for (std::size_t r = 0; r < 2; ++r) {
        EXPECT_EQ(mixed.rows[r].name, one.rows[r].name);
        EXPECT_EQ(mixed.rows[r].flag, one.rows[r].flag);
        EXPECT_EQ(mixed.rows[r].fixed, one.rows[r].fixed);
        EXPECT_EQ(mixed.rows[r].high, one.rows[r].high);
    }
    EXPECT_EQ(mixed.rows[1].line, 3);
    write_file(dir.work() / "header-only", "header\n");
    EXPECT_THROW(read_values_table((dir.work() / "header-only").string()), InputError);
}

}  // namespace
