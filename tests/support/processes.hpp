#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <vector>

namespace pelmora::testing {

// Running, as opposed to gone or a zombie waiting to be reaped.
bool is_running(pid_t pid);

// Running with its working directory inside folder. A process id is given
// to a new process soon after its owner has ended (the system has only
// 32768 of them, cycled through in seconds on a busy machine), so a process
// that a test started is told from a stranger by where it works.
bool is_running_in(pid_t pid, const std::filesystem::path& folder);

// The processes other than this one working inside folder.
std::vector<pid_t> processes_working_in(const std::filesystem::path& folder);

// Those of the pids still running inside folder once they have all ended or
// `patience` has passed.
std::vector<pid_t> still_running_in(const std::vector<pid_t>& pids, const std::filesystem::path& folder,
                                    std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace pelmora::testing
