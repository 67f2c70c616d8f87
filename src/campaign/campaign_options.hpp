#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelmora::campaign {

// pelmora-campaign run: what to search and where the runs go.
struct RunCommand {
    std::string committee;
    std::vector<std::string> targets;     // VALUE:ACCURACY, checked later
    unsigned seed_count = 0;              // --seeds N: seeds 1 to N
    std::vector<std::uint32_t> seeds;     // --seed S, repeatable
    bool short_run = false;
    std::string out;
    unsigned cpus_per_run = 0;            // 0: processors / runs, at least 1
    bool slurm = false;                   // else --local
    unsigned jobs = 0;                    // runs at a time; 0: processors / cpus per run
    std::vector<std::string> sbatch_args;
    bool no_wait = false;
    unsigned throttle = 0;                // --throttle N: at most N tasks at a time (%N)
    bool requeue = false;                 // --requeue: sbatch --requeue
    bool batch = false;                   // pelmora-run --batch
};

// The hidden task command of a Slurm array task: one run of the campaign.
struct TaskCommand {
    std::string campaign;
    unsigned index = 0;
    unsigned cpus_per_run = 1;
    bool batch = false;
};

struct CampaignCommand {
    enum class Kind { run, collect, task, exit } kind = Kind::exit;
    RunCommand run{};
    TaskCommand task{};
    std::string collect{};  // the campaign folder
    int exit_status = 0;    // Kind::exit: help shown (0) or a usage error (2)
};

// Help goes to standard output; a usage error prints its message and the
// usage on standard error.
CampaignCommand parse_campaign_command(int argc, char** argv);

}  // namespace pelmora::campaign
