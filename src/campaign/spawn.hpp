#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "base/child.hpp"

namespace pelmora::campaign {

using pelmora::ChildEnd;
using pelmora::ChildLaunch;
using pelmora::ChildStream;
using pelmora::end_of;
using pelmora::wait_child;

// Starts the child (base's start_child); throws CampaignError when it cannot
// be started (the message names the program).
pid_t start_child(const ChildLaunch& launch);

// Starts the child, waits for it and returns how it ended.
ChildEnd run_child(const ChildLaunch& launch);

// Where a program is found on PATH, or an empty path.
std::filesystem::path find_on_path(const std::string& name);

}  // namespace pelmora::campaign
