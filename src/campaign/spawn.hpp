#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace pelmora::campaign {

// How one child program is started: its argument vector (argv[0] is a path,
// or a name looked up on PATH), the folder it runs in, and the files its
// standard output and error go to (empty: inherited; *_append adds to the
// file instead of replacing it).
struct ChildLaunch {
    std::vector<std::string> argv;
    std::filesystem::path folder{};
    std::filesystem::path stdout_file{};
    std::filesystem::path stderr_file{};
    bool stdout_append = false;
    bool stderr_append = false;
    bool own_group = false;  // lead a process group of its own
};

// Starts the child with posix_spawnp; throws CampaignError when it cannot be
// started (the message names the program).
pid_t start_child(const ChildLaunch& launch);

// How a child ended.
struct ChildEnd {
    int exit_status = -1;  // -1 when a signal ended it
    int signal = 0;
};
ChildEnd end_of(int wait_status);

// Waits for this one child, retrying after EINTR.
ChildEnd wait_child(pid_t pid);

// Starts the child, waits for it and returns how it ended.
ChildEnd run_child(const ChildLaunch& launch);

// Where a program is found on PATH, or an empty path.
std::filesystem::path find_on_path(const std::string& name);

}  // namespace pelmora::campaign
