#pragma once

#include <filesystem>
#include <vector>

#include "campaign/manifest.hpp"
#include "campaign/run_folder.hpp"

namespace pelmora::campaign {

// Runs the given runs of the manifest on this machine, `jobs` at a time, and
// returns when all have ended. On SIGINT, SIGTERM or SIGHUP it starts no new
// run, asks the running ones to stop (they leave their checkpoints whole),
// waits for them and returns; stop_signal() then names the signal.
void run_locally(const std::filesystem::path& campaign, const Manifest& manifest,
                 const std::vector<std::size_t>& runs, const RunSettings& settings, unsigned jobs);

}  // namespace pelmora::campaign
