#include "predictor/child_process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/child.hpp"
#include "base/interruption.hpp"

namespace pelmora {
namespace {

// A child in a new process group it leads, when the program ends its
// children itself on a stop signal. Otherwise the child stays in the
// program's group, where the terminal's interrupt reaches it along with the
// program.
ChildLaunch launch_of(std::vector<std::string> argv) {
    ChildLaunch launch;
    launch.argv = std::move(argv);
    launch.own_group = stop_handlers_installed();
    return launch;
}

// Ends the child's group and stops the run.
[[noreturn]] void stop_child(pid_t child) {
    end_process_group(child);
    throw StopRequested();
}

// A listing's output is never used after a stop, so a stop may kill it at
// once; a predictor gets its grace.
enum class OnStop { end_with_grace, kill };

void wait_for(pid_t child, SpawnResult& result, OnStop on_stop = OnStop::end_with_grace) {
    const bool ended = on_stop == OnStop::kill ? wait_disposable(child, &result.wait_status)
                                               : wait_unless_stopped(child, &result.wait_status);
    if (!ended) stop_child(child);
    stop_if_requested();
}

// Everything the child writes into the pipe until it closes its end.
std::string read_all(int fd, pid_t child) {
    std::string output;
    if (!read_disposable_output(child, fd, output)) {
        ::close(fd);
        stop_child(child);
    }
    return output;
}

}  // namespace

SpawnResult run_quietly(const std::vector<std::string>& argv) {
    stop_if_requested();
    ChildLaunch launch = launch_of(argv);
    launch.out = ChildStream::null();
    pid_t child = 0;
    SpawnResult result;
    result.start_error = start_child(launch, child);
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
    ChildLaunch launch = launch_of({"sh", "-c", command_line});
    launch.program = "/bin/sh";
    launch.out = ChildStream::descriptor(pipe_ends[1]);
    launch.environment = environment;
    pid_t child = 0;
    started.start_error = start_child(launch, child);
    ::close(pipe_ends[1]);
    if (started.start_error != 0) {
        ::close(pipe_ends[0]);
        return {};
    }
    std::string output = read_all(pipe_ends[0], child);
    ::close(pipe_ends[0]);
    wait_for(child, started, OnStop::kill);
    return output;
}

}  // namespace pelmora
