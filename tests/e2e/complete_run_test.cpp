// Whole runs of pelmora as a real process: the generation loop and its stop,
// the console from start to end, and the result files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/console_text.hpp"
#include "run/run.hpp"
#include "e2e/program_run.hpp"
#include "support/scratch_dir.hpp"
#include "support/console.hpp"
#include "support/fakes.hpp"

namespace pelmora::e2e {
namespace {

using testing::Console;
using testing::FakeCommittee;
using testing::Outcome;
using testing::PredictorCall;
using testing::ScratchDir;
using testing::count_of;
using testing::lines_of;
using testing::predictor_calls;
using testing::read_file;
using testing::write_file;

constexpr int rows = 8;  // of steel_table
constexpr int pops = 2;
constexpr int slots = 20;
constexpr int per_scoring = pops * slots;
const std::string result_file = "../gacode/unnormalise/nn-output_b";

// The first member's answer depends on every input, so scores differ.
const std::vector<Member> linear_committee{{"_waf", "linear 100 0.5 1 2 3 4 5 6 7 8"},
                                           {"_wbf", "const 100 0.7"}};
// A target score of about 10000, above every score this committee gives.
constexpr const char* unreachable_target = "100 0.000001\n";

void write_steel_problem(const std::vector<Member>& committee, const char* nn_input) {
    write_file("values", steel_table);
    write_file("nn-input", nn_input);
    write_committee(committee);
}

// One evaluation as the console and the predictor log show it.
struct Evaluation {
    int p = 0;
    int i = 0;
    std::string score;
    std::string result;
    std::string error;
    std::string inputs;
};

std::vector<Evaluation> evaluations_of(const std::string& console) {
    const auto scored = after_each(console, "Here is scorecc2 for pop ");  // "p gene i: score"
    const auto read = after_each(console, "Read ");                       // "result error"
    EXPECT_EQ(scored.size(), read.size());
    std::vector<Evaluation> evaluations;
    for (std::size_t k = 0; k < std::min(scored.size(), read.size()); ++k) {
        const auto s = words_of(scored[k]);
        const auto r = words_of(read[k]);
        evaluations.push_back({std::stoi(s.at(0)), std::stoi(s.at(2)), s.at(3), r.at(0), r.at(1), ""});
    }
    return evaluations;
}

// Adds the input vector of every evaluation; all members read the same one.
void add_inputs(std::vector<Evaluation>& evaluations, const std::vector<PredictorCall>& calls,
                std::size_t members) {
    ASSERT_EQ(calls.size(), evaluations.size() * members);
    for (std::size_t k = 0; k < evaluations.size(); ++k) {
        evaluations[k].inputs = calls[k * members].inputs;
        for (std::size_t m = 1; m < members; ++m) ASSERT_EQ(calls[k * members + m].inputs, evaluations[k].inputs);
    }
}

// The scores of population p in the n-th call of calc_score, best first.
std::vector<std::string> ranked_scores(const std::vector<Evaluation>& all, int n, int p) {
    std::vector<std::string> scores;
    for (int i = 0; i < slots; ++i) {
        const Evaluation& e = all.at(static_cast<std::size_t>(n * per_scoring + p * slots + i));
        EXPECT_EQ(e.p, p);
        EXPECT_EQ(e.i, i);
        scores.push_back(e.score);
    }
    std::stable_sort(scores.begin(), scores.end(),
                     [](const std::string& a, const std::string& b) { return std::stod(a) > std::stod(b); });
    return scores;
}

class CompleteRun : public ::testing::Test {
protected:
    ScratchDir dir;
    std::filesystem::path log = dir.root() / "predictor.log";
};

TEST_F(CompleteRun, UnreachableTargetRunsThreeGenerationsAndListsTheScores) {
    write_steel_problem(linear_committee, unreachable_target);
    const Outcome run = run_program("pelmora");
    ASSERT_EQ(run.status, 0) << run.out.substr(0, 2000);
    const std::vector<Evaluation> all = evaluations_of(run.out);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(7 * per_scoring));

    // The initial leading scores, then generation 1 on the same line.
    const std::string initial = "Score of 0 is " + ranked_scores(all, 0, 0)[0] + "Score of 1 is " +
                                ranked_scores(all, 0, 1)[0] + "We got here Here is scorecalc for pop 0 gene 0: " +
                                ranked_scores(all, 0, 0)[0] + "\n\n";
    EXPECT_EQ(count_of(run.out, initial), 1);

    // Each generation's report shows the leading scores of its second scoring.
    for (int g = 1; g <= 3; ++g) {
        const std::string report = "generationi is here: " + std::to_string(g) + "\n    " + std::to_string(g) +
                                   ") First are: " + ranked_scores(all, 2 * g, 0)[0] + " " +
                                   ranked_scores(all, 2 * g, 1)[0] + "  (from 0)\nDone " + std::to_string(g) +
                                   " generations\n\nDone all !!\n";
        EXPECT_EQ(count_of(run.out, report), 1) << report;
    }
    EXPECT_EQ(count_of(run.out, "generationi is here: "), 3);
    EXPECT_EQ(count_of(run.out, "Done all !!\n"), 3);
    EXPECT_EQ(count_of(run.out, "Target error was"), 0);
    EXPECT_EQ(count_of(run.out, "-----------------------------\n"), 0);

    // The listing holds the last scoring's scores in rank order; the console
    // echoes every line and ends with the closing lines.
    std::string listing;
    std::string echo;
    for (int p = 0; p < pops; ++p) {
        const std::vector<std::string> ranked = ranked_scores(all, 6, p);
        for (int c = 0; c < slots; ++c) {
            const std::string where = std::to_string(p) + " gene " + std::to_string(c) + " is " + ranked[c];
            listing += "Score for score_T_298 pop " + where + " \n";
            echo += "scores for score_T_298 pop " + std::to_string(p) + " chromo " + std::to_string(c) + " id " +
                    ranked[c] + " \n";
        }
    }
    EXPECT_EQ(read_file("score_output"), listing);
    const std::string tail = "Done 3 generations\n\nDone all !!\ndone! \n" + std::string(closing_note) + echo +
                             "\n Scores printed to 'scores'\n\n";
    ASSERT_GE(run.out.size(), tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
    EXPECT_FALSE(std::filesystem::exists("temp_output"));
}

// The real value of an optimised row's line, and the normalised derived ratio.
double real_of(const std::string& line, double low, double high) { return (std::stod(line) + 0.5) * (high - low) + low; }
double derived_line(double ti, double nb) {
    const double c_plus_n = static_cast<double>(0.05F) + static_cast<double>(0.01F);
    return ((ti / 4.0 + nb / 8.0) / c_plus_n) / 1000.0 - 0.5;
}

TEST_F(CompleteRun, EveryResultBlockIsTheInputOfItsOwnChromosome) {
    write_steel_problem(linear_committee, unreachable_target);
    const Outcome run = run_program("pelmora", {.clock = 1000, .predictor_log = log});
    ASSERT_EQ(run.status, 0) << run.out.substr(0, 2000);
    std::vector<Evaluation> all = evaluations_of(run.out);
    ASSERT_NO_FATAL_FAILURE(add_inputs(all, predictor_calls(log), linear_committee.size()));

    const std::vector<std::string> lines = lines_of(read_file(result_file));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(6 * (rows + 1)));
    for (int p = 0; p < pops; ++p) {
        const std::vector<std::string> ranked = ranked_scores(all, 6, p);
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE("block of population " + std::to_string(p) + " slot " + std::to_string(c));
            const auto block = lines.begin() + (p * 3 + c) * (rows + 1);
            std::string inputs;
            for (int r = 0; r < rows; ++r) inputs += " " + block[r];
            // The chromosome was evaluated in the last scoring with exactly these lines.
            const auto last = all.begin() + 6 * per_scoring + p * slots;
            const auto same = std::find_if(last, last + slots, [&](const Evaluation& e) { return e.inputs == inputs; });
            ASSERT_NE(same, last + slots) << inputs;
            EXPECT_EQ(same->score, ranked[c]);
            const auto numbers = words_of(block[rows]);
            ASSERT_EQ(numbers.size(), 2U) << block[rows];
            EXPECT_EQ(block[rows], numbers[0] + " " + numbers[1] + "  ");
            EXPECT_EQ(numbers[0], same->result);
            EXPECT_NEAR(std::stod(numbers[1]), std::stod(same->result) + std::stod(same->error), 2e-6);
            // Derived rows come from this block's own genes: R1 before Nb is recorded.
            const double ti = real_of(block[2], 0, 40);
            const double nb = real_of(block[4], 0, 10);
            EXPECT_NEAR(std::stod(block[3]), derived_line(ti, 0.0), 1.5e-6);
            EXPECT_NEAR(std::stod(block[6]), derived_line(ti, nb), 1.5e-6);
        }
    }
}

struct StopCase {
    int good_after;  // the member answers well from this call on
    int generations;
};

class StopOnTarget : public CompleteRun, public ::testing::WithParamInterface<StopCase> {};

// Score 0.5 for the first calls, then 2, against the target score 1.
TEST_P(StopOnTarget, EndsAfterTheGenerationThatExceededIt) {
    const auto [good_after, generations] = GetParam();
    write_steel_problem({{"_waf", "switch " + std::to_string(good_after) + " 10 2 10 0.5"}}, "10 0.1\n");
    const Outcome run = run_program("pelmora");
    ASSERT_EQ(run.status, 0) << run.out.substr(0, 2000);
    const std::string g = std::to_string(generations);
    EXPECT_EQ(count_of(run.out, "Target Score is: 1.000000\n"), 1);
    EXPECT_EQ(count_of(run.out, "generationi is here: "), generations);
    EXPECT_EQ(count_of(run.out, "generationi is here: " + g + "\n"), 1);
    EXPECT_EQ(count_of(run.out, "Done all !!\n"), generations - 1);
    EXPECT_EQ(count_of(run.out, "Target error was"), 1);
    EXPECT_EQ(count_of(run.out, "Done " + g + " generations\n\nTarget error was 1.000000 and error is 2.000000done! \n" +
                                     closing_note),
              1);
    // The result file is the stopping generation's: every chromosome answered well.
    const std::vector<std::string> lines = lines_of(read_file(result_file));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(6 * (rows + 1)));
    for (std::size_t k = rows; k < lines.size(); k += rows + 1) EXPECT_EQ(lines[k], "10.000000 10.500000  ");
}

INSTANTIATE_TEST_SUITE_P(Generations, StopOnTarget,
                         ::testing::Values(StopCase{per_scoring, 1}, StopCase{3 * per_scoring, 2},
                                           StopCase{5 * per_scoring, 3}),
                         [](const auto& info) { return "generation_" + std::to_string(info.param.generations); });

// Prediction on target with error bar 50 scores exactly 1/50, the target score
// of 100 with accuracy 0.5.
TEST_F(CompleteRun, ScoreEqualToTheTargetDoesNotStop) {
    write_steel_problem({{"_waf", "const 100 50"}}, "100 0.5\n");
    const Outcome run = run_program("pelmora");
    ASSERT_EQ(run.status, 0) << run.out.substr(0, 2000);
    EXPECT_EQ(count_of(run.out, "Target Score is: 0.020000\n"), 1);
    EXPECT_EQ(count_of(run.out, "score_value is: 0.020000\n"), 7 * per_scoring);
    EXPECT_EQ(count_of(run.out, "generationi is here: "), 3);
    EXPECT_EQ(count_of(run.out, "Done all !!\n"), 3);
    EXPECT_EQ(count_of(run.out, "Target error was"), 0);
}

// The console without the lines that contain needle.
std::string without_lines_containing(const std::string& text, const std::string& needle) {
    std::string kept;
    for (const std::string& line : lines_of(text))
        if (line.find(needle) == std::string::npos) kept += line + "\n";
    return kept;
}

TEST_F(CompleteRun, MissingResultFolderIsReportedOncePerGenerationAndTheRunGoesOn) {
    write_steel_problem(linear_committee, unreachable_target);
    std::filesystem::remove_all(dir.root() / "gacode");
    const Outcome missing = run_program("pelmora");
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(count_of(missing.out, "nn-output_b"), 3);
    EXPECT_EQ(lines_of(read_file("score_output")).size(), static_cast<std::size_t>(per_scoring));
    EXPECT_TRUE(missing.out.ends_with("\n Scores printed to 'scores'\n\n"));

    // Apart from those messages the console is that of the same run with the folder.
    std::filesystem::create_directories(dir.result_dir());
    const Outcome present = run_program("pelmora");
    ASSERT_EQ(present.status, 0);
    EXPECT_EQ(count_of(present.out, "nn-output_b"), 0);
    EXPECT_EQ(without_lines_containing(missing.out, "nn-output_b"), without_lines_containing(present.out, "nn-output_b"));
}

TEST_F(CompleteRun, ConsoleRepeatsWithTheSameClockSecondAndDiffersWithAnother) {
    write_steel_problem(linear_committee, unreachable_target);
    const Outcome first = run_program("pelmora", {.clock = 1234567, .predictor_log = {}});
    const Outcome again = run_program("pelmora", {.clock = 1234567, .predictor_log = {}});
    const Outcome other = run_program("pelmora", {.clock = 1234568, .predictor_log = {}});
    ASSERT_EQ(first.status, 0);
    ASSERT_TRUE(first.out.ends_with("\n Scores printed to 'scores'\n\n"));
    EXPECT_EQ(first.out, again.out);
    EXPECT_NE(first.out, other.out);
}

// The test predictor's "linear 100 0.5 1 2 ... 8" and "const 100 0.7" in-process:
// the same sums over the same "norm_test.in", the same "%f" answer text.
Answer linear_member_answer(const std::string& member) {
    if (member == "_wbf") return {100.0F, 0.7F};
    std::ifstream in("norm_test.in");
    double prediction = 100.0;
    double x = 0.0;
    for (int c = 1; c <= rows && in >> x; ++c) prediction += c * x;
    char text[64];
    std::snprintf(text, sizeof text, "%f", prediction);
    return {std::strtof(text, nullptr), 0.5F};
}

// The program seeds its generator with the whole seconds of the clock, and
// runs exactly as run(State&) does in-process with that seed.
TEST_F(CompleteRun, ProgramRunsAsInProcessSeededWithTheClockSeconds) {
    write_steel_problem(linear_committee, unreachable_target);
    const Outcome program = run_program("pelmora", {.clock = 987654, .predictor_log = {}});
    ASSERT_EQ(program.status, 0);

    FakeCommittee committee({"_waf", "_wbf"}, [](const std::string& member, int) { return linear_member_answer(member); });
    Console console;
    State state(pelmora_variant, committee, console.stream());
    state.seed_generator = [] { ::srandom(987654); };
    ASSERT_EQ(pelmora::run(state), 0);
    EXPECT_EQ(console.text(), program.out);
}

}  // namespace
}  // namespace pelmora::e2e
