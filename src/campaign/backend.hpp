#pragma once

#include <filesystem>
#include <vector>

#include "campaign/manifest.hpp"
#include "campaign/run_folder.hpp"

namespace pelmora::campaign {

// What became of the runs handed to a backend.
enum class Handover {
    ended,      // every run has ended: the results can be collected
    submitted,  // they are queued or running elsewhere; collect them later
    failed      // they could not be handed over (the backend said why)
};

// Where a campaign's runs are carried out: this machine (local_backend) or a
// scheduler (slurm_backend). Each run is one "pelmora-campaign task" or one
// Attempt, so a further scheduler is one more implementation of this.
class Backend {
public:
    virtual ~Backend() = default;
    // Throws CampaignError when the backend cannot work here; called before
    // anything is laid out.
    virtual void check() const {}
    // Carries out the runs of the manifest given by their indices.
    virtual Handover carry_out(const std::filesystem::path& campaign, const Manifest& manifest,
                               const std::vector<std::size_t>& runs, const RunSettings& settings) = 0;
};

}  // namespace pelmora::campaign
