#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelmora::campaign {

// A wanted property value and its relative accuracy, kept as the user wrote
// them so that "nn-input" and the run names show the same text.
struct Target {
    std::string value;
    std::string accuracy;
    bool operator==(const Target&) const = default;
};

// A target of two finite numbers with an accuracy above 0; throws
// CampaignError starting with `where` otherwise.
Target checked_target(const std::string& value, const std::string& accuracy, const std::string& where);

// "VALUE:ACCURACY" checked as above; the message names the text.
Target parse_target(const std::string& text);

// The search reads both numbers in single precision: two targets whose
// numbers read the same there make the same runs ("955" and "955.0").
bool same_search(const Target& a, const Target& b);

// One search of the campaign: a target and a seed.
struct PlannedRun {
    Target target;
    std::uint32_t seed = 0;
    bool operator==(const PlannedRun&) const = default;
};

// The folder name of a run under the campaign's runs/ folder.
std::string run_name(const PlannedRun& run);

// Every target with every seed, targets outermost, in the order given.
std::vector<PlannedRun> runs_of(const std::vector<Target>& targets, const std::vector<std::uint32_t>& seeds);

}  // namespace pelmora::campaign
