#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "campaign/settings.hpp"

namespace pelmora::campaign {

// pelmora-campaign run: what to search and where the runs go. At a rerun
// everything but --out may be left out: it comes from the manifest.
struct RunCommand {
    std::string committee;             // empty: the manifest's
    std::vector<std::string> targets;  // VALUE:ACCURACY, checked later
    std::string targets_file;          // --targets FILE.csv
    unsigned seed_count = 0;           // --seeds N: seeds 1 to N
    std::vector<std::uint32_t> seeds;  // --seed S, repeatable
    std::string out;
    bool no_wait = false;
    CampaignSettings settings;
    std::vector<std::string> given;  // the settings given, by their option names (setting_values)
};

// The hidden task command of a Slurm array task: one run of the campaign.
struct TaskCommand {
    std::string campaign;
    unsigned index = 0;
    unsigned cpus_per_run = 1;
    std::string evaluation = "files";  // as the submitting run resolved it
};

struct CampaignCommand {
    enum class Kind { run, collect, status, task, exit } kind = Kind::exit;
    RunCommand run;
    std::string collect;  // the campaign folder of collect or status
    TaskCommand task;
    int exit_status = 0;
};

// Help goes to standard output; a usage error prints its message and the
// usage on standard error.
CampaignCommand parse_campaign_command(int argc, char** argv);

}  // namespace pelmora::campaign
