#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "committee/bayesian_fit.hpp"
#include "committee/committee.hpp"
#include "committee/property_model.hpp"
#include "committee/sampling.hpp"
#include "common/network.hpp"
#include "support/program_run.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pelmora::tools;
using namespace pelmora::testing;

std::set<std::string> committee_files(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name == "spec1.t1" || name.starts_with("_w")) names.insert(name);
    }
    return names;
}

TEST(CommitteeBuilder, RegeneratesTheExampleCommitteeByteForByte) {
    ScratchDir dir;
    const fs::path example = STEEL_EXAMPLE_DIR;
    const Outcome run =
        run_to_end({.argv = {COMMITTEE_PATH, "--values", (example / "values").string(), "--out", dir.work().string()}});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto names = committee_files(dir.work());
    EXPECT_EQ(names, committee_files(example));
    EXPECT_EQ(names.size(), 13u);  // spec1.t1 and six members with their factors
    for (const auto& name : names) EXPECT_EQ(read_file(dir.work() / name), read_file(example / name)) << name;
}

TEST(CommitteeBuilder, SeedChangesTheMembers) {
    ScratchDir dir;
    const fs::path example = STEEL_EXAMPLE_DIR;
    const Outcome run = run_to_end({.argv = {COMMITTEE_PATH, "--values", (example / "values").string(), "--out", ".",
                                             "--seed", "2", "--members", "1"}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(committee_files(dir.work()), (std::set<std::string>{"_waf", "_waf.lu", "spec1.t1"}));
    EXPECT_NE(read_file(dir.work() / "_waf"), read_file(example / "_waf"));
}

TEST(CommitteeBuilder, ReportsFaultsWithoutWritingFiles) {
    struct Case {
        const char* values;
        std::vector<std::string> options;
        const char* message;
    };
    const char* const good = "name x flag fixed low high\nC 0 1 0 0 0.2\nT_finish 0 1 0 800 900\n";
    const std::vector<Case> cases = {
        {"h\nC 0 1 0 0 0.2\nZr 0 1 0 0 0.1\n", {}, "values:3: the steel model has no term for row 'Zr'"},
        {"h\nC 0 1 0 0.2 0.2\n", {}, "values:2: row 'C' needs an upper bound above its lower bound"},
        {"h\nC 0 1 0 0 0.2\nMn 0 x 0 0.6 1.8\n", {}, "values:3: the flag of row 'Mn' is not an integer: 'x'"},
        {"h\nC 0 1 0 0 0.2\nMn 0 1\n", {}, "values:3: row 'Mn' is cut off: 3 of 6 fields"},
        {good, {"--members", "27"}, "--members takes a whole number from 1 to 26"},
        {good, {"--hidden", "x"}, "--hidden takes a whole number from 1 to 500"},
        {good, {"--colour", "red"}, "unknown option: --colour"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        write_file(dir.work() / "values", c.values);
        fs::create_directory(dir.work() / "out");
        std::vector<std::string> argv{COMMITTEE_PATH, "--values", "values", "--out", "out"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const Outcome run = run_to_end({.argv = argv});
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(fs::is_empty(dir.work() / "out")) << c.message;
    }
}

// The search's own worked example of the encoding.
TEST(Encoding, DerivedRowUsesTheTrackedRowsAbove) {
    ValuesTable table{"values",
                      {{"C", 0, 0.05, 0, 0.1, 2}, {"Ti", 1, 0, 0, 0.4, 3}, {"N", 0, 0.01, 0, 0.02, 4},
                       {"Nb", 1, 0, 0, 0.1, 5}, {"q", 2, 0, 0, 2, 6}}};
    const TablePoint point = encode(table, {0.1, -0.25});
    const std::vector<double> expected{0.0, 0.1, 0.0, -0.25, 1.0520833333333333 / 2 - 0.5};
    ASSERT_EQ(point.inputs.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(point.inputs[k], expected[k], 1e-12) << k;
    EXPECT_NEAR(point.real[4], 1.0520833333333333, 1e-12);
}

TEST(Sampling, FreshChromosomesAreCompositionsWithABalanceShare) {
    const ValuesTable table = read_values_table(std::string(STEEL_EXAMPLE_DIR) + "/values");
    Draws draws(5);
    for (int k = 0; k < 200; ++k) {
        const TablePoint point = encode(table, genes_like_fresh_chromosome(table, draws));
        double shares = 0.0;
        for (std::size_t r = 0; r < table.rows.size(); ++r) {
            if (!table.is_composition_row(r)) continue;
            EXPECT_GE(point.real[r], 0.0);
            shares += point.real[r];
        }
        EXPECT_LE(shares, 100.0 + 1e-9);
        const TableRow& trailing = table.rows[*table.trailing_row()];
        const double gene = to_normalised(point.real.back(), trailing);
        EXPECT_GE(gene, -1.0 - 1e-9);
        EXPECT_LE(gene, 1.09715 + 1e-9);
    }
}

TEST(BayesianFit, PosteriorOfASmallProblemMatchesHandAlgebra) {
    // F = [[1, 0], [1, 1]], t = (1, 3), alpha 1, beta 2: precision [[5, 2], [2, 3]],
    // covariance [[3, -2], [-2, 5]] / 11, mean = covariance * 2 F^T t = (12, 14) / 11.
    const Posterior fit = posterior({{1, 0}, {1, 1}}, {1, 3}, 1.0, 2.0);
    EXPECT_NEAR(fit.mean[0], 12.0 / 11, 1e-12);
    EXPECT_NEAR(fit.mean[1], 14.0 / 11, 1e-12);
    EXPECT_NEAR(fit.covariance[0][0], 3.0 / 11, 1e-12);
    EXPECT_NEAR(fit.covariance[0][1], -2.0 / 11, 1e-12);
    EXPECT_NEAR(fit.covariance[1][1], 5.0 / 11, 1e-12);
}

TEST(BayesianFit, CholeskyFactorsAndRejectsIndefiniteMatrices) {
    const Matrix l = cholesky({{4, 2}, {2, 5}});
    EXPECT_DOUBLE_EQ(l[0][0], 2);
    EXPECT_DOUBLE_EQ(l[1][0], 1);
    EXPECT_DOUBLE_EQ(l[1][1], 2);
    EXPECT_DOUBLE_EQ(l[0][1], 0);
    EXPECT_THROW(cholesky({{1, 2}, {2, 1}}), std::domain_error);
}

TEST(BayesianFit, EvidenceRecoversTheNoiseLevel) {
    Draws draws(11);
    Matrix features;
    std::vector<double> targets;
    const double noise = 0.05;
    for (int k = 0; k < 2000; ++k) {
        const double x = draws.symmetric();
        features.push_back({1.0, x, x * x});
        // uniform noise of standard deviation 0.05
        targets.push_back(0.3 - 0.8 * x + noise * std::sqrt(3.0) * draws.symmetric());
    }
    const Posterior fit = fit_with_evidence(features, targets);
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
    const PropertyScale scale{table.rows.size(), strength_low, strength_high};
    const Member member = fit_member(sample_training_set(table, scale, settings), settings.hidden, 77);
    Draws draws(99);
    double squared_miss = 0.0;
    double squared_bar = 0.0;
    const int points = 300;
    for (int k = 0; k < points; ++k) {
        const TablePoint point = encode(table, genes_within_bounds(table, draws));
        const Answer answer = evaluate(scale, member, point.inputs);
        const double miss = answer.prediction - yield_strength(table, point.real);
        squared_miss += miss * miss / points;
        squared_bar += answer.error_bar * answer.error_bar / points;
    }
    EXPECT_LT(std::sqrt(squared_miss), 20.0);
    EXPECT_GT(std::sqrt(squared_bar), 0.5 * std::sqrt(squared_miss));
    EXPECT_LT(std::sqrt(squared_bar), 40.0);
    const Answer far = evaluate(scale, member, std::vector<double>(table.rows.size(), 1e6));
    EXPECT_TRUE(std::isfinite(far.prediction) && std::isfinite(far.error_bar));
}

}  // namespace
