/*
 * Turns a folder into a checked committee: a sorted list of the files a run links to and a digest
 * over their names and bytes. read_committee makes the path canonical, then requires the fixed
 * files, the weight files with their partners and the extra links, and hashes last, when the list
 * is complete. A check that fails ends the work with a CampaignError.
 */
#include "campaign/committee_folder.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "campaign/campaign_error.hpp"
#include "problem/text_file.hpp"
#include "problem/values_table.hpp"

namespace pelmora::campaign {
namespace {

namespace fs = std::filesystem;

// The names "ls _w*f" would list, in byte order.
std::vector<std::string> weight_files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= 3 && name.starts_with("_w") && name.ends_with("f") && entry.is_regular_file())
            names.push_back(name);
    }
    // Directory iteration has no set order, so the sort makes the list repeatable. A partner such
    // as _w1f.lu ends in u and is not taken for a weight file.
    std::sort(names.begin(), names.end());
    return names;
}

void require_file(const fs::path& folder, const std::string& name, const std::string& why) {
    if (!fs::is_regular_file(folder / name))
        throw CampaignError("committee folder " + folder.string() + " has no " + name + why);
}

// The table must be one the search accepts.
void check_values(const fs::path& folder) {
    const std::string path = (folder / "values").string();
    const auto text = read_text_file(path.c_str());
    if (!text) throw CampaignError("can't read " + path);
    try {
        // The parsed table is dropped; only the exception matters, which is passed on with the
        // path in front.
        parse_values(*text);
    } catch (const std::exception& e) {
        throw CampaignError(path + ": " + e.what());
    }
}

// FNV-1a over every file's name, length and bytes: a change to any of them
// makes another committee.
class Digest {
public:
    void add(const std::string& bytes) {
        // The length in front keeps neighbours apart: ab then c is hashed as 2:ab1:c, but a then
        // bc as 1:a2:bc. Unsigned char keeps bytes above 127 from being sign-extended before the
        // XOR.
        for (unsigned char c : std::to_string(bytes.size()) + ":" + bytes) {
            hash_ ^= c;
            hash_ *= 1099511628211ULL;
        }
    }
    std::string text() const {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "fnv1a64:%016" PRIx64, hash_);
        return buffer;
    }

private:
    std::uint64_t hash_ = 14695981039346656037ULL;
};

}  // namespace

CommitteeFolder read_committee(const fs::path& folder, const std::vector<std::string>& links) {
    std::error_code ec;
    const fs::path absolute = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(absolute)) throw CampaignError("no committee folder " + folder.string());
    require_file(absolute, "values", " (the variable table)");
    require_file(absolute, "spec1.t1", " (the property and the input count the predictor reads)");
    check_values(absolute);

    CommitteeFolder committee{absolute, {"spec1.t1", "values"}, {}};
    const std::vector<std::string> weights = weight_files(absolute);
    if (weights.empty()) throw CampaignError("committee folder " + absolute.string() + " has no weight files (_w*f)");
    for (const std::string& weight : weights) {
        require_file(absolute, weight + ".lu", " for its weight file " + weight);
        committee.files.push_back(weight);
        committee.files.push_back(weight + ".lu");
    }
    for (const std::string& link : links) {
        // The name is joined to the folder, so a slash or .. could lead out of it.
        if (link.empty() || link == "." || link == ".." || link.find('/') != std::string::npos)
            throw CampaignError("--link " + link + ": give the name of a file in the committee folder");
        require_file(absolute, link, " (given with --link)");
        // A link that is already listed, such as values, must not be listed and hashed twice.
        if (std::find(committee.files.begin(), committee.files.end(), link) == committee.files.end())
            committee.files.push_back(link);
    }
    // Sorted before hashing, so the order of the links does not alter the digest.
    std::sort(committee.files.begin(), committee.files.end());

    Digest digest;
    for (const std::string& name : committee.files) {
        const auto bytes = read_text_file((absolute / name).c_str());
        if (!bytes) throw CampaignError("can't read " + (absolute / name).string());
        digest.add(name);
        digest.add(*bytes);
    }
    committee.digest = digest.text();
    return committee;
}

}  // namespace pelmora::campaign
