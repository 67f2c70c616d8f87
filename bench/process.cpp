/*
 * Starts programs, waits for them and measures them in two ways. timed_run spawns a program and
 * takes wall time from its own clock and processor time from wait4. traced_run forks, lets the
 * child ask for tracing, and goes from stop to stop until it ends, reading /proc at the exit stop.
 * Both wait through wait_status and treat anything but exit status 0 as a failure.
 */
#include "process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>

extern char** environ;

namespace bench {

namespace {

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// The pointers lead into argv's strings, so argv must outlive the result; the null ends the list
// for exec.
std::vector<char*> argument_vector(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// Needs pid held at its exit stop, while /proc still shows its memory; the negative starting
// values tell a missing entry from a real zero.
OwnUse own_use_at_exit(pid_t pid) {
    OwnUse use{-1, -1.0};
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) use.peak_kib = std::strtol(line.c_str() + 6, nullptr, 10);
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double on_cpu_ns = -1.0;
    // The first field of schedstat is the time spent on a processor, in nanoseconds.
    if (schedstat >> on_cpu_ns) use.cpu_s = on_cpu_ns * 1e-9;
    if (use.peak_kib < 0 || use.cpu_s < 0) fail("no VmHWM or schedstat for a traced run");
    return use;
}

}  // namespace

int wait_status(pid_t child, rusage* usage) {
    int status = 0;
    while (::wait4(child, &status, 0, usage) < 0)
        if (errno != EINTR) fail("wait4 failed");
    return status;
}

Timing timed_run(const std::vector<std::string>& argv, const fs::path& log) {
    fs::remove(log);
    std::vector<char*> args = argument_vector(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const double start = now_s();
    pid_t child = 0;
    if (posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ) != 0)
        fail("can't start " + argv[0]);
    rusage usage{};
    const int status = wait_status(child, &usage);
    const double elapsed = now_s() - start;
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(argv[0] + " failed in " + fs::current_path().string() + ", see " + log.string());
    return {elapsed, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// The figures are read at the exit stop, before the kernel releases them.
// Every child's SIGCHLD stops the traced program once, which costs the same
// in the system and the baseline.
OwnUse traced_run(const std::vector<std::string>& argv, const fs::path& log) {
    std::vector<char*> args = argument_vector(argv);
    const pid_t child = ::fork();
    if (child < 0) fail("fork failed");
    if (child == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(127);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = wait_status(child);  // the stop at exec
    if (!WIFSTOPPED(status)) fail(argv[0] + " did not start under ptrace");
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
    OwnUse use{-1, -1.0};
    int signal = 0;
    for (;;) {
        ::ptrace(PTRACE_CONT, child, nullptr, signal);
        status = wait_status(child);
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        // A signal that stopped the program is handed on by the next PTRACE_CONT; otherwise the
        // program would lose it.
        signal = WSTOPSIG(status);
        // An exit stop carries SIGTRAP in the low byte and the event above it: 5 | 6 << 8 = 0x605.
        // It is no real signal, so 0 is passed on.
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            use = own_use_at_exit(child);
            signal = 0;
        }
    }
    // peak_kib is still -1 if no exit stop was seen.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || use.peak_kib < 0)
        fail("the traced run of " + argv[0] + " failed, see " + log.string());
    return use;
}

}  // namespace bench
