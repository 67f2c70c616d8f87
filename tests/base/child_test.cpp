/*
 * Runs real programs such as cat, sh and sleep to check how children are started, waited for and
 * reported. A start gives 0 or an errno value and fills in the pid, which a wait then turns into
 * an exit status, a signal or a wait error. The signal test alters the test program's own mask and
 * SIGPIPE handling, so it must put them back for the tests that follow. The last test compares the
 * processor count with the affinity mask.
 */
#include "base/child.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "support/scratch_dir.hpp"

namespace pelmora {
namespace {

using testing::read_file;

// The hexadecimal signal set of one "SigXxx:" line of /proc/PID/status.
unsigned long long signal_set(const std::string& status, const std::string& key) {
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1), nullptr, 16);
    ADD_FAILURE() << key << " missing in\n" << status;
    // All bits set, so that a check for an empty set fails as well when the line is missing.
    return ~0ULL;
}

// Signals count from 1 and bits from 0: SIGPIPE is 13 on Linux, so its bit is 1 << 12, or 0x1000.
unsigned long long bit_of(int signal_number) { return 1ULL << (signal_number - 1); }

// A child starts with no blocked signal and SIGPIPE at its default, however
// this program holds them; it runs in its folder with its streams as asked.
TEST(StartChild, CleanSignalsFolderAndStreams) {
    testing::ScratchDir dir;
    sigset_t pipe_and_term;
    sigemptyset(&pipe_and_term);
    sigaddset(&pipe_and_term, SIGPIPE);
    sigaddset(&pipe_and_term, SIGTERM);
    sigset_t before;
    // A blocked mask and an ignored signal both survive fork and exec, so without a reset in the
    // start the child would show them.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipe_and_term, &before), 0);
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);

    ChildLaunch launch;
    launch.argv = {"cat", "status"};
    // The link resolves to the process that enters it, so cat reads its own status, not this
    // program's.
    launch.folder = "/proc/self";
    launch.out = ChildStream::file("seen");
    launch.err = ChildStream::null();
    pid_t pid = -1;
    // The result is only kept here and asserted after the signals are restored, because a failing
    // ASSERT leaves the test at once.
    const int started = start_child(launch, pid);
    ::sigaction(SIGPIPE, &previous, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_EQ(started, 0);
    const ChildEnd end = wait_child(pid);
    EXPECT_TRUE(end.succeeded()) << end.text();
    const std::string status = read_file("seen");
    EXPECT_EQ(signal_set(status, "SigBlk"), 0ULL);
    EXPECT_EQ(signal_set(status, "SigIgn") & bit_of(SIGPIPE), 0ULL);
}

// A file action that cannot be set up is the start's error, and nothing runs.
TEST(StartChild, ReportsEveryCauseOfAFailedStart) {
    testing::ScratchDir dir;
    struct Case {
        const char* what;
        ChildLaunch launch;
        int error;
    };
    ChildLaunch bad_descriptor{{"true"}};
    bad_descriptor.out = ChildStream::descriptor(-1);
    ChildLaunch missing_folder{{"true"}};
    missing_folder.folder = "no-such-folder";
    ChildLaunch missing_program{{"no-such-program-anywhere"}};
    ChildLaunch missing_path{{"x"}};
    missing_path.program = "./no-such-file";
    ChildLaunch unopenable_output{{"true"}};
    unopenable_output.out = ChildStream::file("no-such-folder/out");
    // Each launch has a single flaw, so the expected errno can come only from that.
    const Case cases[] = {{"descriptor -1", bad_descriptor, EBADF},
                          {"missing folder", missing_folder, ENOENT},
                          {"program not on PATH", missing_program, ENOENT},
                          {"program path missing", missing_path, ENOENT},
                          {"output in a missing folder", unopenable_output, ENOENT},
                          {"empty argv", ChildLaunch{}, EINVAL}};
    for (const Case& c : cases) {
        pid_t pid = -1;
        EXPECT_EQ(start_child(c.launch, pid), c.error) << c.what;
    }
}

TEST(WaitChild, GivesTheExitStatusOrTheSignal) {
    struct Case {
        const char* script;
        int exit_status;
        int signal;
    };
    // The shell kills itself through $$, so the wait sees signal 9 and the exit status stays -1; a
    // shell reporting a killed command would instead exit with 137.
    for (const Case c : {Case{"exit 0", 0, 0}, Case{"exit 7", 7, 0}, Case{"kill -KILL $$", -1, SIGKILL}}) {
        ChildLaunch launch{{"sh", "-c", c.script}};
        pid_t pid = -1;
        ASSERT_EQ(start_child(launch, pid), 0);
        const ChildEnd end = wait_child(pid);
        EXPECT_EQ(end.exit_status, c.exit_status) << c.script;
        EXPECT_EQ(end.signal, c.signal) << c.script;
        EXPECT_EQ(end.wait_error, 0) << c.script;
    }
    // Not a child of this process: the failed wait says so instead of
    // passing for an exit status.
    const ChildEnd stranger = wait_child(1);
    EXPECT_EQ(stranger.wait_error, ECHILD);
    EXPECT_FALSE(stranger.succeeded());
}

TEST(WaitChild, WithinAGraceLeavesARunningChildAlone) {
    ChildLaunch launch{{"sleep", "5"}};
    pid_t pid = -1;
    ASSERT_EQ(start_child(launch, pid), 0);
    // Running out of time must not reap or end the child, or the kill and the second wait would
    // have nothing to act on.
    EXPECT_FALSE(wait_child_within(pid, std::chrono::milliseconds(20)).has_value());
    ::kill(pid, SIGTERM);
    const std::optional<ChildEnd> end = wait_child_within(pid, std::chrono::seconds(5));
    ASSERT_TRUE(end.has_value());
    // SIGTERM shows that the kill ended it, since a sleep left to finish would exit with 0.
    EXPECT_EQ(end->signal, SIGTERM);
}

TEST(ProcessorCount, IsThisProcessesShare) {
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    // The mask counts the processors this process may use: pinned to 2 of 8, it expects 2.
    EXPECT_EQ(processor_count(), static_cast<unsigned>(CPU_COUNT(&set)));
}

}  // namespace
}  // namespace pelmora
