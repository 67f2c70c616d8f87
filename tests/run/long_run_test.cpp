// Long runs of pelmora_output in-process, with answers chosen by evaluation
// number: the migration generation and the snapshots of "temp_output".
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include "run/run.hpp"
#include "support/scratch_dir.hpp"
#include "support/console.hpp"
#include "support/fakes.hpp"

namespace pelmora::run_tests {
namespace {

using testing::Console;
using testing::FakeCommittee;
using testing::ScratchDir;
using testing::lines_of;
using testing::read_file;
using testing::write_file;

using Genes = std::vector<float>;

constexpr int pops = 3;
constexpr int slots = 20;
constexpr int per_scoring = pops * slots;
const std::string result_file = "../gacode/unnormalise/nn-output_b";

// Four optimised rows: three composition genes and the trailing gene.
constexpr const char* four_genes =
    "name x flag f low high\n"
    "A 0 1 0 0 100\n"
    "B 0 1 0 0 100\n"
    "D 0 1 0 0 100\n"
    "T 0 1 0 0 1\n";
constexpr int rows = 4;
// Target score 1.
constexpr const char* target = "10 0.1\n";

// Evaluations are numbered from 1: the initial scoring takes 1 to 60, and
// generation g scores 120g - 59 to 120g after reselection and 120g + 1 to
// 120g + 60 after variation.
int first_of_second_scoring(int g) { return 2 * per_scoring * g + 1; }
bool in_second_scoring(int evaluation, int g) {
    return evaluation >= first_of_second_scoring(g) && evaluation < first_of_second_scoring(g) + per_scoring;
}
int generation_of(int evaluation) { return evaluation <= per_scoring ? 0 : (evaluation - per_scoring - 1) / (2 * per_scoring) + 1; }
bool in_first_scoring(int evaluation, int g) {
    return evaluation >= first_of_second_scoring(g) - per_scoring && evaluation < first_of_second_scoring(g);
}

// The lines of the generation reports and the stop message.
bool is_report_line(std::string_view line) {
    return line.starts_with("generationi is here: ") || line == "-----------------------------" ||
           line.find(") First are: ") != std::string_view::npos || line.starts_with("Done ") ||
           line.find("Target error was") != std::string_view::npos;
}

// One in-process run of pelmora_output in the current directory; the rule
// answers every evaluation and may look at the chromosome in w1.
struct OutputRun {
    using Rule = std::function<Answer(const State&, int evaluation)>;
    OutputRun(unsigned seed, Rule rule)
        : committee({"_waf"}, [this, rule = std::move(rule)](const std::string&, int e) { return rule(state, e); }) {
        state.seed_generator = [seed] { ::srandom(seed); };
    }
    int go() { return pelmora::run(state); }

    Console console{is_report_line};
    FakeCommittee committee;
    State state{pelmora_output_variant, committee, console.stream()};
};

// The report lines that follow "generationi is here: g".
std::string line_after_header(const std::string& reports, int g) {
    const std::string header = "generationi is here: " + std::to_string(g) + "\n";
    const std::size_t at = reports.find(header);
    if (at == std::string::npos) return "(no report of generation " + std::to_string(g) + ")";
    const std::size_t start = at + header.size();
    return reports.substr(start, reports.find('\n', start) - start);
}

int count_lines(const std::string& text, const std::string& line) {
    int n = 0;
    for (const std::string& l : lines_of(text)) n += l == line ? 1 : 0;
    return n;
}

int genes_differing(const Genes& a, const Genes& b) {
    int n = 0;
    for (std::size_t k = 0; k < a.size(); ++k) n += a[k] != b[k] ? 1 : 0;
    return n;
}

class LongRun : public ::testing::Test {
protected:
    ScratchDir dir;
};

// Every score is 0.01 (error bar 100), so reselection turns every population
// into 20 copies of its leading chromosome L_p, and only the second scoring of
// generation 200 exceeds the target. While generation 200 varies, the
// generator's values are made even, so that every crossover copies all genes:
// each receiver becomes a copy of its partner.
TEST_F(LongRun, GenerationTwoHundredMigratesFromOtherPopulations) {
    write_file("values", four_genes);
    write_file("nn-input", target);
    write_file("temp_output", "earlier run\n");
    std::map<int, Genes> seen;  // evaluation -> chromosome
    bool even_draws = false;
    OutputRun run(7, [&](const State& s, int e) {
        even_draws = e == first_of_second_scoring(200) - 1;
        if (in_second_scoring(e, 199) || in_first_scoring(e, 200) || in_second_scoring(e, 200)) seen[e] = s.w1;
        return Answer{10.0F, in_second_scoring(e, 200) ? 0.5F : 100.0F};
    });
    run.state.rng.source = [&] { return even_draws ? ::random() & ~1L : ::random(); };
    ASSERT_EQ(run.go(), 0);

    const std::string reports = run.console.text();
    EXPECT_EQ(line_after_header(reports, 200), "-----------------------------");
    EXPECT_EQ(line_after_header(reports, 199).substr(0, 18), "  199) First are: ");
    EXPECT_EQ(count_lines(reports, "-----------------------------"), 1);
    EXPECT_TRUE(reports.ends_with("Done 200 generations\nTarget error was 1.000000 and error is 2.000000done! \n"))
        << reports.substr(reports.size() - 200);
    EXPECT_EQ(read_file("temp_output"), "earlier run\n");

    // L_p: after reselection in generation 200 all slots of p are equal.
    Genes leader[pops];
    for (int p = 0; p < pops; ++p) {
        const int first = first_of_second_scoring(200) - per_scoring + p * slots;
        leader[p] = seen.at(first);
        for (int i = 1; i < slots; ++i) ASSERT_EQ(seen.at(first + i), leader[p]) << "population " << p << " slot " << i;
    }
    ASSERT_NE(leader[0], leader[1]);
    ASSERT_NE(leader[0], leader[2]);
    ASSERT_NE(leader[1], leader[2]);
    // Generation 199 crosses within each population: receivers stay copies of
    // L_p but for one mutated gene.
    for (int p = 0; p < pops; ++p) {
        const int first = first_of_second_scoring(199) + p * slots;
        EXPECT_EQ(seen.at(first), leader[p]);
        for (int k = 1; k <= 18; ++k)
            EXPECT_LE(genes_differing(seen.at(first + k), leader[p]), 1) << "population " << p << " slot " << k;
    }
    // Generation 200: population 0 goes first, so each of its receivers is a
    // copy of L_1 or L_2, never of its own L_0.
    const int first = first_of_second_scoring(200);
    EXPECT_EQ(seen.at(first), leader[0]);
    int from[pops] = {0, 0, 0};
    for (int k = 1; k <= 18; ++k) {
        const Genes& receiver = seen.at(first + k);
        for (int q = 0; q < pops; ++q) from[q] += genes_differing(receiver, leader[q]) <= 1 ? 1 : 0;
    }
    EXPECT_EQ(from[0], 0);
    EXPECT_GT(from[1], 0);
    EXPECT_GT(from[2], 0);
    EXPECT_EQ(from[1] + from[2], 18);
}

// Runs pelmora_output until it stops at last_generation; returns
// "nn-output_b" as it stood after every generation that is a multiple of 500.
// The answers follow the chromosome's first gene and the generation, so that
// the result file of every generation is its own.
std::vector<std::string> result_files_at_snapshots(unsigned seed, int last_generation) {
    std::vector<std::string> files;
    OutputRun run(seed, [&](const State& s, int e) {
        for (int g = 500; g < last_generation; g += 500)
            if (e == first_of_second_scoring(g + 1) - per_scoring) files.push_back(read_file(result_file));
        // Scores stay at most 1, the target score, until the error bar halves.
        const float bar = e >= first_of_second_scoring(last_generation) ? 0.5F : 1.0F;
        return Answer{10.0F + s.w1[0] + static_cast<float>(generation_of(e) % 100) * 0.001F, bar};
    });
    EXPECT_EQ(run.go(), 0);
    const std::string reports = run.console.text();
    const std::string last = std::to_string(last_generation);
    EXPECT_NE(reports.find("Done " + last + " generations\nTarget error was 1.000000 and error is "),
              std::string::npos);
    EXPECT_EQ(reports.find("generationi is here: " + std::to_string(last_generation + 1)), std::string::npos);
    if (last_generation % 500 == 0) files.push_back(read_file(result_file));
    for (const std::string& f : files) EXPECT_EQ(lines_of(f).size(), static_cast<std::size_t>(pops * (rows + 1)));
    return files;
}

TEST_F(LongRun, SnapshotsOfGenerations500And1000AreAppendedBehindEarlierOnes) {
    write_file("values", four_genes);
    write_file("nn-input", target);
    const std::vector<std::string> first = result_files_at_snapshots(11, 1000);
    ASSERT_EQ(first.size(), 2U);
    EXPECT_EQ(read_file("temp_output"), first[0] + first[1]);

    const std::vector<std::string> second = result_files_at_snapshots(12, 1499);
    ASSERT_EQ(second.size(), 2U);
    EXPECT_NE(second[0], first[0]);
    EXPECT_EQ(read_file("temp_output"), first[0] + first[1] + second[0] + second[1]);
}

}  // namespace
}  // namespace pelmora::run_tests
