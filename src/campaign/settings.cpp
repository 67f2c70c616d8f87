/*
 * Translates campaign settings to and from option names with text values, and checks options given
 * again against stored ones. setting_values writes the text form and set_setting reads it back, so
 * both must know the same options and the same words for their values. agreed_settings compares
 * two sets of settings through that text form. Values that don't fit end in a CampaignError that
 * names the option.
 */
#include "campaign/settings.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "campaign/campaign_error.hpp"

namespace pelmora::campaign {
namespace {

// For messages only: an empty list shows as "none", which is not a value that gets stored.
std::string joined(const std::vector<std::string>& values) {
    if (values.empty()) return "none";
    std::string text;
    for (const std::string& value : values) text += (text.empty() ? "" : " ") + value;
    return text;
}

// At most nine digits, so the largest value, 999999999, fits a 32-bit unsigned and stoul can't
// overflow. Accepting digits alone also refuses "-1", which stoul would wrap to a huge number.
unsigned whole_number(const std::string& option, const std::vector<std::string>& values) {
    if (values.size() != 1 || values[0].empty() || values[0].size() > 9 ||
        values[0].find_first_not_of("0123456789") != std::string::npos)
        throw CampaignError(option + ": expected a whole number, found '" + joined(values) + "'");
    return static_cast<unsigned>(std::stoul(values[0]));
}

std::string one_of(const std::string& option, const std::vector<std::string>& values,
                   const std::vector<std::string>& allowed) {
    if (values.size() != 1 || std::find(allowed.begin(), allowed.end(), values[0]) == allowed.end())
        throw CampaignError(option + ": expected one of " + joined(allowed) + ", found '" + joined(values) + "'");
    return values[0];
}

double seconds(const std::string& option, const std::vector<std::string>& values) {
    char* end = nullptr;
    const double value = values.size() == 1 ? std::strtod(values[0].c_str(), &end) : -1.0;
    // The order matters: without exactly one value, end is still null and must not be read. The
    // test for empty text is needed because strtod then stops at the terminating zero, as it does
    // after a complete number.
    if (values.size() != 1 || values[0].empty() || *end != '\0' || !std::isfinite(value) || value < 0.0)
        throw CampaignError(option + ": expected seconds, 0 or more, found '" + joined(values) + "'");
    return value;
}

}  // namespace

std::string seconds_text(double seconds) {
    char text[32];
    // to_chars writes no terminating zero, so the string is built from the two pointers. Its
    // shortest form has at most 24 characters for a double and fits the buffer.
    const auto end = std::to_chars(text, text + sizeof text, seconds).ptr;
    return std::string(text, end);
}

// Gives the same options in the same order whatever the settings hold, which agreed_settings
// relies on to compare by position. A new field needs an entry here and a branch in set_setting;
// without the entry, a difference in it would go unnoticed.
SettingValues setting_values(const CampaignSettings& s) {
    return {{"--short/--long", {s.short_run ? "short" : "long"}},
            {"--evaluation", {s.evaluation}},
            {"--cpus-per-run", {std::to_string(s.cpus_per_run)}},
            {"--local/--slurm", {s.backend}},
            {"--jobs", {std::to_string(s.jobs)}},
            {"--sbatch-arg", s.sbatch_args},
            {"--throttle", {std::to_string(s.throttle)}},
            {"--requeue", {s.requeue ? "yes" : "no"}},
            {"--link", s.links},
            {"--cache", {s.cache}},
            {"--patience", {std::to_string(s.patience)}},
            {"--timeout", {seconds_text(s.timeout)}}};
}

// The values are checked before the assignment, so a refused one leaves the setting as it was. The
// two list options replace the whole list instead of adding to it, and an empty list clears it.
void set_setting(CampaignSettings& s, const std::string& option, const std::vector<std::string>& values) {
    if (option == "--short/--long")
        s.short_run = one_of(option, values, {"short", "long"}) == "short";
    else if (option == "--evaluation")
        s.evaluation = one_of(option, values, {"auto", "in-process", "batch", "files"});
    else if (option == "--cpus-per-run")
        s.cpus_per_run = whole_number(option, values);
    else if (option == "--local/--slurm")
        s.backend = one_of(option, values, {"local", "slurm"});
    else if (option == "--jobs")
        s.jobs = whole_number(option, values);
    else if (option == "--sbatch-arg")
        s.sbatch_args = values;
    else if (option == "--throttle")
        s.throttle = whole_number(option, values);
    else if (option == "--requeue")
        s.requeue = one_of(option, values, {"yes", "no"}) == "yes";
    else if (option == "--link")
        s.links = values;
    else if (option == "--cache")
        s.cache = one_of(option, values, {"shared", "run", "none"});
    else if (option == "--patience")
        s.patience = whole_number(option, values);
    else if (option == "--timeout")
        s.timeout = seconds(option, values);
    else
        throw CampaignError("unknown setting " + option);
}

CampaignSettings agreed_settings(const CampaignSettings& stored, const CampaignSettings& wanted,
                                 const std::vector<std::string>& given) {
    const SettingValues had = setting_values(stored);
    const SettingValues asked = setting_values(wanted);
    std::string differences;
    for (std::size_t k = 0; k < had.size(); ++k) {
        const std::string& option = had[k].first;
        // An option that was not given is passed over even if its value differs, since wanted may
        // hold just a default there. Comparing text makes equal numbers agree however they were
        // typed: a timeout of 600 or 600.0 is "600" on both sides.
        if (std::find(given.begin(), given.end(), option) == given.end() || had[k].second == asked[k].second)
            continue;
        // Differences are collected before throwing, so one message names them all: "--jobs 8
        // given, the campaign has 4".
        differences += (differences.empty() ? "" : "; ") + option + " " + joined(asked[k].second) +
                       " given, the campaign has " + joined(had[k].second);
    }
    if (!differences.empty())
        throw CampaignError("the campaign was made with other options: " + differences +
                            " (rerun with only --out to continue it as it was made)");
    return stored;
}

}  // namespace pelmora::campaign
