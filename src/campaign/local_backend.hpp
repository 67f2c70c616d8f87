#pragma once

#include <filesystem>
#include <vector>

#include "campaign/backend.hpp"

namespace pelmora::campaign {

// Runs the given runs of the manifest on this machine, `jobs` at a time, and
// returns when all have ended. On SIGINT, SIGTERM or SIGHUP it starts no new
// run, asks the running ones to stop (they leave their checkpoints whole),
// waits for them and returns; stop_signal() then names the signal.
void run_locally(const std::filesystem::path& campaign, const Manifest& manifest,
                 const std::vector<std::size_t>& runs, const RunSettings& settings, unsigned jobs);

// The runs on this machine, `jobs` at a time (0: processors / cpus per run).
class LocalBackend : public Backend {
public:
    explicit LocalBackend(unsigned jobs) : jobs_(jobs) {}
    Handover carry_out(const std::filesystem::path& campaign, const Manifest& manifest,
                       const std::vector<std::size_t>& runs, const RunSettings& settings) override;

private:
    unsigned jobs_;
};

}  // namespace pelmora::campaign
