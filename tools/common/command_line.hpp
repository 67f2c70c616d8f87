#pragma once

#include <CLI/CLI.hpp>
#include <optional>

namespace pelmora::tools {

// Parses the command line into `app`. Returns the status to end with when the
// tool must not go on: 0 after --help (the help on standard output), 2 after
// a command line it cannot take (the fault and a hint on standard error).
std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv);

}  // namespace pelmora::tools
