#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "campaign/collect.hpp"

namespace pelmora::campaign {

// The status report: the runs counted by state, each failed run with its
// message, and per target the best prediction so far.
std::string status_text(const Manifest& manifest, const std::vector<RunResult>& results);

// pelmora-campaign status: reads every run and prints status_text on
// standard output, changing nothing; returns 0.
int print_status(const std::filesystem::path& campaign);

}  // namespace pelmora::campaign
