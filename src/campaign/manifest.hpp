#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "campaign/plan.hpp"
#include "campaign/settings.hpp"
#include "campaign/targets_file.hpp"

namespace pelmora::campaign {

// What a campaign folder holds: the committee it was made from, the settings
// it was made with, its runs in the order they were added, and the names of
// the targets that have one.
struct Manifest {
    std::filesystem::path committee;  // the folder the runs link to
    std::string identity;             // the committee's digest
    CampaignSettings settings;
    std::vector<PlannedRun> runs;
    std::vector<NamedTarget> names;

    // The target's name, or "".
    std::string name_of(const Target& target) const;
};

inline constexpr const char* manifest_file = "manifest";

// The text form: a first line naming the format, then one "key value" line
// per field, "setting OPTION VALUE" per setting value, "run VALUE ACCURACY
// SEED" per run and "name VALUE ACCURACY NAME" per named target. The first
// format (no settings, "variant short|long") is still read; its campaigns
// shared one cache file.
std::string manifest_text(const Manifest& manifest);
// Throws CampaignError naming the line that does not fit.
Manifest parse_manifest(const std::string& text);

// Reads CAMPAIGN/manifest; throws CampaignError when it is missing or damaged.
Manifest read_manifest(const std::filesystem::path& campaign);
// Replaces CAMPAIGN/manifest whole (temporary file, fsync, rename).
void write_manifest(const std::filesystem::path& campaign, const Manifest& manifest);

// An exclusive lock on a campaign folder, waited for: two campaigns that
// add runs to one folder read, change and write its manifest one at a time.
class CampaignLock {
public:
    explicit CampaignLock(const std::filesystem::path& campaign);
    ~CampaignLock();
    CampaignLock(const CampaignLock&) = delete;
    CampaignLock& operator=(const CampaignLock&) = delete;

private:
    int fd_ = -1;
};

// Writes text into path whole and durably, with the given permissions: a
// reader sees the old or the new file (base's ReplacedFile).
void replace_file(const std::filesystem::path& path, const std::string& text, mode_t mode = 0644);

}  // namespace pelmora::campaign
