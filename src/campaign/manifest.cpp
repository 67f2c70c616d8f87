/*
 * Stores a campaign as lines of a key and its values, reads them back and locks the campaign
 * folder. manifest_text and parse_line have to agree on the form of each line. Reading goes from
 * read_manifest through parse_manifest to parse_line, and on the way back an error message gains
 * the line number, then the path. write_manifest refuses line breaks that would split a line, then
 * leaves the writing to replace_file.
 */
#include "campaign/manifest.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <tuple>

#include "base/replaced_file.hpp"
#include "campaign/campaign_error.hpp"
#include "problem/text_file.hpp"

namespace pelmora::campaign {
namespace {

constexpr const char* format_line = "pelmora-campaign manifest 2";
constexpr const char* first_format_line = "pelmora-campaign manifest 1";

std::uint32_t parse_seed(const std::string& text) {
    // At most ten digits keep stoull from overflowing; the range check settles the rest:
    // 4294967295 passes, 4294967296 does not.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        throw CampaignError("bad seed '" + text + "'");
    const unsigned long long seed = std::stoull(text);
    if (seed > 4294967295ULL) throw CampaignError("bad seed '" + text + "'");
    return static_cast<std::uint32_t>(seed);
}

// The three words of "VALUE ACCURACY X", X the rest of the line.
std::tuple<std::string, std::string, std::string> three_words(const std::string& rest) {
    const std::size_t first = rest.find(' ');
    // Only the first two spaces split, so "1.5 0.1 my alloy" gives "my alloy" as its third part.
    const std::size_t second = first == std::string::npos ? first : rest.find(' ', first + 1);
    if (second == std::string::npos) throw CampaignError("expected three words");
    return {rest.substr(0, first), rest.substr(first + 1, second - first - 1), rest.substr(second + 1)};
}

using StoredSettings = std::map<std::string, std::vector<std::string>>;

void parse_line(Manifest& m, StoredSettings& settings, const std::string& line) {
    const std::size_t space = line.find(' ');
    // Without a space the whole line becomes the key and rest is empty, so a blank line ends up as
    // an unknown line.
    const std::string key = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "committee") {
        m.committee = rest;
    } else if (key == "identity") {
        m.identity = rest;
    } else if (key == "variant" && (rest == "short" || rest == "long")) {
        m.settings.short_run = rest == "short";
    } else if (key == "setting") {
        const std::size_t gap = rest.find(' ');
        if (gap == std::string::npos) throw CampaignError("bad setting line");
        // An option may have several lines, so its values are gathered in file order. The cut is
        // at the first space, so a value may hold spaces itself.
        settings[rest.substr(0, gap)].push_back(rest.substr(gap + 1));
    } else if (key == "run") {
        std::istringstream fields(rest);
        std::string value, accuracy, seed, extra;
        // Exactly three words are needed: a fourth that can be read makes the line bad.
        if (!(fields >> value >> accuracy >> seed) || fields >> extra) throw CampaignError("bad run line");
        m.runs.push_back({parse_target(value + ":" + accuracy), parse_seed(seed)});
    } else if (key == "name") {
        const auto [value, accuracy, name] = three_words(rest);
        m.names.push_back({parse_target(value + ":" + accuracy), name});
    } else {
        throw CampaignError("unknown line");
    }
}

}  // namespace

std::string manifest_text(const Manifest& m) {
    // The text gets the current header even when the manifest was read from the first format.
    std::string text = std::string(format_line) + "\n";
    text += "committee " + m.committee.string() + "\n";
    text += "identity " + m.identity + "\n";
    for (const auto& [option, values] : setting_values(m.settings))
        for (const std::string& value : values) text += "setting " + option + " " + value + "\n";
    for (const PlannedRun& run : m.runs)
        text += "run " + run.target.value + " " + run.target.accuracy + " " + std::to_string(run.seed) + "\n";
    for (const NamedTarget& named : m.names)
        text += "name " + named.target.value + " " + named.target.accuracy + " " + named.name + "\n";
    return text;
}

Manifest parse_manifest(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || (line != format_line && line != first_format_line))
        throw CampaignError("not a campaign manifest");
    Manifest m;
    // These defaults must be in place before the stored settings are applied, so that a setting
    // line can override them.
    if (line == first_format_line) m.settings.cache = "shared";
    m.settings.timeout = 0.0;  // campaigns made before --timeout: their runs had none
    StoredSettings settings;
    for (int number = 2; std::getline(lines, line); ++number) {
        try {
            parse_line(m, settings, line);
        } catch (const CampaignError& e) {
            throw CampaignError("manifest line " + std::to_string(number) + ": " + e.what());
        }
    }
    // Applied after the last line, when each option has its full list of values.
    for (const auto& [option, values] : settings) set_setting(m.settings, option, values);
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

std::string Manifest::name_of(const Target& target) const {
    // The first entry wins if a target is named twice.
    for (const NamedTarget& named : names)
        if (named.target == target) return named.name;
    return "";
}

void write_manifest(const std::filesystem::path& campaign, const Manifest& manifest) {
    // The committee takes up the rest of its line, so spaces are fine, but a newline would turn
    // its tail into a line of its own.
    if (manifest.committee.string().find('\n') != std::string::npos)
        throw CampaignError("a committee folder name with a line break is not supported");
    for (const auto& [option, values] : setting_values(manifest.settings))
        for (const std::string& value : values)
            if (value.find_first_of("\r\n") != std::string::npos)
                throw CampaignError(option + " with a line break is not supported");
    replace_file(campaign / manifest_file, manifest_text(manifest));
}

void replace_file(const std::filesystem::path& path, const std::string& text, mode_t mode) {
    ReplacedFile file(path, Durability::durable);
    bool written = file.stream() && std::fwrite(text.data(), 1, text.size(), file.stream()) == text.size();
    // The mode is set before the commit. With a null stream, written is already false and fileno
    // is not reached.
    written = written && ::fchmod(::fileno(file.stream()), mode) == 0;
    if (!written || !file.commit()) throw CampaignError("can't write " + path.string() + ": " + std::strerror(errno));
}

// The lock is on the folder itself, so no lock file is needed. O_CLOEXEC keeps the descriptor, and
// the lock with it, from programs started later, which could otherwise hold it past the
// destructor.
CampaignLock::CampaignLock(const std::filesystem::path& campaign)
    : fd_(::open(campaign.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) throw CampaignError("can't open " + campaign.string() + ": " + std::strerror(errno));
    // flock waits for the present holder, and a signal can break off that wait, so EINTR tries
    // again.
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        if (errno == ENOLCK || errno == EOPNOTSUPP) return;  // a file system without locks
        // close may change errno, so the cause is kept first. The destructor does not run when the
        // constructor throws, so the descriptor is closed here.
        const int cause = errno;
        ::close(fd_);
        throw CampaignError("can't lock " + campaign.string() + ": " + std::strerror(cause));
    }
}

// Closing the descriptor also releases the lock.
CampaignLock::~CampaignLock() { ::close(fd_); }

}  // namespace pelmora::campaign
