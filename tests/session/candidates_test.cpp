// pelmora-run --candidates: the best distinct chromosomes of a whole run,
// ranked, with the within-bounds flag right at the edges, and the same file
// after a kill and a resume as without.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "session/candidates.hpp"
#include "session/session.hpp"
#include "session_child.hpp"
#include "support/scratch_dir.hpp"

namespace pelmora::session_tests {
namespace {

using testing::read_file;
using testing::write_file;

ValuesTable table_of(const std::string& text) {
    return {"values", text.substr(0, text.find('\n')), parse_values(text)};
}

// Genes A, B and T; Si is fixed at 0.5 and belongs to the balance unless it
// has a unit of its own. B's range of 64 makes its real values exact.
const std::string edge_values =
    "name x flag f low high base=Fe composition=wt.% property=MPa T=K\n"
    "A 0 1 0 0 100\n"
    "B 0 1 0 0 64\n"
    "Si 0 0 0.5 0 1\n"
    "T 0 1 0 0 1\n";

Candidate candidate(std::vector<float> genes, double score = 1.0, int generation = 0) {
    return {std::move(genes), score, 650.25, 40.125, generation};
}

TEST(Candidates, WithinBoundsRightAtTheEdges) {
    const ValuesTable table = table_of(edge_values);
    const Units units = units_from(table.header, "");
    const float b_full = 0.2734375F;  // B = 49.5: with A = 50 and Si = 0.5 nothing is left
    const float below = std::nextafter(-0.5F, -1.0F);
    const float above = std::nextafter(0.5F, 1.0F);
    struct Case {
        std::vector<float> genes;
        bool within;
        const char* what;
    } cases[] = {
        {{0.0F, b_full, 0.0F}, true, "balance exactly 0"},
        {{0.0F, std::nextafter(b_full, 1.0F), 0.0F}, false, "balance just below 0 (the fixed Si counts)"},
        {{-0.5F, -0.5F, 0.5F}, true, "every gene on a bound"},
        {{below, -0.5F, 0.0F}, false, "A just below its lower bound"},
        {{0.0F, -0.5F, above}, false, "the trailing row just above its upper bound"},
    };
    for (const Case& c : cases) EXPECT_EQ(within_bounds(table, units, candidate(c.genes)), c.within) << c.what;

    // A fit without a process variable names its trailing row "unused": the
    // committee does not depend on it, so it has no bounds to keep.
    std::string unused = edge_values;
    unused.replace(unused.rfind("T 0 1"), 1, "unused");
    const ValuesTable fitted = table_of(unused);
    EXPECT_TRUE(within_bounds(fitted, units, candidate({0.0F, -0.5F, above})));
    EXPECT_TRUE(within_bounds(fitted, units, candidate({0.0F, -0.5F, -7.0F})));
    EXPECT_FALSE(within_bounds(fitted, units, candidate({below, -0.5F, 0.0F})));

    Units si_apart = units_from(table.header + " Si=ppm", "");
    EXPECT_TRUE(within_bounds(table, si_apart, candidate({0.0F, std::nextafter(b_full, 1.0F), 0.0F})))
        << "a fixed row with a unit of its own is no share of the balance";
}

TEST(Candidates, FileHasTheColumnsAndRealUnits) {
    const ValuesTable table = table_of(edge_values);
    const Units units = units_from(table.header, "");
    const std::string text = candidates_csv(
        table, units, {candidate({0.0F, 0.2734375F, 0.0F}, 2.5, 3), candidate({0.0F, 0.3F, 0.0F}, 0.125, 0)});
    EXPECT_EQ(text,
              "rank,score,prediction,error_bar,within_bounds,first_generation,"
              "A [wt.%],B [wt.%],Si [wt.%],T [K],Fe [wt.%]\r\n"
              "1,2.5,650.25,40.125,1,3,50.000000,49.500000,0.500000,0.500000,0.000000\r\n"
              "2,0.125,650.25,40.125,0,0,50.000000,51.200001,0.500000,0.500000,-1.700001\r\n");

    const ValuesTable bare = table_of("name x flag f low high\nA 0 1 0 0 10\nT 0 1 0 0 1\n");
    EXPECT_EQ(candidates_csv(bare, units_from(bare.header, "# Property: hardness, HV\n"), {}),
              "rank,score,prediction,error_bar,within_bounds,first_generation,A,T,balance\r\n");
}

TEST(Candidates, DistinctBestFirstFirstSeenAmongEquals) {
    Candidates kept(3);
    const float x1[] = {0.1F}, x2[] = {0.2F}, x3[] = {0.3F}, x4[] = {0.4F}, x5[] = {0.5F}, x6[] = {0.6F};
    kept.note(x1, 1, 1.0, 10.0, 1.0, 0);
    kept.note(x2, 1, 3.0, 20.0, 1.0, 0);
    kept.note(x1, 1, 5.0, 30.0, 1.0, 1);  // seen again: keeps its first results
    kept.note(x3, 1, 3.0, 40.0, 1.0, 1);
    kept.note(x4, 1, std::numeric_limits<double>::quiet_NaN(), 50.0, 1.0, 1);
    kept.note(x5, 1, 2.0, 60.0, 1.0, 2);  // pushes x1 out
    kept.note(x1, 1, 1.0, 10.0, 1.0, 3);  // not back in
    kept.note(x6, 1, 3.0, 70.0, 1.0, 4);  // after the equal ones seen before it
    std::vector<std::pair<double, int>> got;
    for (const Candidate& c : kept.best()) got.emplace_back(c.prediction, c.first_generation);
    EXPECT_EQ(got, (std::vector<std::pair<double, int>>{{20.0, 0}, {40.0, 1}, {70.0, 4}}));
}

// A trailing row the committee does not depend on: chromosomes that differ in
// its gene alone are one, the first seen.
TEST(Candidates, OneForChromosomesThatDifferInAnIgnoredLastGeneAlone) {
    Candidates kept(3);
    const float x1[] = {0.1F, 0.2F}, x1_other[] = {0.1F, 0.9F}, x2[] = {0.3F, 0.2F};
    kept.note(x1, 2, 2.0, 10.0, 1.0, 0);
    kept.note(x1_other, 2, 2.0, 10.0, 1.0, 1);
    EXPECT_EQ(kept.best().size(), 2u);
    kept.ignore_last_gene(true);
    ASSERT_EQ(kept.best().size(), 1u);
    EXPECT_EQ(kept.best()[0].first_generation, 0);
    kept.note(x1_other, 2, 2.0, 10.0, 1.0, 2);
    kept.note(x2, 2, 1.0, 20.0, 1.0, 2);
    std::vector<std::pair<double, int>> got;
    for (const Candidate& c : kept.best()) got.emplace_back(c.prediction, c.first_generation);
    EXPECT_EQ(got, (std::vector<std::pair<double, int>>{{10.0, 0}, {20.0, 2}}));
}

// A long run whose answers follow the genes alone, as a committee's do; the
// error bar falls under the target's allowed error only as gene D nears 0.49,
// which takes the search some generations.
constexpr std::uint32_t seed = 4242;

class GeneCommittee : public CommitteeBackend {
public:
    const State* state = nullptr;
    std::vector<std::string> members{"_waf"};
    const std::vector<std::string>& list_members() override { return members; }
    Answer run_member(const std::string&, int) override {
        const std::vector<float>& w = state->w1;
        return {10.0F + 0.1F * w[0] + 0.01F * w[1], 0.999F + std::fabs(w[2] - 0.49F)};
    }
};

// Scores one evaluation at a time and writes every chromosome of every pass
// to "passes": the independent account of what the run saw.
class PassRecorder : public PassScorer {
public:
    void score_pass(State& s) override {
        score_one_by_one(s);
        std::FILE* out = std::fopen("passes", "ae");
        for (int p = 0; p < s.variant.POPS; ++p) {
            for (int c = 0; c < s.variant.CHROMOS; ++c) {
                std::fprintf(out, "%d %a %a %a", pass_, s.score(p, c), s.result(p, c), s.error(p, c));
                for (int g = 0; g < s.SIZE; ++g) std::fprintf(out, " %a", static_cast<double>(s.pop.at(p, c)[g]));
                std::fputc('\n', out);
            }
        }
        std::fclose(out);
        ++pass_;
    }

private:
    int pass_ = 0;
};

void write_problem() {
    write_file("values",
               "name x flag f low high base=Ni composition=at.% T=K\n"
               "A 0 1 0 0 60\n"
               "B 0 1 0 0 60\n"
               "C 0 0 0.5 0 1\n"
               "D 0 1 0 0 60\n"
               "T 0 1 0 0 1\n");
    write_file("nn-input", "10 0.1\n");
}

// A child that runs the session (from the checkpoint "ck" when resume is
// set); record makes it write "passes".
pid_t start_session(bool resume, bool record) {
    return in_child([=] {
        GeneCommittee committee;
        PassRecorder recorder;
        const std::optional<Checkpoint> checkpoint = resume ? std::optional(read_checkpoint("ck")) : std::nullopt;
        SessionSettings settings;
        settings.seed = seed;
        settings.arguments = {"--seed", std::to_string(seed)};
        settings.checkpoint = "ck";
        settings.checkpoint_interval = 0.02;
        settings.candidates = "candidates.csv";
        settings.top = 15;
        Session session(settings, committee);
        committee.state = &session.state();
        if (record) session.use_pass_scorer(&recorder);
        return session.run(checkpoint ? &*checkpoint : nullptr);
    });
}

// The best 15 distinct chromosomes of "passes", by the rule of the file:
// score first, among equal scores the one seen first, each with its first
// results and the generation of its first pass (pass 0 is the initial one,
// passes 2g - 1 and 2g belong to generation g).
std::vector<Candidate> expected_from_passes(int size) {
    std::vector<Candidate> seen;
    std::istringstream in(read_file("passes"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        int pass = 0;
        std::string score, prediction, error;
        words >> pass >> score >> prediction >> error;
        Candidate c{{}, std::strtod(score.c_str(), nullptr), std::strtod(prediction.c_str(), nullptr),
                    std::strtod(error.c_str(), nullptr), (pass + 1) / 2};
        for (int g = 0; g < size; ++g) {
            std::string gene;
            words >> gene;
            c.genes.push_back(static_cast<float>(std::strtod(gene.c_str(), nullptr)));
        }
        const bool again = std::any_of(seen.begin(), seen.end(), [&](const Candidate& s) {
            return std::memcmp(s.genes.data(), c.genes.data(), c.genes.size() * sizeof(float)) == 0;
        });
        if (!again) seen.push_back(c);
    }
    std::stable_sort(seen.begin(), seen.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    seen.resize(std::min<std::size_t>(seen.size(), 15));
    return seen;
}

TEST(Candidates, WholeRunsBestDistinctChromosomesSameAfterKillAndResume) {
    std::string uninterrupted;
    double seconds = 0.0;
    {
        testing::ScratchDir dir;
        write_problem();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(exit_status_of(start_session(false, true)), 0);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string console = read_file("console");
        const std::size_t last = console.rfind("Done ");
        ASSERT_NE(last, std::string::npos);
        ASSERT_NE(console.find("Target error was", last), std::string::npos) << "the run did not reach the target";
        const int generations = std::atoi(console.c_str() + last + 5);
        uninterrupted = read_file("candidates.csv");
        const ValuesTable table = read_values_table("values");
        const std::vector<Candidate> expected = expected_from_passes(4);
        ASSERT_EQ(expected.size(), 15U);
        EXPECT_EQ(uninterrupted, candidates_csv(table, units_of_table(table), expected));
        // Not only the last generation's: some candidate comes from before it.
        EXPECT_TRUE(std::any_of(expected.begin(), expected.end(),
                                [&](const Candidate& c) { return c.first_generation < generations; }));
        const auto outside = std::count_if(expected.begin(), expected.end(),
                                           [&](const Candidate& c) { return !within_bounds(table, units_of_table(table), c); });
        EXPECT_GT(outside, 0) << "the flag is tried both ways";
        EXPECT_LT(outside, 15) << "the flag is tried both ways";
    }
    for (const double share : {0.2, 0.5, 0.8}) {
        testing::ScratchDir dir;
        write_problem();
        const pid_t first = start_session(false, false);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds * share));
        // On a loaded machine the first checkpoint can come later than the share.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists("ck") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::kill(first, SIGKILL);
        exit_status_of(first);
        ASSERT_TRUE(std::filesystem::exists("ck")) << "killed after " << seconds * share << " s";
        ASSERT_EQ(exit_status_of(start_session(true, false)), 0);
        EXPECT_EQ(read_file("candidates.csv"), uninterrupted) << "killed after " << seconds * share << " s";
    }
}

}  // namespace
}  // namespace pelmora::session_tests
