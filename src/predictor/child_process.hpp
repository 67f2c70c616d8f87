#pragma once

#include <string>
#include <vector>

namespace pelmora {

// Outcome of a child process: start_error is 0 when it ran, else the errno
// value that kept it from starting; wait_status is its status as waitpid
// gives it.
struct SpawnResult {
    int start_error = 0;
    int wait_status = 0;
};

// Once the stop handlers are installed, each child runs in a process group
// of its own, so that a stop can end it with all it started, and waits
// notice a stop signal: the child's group is then ended (a listing's at once,
// its output being of no use) and StopRequested thrown. No child is started once a stop
// signal has been recorded, and a signal recorded while the child ran wins
// over whatever the child did.

// Runs a program found on the search path with the given arguments (argv[0]
// included), its standard output sent to "/dev/null", and waits for it.
SpawnResult run_quietly(const std::vector<std::string>& argv);

// Runs a fixed command line through the shell with the given environment
// and returns its standard output once the shell has ended. start_error is
// set if it could not start.
std::string read_command_output(const char* command_line, char* const* environment,
                                SpawnResult& started);

}  // namespace pelmora
