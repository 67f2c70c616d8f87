#pragma once

#include <filesystem>
#include <vector>

#include "campaign/campaign_options.hpp"
#include "campaign/manifest.hpp"
#include "campaign/run_folder.hpp"

namespace pelmora::campaign {

// The runs of a manifest that have not finished, by their manifest index.
std::vector<std::size_t> pending_runs(const std::filesystem::path& campaign, const Manifest& manifest);

// pelmora-run beside this program; throws CampaignError when it is missing.
std::filesystem::path pelmora_run_program();

// How every run of this campaign starts pelmora-run.
RunSettings run_settings(const Manifest& manifest, unsigned cpus_per_run, const std::string& evaluation);

// The whole 'run' command; returns the exit status.
int run_campaign(const RunCommand& command);

// One Slurm array task; returns the run's exit status.
int run_task(const TaskCommand& command);

// pelmora-campaign's command line; returns the exit status.
int campaign_main(int argc, char** argv);

}  // namespace pelmora::campaign
