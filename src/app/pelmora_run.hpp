#pragma once

#include <string>
#include <vector>

#include "app/run_options.hpp"

namespace pelmora {

// One search in the current directory as the options say; returns the exit
// status.
int run_search(const RunOptions& options, std::vector<std::string> arguments = {});

// pelmora-run's whole command line; returns the exit status.
int pelmora_run_main(int argc, char** argv);

}  // namespace pelmora
