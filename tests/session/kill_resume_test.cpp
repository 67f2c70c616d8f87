// pelmora-run's session killed at many moments of a long run that migrates
// (generations 200 and 400) and writes a snapshot (generation 500), then
// resumed: every result file and the console equal those of a run that was
// never stopped, and those of the plain run sequence of pelmora_output. The
// session runs in a forked child with an in-process committee, so that 500
// generations take about a second.
#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "run/run.hpp"
#include "session/session.hpp"
#include "session_child.hpp"
#include "support/program_run.hpp"
#include "support/scratch_dir.hpp"

namespace pelmora::session_tests {
namespace {

using testing::read_file;
using testing::write_file;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t seed = 20261222;
// The first evaluation of the second scoring of generation 510: from there on
// error bars halve, scores pass the target score 1 and the run stops.
constexpr std::int32_t stop_from = 120 * 510 + 1;

// Answers follow the chromosome, so that every generation's files differ,
// and the run's evaluation counter, so that it stops after generation 500.
class SteeredCommittee : public CommitteeBackend {
public:
    const State* state = nullptr;
    std::int32_t signal_at = 0;  // the evaluation before which the run sends itself SIGTERM, or none
    std::vector<std::string> members{"_waf"};
    const std::vector<std::string>& list_members() override { return members; }
    Answer run_member(const std::string&, int) override {
        if (state->e + 1 == signal_at) ::raise(SIGTERM);
        const float bar = state->e + 1 >= stop_from ? 0.5F : 1.0F;
        return {10.0F + 0.1F * state->w1[0] + 0.01F * state->w1[1], bar};
    }
};

void write_problem() {
    write_file("values",
               "name x flag f low high\n"
               "A 0 1 0 0 100\n"
               "B 0 1 0 0 100\n"
               "C 0 0 0.5 0 1\n"
               "D 0 1 0 0 100\n"
               "T 0 1 0 0 1\n");
    write_file("nn-input", "10 0.1\n");
    write_file("temp_output", "earlier run\n");
}

// What a run leaves; the console decompressed where it was.
struct Files {
    std::string console, result, scores, snapshots;
};

std::string decompressed(const std::string& path) {
    testing::Outcome out = testing::run_to_end({.argv = {"zstd", "-dcq", path}});
    EXPECT_EQ(out.status, 0) << out.err;
    return out.out;
}

Files files_of(const std::string& console) {
    return {console.ends_with(".zst") ? decompressed(console) : read_file(console),
            read_file("../gacode/unnormalise/nn-output_b"), read_file("score_output"), read_file("temp_output")};
}

void expect_same(const Files& got, const Files& want, const std::string& what) {
    EXPECT_TRUE(got.console == want.console) << what << ": console differs (" << got.console.size() << " vs "
                                             << want.console.size() << " bytes)";
    EXPECT_EQ(got.result, want.result) << what;
    EXPECT_EQ(got.scores, want.scores) << what;
    EXPECT_EQ(got.snapshots, want.snapshots) << what;
}

SessionSettings settings_with(const std::string& console, double checkpoint_interval) {
    SessionSettings s;
    s.variant = &pelmora_output_variant;
    s.seed = seed;
    s.arguments = {"--seed", std::to_string(seed)};
    s.checkpoint = "ck";
    s.record = "record.csv";
    s.checkpoint_interval = checkpoint_interval;
    if (console.ends_with(".zst")) s.log = console;
    return s;
}

// Scores one by one, but the pass that holds evaluation signal_at sends the
// run SIGTERM and ends in a failure before it scores, as pelmora-run's own
// scorer does when a stop cuts a pass short.
class StoppingScorer : public PassScorer {
public:
    std::int32_t signal_at = 0;
    void score_pass(State& s) override {
        const std::int32_t pass = s.variant.POPS * s.variant.CHROMOS;
        if (s.e < signal_at && signal_at <= s.e + pass) {
            ::raise(SIGTERM);
            throw FatalError("");
        }
        score_one_by_one(s);
    }
};

// Who sees the stop signal that start_session sends at evaluation signal_at.
enum class StopSeenBy { committee, pass_scorer };

// A child that runs the session, from the start or from the checkpoint
// "ck", with standard output appended to "console". A checkpoint at most
// every 0.1 s unless asked otherwise.
pid_t start_session(const std::string& console, bool resume, double checkpoint_interval = 0.1,
                    std::int32_t signal_at = 0, StopSeenBy seen_by = StopSeenBy::committee) {
    return in_child([=] {
        SteeredCommittee committee;
        StoppingScorer scorer;
        (seen_by == StopSeenBy::committee ? committee.signal_at : scorer.signal_at) = signal_at;
        const std::optional<Checkpoint> checkpoint = resume ? std::optional(read_checkpoint("ck")) : std::nullopt;
        Session session(settings_with(console, checkpoint_interval), committee);
        committee.state = &session.state();
        if (seen_by == StopSeenBy::pass_scorer) session.use_pass_scorer(&scorer);
        return session.run(checkpoint ? &*checkpoint : nullptr);
    });
}

// The plain run of pelmora_output with the C library's generator.
Files plain_run() {
    std::FILE* console = std::fopen("console", "w");
    SteeredCommittee committee;
    State state(pelmora_output_variant, committee, console);
    committee.state = &state;
    state.seed_generator = [] { ::srandom(seed); };
    EXPECT_EQ(run(state), 0);
    std::fclose(console);
    return files_of("console");
}

// Kills the child once "ck" exists and the delay has passed.
void kill_after(pid_t pid, std::chrono::microseconds delay) {
    const auto start = Clock::now();
    while (!std::filesystem::exists("ck") && Clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    wait_for(pid);
}

// Kills the child as soon as it creates its n-th temporary checkpoint file,
// so that the kill lands while a checkpoint is being written. Returns false
// when the child ended before that, so the test can say so instead of hanging.
bool kill_in_checkpoint_write(pid_t pid, int n) {
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(watch, ".", IN_CREATE);
    alignas(inotify_event) char buffer[4096];
    int seen = 0;
    bool child_ended = false;
    while (seen < n && !child_ended) {
        pollfd ready{watch, POLLIN, 0};
        ::poll(&ready, 1, 50);
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        for (char* at = buffer; got > 0 && at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0 && std::string_view(event->name).starts_with(".ck.")) ++seen;
            at += sizeof(inotify_event) + event->len;
        }
        int status = 0;
        child_ended = seen < n && ::waitpid(pid, &status, WNOHANG) == pid;
    }
    ::close(watch);
    if (child_ended) return false;
    ::kill(pid, SIGKILL);
    wait_for(pid);
    return true;
}

// The plain run of pelmora_output and the time it took.
struct Reference {
    Files files;
    double seconds = 0.0;
};

Reference reference_run() {
    testing::ScratchDir dir;
    write_problem();
    const auto start = Clock::now();
    Files files = plain_run();
    return {std::move(files), std::chrono::duration<double>(Clock::now() - start).count()};
}

TEST(KillAndResume, UninterruptedSessionGivesPelmoraOutputsFiles) {
    const Reference plain = reference_run();
    ASSERT_NE(plain.files.console.find("Done 510 generations\n\nTarget error was 1.000000"), std::string::npos);
    ASSERT_NE(plain.files.console.find("generationi is here: 400\n-----------------------------\n"), std::string::npos);
    ASSERT_EQ(std::count(plain.files.snapshots.begin(), plain.files.snapshots.end(), '\n'), 1 + 3 * 6);

    testing::ScratchDir dir;
    write_problem();
    ASSERT_EQ(exit_status_of(start_session("console", false)), 0);
    expect_same(files_of("console"), plain.files, "uninterrupted session");
    const std::string record = read_file("record.csv");
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 1 + 510);
}

// Four groups, run in parallel by ctest: group g kills at moments g, g + 4,
// ... of 24 moments spread over the run, with some jitter, once more while a
// checkpoint is being written, and compares each resumed run with the plain
// run. Odd moments log to a .zst file instead of standard output.
class KillAndResumeGroup : public ::testing::TestWithParam<int> {};

TEST_P(KillAndResumeGroup, AnyMomentGivesTheUninterruptedRunsFiles) {
    const int group = GetParam();
    const Reference plain = reference_run();
    constexpr int moments = 24;
    std::mt19937 jitter(static_cast<unsigned>(group));
    for (int m = group; m < moments + 4; m += 4) {
        testing::ScratchDir dir;
        write_problem();
        const std::string console = m % 2 == 0 ? "console" : "console.zst";
        // The kill during a checkpoint write counts checkpoints: written often
        // enough that the n-th comes early in the run, however fast it goes.
        const pid_t first = start_session(console, false, m < moments ? 0.1 : 0.01);
        std::string what;
        if (m < moments) {
            const double at = plain.seconds * (m + std::uniform_real_distribution<double>(0.05, 0.95)(jitter)) / moments;
            kill_after(first, std::chrono::microseconds(static_cast<long>(at * 1e6)));
            what = "killed after " + std::to_string(at) + " s (" + console + ")";
        } else {
            const int n = 2 + 2 * group;
            ASSERT_TRUE(kill_in_checkpoint_write(first, n)) << "the run ended before checkpoint " << n;
            what = "killed writing checkpoint " + std::to_string(n) + " (" + console + ")";
        }
        ASSERT_TRUE(std::filesystem::exists("ck")) << what;
        // The killed run's log holds whole frames only: it reads to its end.
        if (console.ends_with(".zst")) {
            const std::string log = decompressed(console);
            EXPECT_TRUE(plain.files.console.starts_with(log)) << what << ": the killed run's log is no prefix of the console";
        }
        ASSERT_EQ(exit_status_of(start_session(console, true)), 0) << what;
        expect_same(files_of(console), plain.files, what);
        if (console.ends_with(".zst")) {
            EXPECT_EQ(read_file("console"), "") << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, KillAndResumeGroup, ::testing::Values(0, 1, 2, 3));

std::size_t frames_in(const std::string& path) {
    const std::string log = read_file(path);
    std::size_t frames = 0;
    for (std::size_t at = log.find("\x28\xb5\x2f\xfd"); at != std::string::npos; at = log.find("\x28\xb5\x2f\xfd", at + 1))
        ++frames;
    return frames;
}

// Stopped half-way with checkpoints far apart: the compressed log's frames
// end once a second, not every generation, so the checkpoint the stop writes
// must end a frame where its generation ended, whether the committee or the
// pass scorer saw the stop. The stopped run's log reads whole, and the
// resumed run's files are the plain run's.
TEST(KillAndResume, StopBetweenFramesResumesToTheUninterruptedRunsFiles) {
    const Reference plain = reference_run();
    for (const StopSeenBy seen_by : {StopSeenBy::committee, StopSeenBy::pass_scorer}) {
        const std::string what = seen_by == StopSeenBy::committee ? "seen by the committee" : "seen by the scorer";
        testing::ScratchDir dir;
        write_problem();
        // In the middle of generation 250.
        ASSERT_EQ(exit_status_of(start_session("console.zst", false, 1000.0, 120 * 250 + 50, seen_by)), 1) << what;
        const std::string stopped = decompressed("console.zst");
        EXPECT_TRUE(plain.files.console.starts_with(stopped)) << what;
        EXPECT_NE(stopped.find("generationi is here: 249\n"), std::string::npos) << what;
        EXPECT_EQ(stopped.find("generationi is here: 250\n"), std::string::npos) << what;

        ASSERT_EQ(exit_status_of(start_session("console.zst", true, 1000.0)), 0) << what;
        expect_same(files_of("console.zst"), plain.files, "stopped between frames, " + what);
        // About one frame a second and the closing ones, against 511 of a frame per generation.
        EXPECT_LT(frames_in("console.zst"), 100U) << what;
    }
}

}  // namespace
}  // namespace pelmora::session_tests
