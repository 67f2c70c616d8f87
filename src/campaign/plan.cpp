/*
 * Turns the text given for targets into checked values and combines them with seeds into a list of
 * runs. parse_target splits the text and hands both halves to checked_target, which tests them as
 * numbers but keeps the text. runs_of pairs targets with seeds, and run_name makes a folder name
 * from the kept text.
 */
#include "campaign/plan.hpp"

#include <cmath>
#include <cstdlib>

#include "campaign/campaign_error.hpp"

namespace pelmora::campaign {
namespace {

// The whole text is one finite number in the usual decimal forms.
bool is_finite_number(const std::string& text, double& value) {
    // Keeps out forms that strtod would accept, such as "inf", "nan", hexadecimal and leading
    // spaces.
    if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // Leftover text, as in "1e5e", fails the first test; "1e999" overflows to infinity and fails
    // the second.
    return *end == '\0' && std::isfinite(value);
}

}  // namespace

Target checked_target(const std::string& value_text, const std::string& accuracy_text, const std::string& where) {
    const std::string hint = where + ": ";
    Target target{value_text, accuracy_text};
    double value = 0.0;
    double accuracy = 0.0;
    if (!is_finite_number(target.value, value)) throw CampaignError(hint + "the value is not a number");
    if (!is_finite_number(target.accuracy, accuracy) || accuracy <= 0.0)
        throw CampaignError(hint + "the accuracy must be a fraction above 0, for example 0.01 for 1 %");
    // The search reads both in single precision and squares the allowed
    // error (value times accuracy) there: all of it must stay finite, or the
    // target score would be 0 and every run end at once.
    const float single_value = std::strtof(target.value.c_str(), nullptr);
    const float single_accuracy = std::strtof(target.accuracy.c_str(), nullptr);
    // The product and its square fit a double, so the narrowing to float decides: 1e20 with
    // accuracy 0.5 gives 5e19, squared 2.5e39, above the largest float (about 3.4e38).
    const double allowed_error = static_cast<double>(single_value) * static_cast<double>(single_accuracy);
    if (!std::isfinite(single_value) || !std::isfinite(single_accuracy) ||
        !std::isfinite(static_cast<float>(allowed_error * allowed_error)))
        throw CampaignError(hint + "out of range: the allowed error (value times accuracy) squared must be a "
                                   "finite single-precision number");
    return target;
}

Target parse_target(const std::string& text) {
    // A second colon stays in the accuracy, where the character test refuses it.
    const std::size_t colon = text.find(':');
    const std::string where = "--target '" + text + "'";
    if (colon == std::string::npos) throw CampaignError(where + ": expected VALUE:ACCURACY, for example 955:0.01");
    return checked_target(text.substr(0, colon), text.substr(colon + 1), where);
}

bool same_search(const Target& a, const Target& b) {
    return std::strtof(a.value.c_str(), nullptr) == std::strtof(b.value.c_str(), nullptr) &&
           std::strtof(a.accuracy.c_str(), nullptr) == std::strtof(b.accuracy.c_str(), nullptr);
}

// Target 955:0.01 with seed 3 gives "t955_a0.01_s3". The text counts, so "955.0" names another
// folder even though same_search matches the two.
std::string run_name(const PlannedRun& run) {
    return "t" + run.target.value + "_a" + run.target.accuracy + "_s" + std::to_string(run.seed);
}

std::vector<PlannedRun> runs_of(const std::vector<Target>& targets, const std::vector<std::uint32_t>& seeds) {
    std::vector<PlannedRun> runs;
    for (const Target& target : targets)
        for (std::uint32_t seed : seeds) runs.push_back({target, seed});
    return runs;
}

}  // namespace pelmora::campaign
