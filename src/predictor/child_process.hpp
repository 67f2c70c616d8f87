#pragma once

#include <string>
#include <vector>

namespace pelmora {

// Outcome of trying to start a program: 0 when it ran, else the errno value
// that kept it from starting.
struct SpawnResult {
    int start_error = 0;
};

// Runs a program found on the search path with the given arguments (argv[0]
// included), its standard output sent to "/dev/null", and waits for it.
SpawnResult run_quietly(const std::vector<std::string>& argv);

// Runs a fixed command line through the shell and returns its standard
// output once the shell has ended. start_error is set if it could not start.
std::string read_command_output(const char* command_line, SpawnResult& started);

}  // namespace pelmora
