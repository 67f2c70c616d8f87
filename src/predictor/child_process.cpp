#include "predictor/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

#include "base/interruption.hpp"

extern char** environ;

namespace pelmora {
namespace {

std::vector<char*> argument_vector(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// File actions that own their posix_spawn_file_actions_t.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

// Spawn attributes that put the child into a new process group it leads,
// when the program ends its children itself on a stop signal. Otherwise the
// child stays in the program's group, where the terminal's interrupt
// reaches it along with the program.
class OwnGroup {
public:
    OwnGroup() {
        posix_spawnattr_init(&attributes_);
        if (!stop_handlers_installed()) return;
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes_, 0);
    }
    ~OwnGroup() { posix_spawnattr_destroy(&attributes_); }
    OwnGroup(const OwnGroup&) = delete;
    OwnGroup& operator=(const OwnGroup&) = delete;
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
};

// Ends the child's group and stops the run.
[[noreturn]] void stop_child(pid_t child) {
    end_process_group(child);
    throw StopRequested();
}

void wait_for(pid_t child, SpawnResult& result) {
    if (!wait_unless_stopped(child, &result.wait_status)) stop_child(child);
    stop_if_requested();
}

// Everything the child writes into the pipe until it closes its end.
std::string read_all(int fd, pid_t child) {
    std::string output;
    char buffer[4096];
    for (;;) {
        if (!poll_unless_stopped(fd, POLLIN)) {
            ::close(fd);
            stop_child(child);
        }
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            return output;
        }
    }
}

}  // namespace

SpawnResult run_quietly(const std::vector<std::string>& argv) {
    stop_if_requested();
    FileActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args = argument_vector(argv);
    OwnGroup group;
    pid_t child = 0;
    SpawnResult result;
    result.start_error = posix_spawnp(&child, args[0], actions.get(), group.get(), args.data(), environ);
    if (result.start_error == 0) wait_for(child, result);
    return result;
}

std::string read_command_output(const char* command_line, char* const* environment,
                                SpawnResult& started) {
    stop_if_requested();
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        started.start_error = errno;
        return {};
    }
    FileActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), pipe_ends[1], STDOUT_FILENO);
    std::vector<std::string> argv{"sh", "-c", command_line};
    std::vector<char*> args = argument_vector(argv);
    OwnGroup group;
    pid_t child = 0;
    started.start_error = posix_spawn(&child, "/bin/sh", actions.get(), group.get(), args.data(), environment);
    ::close(pipe_ends[1]);
    if (started.start_error != 0) {
        ::close(pipe_ends[0]);
        return {};
    }
    std::string output = read_all(pipe_ends[0], child);
    ::close(pipe_ends[0]);
    wait_for(child, started);
    return output;
}

}  // namespace pelmora
