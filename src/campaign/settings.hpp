#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pelmora::campaign {

// pelmora-run --timeout of a campaign's runs unless told otherwise: a
// member's answer takes milliseconds to seconds, so ten minutes of silence
// means a stuck predictor, and its run fails instead of holding its
// processors (or its Slurm task) until the time limit.
inline constexpr double default_member_timeout = 600.0;

// How a campaign's runs are made and run. The manifest keeps them; a rerun
// takes them from there, and any given again must agree.
struct CampaignSettings {
    bool short_run = false;
    std::string evaluation = "auto";  // auto, in-process, batch or files
    unsigned cpus_per_run = 0;        // 0: locally processors / runs, at least 1; else 1
    std::string backend = "local";    // local or slurm
    unsigned jobs = 0;                // runs at a time on this machine; 0: processors / cpus per run
    std::vector<std::string> sbatch_args;
    unsigned throttle = 0;            // at most N array tasks at a time; 0: no limit
    bool requeue = false;             // sbatch --requeue
    std::vector<std::string> links;   // further committee files the predictor reads
    std::string cache = "none";       // none (each run in memory), run or shared
    unsigned patience = 0;            // pelmora-run --patience G; 0: none
    double timeout = default_member_timeout;  // pelmora-run --timeout SECONDS; 0: none

    bool operator==(const CampaignSettings&) const = default;
};

// Seconds as their shortest text that reads back the same ("600", "0.5").
std::string seconds_text(double seconds);

// Each setting under the option that gives it, with its values as text (one
// per value of a list; a list may have none).
using SettingValues = std::vector<std::pair<std::string, std::vector<std::string>>>;
SettingValues setting_values(const CampaignSettings& settings);

// Sets one setting from its option and values; throws CampaignError when the
// option is unknown or a value does not fit.
void set_setting(CampaignSettings& settings, const std::string& option, const std::vector<std::string>& values);

// The stored settings, after checking that every option in `given` has the
// same values in `wanted`; throws CampaignError naming every difference.
CampaignSettings agreed_settings(const CampaignSettings& stored, const CampaignSettings& wanted,
                                 const std::vector<std::string>& given);

}  // namespace pelmora::campaign
