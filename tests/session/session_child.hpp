#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

namespace pelmora::session_tests {

// Forks a child that runs body with standard output appended to "console"
// and standard error thrown away, and ends with body's status (99 when it
// throws), so that a test can kill a session at any moment.
inline pid_t in_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int out = ::open("console", O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    int status = 99;
    try {
        status = body();
    } catch (...) {
    }
    std::fflush(stdout);
    ::_exit(status);
}

inline int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The exit status of the child, or 128 + the signal that ended it.
inline int exit_status_of(pid_t pid) {
    const int status = wait_for(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace pelmora::session_tests
