#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "campaign/manifest.hpp"
#include "problem/values_table.hpp"

namespace pelmora::campaign {

// One row of results.csv: how a run went and its best chromosome in real
// units (every row of "values", then the balance share): the best candidate
// within the bounds of the run's --candidates file (candidate_rank says
// which), else its best candidate, else the best leader of the result file.
struct RunResult {
    PlannedRun run;
    std::string name;     // the target's name, if it has one
    std::string status;   // finished, failed or unfinished
    std::string message;  // why it failed or is unfinished
    std::optional<int> generations;
    // Why it ended: target reached, generation limit, no improvement, failed,
    // cancelled, or the scheduler's timed out, node failure, out of memory;
    // "" while it has not ended.
    std::string ended;
    bool has_best = false;  // the best so far (of a finished run: its best)
    double best_score = 0.0;
    double prediction = 0.0;
    double error = 0.0;
    std::optional<int> candidate_rank;   // the best's rank among the run's candidates
    std::optional<bool> within_bounds;  // whether the best lies within the bounds
    std::vector<double> composition;  // one value per table row, then the balance; a finished run only
    double wall_seconds = 0.0;
    std::optional<double> cache_share;
};

// The table's row names, then the balance (named after the base element),
// each with its unit when the table names one: the composition columns.
std::vector<std::string> composition_columns(const ValuesTable& table);

// What decides how a run ended besides its own files.
struct RunContext {
    int generation_limit = 10000;
    std::string scheduler_state;  // sacct's state of the run's latest task; "" when none
};

// One run from its attempts, record, result files and standard error.
RunResult collect_run(const std::filesystem::path& campaign, const ValuesTable& table, const PlannedRun& run,
                      const RunContext& context);

// Every run of the campaign, in manifest order.
std::vector<RunResult> collect_results(const std::filesystem::path& campaign, const Manifest& manifest,
                                       const ValuesTable& table);

// results.csv (RFC 4180): a header record, then one record per run.
std::string results_csv(const std::vector<std::string>& columns, const std::vector<RunResult>& results);

// The committee's table, as every run of the campaign uses it.
ValuesTable campaign_table(const Manifest& manifest);

// Collects every run of the campaign into CAMPAIGN/results.csv and draws
// CAMPAIGN/summary.svg. drawn is false (after a message) when the picture
// could not be drawn; results.csv is written all the same.
struct Collected {
    std::vector<RunResult> results;
    bool drawn = false;
};
Collected collect_campaign(const std::filesystem::path& campaign);

}  // namespace pelmora::campaign
