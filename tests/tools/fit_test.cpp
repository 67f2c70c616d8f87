// pelmora-committee fit and predict, run as programs on small data sets.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data/csv_table.hpp"
#include "problem/text_file.hpp"
#include "problem/values_table.hpp"
#include "support/program_run.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pelmora;
using namespace pelmora::tools;
using namespace pelmora::testing;

// A known hardness of Fe-Ni-Cr alloys in at.% with a scatter of about 6.
double known_hardness(int ni, int cr) { return 150 + 4.0 * ni + 6.0 * cr - 0.08 * ni * cr; }

// 63 compositions, every third measured twice; "?" rows lack the target.
std::string synthetic_csv() {
    // The grid has 9 nickel and 7 chromium steps, 63 compositions. Numbers 0, 3, 6 and so on, 21
    // of them, get a second row, which makes 84 rows with a value; the last row makes 85. Tests
    // below rely on these counts.
    std::string text = "ID,FORMULA,HV,note\n";
    int k = 0, composition = 0;
    for (int ni = 0; ni <= 40; ni += 5)
        for (int cr = 0; cr <= 30; cr += 5, ++composition)
            for (int copy = 0; copy <= (composition % 3 == 0 ? 1 : 0); ++copy, ++k) {
                // The scatter is fixed, so every run sees the same data. As 37 and 21 share no
                // factor, k runs through all 21 values from -10 to 10 before one repeats: k = 0
                // gives -10, k = 1 gives 6, k = 2 gives 1.
                const double scatter = static_cast<double>((k * 37) % 21 - 10);
                char line[160];
                // Iron is the balance, so the amounts add up to 100 and equal the atomic
                // percentages. The quoted note holds a comma on purpose, and it comes after HV, so
                // the value can still be found by counting commas.
                std::snprintf(line, sizeof line, "%d,Fe%d Ni%d Cr%d,%.1f,\"a, b\"\n", k, 100 - ni - cr, ni, cr,
                              known_hardness(ni, cr) + scatter);
                text += line;
            }
    // This row must stay last: tests drop the last prediction to line up with fit.csv, which has
    // no row for it. Its 50 % nickel also lies beyond the 40 of the grid.
    return text + "999,Fe50 Ni50,,no value\n";
}

// The fit's command line: a small configuration; `options` add to it or
// replace its values.
std::vector<std::string> fit_argv(const fs::path& data, const fs::path& out,
                                  std::vector<std::pair<std::string, std::string>> options = {}) {
    std::vector<std::pair<std::string, std::string>> all{
        {"--data", data.string()}, {"--target", "HV"}, {"--formula", "FORMULA"}, {"--base", "Fe"},
        {"--out", out.string()},   {"--hidden", "2,3"}, {"--tries", "3"},        {"--members", "3"},
        {"--folds", "4"}};
    // Options are applied in order, so the later of two with the same name wins: "--folds" 5
    // followed by "--folds" 6 passes 6. "--where" is exempt and is appended each time, so several
    // conditions can stand side by side.
    for (const auto& option : options) {
        const auto same = std::find_if(all.begin(), all.end(), [&](const auto& o) { return o.first == option.first; });
        if (same != all.end() && option.first != "--where") same->second = option.second;
        else all.push_back(option);
    }
    std::vector<std::string> argv{COMMITTEE_PATH, "fit"};
    for (const auto& [name, value] : all) {
        argv.push_back(name);
        // An empty value stands for a flag without an argument; passing the empty string on would
        // give the program an extra argument.
        if (!value.empty()) argv.push_back(value);
    }
    return argv;
}

Outcome run(const std::vector<std::string>& argv) { return run_to_end({.argv = argv, .deadline = std::chrono::seconds(120)}); }

// Gives access to a parsed table by column name. Use numbers for arithmetic and texts where cells
// may be empty or where the printed digits themselves must agree.
struct CsvColumns {
    CsvTable table;
    std::vector<double> numbers(const std::string& name) const {
        std::vector<double> values;
        const std::size_t c = table.column(name);
        // std::stod throws on an empty cell, so a column with gaps, such as the prediction of a
        // refused row, has to be read with texts.
        for (const auto& record : table.records) values.push_back(std::stod(record[c]));
        return values;
    }
    std::vector<std::string> texts(const std::string& name) const {
        std::vector<std::string> values;
        for (const auto& record : table.records) values.push_back(record[table.column(name)]);
        return values;
    }
};

CsvColumns csv_of(const fs::path& path) { return {parse_csv(read_file(path), path.string())}; }

// Sorted because the directory iterator promises no order, while the tests compare whole lists.
// Subfolders and names with a leading dot are included, so leftovers show up.
std::vector<std::string> folder_files(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// GoogleTest builds a new fixture for each test, so each gets its own scratch folder with a fresh
// data.csv, and a test may overwrite that file without affecting the others.
class Fit : public ::testing::Test {
protected:
    void SetUp() override {
        data_ = dir_.root() / "data.csv";
        write_file(data_, synthetic_csv());
    }
    ScratchDir dir_;
    fs::path data_;
};

TEST_F(Fit, LearnsAKnownFunctionWithSensibleErrorBars) {
    const fs::path out = dir_.root() / "committee";
    const Outcome fit = run(fit_argv(data_, out, {{"--jobs", "3"}}));
    ASSERT_EQ(fit.status, 0) << fit.err;
    // rfind with position 0 matches only at the start of the text. The 6 candidates are two hidden
    // sizes times three tries, of which three become members.
    EXPECT_EQ(fit.err.rfind("pelmora-committee fit: 84 rows used of 85, 3 members of 6 candidates", 0), 0u) << fit.err;
    // The exact list also proves that no temporary file is left in the folder. Each of the three
    // members has a weight file and its .lu file.
    EXPECT_EQ(folder_files(out),
              (std::vector<std::string>{"_waf", "_waf.lu", "_wbf", "_wbf.lu", "_wcf", "_wcf.lu", "fit.csv", "nn-input",
                                        "parity.svg", "report.txt", "spec1.t1", "training.csv", "values"}));
    const ValuesTable table = read_values_table((out / "values").string());
    ASSERT_EQ(table.rows.size(), 3u);
    // The base element gets no row of its own, since its share follows from the others; it is kept
    // in the header instead. The third row only fills up the table.
    EXPECT_EQ(table.rows[0].name, "Ni");
    EXPECT_EQ(table.rows[1].name, "Cr");
    EXPECT_EQ(table.rows[2].name, "unused");
    EXPECT_NE(table.header.find("base=Fe"), std::string::npos);
    // The bound comes from the rows used: the skipped Fe50 Ni50 row would otherwise raise it to
    // 50.
    EXPECT_FLOAT_EQ(table.rows[0].high, 40.0F);

    const CsvColumns rows = csv_of(out / "fit.csv");
    const CsvColumns training = csv_of(out / "training.csv");
    // The compositions come from training.csv and the answers from fit.csv, so the loop below
    // relies on both files listing the same rows in the same order.
    const auto ni = training.numbers("Ni"), cr = training.numbers("Cr");
    const auto prediction = rows.numbers("prediction"), error_bar = rows.numbers("error_bar");
    const auto cv = rows.numbers("cv_prediction"), cv_error_bar = rows.numbers("cv_error_bar");
    const auto measured = rows.numbers("measured");
    double miss = 0.0, cv_miss = 0.0, within_two = 0.0;
    for (std::size_t r = 0; r < prediction.size(); ++r) {
        // The error of the prediction is taken against the function without scatter, that of the
        // cross-validated one against the measured value, which includes it. This is why the
        // second limit below is the wider one.
        const double truth = known_hardness(static_cast<int>(std::lround(ni[r])), static_cast<int>(std::lround(cr[r])));
        miss += (prediction[r] - truth) * (prediction[r] - truth);
        cv_miss += (cv[r] - measured[r]) * (cv[r] - measured[r]);
        within_two += std::fabs(cv[r] - measured[r]) <= 2 * cv_error_bar[r] ? 1 : 0;
        EXPECT_GT(error_bar[r], 3.0) << r;  // the scatter is about 6
        EXPECT_LT(error_bar[r], 15.0) << r;
    }
    const auto n = static_cast<double>(prediction.size());
    EXPECT_LT(std::sqrt(miss / n), 4.0);     // near the function itself, below the scatter
    EXPECT_LT(std::sqrt(cv_miss / n), 10.0);  // held-out rows: scatter and a little more
    // Of 84 rows at least 72 must lie within two error bars; the lower limit on the error bar and
    // this share together rule out bars that are too narrow.
    EXPECT_GT(within_two / n, 0.85);
    const std::string report = read_file(out / "report.txt");
    EXPECT_NE(report.find("rows skipped:\n  1     no target value\n"), std::string::npos) << report;
    EXPECT_NE(report.find("rows used: 84 (63 distinct compositions)\n"), std::string::npos) << report;
    EXPECT_NE(read_file(out / "parity.svg").find("measured HV</text>"), std::string::npos);
}

// A held-out row's cross-validated answer comes from networks chosen and
// trained without it: moving the measured values of one fold's rows leaves
// their answers as they were, bit for bit. The lowest and highest value stay,
// so the property's bounds, which scale every network, do not move.
TEST_F(Fit, HeldOutRowsTakeNoPartInChoosingOrTrainingTheNetworksThatPredictThem) {
    const fs::path first = dir_.root() / "first", second = dir_.root() / "second";
    ASSERT_EQ(run(fit_argv(data_, first)).status, 0);
    const CsvColumns before = csv_of(first / "fit.csv");
    // The columns are read as numbers to find and move rows; the comparison further down uses the
    // printed text, so that a change in the last digit counts.
    const auto lines = before.numbers("line"), folds = before.numbers("fold"), measured = before.numbers("measured");
    const auto [low, high] = std::minmax_element(measured.begin(), measured.end());
    std::vector<std::string> text = lines_of(read_file(data_));
    std::size_t moved = 0;
    for (std::size_t r = 0; r < measured.size(); ++r) {
        // Leaves out the other folds, the rows at the lowest value and those that would reach the
        // highest one when raised by 7. Otherwise the bounds would move, and the answers for fold
        // 2 would change for a reason that has nothing to do with training.
        if (folds[r] != 2 || measured[r] == *low || measured[r] + 7 >= *high) continue;
        // fit.csv counts lines of the data file from 1, the vector from 0. Splitting at line
        // breaks is enough here, since no quoted field of this data contains one.
        std::string& line = text[static_cast<std::size_t>(lines[r]) - 1];
        // HV lies between the second and the third comma. In the row 1,Fe100 Ni0 Cr0,156.0 with
        // its note, 156.0 would become 163.0 and the note would stay as it is.
        const std::size_t start = line.find(',', line.find(',') + 1) + 1, end = line.find(',', start);
        line = line.substr(0, start) + formatted("%.1f", measured[r] + 7) + line.substr(end);
        ++moved;
    }
    // Without enough moved rows the comparison below would pass while testing nothing. A quarter
    // of 84 rows is about 21, less those left out above.
    ASSERT_GT(moved, 10u);
    std::string changed;
    for (const auto& line : text) changed += line + "\n";
    write_file(data_, changed);
    ASSERT_EQ(run(fit_argv(data_, second)).status, 0);
    const CsvColumns after = csv_of(second / "fit.csv");
    // The folds must depend on compositions and seed, not on measured values; if they shifted, the
    // row-by-row comparison would mean nothing.
    ASSERT_EQ(after.numbers("fold"), folds);
    const auto moved_measured = after.numbers("measured");
    const auto cv_before = before.texts("cv_prediction"), cv_after = after.texts("cv_prediction");
    const auto bar_before = before.texts("cv_error_bar"), bar_after = after.texts("cv_error_bar");
    std::size_t others_changed = 0;
    for (std::size_t r = 0; r < measured.size(); ++r) {
        if (folds[r] == 2) {
            EXPECT_EQ(cv_after[r], cv_before[r]) << r;
            EXPECT_EQ(bar_after[r], bar_before[r]) << r;
        } else {
            // Makes sure that the edit touched only fold 2, so a changed answer here can come only
            // from training on the moved rows.
            EXPECT_EQ(moved_measured[r], measured[r]) << r;
            others_changed += cv_after[r] != cv_before[r] ? 1 : 0;
        }
    }
    EXPECT_GT(others_changed, 0u);  // the other folds did learn from the moved rows
}

TEST_F(Fit, GivesTheSameFilesForTheSameSeedWhateverTheJobs) {
    const fs::path one = dir_.root() / "one", many = dir_.root() / "many";
    ASSERT_EQ(run(fit_argv(data_, one, {{"--jobs", "1"}})).status, 0);
    ASSERT_EQ(run(fit_argv(data_, many, {{"--jobs", "4"}})).status, 0);
    // Every file is compared, reports and tables included, so none may contain the number of jobs,
    // the output folder or a time.
    for (const auto& name : folder_files(one)) EXPECT_EQ(read_file(one / name), read_file(many / name)) << name;
    // The folder already holds a fit, and no --force is given: files that a fit made may be
    // replaced without it.
    ASSERT_EQ(run(fit_argv(data_, many, {{"--seed", "2"}})).status, 0);
    EXPECT_NE(read_file(one / "_waf"), read_file(many / "_waf"));
    // A second fit into a fit's folder replaces it whole: no member of the first is left.
    ASSERT_EQ(run(fit_argv(data_, many, {{"--members", "2"}})).status, 0);
    EXPECT_FALSE(fs::exists(many / "_wcf"));
    // One member fewer takes away two files, its weights and its .lu file, so 13 become 11.
    EXPECT_EQ(folder_files(many).size(), 11u);
}

// predict gives fit.csv's predictions, and each member's answer is
// generate44's for the same norm_test.in.
TEST_F(Fit, PredictAgreesWithTheFitAndWithGenerate44) {
    const fs::path out = dir_.root() / "committee";
    ASSERT_EQ(run(fit_argv(data_, out)).status, 0);
    const fs::path predicted = dir_.root() / "predicted.csv";
    const Outcome predict = run({COMMITTEE_PATH, "predict", "--committee", out.string(), "--data", data_.string(),
                                 "--formula", "FORMULA", "--target", "HV", "--out", predicted.string()});
    ASSERT_EQ(predict.status, 0) << predict.err;
    const CsvColumns answers = csv_of(predicted);
    const CsvColumns fit = csv_of(out / "fit.csv");
    ASSERT_EQ(answers.table.records.size(), 85u);  // the row without a value is predicted too
    EXPECT_EQ(answers.table.header[0], "FORMULA");
    auto predictions = answers.texts("prediction"), error_bars = answers.texts("error_bar");
    // The last answer belongs to the row without a target, which fit.csv does not list. Once it is
    // gone, both columns cover the same 84 rows and must agree digit for digit.
    predictions.pop_back();
    error_bars.pop_back();
    EXPECT_EQ(predictions, fit.texts("prediction"));
    EXPECT_EQ(error_bars, fit.texts("error_bar"));
    EXPECT_EQ(answers.texts("outside").back(), "Ni above 40");  // Fe50 Ni50, predicted all the same

    const ValuesTable table = read_values_table((out / "values").string());
    const CsvColumns training = csv_of(out / "training.csv");
    // The row number serves both training.csv and the answers. That works because the only row
    // missing from training.csv is the last one, so no earlier row is shifted.
    for (std::size_t r : {0u, 17u, 60u}) {
        std::string input;
        for (std::size_t k = 0; k < 2; ++k) {
            const double real = training.numbers(table.rows[k].name)[r];
            char line[64];
            // Scales the input to the range from -0.5 to 0.5 by the bounds in the values table.
            // With bounds 0 and 40, nickel 20 gives 20 / 40 - 0.5 = 0 and nickel 40 gives 0.5.
            std::snprintf(line, sizeof line, "%f\n",
                          (real - double{table.rows[k].low}) / (double{table.rows[k].high} - double{table.rows[k].low}) - 0.5);
            input += line;
        }
        // The third line is the input for the row named "unused", which is held at 0. The file is
        // written into the committee's folder only after predict has run, so it can't influence
        // those answers.
        write_file(out / "norm_test.in", input + "0.000000\n\n");
        for (const std::string member : {"_waf", "_wcf"}) {
            // The program is given bare file names and works on norm_test.in and _out in the
            // current folder. The change applies to the whole test process, not just to this run.
            fs::current_path(out);
            const Outcome g = run({GENERATE44_PATH, "spec1.t1", "1", member, member + ".lu"});
            ASSERT_EQ(g.status, 0) << g.err;
            // _out holds the prediction and its error bar on one line, so joining the two cells as
            // text checks the value and the number format at once.
            EXPECT_EQ(read_file(out / "_out"),
                      answers.texts(member)[r] + " " + answers.texts(member + "_error_bar")[r] + "\n")
                << "row " << r << " " << member;
        }
    }
}

TEST_F(Fit, MarksRowsOutsideTheCommittee) {
    const fs::path out = dir_.root() / "committee";
    ASSERT_EQ(run(fit_argv(data_, out)).status, 0);
    // The three rows cover the three outcomes: inside the bounds, an element the networks have no
    // input for, and an input beyond its bound.
    write_file(dir_.root() / "new.csv", "FORMULA\nFe60 Ni20 Cr20\nFe50 Ni20 Cr20 Mo10\nFe10 Ni60 Cr30\n");
    const Outcome predict = run({COMMITTEE_PATH, "predict", "--committee", out.string(), "--data",
                                 (dir_.root() / "new.csv").string(), "--formula", "FORMULA"});
    ASSERT_EQ(predict.status, 0) << predict.err;
    // Without --out the table goes to standard output, so it is parsed from there.
    const CsvColumns answers{parse_csv(predict.out, "stdout")};
    EXPECT_EQ(answers.texts("outside"), (std::vector<std::string>{"", "Mo is not an input", "Ni above 40"}));
    // An unknown element leaves the prediction empty because no input could carry it. A value
    // beyond a bound can still be computed, so it is given and only marked.
    EXPECT_EQ(answers.texts("prediction")[1], "");
    EXPECT_NE(answers.texts("prediction")[2], "");
    EXPECT_NEAR(std::stod(answers.texts("prediction")[0]), known_hardness(20, 20), 10.0);
}

// --process makes the trailing row a process column that predict reads too;
// --inputs takes numeric columns as they are.
TEST_F(Fit, TakesAProcessVariableOrPlainInputs) {
    std::string text = "FORMULA,T,HV,x,y\n";
    for (int k = 0; k < 48; ++k) {
        // The hardness rises by 4 per percent of nickel and by 20 per 100 degrees of T, plus a
        // scatter from 0 to 6 with a mean near 3. The columns x and y number the rows on a grid of
        // 8 by 6, for the second half of the test.
        const int ni = (k * 7) % 40, t = 700 + 100 * (k % 4);
        text += "Fe" + std::to_string(100 - ni) + " Ni" + std::to_string(ni) + "," + std::to_string(t) + "," +
                std::to_string(150 + 4 * ni + (t - 800) / 5 + (k * 13) % 7) + "," + std::to_string(k % 8) + "," +
                std::to_string(k / 8) + "\n";
    }
    // This row has no T, so the first fit must skip it and say so in the report. The second fit
    // does not use T and has x, y and HV for it.
    write_file(data_, text + "Fe70 Ni30,,200,1,1\n");
    const fs::path out = dir_.root() / "process";
    const Outcome fit = run(fit_argv(data_, out, {{"--process", "T"}}));
    ASSERT_EQ(fit.status, 0) << fit.err;
    const ValuesTable table = read_values_table((out / "values").string());
    // Nickel and T fill the table, so there is no "unused" row here, unlike in the fit with plain
    // inputs below.
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.rows[1].name, "T");
    EXPECT_FLOAT_EQ(table.rows[1].low, 700.0F);
    EXPECT_NE(read_file(out / "report.txt").find("  1     no value for the process variable\n"), std::string::npos);
    write_file(dir_.root() / "new.csv", "FORMULA,T\nFe80 Ni20,800\nFe80 Ni20,1000\nFe80 Ni20,\n");
    // No option names T: predict must learn from the committee that it needs this column.
    const Outcome predict = run({COMMITTEE_PATH, "predict", "--committee", out.string(), "--data",
                                 (dir_.root() / "new.csv").string(), "--formula", "FORMULA"});
    ASSERT_EQ(predict.status, 0) << predict.err;
    const CsvColumns answers{parse_csv(predict.out, "stdout")};
    // The expected values are 150 + 4 * 20 + 0 = 230 at 800 and 150 + 4 * 20 + 40 = 270 at 1000,
    // each plus 3 for the mean scatter.
    EXPECT_NEAR(std::stod(answers.texts("prediction")[0]), 150 + 80 + 3, 8.0);
    EXPECT_NEAR(std::stod(answers.texts("prediction")[1]), 150 + 80 + 40 + 3, 8.0);
    EXPECT_EQ(answers.texts("outside"), (std::vector<std::string>{"", "", "no T"}));

    const fs::path plain = dir_.root() / "plain";
    auto argv = fit_argv(data_, plain, {{"--hidden", "1"}});
    // Turns the formula's command line into one for plain columns by overwriting the option and
    // its value in place. The iterator is used before the erase below, which may invalidate it.
    const auto formula = std::find(argv.begin(), argv.end(), "--formula");
    *formula = "--inputs";
    *(formula + 1) = "x,y";
    // Removes --base together with its value; a base element has no meaning without a formula, and
    // the header is checked below for not naming one.
    argv.erase(std::find(argv.begin(), argv.end(), "--base"), std::find(argv.begin(), argv.end(), "--base") + 2);
    const Outcome inputs = run(argv);
    ASSERT_EQ(inputs.status, 0) << inputs.err;
    const ValuesTable columns = read_values_table((plain / "values").string());
    ASSERT_EQ(columns.rows.size(), 3u);
    EXPECT_EQ(columns.rows[0].name, "x");
    EXPECT_EQ(columns.rows[2].name, "unused");
    EXPECT_EQ(columns.header.find("base="), std::string::npos);
    const Outcome again = run({COMMITTEE_PATH, "predict", "--committee", plain.string(), "--data", data_.string(),
                               "--inputs", "x,y", "--target", "HV"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(csv_of(plain / "fit.csv").texts("prediction").front(), CsvColumns{parse_csv(again.out, "stdout")}.texts("prediction").front());
}

TEST_F(Fit, RefusesBadInputLeavingNothingBehind) {
    const std::string good = "FORMULA,HV\nFe1 Ni1,100\nFe2 Ni1,120\nFe3 Ni1,130\nFe1 Ni2,90\nFe1 Ni3,80\n";
    const struct {
        std::string csv;
        std::vector<std::pair<std::string, std::string>> options;
        std::string message;
    } cases[] = {
        {"FORMULA,HV\nFe1 Ni1,\"100\n", {}, "data.csv:2: a quoted field is not closed"},
        {"FORMULA,HV\nFe1 Ni1,100,3\n", {}, "data.csv:2: 3 fields, the header has 2"},
        {good, {{"--target", "Hv"}}, "data.csv: no column \"Hv\"; the columns are \"FORMULA\", \"HV\""},
        {good + "Al0.5Xx,100\n", {}, "data.csv:7: the formula \"Al0.5Xx\" does not parse: \"Xx\" is no element"},
        {"FORMULA,HV\nFe1 Ni1,100\nFe2 Ni1,abc\n", {}, "data.csv:3: the target \"HV\" is \"abc\", not a number"},
        {good, {{"--folds", "6"}}, "5 rows of 5 distinct compositions are fewer than the 6 folds"},
        {"FORMULA,HV\nFe1 Ni1,100\nFe2 Ni1,100\nFe3 Ni1,100\nFe1 Ni2,100\nFe1 Ni3,100\n", {},
         "the target \"HV\" has the same value in every row used"},
        {good, {{"--base", "Cu"}}, "no row used has the base element Cu"},
        {good, {{"--where", "HV"}}, "--where \"HV\" needs the form COLUMN=VALUE"},
    };
    const fs::path data = dir_.root() / "data.csv";
    const fs::path out = dir_.root() / "out";
    for (const auto& c : cases) {
        write_file(data, c.csv);
        auto options = c.options;
        // The small defaults go in front because fit_argv lets the later option win: a case with
        // its own --folds 6 overrides the 5 set here.
        options.insert(options.begin(), {{"--folds", "5"}, {"--hidden", "1"}, {"--tries", "1"}, {"--members", "1"}});
        const Outcome fit = run(fit_argv(data, out, options));
        EXPECT_EQ(fit.status, 1) << c.message;
        EXPECT_NE(fit.err.find("pelmora-committee: "), std::string::npos);
        EXPECT_NE(fit.err.find(c.message), std::string::npos) << fit.err;
        // A single line break means that the fault is told in one line, without a usage text or a
        // second message after it.
        EXPECT_EQ(std::count(fit.err.begin(), fit.err.end(), '\n'), 1) << fit.err;
        // Neither the output folder nor a temporary one may remain; gacode and work are part of
        // the scratch folder. Each case also needs this state to start from.
        EXPECT_EQ(folder_files(dir_.root()), (std::vector<std::string>{"data.csv", "gacode", "work"})) << c.message;
    }
    // A folder that holds other files is refused unless --force, and then they stay.
    fs::create_directory(out);
    write_file(out / "notes.txt", "mine\n");
    write_file(data, good);
    auto argv = fit_argv(data, out, {{"--folds", "2"}, {"--hidden", "1"}, {"--tries", "1"}, {"--members", "1"}});
    const Outcome refused = run(argv);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("holds \"notes.txt\", which a fit did not make; give --force"), std::string::npos)
        << refused.err;
    EXPECT_EQ(folder_files(out), std::vector<std::string>{"notes.txt"});
    // Appended directly, as a flag without a value, so both runs differ in nothing but this flag.
    argv.push_back("--force");
    const Outcome forced = run(argv);
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(read_file(out / "notes.txt"), "mine\n");
    EXPECT_TRUE(fs::exists(out / "_waf.lu"));
    // The forced fit must also clear away its temporary folder beside the output.
    EXPECT_EQ(folder_files(dir_.root()), (std::vector<std::string>{"data.csv", "gacode", "out", "work"}));
}

// The hidden folders beside `root` whose names begin with `prefix`.
std::vector<std::string> hidden_folders(const fs::path& root, const std::string& prefix) {
    std::vector<std::string> names;
    // Entries are chosen by name alone, so a plain file with a fitting name is returned too. The
    // last test counts on this for its planted file.
    for (const auto& name : folder_files(root))
        if (name.starts_with(prefix)) names.push_back(name);
    return names;
}

// A fit into `out` with enough candidates to take seconds.
Launch long_fit(const fs::path& data, const fs::path& out) {
    // Five hidden sizes times ten tries make 50 candidates on a single job, so the signal arrives
    // while the fit is still at work.
    return {.argv = fit_argv(data, out, {{"--jobs", "1"}, {"--hidden", "2,3,4,5,6"}, {"--tries", "10"}}),
            .deadline = std::chrono::seconds(120)};
}

// Waits until a fit into root/out has made its temporary folder.
void await_temporary_folder(const fs::path& root) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every millisecond, to act soon after the folder appears. Running out of time is not
    // reported here, so the caller has to check that the folder exists.
    while (hidden_folders(root, ".out.fit-").empty() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A signal that ends a fit removes its temporary folder; one that can't be
// caught leaves it, and the next fit into the same folder removes it and the
// other folders it can tell are of fits that ended, and nothing else.
TEST_F(Fit, LeavesNoTemporaryFolderOfAFitThatEnded) {
    const fs::path root = dir_.root();
    const fs::path out = root / "out";
    // SIGINT goes to the whole process group, as Ctrl-C in a terminal sends it, and SIGTERM to the
    // program alone, as kill does. Cleaning up must work in both cases.
    for (const auto& [number, whole_group] : {std::pair{SIGINT, true}, std::pair{SIGTERM, false}}) {
        Program fit(long_fit(data_, out));
        await_temporary_folder(root);
        ASSERT_EQ(hidden_folders(root, ".out.fit-").size(), 1u);
        fit.signal(number, whole_group);
        const Outcome ended = fit.finish();
        // The program must end by the signal itself, not with an ordinary exit status, so that a
        // calling shell can tell that it was interrupted.
        EXPECT_EQ(ended.signal, number) << ended.err;
        EXPECT_EQ(ended.err, "pelmora-committee fit: stopped by a signal; nothing written to " + out.string() + "\n");
        EXPECT_EQ(hidden_folders(root, ".out"), std::vector<std::string>{}) << strsignal(number);
        EXPECT_FALSE(fs::exists(out));
    }
    {
        Program fit(long_fit(data_, out));
        await_temporary_folder(root);
        EXPECT_EQ(fit.kill_now().signal, SIGKILL);
    }
    // The folder left by the killed fit is the one real leftover among the planted ones; it is
    // missing from the expected list at the end because the next fit must remove it.
    const std::vector<std::string> killed = hidden_folders(root, ".out.fit-");
    ASSERT_EQ(killed.size(), 1u);

    // Folders of the same look: a PID beyond any PID that runs, this test's.
    const std::string none = "999999999", live = std::to_string(::getpid());
    // create_directory accepts a folder that already exists, so planting twice under one name puts
    // two files into the same folder.
    const auto plant = [&](const std::string& name, const std::string& file) {
        fs::create_directory(root / name);
        write_file(root / name / file, "x\n");
    };
    plant(".out.fit-" + none, "values");              // made by an earlier fit, whose PID no longer runs
    plant(".out.fit-" + live + "-Aa0Bb1", "._waf.abcdef012345.tmp");  // marked and locked by a live fit
    plant(".out.fit-" + live + "-Aa0Bb1", ".fit-lock");
    plant(".out.fit-" + live + "-Cc2Dd3", ".fit-lock");  // marked, its lock free: its fit ended, whatever its PID
    plant(".out.fit-" + live + "-Cc2Dd3", ".values.abcdef012345.tmp");
    plant(".out.fit-" + live, "values");              // an earlier fit's, whose PID runs
    plant(".out.fit-" + none + "-Ee4", "values");     // other names
    plant(".out.fit-x" + none, "values");
    plant(".other.fit-" + none, "values");
    plant(".out.fit-" + none + "-Ff5Gg6", "notes.txt");  // other files
    plant(".out.fit-" + none + "-Hh7Ii8", ".notes.abcdef012345.tmp");
    write_file(root / ".out.fit-999999998", "a file\n");  // no folder
    // The lock is taken on the folder itself, not on the .fit-lock file in it, and lasts as long
    // as this descriptor is open. It has to be held until the fit below has ended, or the folder
    // would look abandoned.
    const int lock = ::open((root / (".out.fit-" + live + "-Aa0Bb1")).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    const Outcome fit = run(fit_argv(data_, out, {{"--hidden", "1"}, {"--tries", "1"}, {"--members", "1"}}));
    ::close(lock);
    ASSERT_EQ(fit.status, 0) << fit.err;
    EXPECT_TRUE(fs::exists(out / "_waf"));
    // Gone are the killed fit's folder, the one with the dead PID and known files, and the marked
    // one whose lock was free. The prefix "." would also show a temporary folder of the fit that
    // just ran.
    EXPECT_EQ(hidden_folders(root, "."),
              (std::vector<std::string>{".other.fit-" + none, ".out.fit-" + live, ".out.fit-" + live + "-Aa0Bb1",
                                        ".out.fit-999999998", ".out.fit-" + none + "-Ee4",
                                        ".out.fit-" + none + "-Ff5Gg6", ".out.fit-" + none + "-Hh7Ii8",
                                        ".out.fit-x" + none}));
}

}  // namespace
