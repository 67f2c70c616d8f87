/*
 * Turns a campaign's run results into a plain text report. print_status reads the manifest first,
 * since both the values table and the collected results are built from it, and passes everything
 * to status_text, which joins the counts, the failure messages and the best run of each target.
 */
#include "campaign/status.hpp"
#include "problem/text_file.hpp"

#include <cstdio>
#include <map>

namespace pelmora::campaign {
namespace {

// "finished 5, failed 1, ..." in a fixed order, states without runs left out.
std::string counts_line(const std::vector<RunResult>& results) {
    // The map sorts by state name, which fixes the order: five finished runs and one failed give
    // "6 runs: failed 1, finished 5".
    std::map<std::string, std::size_t> counts;
    for (const RunResult& r : results) ++counts[r.status];
    std::string line = std::to_string(results.size()) + " runs:";
    const char* separator = " ";
    for (const auto& [state, count] : counts) {
        line += separator + std::to_string(count) + " " + state;
        separator = ", ";
    }
    return line + "\n";
}

std::string target_label(const Manifest& manifest, const Target& target) {
    const std::string name = manifest.name_of(target);
    return target.value + " within " + target.accuracy + (name.empty() ? "" : " (" + name + ")");
}

// Per target: the run with the highest best score so far, finished or not.
std::string best_lines(const Manifest& manifest, const std::vector<RunResult>& results) {
    std::vector<Target> targets;
    // Keyed by position in targets and pointing into results. A target has no entry until one of
    // its runs has a best.
    std::map<std::size_t, const RunResult*> best;
    for (const RunResult& r : results) {
        std::size_t k = 0;
        while (k < targets.size() && !(targets[k] == r.run.target)) ++k;
        if (k == targets.size()) targets.push_back(r.run.target);
        // The count test must come first, as best[k] would otherwise insert a null pointer and
        // read through it. On equal scores the earlier run stays.
        if (r.has_best && (best.count(k) == 0 || r.best_score > best[k]->best_score)) best[k] = &r;
    }
    std::string text;
    for (std::size_t k = 0; k < targets.size(); ++k) {
        text += "  " + target_label(manifest, targets[k]) + ": ";
        if (best.count(k) == 0) {
            text += "nothing yet\n";
            continue;
        }
        const RunResult& r = *best[k];
        text += formatted("%.6g", r.prediction) + " +/- " + formatted("%.3g", r.error) + ", score " +
                formatted("%.6f", r.best_score) + ", seed " + std::to_string(r.run.seed) + " (" + r.status +
                (r.ended.empty() ? "" : ", " + r.ended) + ")\n";
    }
    return text;
}

}  // namespace

std::string status_text(const Manifest& manifest, const std::vector<RunResult>& results) {
    std::string text = counts_line(results);
    for (const RunResult& r : results)
        if (r.status == "failed") text += "failed " + run_name(r.run) + ": " + r.message + "\n";
    return text + "best so far, per target:\n" + best_lines(manifest, results);
}

int print_status(const std::filesystem::path& campaign) {
    const Manifest manifest = read_manifest(campaign);
    const ValuesTable table = campaign_table(manifest);
    std::fputs(status_text(manifest, collect_results(campaign, manifest, table)).c_str(), stdout);
    return 0;
}

}  // namespace pelmora::campaign
