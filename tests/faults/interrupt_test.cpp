// SIGINT, SIGTERM and SIGHUP stop a run cleanly: the running predictor and
// its process group are ended, the console output held so far is written
// out, no temporary file is left, the result files stay whole, and the
// program ends as killed by the same signal. A signal ignored at the start
// stays ignored.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "base/interruption.hpp"
#include "fault_fixture.hpp"
#include "support/processes.hpp"

extern char** environ;

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The processes of the pid list that still run inside folder a moment
// after the end.
std::vector<pid_t> still_running(const fs::path& pid_list, const fs::path& folder) {
    std::vector<pid_t> pids;
    std::ifstream in(pid_list);
    for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
    return still_running_in(pids, folder);
}

// Hidden temporaries of the result files in the folder.
std::vector<std::string> temporaries_in(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".") && name.ends_with(".tmp")) found.push_back(name);
    }
    return found;
}

// The console of an uninterrupted pelmora run up to its first predictor run.
constexpr const char* up_to_the_first_predictor =
    "Target is 100.000000\nWanted accuracy is 0.050000\nTarget Score is: 0.200000\n"
    "Here is scorecalc for pop 0 gene 0: 0.000000\n\nCalling net with p=0 and i=0\n";

class Interrupt : public FaultTest {
protected:
    // generate44 for the tests: the body, then the test predictor.
    Launch with_predictor(const std::string& body, Launch launch = {}) const {
        const fs::path bin = dir.root() / "bin";
        write_predictor_script(bin, body + "exec '" + (test_predictor_dir() / "generate44").string() +
                                        "' \"$@\"\n");
        launch.path_front.push_back(bin.string());
        return launch;
    }
    fs::path pid_list() const { return dir.root() / "pids"; }
};

// A predictor signals pelmora while it runs. The signal wins over the
// predictor's own outcome, answered or not; ignored at the start, it changes
// nothing.
struct SignalWhilePredicting {
    const char* name;
    const char* body;
    int ignored;  // started with this signal ignored, or 0
    int ends_by;  // the signal that ends pelmora, or 0 for a complete run
};

const SignalWhilePredicting signal_cases[] = {
    {"PredictorDiesOfTheUsersInterrupt", "kill -INT $PPID\nkill -INT $$\n", 0, SIGINT},
    {"HangupWhileThePredictorAnswers", "kill -HUP $PPID\n", 0, SIGHUP},
    {"IgnoredHangupStaysIgnored", "kill -HUP $PPID\n", SIGHUP, 0},
    {"IgnoredInterruptStaysIgnored", "kill -INT $PPID\n", SIGINT, 0},
};

void PrintTo(const SignalWhilePredicting& c, std::ostream* os) { *os << c.name; }

class SignalsWhilePredicting : public Interrupt,
                               public ::testing::WithParamInterface<SignalWhilePredicting> {};

TEST_P(SignalsWhilePredicting, StopTheRunUnlessIgnored) {
    const SignalWhilePredicting& c = GetParam();
    Launch launch;
    if (c.ignored != 0) launch.argv = {launcher_path().string(), "--ignore-signal", std::to_string(c.ignored)};
    const Outcome run = this->run("pelmora", with_predictor(c.body, launch));
    if (c.ends_by == 0) {
        EXPECT_EQ(run.status, 0) << tail_of(run.out);
        EXPECT_TRUE(run.out.ends_with(complete_run_ending));
        expect_complete_results();
        return;
    }
    EXPECT_EQ(run.signal, c.ends_by);
    EXPECT_EQ(run.out, up_to_the_first_predictor);
    expect_no_results();
    EXPECT_TRUE(temporaries_in(".").empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, SignalsWhilePredicting, ::testing::ValuesIn(signal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A predictor that ignores SIGTERM, with a child of its own that ignores it
// too, and pelmora told to stop while it waits for them: the whole group is
// killed once the grace has passed, and the predictor never answers.
TEST_F(Interrupt, PredictorThatIgnoresTerminationIsKilledWithItsGroup) {
    const std::string list = pid_list().string();
    Launch launch = with_predictor("trap '' TERM\necho $$ >> '" + list + "'\nsleep 60 &\necho $! >> '" +
                                   list + "'\nkill -TERM $PPID\nwait\n");
    launch.deadline = std::chrono::seconds(30);
    const Outcome run = this->run("pelmora", launch);

    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.signal, SIGTERM);
    EXPECT_EQ(run.out, up_to_the_first_predictor);
    EXPECT_EQ(count_of(read_file(pid_list()), "\n"), 2);
    EXPECT_TRUE(still_running(pid_list(), dir.root()).empty()) << read_file(pid_list());
    EXPECT_FALSE(fs::exists("_out"));
    expect_no_results();
}

// The message boundaries of a console: its line ends, and the messages
// that have none ("Score of %d is %f", "We got here ", "Target error was ...").
bool ends_at_a_message_boundary(const std::string& whole, std::size_t cut) {
    if (cut == 0 || whole[cut - 1] == '\n') return true;
    const std::string_view rest = std::string_view(whole).substr(cut);
    return rest.starts_with("Score of ") || rest.starts_with("We got here ") || rest.starts_with("done! ");
}

// Signals at random moments of a pelmora_output run whose target is reached
// in generation 1 (after 100 predictor calls every answer is on target), in
// four shards of five so that ctest runs them side by side.
class TwentySignals : public Interrupt, public ::testing::WithParamInterface<int> {
protected:
    Launch fixed_run() const {
        Launch launch = with_predictor("echo $$ >> '" + pid_list().string() + "'\n");
        launch.clock = 1700000000 + GetParam();
        return launch;
    }
    void start_afresh() const {
        fs::remove("_waf.calls");
        fs::remove(pid_list());
    }
    std::mt19937 random{std::random_device{}()};
};

TEST_P(TwentySignals, StopAtAMessageBoundaryAndLeaveNothingBehind) {
    write_file("_waf", "switch 100 50 1 100 0.5");
    start_afresh();
    const auto start = steady_clock::now();
    const Outcome whole = this->run("pelmora_output", fixed_run());
    const auto length = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
    ASSERT_EQ(whole.status, 0) << tail_of(whole.out);
    ASSERT_NE(whole.out.find("Target error was"), std::string::npos);

    constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
    std::uniform_int_distribution<long> moment(0, length.count());
    std::uniform_int_distribution<int> which(0, 2);
    for (int k = 0; k < 5; ++k) {
        const milliseconds delay(moment(random));
        const int sent = stop_signals[which(random)];
        SCOPED_TRACE("signal " + std::to_string(sent) + " after " + std::to_string(delay.count()) +
                     " ms of a " + std::to_string(length.count()) + " ms run");
        start_afresh();
        Program running(prepared("pelmora_output", fixed_run()));
        std::this_thread::sleep_for(delay);
        running.signal(sent);
        const Outcome run = running.finish();

        EXPECT_FALSE(run.hung);
        if (run.signal == 0) {
            EXPECT_EQ(run.status, 0);
            EXPECT_TRUE(run.out == whole.out) << "ended without the signal but not as the whole run";
        } else {
            EXPECT_EQ(run.signal, sent);
            EXPECT_TRUE(whole.out.starts_with(run.out)) << "not a prefix: " << tail_of(run.out);
            EXPECT_TRUE(ends_at_a_message_boundary(whole.out, run.out.size())) << tail_of(run.out);
        }
        EXPECT_TRUE(still_running(pid_list(), dir.root()).empty());
        EXPECT_TRUE(temporaries_in(".").empty());
        EXPECT_TRUE(temporaries_in(dir.result_dir()).empty());
        EXPECT_TRUE(is_complete_result_file(read_file(result_file()), rows, 3));
        EXPECT_TRUE(is_complete_score_listing(read_file("score_output"), 3));
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, TwentySignals, ::testing::Range(0, 4));

// end_process_group on a shell that ignores SIGTERM and has a child that
// ignores it too: both are gone once it returns, the shell reaped. A child
// that leads no group of its own is ended as well.
class EndProcessGroup : public ::testing::TestWithParam<bool> {};

TEST_P(EndProcessGroup, EndsTheChildAndAllItStarted) {
    ScratchDir dir;
    const bool own_group = GetParam();
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (own_group) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    const char* argv[] = {"sh", "-c", "trap '' TERM; sleep 60 & echo $! > sleep.pid; wait", nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, "/bin/sh", nullptr, &attributes, const_cast<char**>(argv), environ), 0);
    posix_spawnattr_destroy(&attributes);
    while (read_file("sleep.pid").empty()) std::this_thread::sleep_for(milliseconds(5));
    std::this_thread::sleep_for(milliseconds(50));

    // A wait that never ends shows as a call still running after 30 s.
    auto ending = std::async(std::launch::async, [child] { end_process_group(child, milliseconds(100)); });
    if (ending.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "end_process_group hangs";
        ::kill(child, SIGKILL);
        ending.wait();
    }
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1) << "the child was not reaped";
    EXPECT_FALSE(is_running_in(child, dir.root()));
    const pid_t sleeper = std::stoi(read_file("sleep.pid"));
    if (own_group) {
        EXPECT_TRUE(still_running("sleep.pid", dir.root()).empty()) << "sleep " << sleeper << " still runs";
    } else {
        // Outside a group of its own only the child itself is reached.
        ::kill(sleeper, SIGKILL);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, EndProcessGroup, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OwnGroup" : "ProgramsGroup"; });

// A shell in a group of its own that traps SIGTERM (leaving a file) and waits
// for a sleep of its own, started in dir, running once it returns.
pid_t start_shell_that_traps_termination() {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const char* argv[] = {"sh", "-c", "trap 'echo > asked' TERM; sleep 60 & echo $! > sleep.pid; wait", nullptr};
    pid_t child = 0;
    const int started = ::posix_spawn(&child, "/bin/sh", nullptr, &attributes, const_cast<char**>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    if (started != 0) return -1;
    while (read_file("sleep.pid").empty()) std::this_thread::sleep_for(milliseconds(5));
    std::this_thread::sleep_for(milliseconds(50));  // the trap is set before the sleep starts
    return child;
}

// The system call a thread of this process is in, as /proc shows it, or -1.
long current_system_call(pid_t thread) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    in >> number;
    return in ? number : -1;
}

// wait_disposable with the stop handlers installed. A stop signal while it
// waits kills the child's group at once: the wait ends even when the handler
// runs on another thread (as it does for a signal that comes just before the
// wait starts), and the shell never sees SIGTERM. A stop recorded before the
// call returns at once, leaving the child to end_process_group.
TEST(WaitDisposable, StopSignalKillsTheGroupAtOnce) {
    ScratchDir dir;
    install_stop_handlers();
    const pid_t child = start_shell_that_traps_termination();
    ASSERT_GT(child, 0);
    const pid_t waiting = ::gettid();
    std::thread signaller([waiting] {
        const auto give_up = steady_clock::now() + std::chrono::seconds(20);
        while (current_system_call(waiting) != SYS_waitid && steady_clock::now() < give_up)
            std::this_thread::sleep_for(milliseconds(1));
        ::raise(SIGTERM);  // handled on this thread
    });
    int status = 0;
    const bool ended = wait_disposable(child, &status);
    signaller.join();

    EXPECT_EQ(stop_signal(), SIGTERM);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1) << "the child was not reaped";
    EXPECT_TRUE(still_running("sleep.pid", dir.root()).empty());
    EXPECT_FALSE(fs::exists("asked")) << "the shell got SIGTERM instead of being killed";

    fs::remove("sleep.pid");
    const pid_t second = start_shell_that_traps_termination();
    ASSERT_GT(second, 0);
    EXPECT_FALSE(wait_disposable(second));
    EXPECT_TRUE(is_running(second));
    end_process_group(second, milliseconds(100));
    EXPECT_TRUE(still_running("sleep.pid", dir.root()).empty());
}

// A shell in a group of its own running script, its standard output on a
// pipe whose read end is returned in from_child.
pid_t start_shell_writing_to_pipe(const char* script, int& from_child) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const char* argv[] = {"sh", "-c", script, nullptr};
    pid_t child = 0;
    const int started = ::posix_spawn(&child, "/bin/sh", &actions, &attributes, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    from_child = ends[0];
    return started == 0 ? child : -1;
}

// A thread that sends the stop signal once the given thread sleeps in the
// given system call (or after 20 s): to that thread, or handled on its own.
std::thread stop_when_in(pid_t waiting, long system_call, bool to_the_waiting_thread) {
    const pthread_t target = ::pthread_self();
    return std::thread([=] {
        const auto give_up = steady_clock::now() + std::chrono::seconds(20);
        while (current_system_call(waiting) != system_call && steady_clock::now() < give_up)
            std::this_thread::sleep_for(milliseconds(1));
        std::this_thread::sleep_for(milliseconds(20));  // asleep in it, not just entering
        if (to_the_waiting_thread)
            ::pthread_kill(target, SIGTERM);
        else
            ::raise(SIGTERM);
    });
}

// read_disposable_output: a stop signal during the read ends it and kills
// the child's group at once (the shell never sees SIGTERM). Delivered to the
// reading thread, as it is in the programs, it ends the read even while a
// writer outside the group (a setsid sleep) holds the pipe; handled on
// another thread it ends it through the killed group closing the pipe.
class ReadDisposableOutput : public ::testing::TestWithParam<bool> {};

TEST_P(ReadDisposableOutput, StopSignalEndsTheReadAtOnce) {
    ScratchDir dir;
    install_stop_handlers();
    const bool to_the_reader = GetParam();
    const char* script = to_the_reader
                             ? "trap 'echo > asked' TERM; echo listed; setsid sleep 60 & echo $! > sleep.pid; wait"
                             : "trap 'echo > asked' TERM; echo listed; sleep 60 & echo $! > sleep.pid; wait";
    int from_child = -1;
    const pid_t child = start_shell_writing_to_pipe(script, from_child);
    ASSERT_GT(child, 0);
    while (read_file("sleep.pid").empty()) std::this_thread::sleep_for(milliseconds(5));
    std::thread signaller = stop_when_in(::gettid(), SYS_read, to_the_reader);
    std::string output;
    const auto start = steady_clock::now();
    const bool ended = read_disposable_output(child, from_child, output);
    const auto took = steady_clock::now() - start;
    signaller.join();
    ::close(from_child);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const pid_t sleeper = std::stoi(read_file("sleep.pid"));
    if (to_the_reader) ::kill(sleeper, SIGKILL);  // outside the group, on purpose

    EXPECT_FALSE(ended);
    EXPECT_EQ(stop_signal(), SIGTERM);
    EXPECT_EQ(output, "listed\n");
    EXPECT_LT(took, std::chrono::seconds(30)) << "the read waited for the sleep";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;
    EXPECT_FALSE(fs::exists("asked")) << "the shell got SIGTERM instead of being killed";
    EXPECT_TRUE(still_running("sleep.pid", dir.root()).empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, ReadDisposableOutput, ::testing::Bool(), [](const auto& info) {
    return info.param ? "ToTheReader" : "OnAnotherThread";
});

// wait_unless_stopped gives the child's end as waitpid does.
struct ChildEnding {
    const char* script;
    int exit_status;  // -1: ended by a signal
    int signal;
};

TEST(WaitUnlessStopped, GivesTheWaitStatusOfTheEnd) {
    const ChildEnding endings[] = {
        {"exit 0", 0, 0}, {"exit 3", 3, 0}, {"exit 255", 255, 0}, {"kill -KILL $$", -1, SIGKILL},
        {"kill -TERM $$", -1, SIGTERM}};
    for (const ChildEnding& ending : endings) {
        SCOPED_TRACE(ending.script);
        const char* argv[] = {"sh", "-c", ending.script, nullptr};
        pid_t child = 0;
        ASSERT_EQ(::posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        int status = -1;
        EXPECT_TRUE(wait_unless_stopped(child, &status));
        EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1) << "the child was not reaped";
        if (ending.exit_status >= 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == ending.exit_status) << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending.signal) << status;
        }
    }
}

// A stop signal while wait_unless_stopped waits ends the wait and leaves the
// child running, for end_process_group to give it its grace.
TEST(WaitUnlessStopped, StopSignalEndsTheWaitAndLeavesTheChild) {
    ScratchDir dir;
    install_stop_handlers();
    const pid_t child = start_shell_that_traps_termination();
    ASSERT_GT(child, 0);
    std::thread signaller = stop_when_in(::gettid(), SYS_waitid, true);
    const bool ended = wait_unless_stopped(child);
    signaller.join();

    EXPECT_FALSE(ended);
    EXPECT_EQ(stop_signal(), SIGTERM);
    EXPECT_TRUE(is_running_in(child, dir.root()));
    end_process_group(child, milliseconds(100));
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1) << "the child was not reaped";
    EXPECT_TRUE(still_running("sleep.pid", dir.root()).empty());
}

}  // namespace
}  // namespace pelmora::testing
