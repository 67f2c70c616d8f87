/*
 * Runs the program at UNNORMALISE_PATH on small result files and compares its table, CSV and error
 * text with values worked out by hand. The fixture writes a values table and an nn-output_b before
 * each test, and a test overwrites what it wants to vary before it calls unnormalise(). The two
 * files belong together: a block has one line for each row of values, in the same order, and then
 * a result line, so changing the number of rows in one means changing the other. A normalised v
 * becomes (v + 0.5)*(high - low) + low.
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

// One composition row (C), a fixed row, a derived row and the trailing row T.
const char* const values_text =
    "name x flag fixed low high\n"
    "C 0 1 0    0   0.2\n"
    "N 0 0 0.01 0   0.02\n"
    "R 0 2 0    0   1\n"
    "T 0 1 0    800 900\n";

// Block 1: C (0+0.5)*0.2 = 0.1, N 0.01, R 0.25, T 900 (its upper bound, no
// mark), balance 100 - C - N = 99.89, error 20. Block 2: C (49.5+0.5)*0.2 =
// 10 (above 0.2), R 0.75, T (-1+0.5)*100+800 = 750 (below 800), balance
// 89.99, error 9.75: the better one. Block 3 repeats block 1, as a leader that
// fills two slots does.
const char* const block_1 = "0.000000\n0.000000\n-0.250000\n0.500000\n500.000000 520.000000  \n";
// The upper end 610.25 lies halfway between two one-decimal values and is exact in binary, so the
// table shows 610.2, rounded to even, while the CSV keeps 610.250000.
const char* const block_2 = "49.500000\n0.000000\n0.250000\n-1.000000\n600.500000 610.250000  \n";

class Unnormalise : public ::testing::Test {
protected:
    // The fault test calls this again before each case to restore both files. Block 1 is written
    // twice so that one chromosome fills two slots.
    void SetUp() override {
        write_file(dir.work() / "values", values_text);
        write_file(dir.work() / "nn-output_b", std::string(block_1) + block_2 + block_1);
    }
    // Gives the program's own path as the first argument and the test's after it. With an empty
    // list the program falls back on the files named values and nn-output_b.
    Outcome unnormalise(const std::vector<std::string>& arguments) {
        Launch launch{.argv = {UNNORMALISE_PATH}};
        launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
        return run_to_end(launch);
    }
    ScratchDir dir;
};

// Blocks 1 and 3 merge into one column with 2 slots. It comes second although it fills more slots,
// because the order follows the error: 610.25 - 600.5 = 9.75 against 520 - 500 = 20. The balance
// leaves out R and T, 100 - 10 - 0.01 = 89.99, and is printed with four decimals like N, the
// finest of its shares. T at exactly 900 gets no mark.
TEST_F(Unnormalise, PrintsEachChromosomeOnceBestFirstInRealUnitsWithBoundMarks) {
    const Outcome run = unnormalise({});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "row         kind          low    high       #1        #2\n"
              "slots                                        1         2\n"
              "prediction                               600.5     500.0\n"
              "upper                                    610.2     520.0\n"
              "C           optimised   0.000   0.200   10.000>    0.100\n"
              "N           fixed      0.0000  0.0200   0.0100    0.0100\n"
              "R           derived      0.00    1.00     0.75      0.25\n"
              "T           trailing    800.0   900.0    750.0<    900.0\n"
              "balance     balance                    89.9900   99.8900\n"
              "< below the row's lower bound (a negative balance), > above its upper bound\n");
}

// Units and the base element from the values header, the property from
// spec1.t1 beside it, --base over the header.
TEST_F(Unnormalise, NamesUnitsAndTheBalanceFromTheHeaderSpecAndOption) {
    // Cuts off the header line, so that the same rows can be put under other headers below.
    const std::string rows = std::string(values_text).substr(std::string(values_text).find('\n') + 1);
    write_file(dir.work() / "values", "name x flag fixed low high base=Fe composition=wt.% T=°C\n" + rows);
    // The unit of the prediction and upper lines is taken from this comment line. The composition
    // unit in the header reaches C, N and the balance, but not the derived row R, and T has its
    // own.
    write_file(dir.work() / "spec1.t1", "# Property: yield strength, MPa.\ninputs 4\n");
    // One block within its bounds gives a single column without marks, and the legend on the marks
    // is then left out too.
    write_file(dir.work() / "nn-output_b", block_1);
    const Outcome from_header = unnormalise({});
    ASSERT_EQ(from_header.status, 0) << from_header.err;
    EXPECT_EQ(from_header.out,
              "row         kind       unit     low    high       #1\n"
              "slots                                              1\n"
              "prediction             MPa                     500.0\n"
              "upper                  MPa                     520.0\n"
              "C           optimised  wt.%   0.000   0.200    0.100\n"
              "N           fixed      wt.%  0.0000  0.0200   0.0100\n"
              "R           derived            0.00    1.00     0.25\n"
              "T           trailing   °C     800.0   900.0    900.0\n"
              "Fe          balance    wt.%                  99.8900\n");
    // The header still says base=Fe, so the name Ni can only come from the option.
    const Outcome from_option = unnormalise({"--base", "Ni"});
    EXPECT_TRUE(from_option.out.ends_with("Ni          balance    wt.%                  99.8900\n")) << from_option.out;
    // A fixed row with a unit of its own is no share of the balance.
    write_file(dir.work() / "values", "name x flag fixed low high N=ppm\n" + rows);
    // Only C is subtracted now: 100 - 0.1 = 99.9, where N would have made it 99.89. The balance
    // also drops to the three decimals of C.
    const std::string apart = unnormalise({}).out;
    EXPECT_NE(apart.find("\nN           fixed      ppm"), std::string::npos) << apart;
    EXPECT_TRUE(apart.ends_with(" 99.900\n")) << apart;
}

// The trailing row of a fit without a process variable, "unused": the
// committee does not depend on it, so its value outside 0..1 is no fault,
// and chromosomes that differ in it alone are one.
TEST_F(Unnormalise, ShowsTheRowAFitDoesNotUseAsSuch) {
    write_file(dir.work() / "values", "name x flag fixed low high base=Ni\nAl 0 1 0 0 40\nunused 0 1 0 0 1\n");
    // The first two blocks differ only in the second value, so they count as one with 2 slots, and
    // the value shown is that of the first: (-0.85 + 0.5)*1 = -0.35. It gets no mark, while Al in
    // the third block, (0.75 + 0.5)*40 = 50, is above 40 and does.
    write_file(dir.work() / "nn-output_b", "0.25\n-0.85\n500.0 580.0\n0.25\n0.10\n500.0 580.0\n"
                                           "0.75\n0.3\n510.0 600.0\n");
    const Outcome table = unnormalise({});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out,
              "row         kind        low  high     #1      #2\n"
              "slots                                  2       1\n"
              "prediction                         500.0   510.0\n"
              "upper                              580.0   600.0\n"
              "Al          optimised   0.0  40.0   30.0    50.0>\n"
              "unused      not used               -0.35    0.80\n"
              "Ni          balance                 70.0    50.0\n"
              "< below the row's lower bound (a negative balance), > above its upper bound\n"
              "unused: the committee does not depend on this row; its value means nothing\n");
    // The CSV has no marks; the last field names the rows out of bounds instead. It is empty for
    // the first chromosome, although its unused value is negative.
    const Outcome csv = unnormalise({"--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out,
              "chromosome,slots,prediction,upper,Al,unused,Ni,out_of_bounds\n"
              "1,2,500.000000,580.000000,30.000000,-0.350000,70.000000,\n"
              "2,1,510.000000,600.000000,50.000000,0.800000,50.000000,Al\n");
    // Named so but not the trailing row, it is a composition share like any.
    write_file(dir.work() / "values", "name x flag fixed low high\nunused 0 1 0 0 1\nT 0 1 0 0 1\n");
    // The last field is checked here, not a column title. In the third block the row is (0.75 +
    // 0.5)*1 = 1.25, above 1, and T is 0.8, within bounds, so that line ends with the row's name
    // alone.
    const Outcome share = unnormalise({"--csv"});
    EXPECT_NE(share.out.find(",unused\n"), std::string::npos) << share.out;
}

TEST_F(Unnormalise, WritesCsvOnRequest) {
    fs::create_directory(dir.work() / "elsewhere");
    // Moving the file away leaves no nn-output_b to fall back on, so the output proves that the
    // path argument was used. Several rows out of bounds share one field, separated by a space, as
    // in "C T".
    fs::rename(dir.work() / "nn-output_b", dir.work() / "elsewhere" / "result");
    const Outcome run = unnormalise({"--csv", "--values", "values", "elsewhere/result", "--base", "Fe"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "chromosome,slots,prediction,upper,C,N,R,T,Fe,out_of_bounds\n"
              "1,1,600.500000,610.250000,10.000000,0.010000,0.750000,750.000000,89.990000,C T\n"
              "2,2,500.000000,520.000000,0.100000,0.010000,0.250000,900.000000,99.890000,\n");
}

// The tool reads "values" with the programs' reader, so it rejects what they
// reject, with the same message after its name.
TEST_F(Unnormalise, FaultsNameTheFileAndLine) {
    struct Case {
        const char* file;
        std::string text;
        const char* message;
    };
    const std::string first_block = "0.0\n0.0\n-0.25\n0.5\n500.0 520.0\n";
    const std::vector<Case> cases = {
        {"nn-output_b", first_block + "49.5\n0.0\n0.25\n",
         "nn-output_b:8: file ends inside block 2: a block is 5 lines, one for each row of values and the result "
         "line"},
        {"nn-output_b", "0.0\n0.0\n-0.25\n0.5\n500.0\n",
         "nn-output_b:5: block 1: expected the result line (prediction, upper end) after the 4 rows of values, "
         "found 1 numbers; does the file belong to this table?"},
        {"nn-output_b", "0.0\n0.0\n-0.25\n500.0 520.0\n",
         "nn-output_b:4: block 1, row 'T' of values: expected one normalised value, found 2 numbers; does the "
         "file belong to this table?"},
        {"nn-output_b", "0.0\nabc\n", "nn-output_b:2: 'abc' is not a finite number"},
        {"nn-output_b", "\n\n", "nn-output_b: no result blocks"},
        {"values", "name\nC 0 1 0 0\n", "values:2: the file ends inside row 1: a row has six fields"},
        {"values", "name\nC 0 one 0 0 1\n", "values:2: the flag \"one\" of row 1 is not a whole number"},
        {"values", "name\nC 0 1 0 0.2 0.2\n", "values:2: the lower and upper bound of row 1 are equal"},
        {"values", "name\nN 0 0 0.01 0 0.02\n", "values: no optimised row (flag 1)"},
    };
    for (const auto& c : cases) {
        // Restores both files, as the case before may have spoiled the other one.
        SetUp();
        write_file(dir.work() / c.file, c.text);
        const Outcome run = unnormalise({});
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_EQ(run.err, std::string("pelmora-unnormalise: ") + c.message + "\n");
        // A fault in a later block must not leave part of a table on standard output.
        EXPECT_EQ(run.out, "") << c.message;
    }
    // The last case spoiled only values, so nn-output_b is good here and the missing table is the
    // one fault.
    fs::remove(dir.work() / "values");
    const Outcome missing = unnormalise({});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "pelmora-unnormalise: values: cannot read: No such file or directory\n");
}

TEST_F(Unnormalise, CommandLine) {
    const Outcome help = unnormalise({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* explained : {"--values", "--base", "--csv", "upper ", "trailing ", "derived ", "balance "})
        EXPECT_NE(help.out.find(explained), std::string::npos) << explained;
    // Faults of the command line exit with 2, those of the files with 1. One file argument is
    // accepted, so in the second case it is b that is reported.
    const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
        {{"--colour"}, "--colour is no option"},
        {{"a", "b"}, "The following argument was not expected: b"},
        {{"--values"}, "--values: 1 required TEXT missing"},
    };
    for (const auto& [arguments, fault] : bad) {
        const Outcome run = unnormalise(arguments);
        EXPECT_EQ(run.status, 2) << fault;
        EXPECT_EQ(run.err, "pelmora-unnormalise: " + fault + "\nRun with --help for the options.\n");
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
