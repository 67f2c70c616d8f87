/*
 * Starts a program in a process group of its own, gathers its two output streams under a deadline,
 * and checks the shape of the text the runs produce. The constructor spawns the child and keeps
 * the read ends of its pipes. finish() polls them until both close or time runs out, then hands
 * the collected text to wait_for_end(), which reaps the child and ends its group. pid_, out_ and
 * err_ hold -1 once released, so finishing, killing and destroying can follow one another. The
 * free functions below find the programs, write predictor scripts and match output line by line.
 */
#include "program_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace pelmora::testing {
namespace {

std::vector<std::string> child_environment(const Launch& launch) {
    std::vector<std::string> env;
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    // Prepending in reverse keeps the caller's order: {"a", "b"} gives "b:PATH" first, then
    // "a:b:PATH", so "a" is searched first.
    for (auto dir = launch.path_front.rbegin(); dir != launch.path_front.rend(); ++dir)
        path = *dir + ":" + path;
    env.push_back("PATH=" + path);
    env.push_back("LC_ALL=C");  // "ls" lists the committee and complains in byte order and English
    // PATH and LC_ALL were set above, so the inherited entries are left out to keep each from
    // appearing twice.
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "PATH=", 5) != 0 && std::strncmp(*entry, "LC_ALL=", 7) != 0)
            env.emplace_back(*entry);
    env.insert(env.end(), launch.environment.begin(), launch.environment.end());
    return env;
}

// The null-terminated array that posix_spawn expects. The pointers lead into the given strings,
// which must stay alive and unchanged while the array is in use.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Takes an error number as posix_spawn returns it, not a -1 with the cause in errno.
void check(int rc, const char* what) {
    if (rc != 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(rc));
}

// Reads what is there; false at the end of the stream.
bool drain(int fd, std::string& into) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        // An empty pipe (EAGAIN) is still open and gives true; a read of 0 bytes or another error
        // counts as the end.
        return got < 0 && errno == EAGAIN;
    }
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// The deadline counts from before the spawn, so start-up time is part of it.
Program::Program(const Launch& launch) : deadline_(std::chrono::steady_clock::now() + launch.deadline) {
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (launch.capture) {
        // O_CLOEXEC keeps the pipe's own descriptors out of the program; the copies dup2 makes on
        // stdout and stderr don't inherit the flag and survive the exec.
        if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's pid, which is what lets kill(-pid_) reach
    // its descendants too.
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<std::string> argv = launch.argv;
    std::vector<std::string> env = child_environment(launch);
    const int rc = posix_spawn(&pid_, argv[0].c_str(), &actions, &attributes,
                               pointers_to(argv).data(), pointers_to(env).data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent must give up its write ends, or reading would never meet the end of the stream.
    // The read ends don't block, so drain() returns when a pipe is empty.
    if (launch.capture) {
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
        out_ = out_pipe[0];
        err_ = err_pipe[0];
        ::fcntl(out_, F_SETFL, O_NONBLOCK);
        ::fcntl(err_, F_SETFL, O_NONBLOCK);
    }
    // A constructor that throws gets no destructor call, so the descriptors are closed here before
    // check() throws.
    if (rc != 0) {
        pid_ = -1;
        close_fd(out_);
        close_fd(err_);
    }
    check(rc, ("posix_spawn " + launch.argv[0]).c_str());
}

Program::~Program() {
    if (pid_ > 0) kill_now();
    close_fd(out_);
    close_fd(err_);
}

Outcome Program::finish() {
    Outcome outcome;
    // Without capture both descriptors are -1 and this loop is skipped.
    while (out_ >= 0 || err_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // poll ignores a negative descriptor, so a stream already closed needs no special case.
        // revents starts at 0 and stays so when a signal interrupts the call.
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        // Any event leads to a read, not just POLLIN: a closed pipe may report POLLHUP alone, and
        // the read then finds its end.
        if (out_ >= 0 && fds[0].revents != 0 && !drain(out_, outcome.out)) close_fd(out_);
        if (err_ >= 0 && fds[1].revents != 0 && !drain(err_, outcome.err)) close_fd(err_);
    }
    return wait_for_end(std::move(outcome));
}

Outcome Program::kill_now() {
    // The guard matters: once the child is reaped pid_ is -1, and kill(-1) would signal every
    // process the caller may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::kill(-pid_, SIGKILL);
    }
    return finish();
}

Outcome Program::wait_for_end(Outcome outcome) {
    if (pid_ <= 0) return outcome;
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the program runs, which leaves room for the deadline check.
        // Reaping comes first, so a program that has already ended isn't marked hung.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (done < 0 && errno != EINTR) return outcome;
        if (std::chrono::steady_clock::now() >= deadline_ && !outcome.hung) {
            outcome.hung = true;
            ::kill(-pid_, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Whatever the program started in its group goes with it.
    ::kill(-pid_, SIGKILL);
    // Marks the child as reaped, so the destructor sends no signal to a pid that may since belong
    // to another process.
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
    // A variable set to an empty string counts as unset.
    return value && *value ? value : built;
}

}  // namespace

std::filesystem::path program_path(const char* name) {
    return folder("PELMORA_BIN_DIR", PELMORA_FAULTS_PROGRAM_DIR) / name;
}

std::filesystem::path test_predictor_dir() {
    return folder("TEST_PREDICTOR_DIR", PELMORA_FAULTS_TEST_PREDICTOR_DIR);
}

std::filesystem::path launcher_path() { return PELMORA_FAULTS_LAUNCHER; }

void write_predictor_script(const std::filesystem::path& dir, const std::string& body) {
    std::filesystem::create_directories(dir);
    const std::filesystem::path script = dir / "generate44";
    // The temporary stream is flushed and closed at the end of this statement, before the script
    // can be run.
    std::ofstream(script) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(script, std::filesystem::perms::owner_all |
                                             std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec |
                                             std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
}

namespace {

// Six decimals are what "%f" prints; nan and inf are accepted as well, with or without a sign.
const std::regex number_line(R"(-?([0-9]+\.[0-9]{6}|nan|inf))");
const std::regex result_line(R"(-?([0-9]+\.[0-9]{6}|nan|inf) -?([0-9]+\.[0-9]{6}|nan|inf)  )");
const std::regex score_line(
    R"(Score for score_T_298 pop ([0-9]+) gene ([0-9]+) is -?([0-9]+\.[0-9]{6}|nan|inf) )");

// "a\nb" and "a\nb\n" both give two lines; the flag tells them apart, so a last line cut short is
// noticed. Empty text gives no lines and false.
std::vector<std::string> split_lines(const std::string& text, bool& ends_with_newline) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    ends_with_newline = !text.empty() && text.back() == '\n';
    return lines;
}

}  // namespace

::testing::AssertionResult is_complete_result_file(const std::string& text, int rows, int blocks) {
    bool ends = false;
    const std::vector<std::string> lines = split_lines(text, ends);
    const auto wanted = static_cast<std::size_t>(blocks) * static_cast<std::size_t>(rows + 1);
    if (lines.size() != wanted || !ends)
        return ::testing::AssertionFailure() << lines.size() << " lines (wanted " << wanted
                                             << ", each ending with a line end)";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // With 6 rows a block has 7 lines, so indexes 6, 13 and so on must be result lines and the
        // others single numbers.
        const bool last_of_block = i % static_cast<std::size_t>(rows + 1) == static_cast<std::size_t>(rows);
        if (!std::regex_match(lines[i], last_of_block ? result_line : number_line))
            return ::testing::AssertionFailure() << "line " << i + 1 << " is \"" << lines[i] << "\"";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult is_complete_score_listing(const std::string& text, int pops) {
    bool ends = false;
    const std::vector<std::string> lines = split_lines(text, ends);
    const auto wanted = static_cast<std::size_t>(pops) * 20;
    if (lines.size() != wanted || !ends)
        return ::testing::AssertionFailure() << lines.size() << " lines (wanted " << wanted << ")";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        // Twenty genes per pop, in order: index 23 must name pop 1 and gene 3. The match is tested
        // first, so stoul only sees captured digits.
        if (!std::regex_match(lines[i], m, score_line) || std::stoul(m[1]) != i / 20 ||
            std::stoul(m[2]) != i % 20)
            return ::testing::AssertionFailure() << "line " << i + 1 << " is \"" << lines[i] << "\"";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace pelmora::testing
