#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pelmora::campaign {

// A committee folder: "values", "spec1.t1" and the weight files "_w*f",
// each with its ".lu" file.
struct CommitteeFolder {
    std::filesystem::path folder;             // absolute
    std::vector<std::string> files;           // every file a run links to, sorted
    std::string digest;                       // identity of their names and bytes
};

// Checks the folder and reads its identity, the further files the predictor
// reads (`links`, plain file names in the folder) included; throws
// CampaignError naming what is missing.
CommitteeFolder read_committee(const std::filesystem::path& folder, const std::vector<std::string>& links = {});

}  // namespace pelmora::campaign
