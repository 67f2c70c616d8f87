#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pelmora::campaign {

// Adds a submitted job array's id to CAMPAIGN/slurm/jobs.
void remember_job(const std::filesystem::path& campaign, const std::string& job);

// The job ids of CAMPAIGN/slurm/jobs, oldest first.
std::vector<std::string> submitted_jobs(const std::filesystem::path& campaign);

// The state of each array task in `sacct -n -P -X --format=JobID,State`
// text ("JOB_INDEX|STATE", "JOB_[RANGES]|PENDING"), by index; a later job of
// `jobs` wins over an earlier one. Indices not listed stay "".
std::vector<std::string> parse_sacct(const std::string& text, const std::vector<std::string>& jobs, std::size_t runs);

// The scheduler's state from a task's output file: the line slurmstepd
// writes when it ends a task (CANCELLED, TIMEOUT, PREEMPTED, NODE_FAIL,
// OUT_OF_MEMORY), or "".
std::string state_from_task_output(const std::string& text);

// The scheduler's state of each run's latest task, by manifest index: from
// sacct where accounting answers, else from the task's output file; "" for
// runs never submitted.
std::vector<std::string> scheduler_states(const std::filesystem::path& campaign, std::size_t runs);

}  // namespace pelmora::campaign
