// --patience: a run whose leading score has been flat for G generations ends
// there, with the console of the plain run up to that generation and then
// the files and closing lines of a run whose generation limit was that
// generation; a resume in the middle of the flat stretch still ends there.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/program_run.hpp"
#include "evolution/selection.hpp"
#include "predictor/external_committee.hpp"
#include "run/run.hpp"
#include "session/session.hpp"
#include "support/program_run.hpp"
#include "support/scratch_dir.hpp"
#include "session_child.hpp"

namespace pelmora::session_tests {
namespace {

using testing::read_file;
using testing::write_file;

constexpr std::uint32_t seed = 20261224;
constexpr int patience = 25;
constexpr int long_limit = 600;  // the long run's generations, cut short so that the test is fast

// What a run leaves.
struct Files {
    std::string console, result, scores, snapshots;
    bool operator==(const Files&) const = default;
};

Files files_of(const std::string& console) {
    return {read_file(console), read_file("../gacode/unnormalise/nn-output_b"), read_file("score_output"),
            read_file("temp_output")};
}

// Where two texts first differ, for a readable failure.
std::string first_difference(const std::string& a, const std::string& b) {
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    const std::size_t from = at > 200 ? at - 200 : 0;
    return "first difference at byte " + std::to_string(at) + " of " + std::to_string(a.size()) + " and " +
           std::to_string(b.size()) + "\n--- got:\n" + a.substr(from, 400) + "\n--- wanted:\n" + b.substr(from, 400);
}

void expect_same(const Files& got, const Files& want, const std::string& what) {
    EXPECT_TRUE(got.console == want.console) << what << ": console " << first_difference(got.console, want.console);
    EXPECT_EQ(got.result, want.result) << what;
    EXPECT_EQ(got.scores, want.scores) << what;
    EXPECT_EQ(got.snapshots, want.snapshots) << what;
}

void lay_out(const std::filesystem::path& root, const std::string& values, const std::string& nn_input) {
    std::filesystem::create_directories(root / "work");
    std::filesystem::create_directories(root / "gacode" / "unnormalise");
    std::filesystem::current_path(root / "work");
    write_file("values", values);
    write_file("nn-input", nn_input);
}

// The plain run sequence of a variant with the C library's generator,
// console in "console".
template <typename Committee>
int plain_run(const Variant& variant, Committee& committee, const GenerationObserver& observer = {}) {
    std::FILE* console = std::fopen("console", "we");
    State state(variant, committee, console);
    if constexpr (requires { committee.state; }) committee.state = &state;
    state.seed_generator = [] { ::srandom(seed); };
    const int status = run_guarded(state, [&] {
        start_up(state);
        run_sequence(state, observer);
    });
    std::fclose(console);
    return status;
}

Variant with_limit(const Variant& variant, int limit) {
    Variant limited = variant;
    limited.GENERATION_LIMIT = limit;
    return limited;
}

// The first generation that ends `patience` generations without a leading
// score above the best before them; the last improvement before it.
struct FlatStretch {
    int improved_at = -1;
    int ends_at = -1;
};
FlatStretch first_flat_stretch(const std::vector<double>& leading_by_generation) {
    double best = leading_by_generation.at(0);
    int improved_at = 0;
    for (int g = 1; g < static_cast<int>(leading_by_generation.size()); ++g) {
        if (leading_by_generation[g] > best) {
            best = leading_by_generation[g];
            improved_at = g;
        }
        if (g - improved_at == patience) return {improved_at, g};
    }
    return {};
}

// Answers follow the chromosome, so that the leading score keeps improving
// for a while; with a signal at an evaluation, to stop a session there.
class ChromosomeCommittee : public CommitteeBackend {
public:
    const State* state = nullptr;
    std::int32_t stop_at_evaluation = -1;
    std::vector<std::string> members{"_waf"};
    const std::vector<std::string>& list_members() override { return members; }
    Answer run_member(const std::string&, int) override {
        if (state->e + 1 == stop_at_evaluation) ::raise(SIGTERM);
        return {10.0F + 0.5F * state->w1[0] + 0.3F * state->w1[1] + 0.2F * state->w1[2], 1.0F};
    }
};

constexpr const char* long_values =
    "name x flag f low high\n"
    "A 0 1 0 0 100\n"
    "B 0 1 0 0 100\n"
    "C 0 0 0.5 0 1\n"
    "D 0 1 0 0 100\n"
    "T 0 1 0 0 1\n";

SessionSettings patient_settings(const Variant& variant) {
    SessionSettings s;
    s.variant = &variant;
    s.seed = seed;
    s.arguments = {"--seed", std::to_string(seed), "--patience", std::to_string(patience)};
    s.checkpoint = "ck";
    s.record = "record.csv";
    s.checkpoint_interval = 1000.0;  // only the last generation and a stop write one
    s.patience = patience;
    return s;
}

// The session with --patience, from the start or from the checkpoint "ck",
// stopped by SIGTERM before the evaluation given.
int patient_session(const Variant& variant, bool resume, std::int32_t stop_at_evaluation = -1) {
    return exit_status_of(in_child([&] {
        ChromosomeCommittee committee;
        committee.stop_at_evaluation = stop_at_evaluation;
        const std::optional<Checkpoint> checkpoint = resume ? std::optional(read_checkpoint("ck")) : std::nullopt;
        Session session(patient_settings(variant), committee);
        committee.state = &session.state();
        return session.run(checkpoint ? &*checkpoint : nullptr);
    }));
}

// The console of a plain run up to the end of generation g.
std::string console_through(const std::string& plain, int g) {
    const std::string end_of_g = "Done " + std::to_string(g) + " generations\n\nDone all !!\n";
    const std::size_t at = plain.find(end_of_g);
    if (at == std::string::npos) return "generation " + std::to_string(g) + " not found";
    return plain.substr(0, at + end_of_g.size());
}

TEST(Patience, LongRunEndsAsIfItsLimitWereTheEndOfTheFirstFlatStretch) {
    static const Variant long_variant = with_limit(pelmora_output_variant, long_limit);
    testing::ScratchDir dir;

    // The plain run: its leading scores and evaluation counts by generation.
    lay_out(dir.root() / "plain", long_values, "20 0.01\n");
    std::vector<double> leading;
    std::vector<std::int32_t> evaluations;
    ChromosomeCommittee committee;
    ASSERT_EQ(plain_run(long_variant, committee,
                        [&](State& s, int, bool) {
                            leading.push_back(s.score(best_pop(s), 0));
                            evaluations.push_back(s.e);
                            return false;
                        }),
              0);
    const std::string plain_console = read_file("console");
    ASSERT_EQ(leading.size(), static_cast<std::size_t>(long_limit + 1));
    const FlatStretch flat = first_flat_stretch(leading);
    // The first flat stretch lies past the migrations of generations 200 and
    // 400 and the snapshot of generation 500.
    ASSERT_GT(flat.improved_at, 400);
    ASSERT_GT(flat.ends_at, 500);

    lay_out(dir.root() / "reference", long_values, "20 0.01\n");
    const Variant ends_there = with_limit(pelmora_output_variant, flat.ends_at);
    ASSERT_EQ(plain_run(ends_there, committee), 0);
    const Files reference = files_of("console");
    const std::string closed_there = console_through(plain_console, flat.ends_at) + "done! \n";
    EXPECT_TRUE(reference.console.starts_with(closed_there))
        << first_difference(reference.console.substr(0, closed_there.size()), closed_there);

    lay_out(dir.root() / "patient", long_values, "20 0.01\n");
    ASSERT_EQ(patient_session(long_variant, false), 0);
    expect_same(files_of("console"), reference, "uninterrupted");
    const std::string record = read_file("record.csv");
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 1 + flat.ends_at);
    const Checkpoint ended = read_checkpoint("ck");
    EXPECT_EQ(ended.generation, flat.ends_at);
    EXPECT_EQ(ended.early_end, EarlyEnd::no_improvement);

    // Stopped in the middle of the flat stretch and resumed: the checkpoint
    // keeps when the score last improved.
    const int middle = (flat.improved_at + flat.ends_at) / 2;
    lay_out(dir.root() / "resumed", long_values, "20 0.01\n");
    ASSERT_EQ(patient_session(long_variant, false, evaluations.at(middle) + 1), 1);
    ASSERT_EQ(read_checkpoint("ck").generation, middle);
    ASSERT_EQ(patient_session(long_variant, true), 0);
    expect_same(files_of("console"), reference, "stopped after generation " + std::to_string(middle) + ", resumed");
}

// The short run's committee answers alike for every composition: its
// leading score never improves after the initial populations.
void lay_out_flat_short_run(const std::filesystem::path& root) {
    lay_out(root, e2e::steel_table, "100 0.000001\n");
    for (const auto& [name, answer] : {std::pair{"_waf", "const 100 0.7"}, {"_wbf", "const 95 0.5"}}) {
        write_file(name, std::string(answer) + "\n");
        write_file(std::string(name) + ".lu", "companion\n");
    }
    write_file("spec1.t1", "output scale of the committee\n");
}

testing::Outcome pelmora_run_with_patience(int generations) {
    return testing::run_to_end({.argv = {testing::program_path("pelmora-run").string(), "--short", "--seed",
                                         std::to_string(seed), "--patience", std::to_string(generations)},
                                .path_front = {testing::test_predictor_dir().string()}});
}

TEST(Patience, PelmoraRunEndsTheShortRunAfterTwoFlatGenerations) {
    testing::ScratchDir dir;
    lay_out_flat_short_run(dir.root() / "serial");
    const testing::Outcome serial =
        testing::run_to_end({.argv = {testing::program_path("pelmora").string()},
                             .path_front = {testing::test_predictor_dir().string()},
                             .clock = seed});
    ASSERT_EQ(serial.status, 0) << serial.err;

    // The plain run sequence with the generation limit 2 and the programs'
    // own committee, the test predictor first on the search path.
    lay_out_flat_short_run(dir.root() / "reference");
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", (testing::test_predictor_dir().string() + ":" + path).c_str(), 1);
    ExternalCommittee committee;
    const int reference_status = plain_run(with_limit(pelmora_variant, 2), committee);
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_EQ(reference_status, 0);
    const Files reference = files_of("console");
    const std::string closed_there = console_through(serial.out, 2) + "done! \n";
    ASSERT_TRUE(reference.console.starts_with(closed_there))
        << first_difference(reference.console.substr(0, closed_there.size()), closed_there);

    lay_out_flat_short_run(dir.root() / "patient");
    const testing::Outcome patient = pelmora_run_with_patience(2);
    EXPECT_EQ(patient.status, 0) << patient.err;
    write_file("console", patient.out);
    expect_same(files_of("console"), reference, "--patience 2");
    EXPECT_TRUE(patient.err.ends_with("\npelmora-run: ended after generation 2: no improvement for 2 generations\n"))
        << patient.err;

    // A patience as long as the run changes nothing.
    lay_out_flat_short_run(dir.root() / "unchanged");
    const testing::Outcome unchanged = pelmora_run_with_patience(3);
    EXPECT_EQ(unchanged.status, 0) << unchanged.err;
    EXPECT_TRUE(unchanged.out == serial.out) << first_difference(unchanged.out, serial.out);
    EXPECT_TRUE(unchanged.err.ends_with("\npelmora-run: ended after generation 3: generation limit reached\n"))
        << unchanged.err;
}

}  // namespace
}  // namespace pelmora::session_tests
