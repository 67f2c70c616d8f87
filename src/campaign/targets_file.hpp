#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "campaign/plan.hpp"

namespace pelmora::campaign {

// A target with the name a targets file gave it ("" when none).
struct NamedTarget {
    Target target;
    std::string name;
};

// Reads a targets file: a CSV header naming the columns "value" and
// "accuracy", and optionally "name", in any order, then one target per
// record; blank lines are skipped. Throws CampaignError naming FILE:LINE for
// a record that does not fit, an unknown column or a file with no targets.
std::vector<NamedTarget> read_targets_file(const std::filesystem::path& file);

// The targets in order with each later one that makes the same search as an
// earlier one (same_search) merged into it; `merged` gets a line per merge.
std::vector<NamedTarget> merge_targets(const std::vector<NamedTarget>& targets, std::vector<std::string>& merged);

}  // namespace pelmora::campaign
