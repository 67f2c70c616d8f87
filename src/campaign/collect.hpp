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
    std::string status;   // finished, failed or unfinished
    std::string message;  // why it failed or is unfinished
    std::optional<int> generations;
    std::string stopped;  // "target" or "limit" for a finished run
    bool has_best = false;
    double best_score = 0.0;
    double prediction = 0.0;
    double error = 0.0;
    std::optional<int> candidate_rank;   // the best's rank among the run's candidates
    std::optional<bool> within_bounds;  // whether the best lies within the bounds
    std::vector<double> composition;  // one value per table row, then the balance
    double wall_seconds = 0.0;
    std::optional<double> cache_share;
};

// The table's row names, then the balance (named after the base element),
// each with its unit when the table names one: the composition columns.
std::vector<std::string> composition_columns(const ValuesTable& table);

RunResult collect_run(const std::filesystem::path& campaign, const ValuesTable& table, const PlannedRun& run);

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
