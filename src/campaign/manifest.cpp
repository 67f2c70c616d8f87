#include "campaign/manifest.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "base/replaced_file.hpp"
#include "campaign/campaign_error.hpp"
#include "problem/text_file.hpp"

namespace pelmora::campaign {
namespace {

constexpr const char* format_line = "pelmora-campaign manifest 1";

std::uint32_t parse_seed(const std::string& text) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        throw CampaignError("bad seed '" + text + "'");
    const unsigned long long seed = std::stoull(text);
    if (seed > 4294967295ULL) throw CampaignError("bad seed '" + text + "'");
    return static_cast<std::uint32_t>(seed);
}

void parse_line(Manifest& m, const std::string& line) {
    const std::size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "committee") {
        m.committee = rest;
    } else if (key == "identity") {
        m.identity = rest;
    } else if (key == "variant" && (rest == "short" || rest == "long")) {
        m.short_run = rest == "short";
    } else if (key == "run") {
        std::istringstream fields(rest);
        std::string value, accuracy, seed, extra;
        if (!(fields >> value >> accuracy >> seed) || fields >> extra) throw CampaignError("bad run line");
        m.runs.push_back({parse_target(value + ":" + accuracy), parse_seed(seed)});
    } else {
        throw CampaignError("unknown line");
    }
}

}  // namespace

std::string manifest_text(const Manifest& m) {
    std::string text = std::string(format_line) + "\n";
    text += "committee " + m.committee.string() + "\n";
    text += "identity " + m.identity + "\n";
    text += std::string("variant ") + (m.short_run ? "short" : "long") + "\n";
    for (const PlannedRun& run : m.runs)
        text += "run " + run.target.value + " " + run.target.accuracy + " " + std::to_string(run.seed) + "\n";
    return text;
}

Manifest parse_manifest(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != format_line) throw CampaignError("not a campaign manifest");
    Manifest m;
    for (int number = 2; std::getline(lines, line); ++number) {
        try {
            parse_line(m, line);
        } catch (const CampaignError& e) {
            throw CampaignError("manifest line " + std::to_string(number) + ": " + e.what());
        }
    }
    if (m.committee.empty() || m.identity.empty()) throw CampaignError("manifest names no committee");
    return m;
}

Manifest read_manifest(const std::filesystem::path& campaign) {
    const std::filesystem::path path = campaign / manifest_file;
    const auto text = read_text_file(path.c_str());
    if (!text) throw CampaignError(campaign.string() + " is not a campaign folder: it has no readable manifest");
    try {
        return parse_manifest(*text);
    } catch (const CampaignError& e) {
        throw CampaignError(path.string() + ": " + e.what());
    }
}

void write_manifest(const std::filesystem::path& campaign, const Manifest& manifest) {
    if (manifest.committee.string().find('\n') != std::string::npos)
        throw CampaignError("a committee folder name with a line break is not supported");
    replace_file(campaign / manifest_file, manifest_text(manifest));
}

void replace_file(const std::filesystem::path& path, const std::string& text, mode_t mode) {
    ReplacedFile file(path, Durability::durable);
    bool written = file.stream() && std::fwrite(text.data(), 1, text.size(), file.stream()) == text.size();
    written = written && ::fchmod(::fileno(file.stream()), mode) == 0;
    if (!written || !file.commit()) throw CampaignError("can't write " + path.string() + ": " + std::strerror(errno));
}

}  // namespace pelmora::campaign
