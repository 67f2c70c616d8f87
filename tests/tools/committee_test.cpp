/*
 * Checks the committee builder from the outside and the numerical parts it rests on from the
 * inside. The outer tests run the program on an example's values table and compare the files, or
 * the predictions made from them, with the bundled committee; they also pin its error messages.
 * The inner tests call the property models, the encoding, the sampling and the Bayesian fit
 * directly, against numbers worked out by hand or known from how the data was made. The last test
 * joins these parts: it samples a training set, fits one member and compares its predictions with
 * the model. Random draws start from fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "committee/bayesian_fit.hpp"
#include "committee/committee.hpp"
#include "committee/property_model.hpp"
#include "committee/sampling.hpp"
#include "base/normalised_units.hpp"
#include "network/network.hpp"
#include "network/network_files.hpp"
#include "problem/values_table.hpp"
#include "support/program_run.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pelmora;
using namespace pelmora::network;
using namespace pelmora::tools;
using namespace pelmora::testing;

// Picks the committee's own files out of a folder that may hold others, such as the values table.
// A set is sorted, so two folders compare equal whatever order the directory lists them in.
std::set<std::string> committee_files(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name == "spec1.t1" || name.starts_with("_w")) names.insert(name);
    }
    return names;
}

// Runs the builder on an example's values table into `out`.
void build_committee_of(const fs::path& example, const fs::path& out, const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv{COMMITTEE_PATH, "--values", (example / "values").string(), "--out", out.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    const Outcome run = run_to_end({.argv = argv});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(committee_files(out), committee_files(example));
}

// Every number of `got` within one part in ten million of the one in `want`
// (the files carry ten significant digits), every other word the same. glibc picks its tanh and exp
// code by processor, so a committee built on another machine differs from the
// bundled one in the last digit of a few numbers; a real change (another seed,
// another model, another fit) changes every number far beyond that.
void expect_same_up_to_rounding(const std::string& got, const std::string& want, const std::string& name) {
    // Walks both texts word by word, so differences in spacing or line breaks do not count.
    std::istringstream got_words(got);
    std::istringstream want_words(want);
    std::string a;
    std::string b;
    int word = 0;
    while (want_words >> b) {
        ++word;
        ASSERT_TRUE(got_words >> a) << name << " ends before word " << word;
        char* a_end = nullptr;
        char* b_end = nullptr;
        const double x = std::strtod(a.c_str(), &a_end);
        const double y = std::strtod(b.c_str(), &b_end);
        // A word is a number only if strtod reads it to its end. Something like "12a" stops early
        // and is compared as text.
        if (*a_end != '\0' || *b_end != '\0' || a.empty()) {
            EXPECT_EQ(a, b) << name << " word " << word;
            continue;
        }
        // For 1234.567891 against 1234.567892 the gap is 1e-6 and the allowance about 1.2e-4, so
        // they match. The added 1e-12 matters near zero, where the relative part vanishes. A nan
        // fails even against another nan, because a comparison with it is false.
        EXPECT_LE(std::fabs(x - y), 1e-7 * std::max(std::fabs(x), std::fabs(y)) + 1e-12) << name << " word " << word << ": " << a << " " << b;
    }
    // The loop ends with the wanted text, so words left over in the other one have to be looked
    // for here.
    EXPECT_FALSE(got_words >> a) << name << " has more words than " << word;
}

// The command in examples/hea/README.md.
TEST(CommitteeBuilder, RegeneratesTheExampleCommitteeUpToTheLastDigit) {
    ScratchDir dir;
    const fs::path example = HEA_EXAMPLE_DIR;
    build_committee_of(example, dir.work(), {"--model", "hea"});
    const auto names = committee_files(dir.work());
    EXPECT_EQ(names.size(), 13u);  // spec1.t1 and six members with their factors
    for (const auto& name : names) expect_same_up_to_rounding(read_file(dir.work() / name), read_file(example / name), name);
}

// The steel committee stays as it was built before the builder read the
// table in single precision and used Eigen (its benchmarks are defined on
// those bytes); the builder still makes the same committee up to rounding.
TEST(CommitteeBuilder, SteelCommitteeIsWhatTheBuilderMakesUpToRounding) {
    // Compares what the two committees predict, not the words of their files. Each bundled member
    // is paired with the rebuilt one of the same name, both get the same inputs, and the largest
    // gap in prediction or error bar over all of them is kept.
    ScratchDir dir;
    const fs::path example = STEEL_EXAMPLE_DIR;
    build_committee_of(example, dir.work());
    const ValuesTable table = read_values_table((example / "values").string());
    const PropertyScale scale = read_scale((example / "spec1.t1").string());
    // The draws run on from member to member, so each pair is tried at 50 points of its own.
    Draws draws(3);
    double largest = 0.0;
    for (const auto& name : committee_files(example)) {
        // A .lu file is read together with its member, and the scale file is no member at all.
        if (name == "spec1.t1" || name.ends_with(".lu")) continue;
        const Member bundled = read_member((example / name).string(), (example / name).string() + ".lu", scale);
        // The bare name refers to the current directory, where the new committee was built; the
        // bundled member above is read by its full path. Both use the bundled scale, so the gap
        // comes from the members alone.
        const Member rebuilt = read_member(name, name + ".lu", scale);
        for (int k = 0; k < 50; ++k) {
            const auto inputs = encode(table, genes_like_fresh_chromosome(table, draws)).inputs;
            const Answer a = evaluate(scale, bundled, inputs);
            const Answer b = evaluate(scale, rebuilt, inputs);
            // The braces make the subtraction run in double, so the small gap is not rounded in a
            // narrower type.
            largest = std::max({largest, std::fabs(double{a.prediction} - b.prediction), std::fabs(double{a.error_bar} - b.error_bar)});
        }
    }
    EXPECT_LT(largest, 0.01);  // MPa
}

TEST(CommitteeBuilder, SeedChangesTheMembers) {
    ScratchDir dir;
    const fs::path example = STEEL_EXAMPLE_DIR;
    const Outcome run = run_to_end({.argv = {COMMITTEE_PATH, "--values", (example / "values").string(), "--out", ".",
                                             "--seed", "2", "--members", "1"}});
    ASSERT_EQ(run.status, 0) << run.err;
    // One member means its weights, its factors and the scale file. The names do not depend on the
    // seed, so the change has to show in the contents.
    EXPECT_EQ(committee_files(dir.work()), (std::set<std::string>{"_waf", "_waf.lu", "spec1.t1"}));
    EXPECT_NE(read_file(dir.work() / "_waf"), read_file(example / "_waf"));
}

TEST(CommitteeBuilder, ReportsFaultsWithoutWritingFiles) {
    struct Case {
        const char* values;
        std::vector<std::string> options;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"h\nC 0 1 0 0 0.2\nZr 0 1 0 0 0.1\n", {}, "values:3: the steel model has no term for row 'Zr'"},
        {"h\nCo 0 1 0 0 35\nC 0 1 0 0 0.2\n", {"--model", "hea"},
         "values:3: the high-entropy alloy model has no term for row 'C': its rows are Co, Cr, Fe, Mn, V (at.%, "
         "nickel the balance) and T_anneal"},
        {"h\nC 0 1 0 0.2 0.1\n", {}, "values:2: row 'C' needs an upper bound above its lower bound"},
        {"h\nC 0 1 0 0.2 0.2\n", {}, "values:2: the lower and upper bound of row 1 are equal"},
        {"h\nC 0 1 0 0 0.2\nMn 0 x 0 0.6 1.8\n", {}, "values:3: the flag \"x\" of row 2 is not a whole number"},
        {"h\nC 0 1 0 0 0.2\nMn 0 1\n", {}, "values:3: the file ends inside row 2: a row has six fields"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        write_file(dir.work() / "values", c.values);
        // The output folder exists beforehand and apart from the table, so finding it empty shows
        // that the fault was met before a file was written.
        fs::create_directory(dir.work() / "out");
        std::vector<std::string> argv{COMMITTEE_PATH, "--values", "values", "--out", "out"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const Outcome run = run_to_end({.argv = argv});
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_EQ(run.err, std::string("pelmora-committee: ") + c.message + "\n");
        EXPECT_TRUE(fs::is_empty(dir.work() / "out")) << c.message;
    }
}

TEST(CommitteeBuilder, RejectsABadCommandLine) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--members", "27"}, "--members: '27' is not a whole number from 1 to 26"},
        {{"--hidden", "x"}, "--hidden: 'x' is not a whole number from 1 to 500"},
        {{"--model", "brass"}, "--model: brass not in {steel,hea}"},
        {{"--colour", "red"}, "--colour is no option"},
        {{}, "--values is required"},
    };
    for (const auto& [options, fault] : cases) {
        ScratchDir dir;
        std::vector<std::string> argv{COMMITTEE_PATH};
        // The required options are filled in, so the one under test is the only fault. The case
        // without options keeps the bare command and must be told that --values is missing.
        if (!options.empty()) argv.insert(argv.end(), {"--values", "values", "--out", "."});
        argv.insert(argv.end(), options.begin(), options.end());
        const Outcome run = run_to_end({.argv = argv});
        // Status 2 marks a command line that cannot be taken; a fault inside the values table
        // gives 1.
        EXPECT_EQ(run.status, 2) << fault;
        EXPECT_EQ(run.err, "pelmora-committee: " + fault + "\nRun with --help for the options.\n");
        EXPECT_TRUE(fs::is_empty(dir.work())) << fault;
    }
}

// Hand-computed values of the high-entropy alloy model: the equiatomic alloy
// at 900 C has every term at its largest; the second point lacks nickel.
TEST(PropertyModel, HighEntropyAlloyYieldStrength) {
    // Values are given in the order of these rows, as real amounts and a temperature and not as
    // scaled inputs.
    const ValuesTable table{"values", "h",
                            parse_values("h\nCo 0 1 0 0 35\nCr 0 1 0 0 35\nFe 0 1 0 0 35\nMn 0 1 0 0 35\n"
                                         "V 0 1 0 0 35\nT_anneal 0 1 0 750 1050\n")};
    // Six equal shares: five are listed, and nickel gets the remaining 16.67 as the balance. In
    // the second point five times 20 makes 100 and leaves it nothing.
    const double e = 100.0 / 6;
    EXPECT_NEAR(hea_yield_strength.value(table, {e, e, e, e, e, 900}), 718.3333333, 1e-6);
    EXPECT_NEAR(hea_yield_strength.value(table, {20, 20, 20, 20, 20, 1020}), 539.0702555, 1e-6);
}

// The search's own worked example of the encoding.
TEST(Encoding, DerivedRowUsesTheTrackedRowsAbove) {
    const ValuesTable table{"values", "h",
                            parse_values("h\nC 0 0 0.05 0 0.1\nTi 0 1 0 0 0.4\nN 0 0 0.01 0 0.02\n"
                                         "Nb 0 1 0 0 0.1\nq 0 2 0 0 2\n")};
    // Two genes for the two rows with flag 1, Ti and Nb, in table order. The rows with flag 0 keep
    // the value in their fourth field, and q is worked out from the rows above it.
    const TablePoint point = encode(table, {0.1, -0.25});
    // A value is scaled so that its bounds become -0.5 and 0.5. C at 0.05 between 0 and 0.1 is in
    // the middle and gives 0; q at 1.0520833 between 0 and 2 gives 0.52604 - 0.5, printed as
    // 0.026042.
    const std::vector<std::string> lines{"0.000000", "0.100000", "0.000000", "-0.250000", "0.026042"};
    ASSERT_EQ(point.inputs.size(), lines.size());
    for (std::size_t k = 0; k < lines.size(); ++k) {
        char line[32];
        // Compared as text with six decimals, the form in which the input vectors are written.
        std::snprintf(line, sizeof line, "%f", point.inputs[k]);
        EXPECT_EQ(line, lines[k]) << k;
    }
    EXPECT_NEAR(point.real[4], 1.0520833, 1e-6);
}

TEST(Sampling, FreshChromosomesAreCompositionsWithABalanceShare) {
    const ValuesTable table = read_values_table(std::string(STEEL_EXAMPLE_DIR) + "/values");
    Draws draws(5);
    for (int k = 0; k < 200; ++k) {
        const TablePoint point = encode(table, genes_like_fresh_chromosome(table, draws));
        double shares = 0.0;
        for (std::size_t r = 0; r < table.rows.size(); ++r) {
            // Rows such as temperatures are no shares of the alloy and must stay out of the sum.
            if (!table.is_composition_row(r)) continue;
            EXPECT_GE(point.real[r], 0.0);
            shares += point.real[r];
        }
        // What is missing to 100 is the share of the balance element, so it may reach zero but not
        // go below. The small margin absorbs rounding in the sum.
        EXPECT_LE(shares, 100.0 + 1e-9);
        // The table must have a trailing row, as the optional result is used unchecked, and it
        // must be the last row, because its value is taken from the back of the point.
        const TableRow& trailing = table.rows[*table.trailing_row()];
        const double gene = normalised(point.real.back(), trailing.low, trailing.high);
        // The allowed range is wider than the bounds of the row, so a fresh chromosome may start
        // outside them.
        EXPECT_GE(gene, -1.0 - 1e-9);
        EXPECT_LE(gene, 1.09715 + 1e-9);
    }
}

TEST(BayesianFit, PosteriorOfASmallProblemMatchesHandAlgebra) {
    // F = [[1, 0], [1, 1]], t = (1, 3), alpha 1, beta 2: precision [[5, 2], [2, 3]],
    // covariance [[3, -2], [-2, 5]] / 11, mean = covariance * 2 F^T t = (12, 14) / 11.
    const Posterior fit = posterior({{1, 0}, {1, 1}}, {1, 3}, 1.0, 2.0);
    // In numbers: F^T F = [[2, 1], [1, 1]], doubled and with 1 added on the diagonal it is the
    // precision. F^T t = (4, 3), doubled (8, 6), and the first mean is (3 * 8 - 2 * 6) / 11 = 12 /
    // 11.
    EXPECT_NEAR(fit.mean[0], 12.0 / 11, 1e-12);
    EXPECT_NEAR(fit.mean[1], 14.0 / 11, 1e-12);
    EXPECT_NEAR(fit.covariance[0][0], 3.0 / 11, 1e-12);
    EXPECT_NEAR(fit.covariance[0][1], -2.0 / 11, 1e-12);
    EXPECT_NEAR(fit.covariance[1][1], 5.0 / 11, 1e-12);
}

TEST(BayesianFit, CholeskyFactorsAndRejectsIndefiniteMatrices) {
    // By hand: the root of 4 is 2, then 2 / 2 = 1, then the root of 5 - 1 * 1 is 2. The entry
    // above the diagonal must be zero, not a leftover of the input.
    const Matrix l = cholesky({{4, 2}, {2, 5}});
    EXPECT_DOUBLE_EQ(l[0][0], 2);
    EXPECT_DOUBLE_EQ(l[1][0], 1);
    EXPECT_DOUBLE_EQ(l[1][1], 2);
    EXPECT_DOUBLE_EQ(l[0][1], 0);
    // The second pivot would be 1 - 2 * 2 = -3, which has no real root, so the function has to
    // throw and not return nan.
    EXPECT_THROW(cholesky({{1, 2}, {2, 1}}), std::domain_error);
}

TEST(BayesianFit, EvidenceRecoversTheNoiseLevel) {
    Draws draws(11);
    Matrix features;
    std::vector<double> targets;
    const double noise = 0.05;
    for (int k = 0; k < 2000; ++k) {
        const double x = draws.symmetric();
        // The target has no x * x part, so the third weight shows whether the fit leaves an
        // unneeded feature near zero.
        features.push_back({1.0, x, x * x});
        // uniform noise of standard deviation 0.05
        targets.push_back(0.3 - 0.8 * x + noise * std::sqrt(3.0) * draws.symmetric());
    }
    const Posterior fit = fit_with_evidence(features, targets);
    // beta is the inverse variance of the noise, here ideally 1 / 0.05^2 = 400, so its inverse
    // root is compared with the noise.
    EXPECT_NEAR(1 / std::sqrt(fit.beta), noise, 0.005);
    EXPECT_NEAR(fit.mean[0], 0.3, 0.01);
    EXPECT_NEAR(fit.mean[1], -0.8, 0.01);
    EXPECT_NEAR(fit.mean[2], 0.0, 0.02);
}

// A member fitted to the steel model predicts fresh points within the bounds
// close to the model, with honest error bars, and stays finite far outside.
TEST(CommitteeMember, LearnsTheSteelModel) {
    const ValuesTable table = read_values_table(std::string(STEEL_EXAMPLE_DIR) + "/values");
    const CommitteeSettings settings;
    // Output is scaled by the model's own low and high. The training set and the later evaluation
    // share this scale; with different ones the predictions would be off.
    const PropertyScale scale{table.rows.size(), steel_yield_strength.low, steel_yield_strength.high};
    const Member member = fit_member(sample_training_set(table, scale, settings), settings.hidden, 77);
    // A separate seed, so the test points do not repeat the draws the member was fitted with.
    Draws draws(99);
    double squared_miss = 0.0;
    double squared_bar = 0.0;
    const int points = 300;
    for (int k = 0; k < points; ++k) {
        const TablePoint point = encode(table, genes_within_bounds(table, draws));
        const Answer answer = evaluate(scale, member, point.inputs);
        // The model is given the real values and the member the scaled inputs of the same point.
        const double miss = answer.prediction - yield_strength(table, point.real);
        // Dividing at each step makes the sum a mean, and its root below a typical miss in the
        // unit of the property.
        squared_miss += miss * miss / points;
        squared_bar += answer.error_bar * answer.error_bar / points;
    }
    EXPECT_LT(std::sqrt(squared_miss), 20.0);
    // The error bar has to be of the size of the real miss: with a typical miss of 12 it must lie
    // above 6, and in any case below 40. This catches a member that is too sure of itself as well
    // as one that claims to know nothing.
    EXPECT_GT(std::sqrt(squared_bar), 0.5 * std::sqrt(squared_miss));
    EXPECT_LT(std::sqrt(squared_bar), 40.0);
    // Inputs within the bounds stay between -0.5 and 0.5, so a million is far beyond the fitted
    // points. The answer need not be good there, but neither number may overflow or become nan.
    const Answer far = evaluate(scale, member, std::vector<double>(table.rows.size(), 1e6));
    EXPECT_TRUE(std::isfinite(far.prediction) && std::isfinite(far.error_bar));
}

}  // namespace
