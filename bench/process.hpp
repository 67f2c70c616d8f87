// Process handling: timed runs, traced runs and the waits for them. Every
// run starts argv[0] by its path in the current directory, with standard
// output to a fresh file; a failing run ends the benchmark.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "common.hpp"

namespace bench {

// Wall time of one run, and the processor time of the program and all its
// child processes.
struct Timing {
    double wall_s = 0.0;
    double cpu_s = 0.0;
};

// What a traced run of a program shows at its exit, about itself alone.
struct OwnUse {
    long peak_kib = 0;   // VmHWM, the peak resident set
    double cpu_s = 0.0;  // processor time of the process itself
};

// Waits for child, retrying on EINTR, and returns its wait status.
int wait_status(pid_t child, rusage* usage = nullptr);

Timing timed_run(const std::vector<std::string>& argv, const fs::path& log);

// Runs argv once under ptrace, stopped at its exit, for its own peak resident
// set and processor time; its child processes are not counted.
OwnUse traced_run(const std::vector<std::string>& argv, const fs::path& log);

}  // namespace bench
