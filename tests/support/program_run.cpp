/*
 * Runs a program as a child of the test, gathers what it prints and reports how it ended. The
 * Program constructor makes the pipes, builds the environment and spawns; finish polls the pipes
 * until both have closed or the deadline has passed, then wait_for_end reaps the child and kills
 * what is left of its process group. The deadline counts from construction and not from finish.
 * After the reaping pid_ is -1, so later calls and the destructor send no more signals. The last
 * functions locate the built programs and parse the log of the test predictor.
 */
#include "support/program_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "support/scratch_dir.hpp"

extern char** environ;

namespace pelmora::testing {
namespace {

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// What the launch sets, the clock shim included.
std::vector<std::string> settings_of(const Launch& launch) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    // Goes backwards because each step puts a folder in front: {"a", "b"} before "/bin" gives
    // "b:/bin", then "a:b:/bin".
    for (auto dir = launch.path_front.rbegin(); dir != launch.path_front.rend(); ++dir)
        path = *dir + ":" + path;
    std::vector<std::string> set{"PATH=" + path, "LC_ALL=C"};
    if (launch.clock) {
        set.push_back(std::string("LD_PRELOAD=") + PELMORA_FIXED_CLOCK_LIBRARY);
        set.push_back("PELMORA_TEST_CLOCK=" + std::to_string(*launch.clock));
        // The sanitizer runtime refuses to start behind a preloaded library otherwise.
        const char* asan = std::getenv("ASAN_OPTIONS");
        set.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                      "verify_asan_link_order=0");
    }
    set.insert(set.end(), launch.environment.begin(), launch.environment.end());
    return set;
}

// The test's own environment with the launch's settings in place of any of
// the same names.
std::vector<std::string> child_environment(const Launch& launch) {
    const std::vector<std::string> set = settings_of(launch);
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view name = name_of(*entry);
        // Only the inherited log name is dropped here; one that the launch sets is added after the
        // loop.
        bool keep = name != "TEST_PREDICTOR_LOG";
        for (const std::string& s : set) keep = keep && name_of(s) != name;
        if (keep) env.emplace_back(*entry);
    }
    env.insert(env.end(), set.begin(), set.end());
    return env;
}

// The pointers lead into strings, which must outlive them unchanged; the null at the end marks the
// end of the list for posix_spawnp.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts the program in a new process group with standard output and error
// on the given descriptors, or on /dev/null where they are -1; returns the
// error number of posix_spawnp.
int spawn(const Launch& launch, int out, int err, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 loses the close-on-exec flag, so the program keeps its output while
    // the pipe ends themselves close.
    for (const auto& [from, to] : {std::pair{out, STDOUT_FILENO}, std::pair{err, STDERR_FILENO}}) {
        if (from >= 0)
            posix_spawn_file_actions_adddup2(&actions, from, to);
        else
            posix_spawn_file_actions_addopen(&actions, to, "/dev/null", O_WRONLY, 0);
    }
    if (!launch.input_file.empty())
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, launch.input_file.c_str(), O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new group whose id is its own pid, which is why
    // -pid_ addresses the group elsewhere.
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<std::string> argv = launch.argv;
    std::vector<std::string> env = child_environment(launch);
    const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attributes, pointers_to(argv).data(),
                                pointers_to(env).data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return rc;
}

// Reads what is there; false at the end of the stream.
bool drain(int fd, std::string& into) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            // One chunk a call, so that finish gets back to its deadline check even when the
            // program writes without pause.
            into.append(buffer, static_cast<std::size_t>(got));
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        // EAGAIN means that the pipe is empty but still open; a read of 0 or another error ends
        // the stream.
        return got < 0 && errno == EAGAIN;
    }
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

Program::Program(const Launch& launch) : deadline_(std::chrono::steady_clock::now() + launch.deadline) {
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if (launch.capture && (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            if (fd >= 0) ::close(fd);
        throw std::runtime_error("pipe2 failed");
    }
    const int rc = spawn(launch, out_pipe[1], err_pipe[1], pid_);
    // While the test holds a write end too, reading would never reach the end of the stream.
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    out_ = out_pipe[0];
    err_ = err_pipe[0];
    if (rc != 0) {
        // A constructor that throws gets no destructor call, so the reading ends are closed here.
        pid_ = -1;
        close_fd(out_);
        close_fd(err_);
        throw std::runtime_error("can't start " + launch.argv[0] + ": " + std::strerror(rc));
    }
    for (int fd : {out_, err_})
        if (fd >= 0) ::fcntl(fd, F_SETFL, O_NONBLOCK);
}

Program::~Program() {
    if (pid_ > 0) kill_now();
    close_fd(out_);
    close_fd(err_);
}

Outcome Program::finish() {
    Outcome outcome;
    while (out_ >= 0 || err_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // poll skips a descriptor of -1 and leaves its revents 0, so a closed stream needs no case
        // of its own.
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        // Tests for any event and not just POLLIN, as a hang-up without data must lead to the read
        // that finds the end.
        if (out_ >= 0 && fds[0].revents != 0 && !drain(out_, outcome.out)) close_fd(out_);
        if (err_ >= 0 && fds[1].revents != 0 && !drain(err_, outcome.err)) close_fd(err_);
    }
    return wait_for_end(std::move(outcome));
}

Outcome Program::kill_now() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::kill(-pid_, SIGKILL);
    }
    return finish();
}

void Program::signal(int number, bool whole_group) const {
    if (pid_ > 0) ::kill(whole_group ? -pid_ : pid_, number);
}

Outcome Program::wait_for_end(Outcome outcome) {
    if (pid_ <= 0) return outcome;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (done < 0 && errno != EINTR) return outcome;
        // A child that has already ended leaves the loop above, so hung stays false for a program
        // that is gone but whose output a descendant held open until the deadline.
        if (std::chrono::steady_clock::now() >= deadline_ && !outcome.hung) {
            outcome.hung = true;
            ::kill(-pid_, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Whatever the program started in its group goes with it.
    ::kill(-pid_, SIGKILL);
    // The system may give a reaped pid to a new process, so it must not be signalled again.
    pid_ = -1;
    if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    close_fd(out_);
    close_fd(err_);
    return outcome;
}

Outcome run_to_end(const Launch& launch) {
    Program program(launch);
    return program.finish();
}

namespace {

// The folder that the environment names, else the one of this build.
std::filesystem::path folder(const char* variable, const char* built) {
    const char* value = std::getenv(variable);
    return value && *value ? value : built;
}

}  // namespace

std::filesystem::path program_path(const char* name) {
    return folder("PELMORA_BIN_DIR", PELMORA_PROGRAM_DIR) / name;
}

std::filesystem::path test_predictor_dir() {
    return folder("TEST_PREDICTOR_DIR", PELMORA_TEST_PREDICTOR_DIR);
}

std::vector<PredictorCall> predictor_calls(const std::filesystem::path& log) {
    std::vector<PredictorCall> calls;
    for (const std::string& line : lines_of(read_file(log))) {
        PredictorCall call;
        std::size_t start = 0;
        // Four bars split off the arguments and the rest is the vector: "a|b|c|d| 1.0" gives a, b,
        // c, d and " 1.0".
        for (int field = 0; field < 4; ++field) {
            const std::size_t bar = line.find('|', start);
            if (bar == std::string::npos) throw std::runtime_error("bad predictor log line: " + line);
            call.args.push_back(line.substr(start, bar - start));
            start = bar + 1;
        }
        call.inputs = line.substr(start);
        calls.push_back(std::move(call));
    }
    return calls;
}

}  // namespace pelmora::testing
