#include "predictor/child_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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

void wait_for(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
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

}  // namespace

SpawnResult run_quietly(const std::vector<std::string>& argv) {
    FileActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args = argument_vector(argv);
    pid_t child = 0;
    const int rc = posix_spawnp(&child, args[0], actions.get(), nullptr, args.data(), environ);
    if (rc != 0) return {rc};
    wait_for(child);
    return {};
}

std::string read_command_output(const char* command_line, SpawnResult& started) {
    std::string output;
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        started.start_error = errno;
        return output;
    }
    FileActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), pipe_ends[1], STDOUT_FILENO);
    std::vector<std::string> argv{"sh", "-c", command_line};
    std::vector<char*> args = argument_vector(argv);
    pid_t child = 0;
    started.start_error = posix_spawn(&child, "/bin/sh", actions.get(), nullptr, args.data(), environ);
    ::close(pipe_ends[1]);
    if (started.start_error == 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
            if (got > 0) {
                output.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                break;
            }
        }
    }
    ::close(pipe_ends[0]);
    if (started.start_error == 0) wait_for(child);
    return output;
}

}  // namespace pelmora
