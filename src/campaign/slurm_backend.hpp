#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "campaign/backend.hpp"

namespace pelmora::campaign {

// Throws CampaignError when sbatch is not on PATH.
void require_sbatch();

// "0-3,5,7-8" for the indices 0 1 2 3 5 7 8 (ascending).
std::string array_ranges(const std::vector<std::size_t>& indices);

struct SlurmSubmission {
    std::vector<std::string> sbatch_args;  // passed unchanged
    bool wait = true;
    unsigned throttle = 0;  // at most this many tasks at a time; 0: no limit
    bool requeue = false;   // a task whose node fails is queued again and resumes its run
};

// The sbatch command line of one job array over the given runs: each task
// runs "pelmora-campaign task" in CAMPAIGN/slurm, its output in
// slurm/task-JOB_INDEX.out.
std::vector<std::string> sbatch_command(const std::filesystem::path& campaign, const std::vector<std::size_t>& runs,
                                        const RunSettings& settings, const SlurmSubmission& submission);

// Submits the runs as one job array (nothing when there are none) and, when
// asked, waits for it and reports the tasks that failed on standard error.
// Returns false when sbatch failed.
bool submit_array(const std::filesystem::path& campaign, const Manifest& manifest,
                  const std::vector<std::size_t>& runs, const RunSettings& settings,
                  const SlurmSubmission& submission);

// The runs as one Slurm job array.
class SlurmBackend : public Backend {
public:
    explicit SlurmBackend(SlurmSubmission submission) : submission_(std::move(submission)) {}
    void check() const override { require_sbatch(); }
    Handover carry_out(const std::filesystem::path& campaign, const Manifest& manifest,
                       const std::vector<std::size_t>& runs, const RunSettings& settings) override;

private:
    SlurmSubmission submission_;
};

}  // namespace pelmora::campaign
