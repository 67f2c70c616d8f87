#include "campaign/collect.hpp"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "campaign/campaign_error.hpp"
#include "campaign/console_log.hpp"
#include "campaign/run_folder.hpp"
#include "campaign/summary_plot.hpp"
#include "unnormalise/composition_table.hpp"

namespace pelmora::campaign {
namespace {

namespace fs = std::filesystem;

// The leading score of every population from "score_output", whose lines
// read "Score for score_T_298 pop P gene C is S".
std::map<int, double> leading_scores(const fs::path& score_file) {
    std::map<int, double> leaders;
    std::ifstream in(score_file);
    std::string line;
    while (std::getline(in, line)) {
        int pop = 0;
        int gene = 0;
        double score = 0.0;
        if (std::sscanf(line.c_str(), "Score for score_T_298 pop %d gene %d is %lf", &pop, &gene, &score) == 3 &&
            gene == 0)
            leaders[pop] = score;
    }
    return leaders;
}

// The best population's leading chromosome, the first block of that
// population in the result file.
void read_best(const RunFolder& folder, const ValuesTable& table, RunResult& result) {
    const std::map<int, double> leaders = leading_scores(folder.score_file());
    if (leaders.empty()) throw CampaignError("no scores in " + folder.score_file().string());
    int best = leaders.begin()->first;
    for (const auto& [pop, score] : leaders)
        if (score > leaders.at(best)) best = pop;
    const auto blocks = read_result_blocks(folder.result_file().string(), table);
    const std::size_t per_pop = blocks.size() / leaders.size();
    if (per_pop == 0 || blocks.size() % leaders.size() != 0)
        throw CampaignError(folder.result_file().string() + " does not hold the same number of blocks per population");
    const tools::Composition composition = tools::unnormalise(table, units_of_table(table), blocks[static_cast<std::size_t>(best) * per_pop]);
    result.has_best = true;
    result.best_score = leaders.at(best);
    result.prediction = composition.prediction;
    result.error = composition.upper - composition.prediction;
    result.composition = composition.real;
    result.composition.push_back(composition.balance);
}

std::vector<std::string> split_csv_line(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.push_back(field);
            field.clear();
        } else if (c != '\r') {
            field += c;
        }
    }
    fields.push_back(field);
    return fields;
}

// The best candidate within the bounds, else the best candidate, from the
// run's candidates file (rank, score, prediction, error_bar, within_bounds,
// first_generation, every table row, the balance); false without one.
bool read_best_candidate(const RunFolder& folder, std::size_t composition_size, RunResult& result) {
    std::ifstream in(folder.candidates());
    std::string line;
    if (!std::getline(in, line)) return false;
    std::vector<std::string> chosen;
    while (std::getline(in, line)) {
        std::vector<std::string> fields = split_csv_line(line);
        if (fields.size() != 6 + composition_size)
            throw CampaignError(folder.candidates().string() + " does not have a column per table row");
        if (chosen.empty() || (chosen[4] != "1" && fields[4] == "1")) chosen = std::move(fields);
        if (chosen[4] == "1") break;
    }
    if (chosen.empty()) return false;
    result.has_best = true;
    result.candidate_rank = std::stoi(chosen[0]);
    result.best_score = std::stod(chosen[1]);
    result.prediction = std::stod(chosen[2]);
    result.error = std::stod(chosen[3]);
    result.within_bounds = chosen[4] == "1";
    result.composition.clear();
    for (std::size_t k = 0; k < composition_size; ++k) result.composition.push_back(std::stod(chosen[6 + k]));
    return true;
}

// Share of evaluations answered from the cache, from the last record row:
// the column named for cache answers over the one named for evaluations.
std::optional<double> cache_share(const fs::path& record) {
    std::ifstream in(record);
    std::string header;
    std::string line;
    std::string last;
    if (!std::getline(in, header)) return std::nullopt;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    const auto names = split_csv_line(header);
    const auto values = split_csv_line(last);
    std::optional<std::size_t> cache;
    std::optional<std::size_t> evaluations;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (!cache && names[k].find("cache") != std::string::npos) cache = k;
        if (!evaluations && names[k].find("evaluation") != std::string::npos) evaluations = k;
    }
    if (!cache || !evaluations || values.size() != names.size()) return std::nullopt;
    try {
        const double total = std::stod(values[*evaluations]);
        return total > 0 ? std::stod(values[*cache]) / total : 0.0;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// What pelmora-run said on standard error besides its seed line: its closing
// line "pelmora-run: E evaluations, C answered from the cache, ..." and the
// last other line, which says why a run failed.
struct ErrorFacts {
    std::string last_line;
    std::optional<double> cache_share;
};

ErrorFacts error_facts(const fs::path& err) {
    ErrorFacts facts;
    std::ifstream in(err);
    std::string line;
    while (std::getline(in, line)) {
        long long evaluations = 0;
        long long cached = 0;
        if (std::sscanf(line.c_str(), "pelmora-run: %lld evaluations, %lld answered from the cache", &evaluations,
                        &cached) == 2)
            facts.cache_share = evaluations > 0 ? static_cast<double>(cached) / static_cast<double>(evaluations) : 0.0;
        else if (!line.empty() && !line.starts_with("pelmora-run: seed "))
            facts.last_line = line;
    }
    return facts;
}

ConsoleFacts console_of(const RunFolder& folder) {
    std::error_code ec;
    if (fs::file_size(folder.log(), ec) > 0 && !ec) return scan_console(folder.log());
    return scan_console(folder.out());
}

std::string failure_message(const RunFolder& folder, const RunHistory& history, const ConsoleFacts& console) {
    std::string why = error_facts(folder.err()).last_line;
    if (why.empty()) why = console.last_line;
    const std::string status = "exit status " + std::to_string(history.code);
    return why.empty() ? status : status + ": " + why;
}

void judge(const RunFolder& folder, const RunHistory& history, const ConsoleFacts& console, RunResult& result) {
    using State = RunHistory::State;
    switch (history.state) {
    case State::finished:
        result.status = "finished";
        result.stopped = console.target_reached ? "target" : "limit";
        return;
    case State::failed:
        result.status = "failed";
        result.message = failure_message(folder, history, console);
        return;
    case State::killed:
        result.status = "unfinished";
        result.message = "killed by signal " + std::to_string(history.code);
        return;
    case State::not_started:
        result.status = "unfinished";
        result.message = console.found ? "started, no end recorded" : "not started";
        return;
    }
}

std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string number(double value, const char* format = "%.6f") {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string csv_record(const RunResult& r, std::size_t composition_size) {
    std::vector<std::string> fields{r.run.target.value, r.run.target.accuracy, std::to_string(r.run.seed), r.status,
                                    r.message, r.generations ? std::to_string(*r.generations) : "", r.stopped};
    for (double value : {r.best_score, r.prediction, r.error}) fields.push_back(r.has_best ? number(value) : "");
    fields.push_back(r.candidate_rank ? std::to_string(*r.candidate_rank) : "");
    fields.push_back(r.within_bounds ? (*r.within_bounds ? "1" : "0") : "");
    for (std::size_t k = 0; k < composition_size; ++k)
        fields.push_back(r.has_best ? number(r.composition[k]) : "");
    fields.push_back(number(r.wall_seconds, "%.3f"));
    fields.push_back(r.cache_share ? number(*r.cache_share, "%.4f") : "");
    std::string record;
    for (const std::string& field : fields) {
        if (!record.empty()) record += ',';
        record += csv_field(field);
    }
    return record + "\r\n";
}

}  // namespace

std::vector<std::string> composition_columns(const ValuesTable& table) {
    const Units units = units_of_table(table);
    std::vector<std::string> columns;
    for (std::size_t r = 0; r < table.rows.size(); ++r)
        columns.push_back(with_unit(table.rows[r].name, units.of_row(table, r)));
    columns.push_back(with_unit(units.balance_name(), units.composition));
    return columns;
}

RunResult collect_run(const fs::path& campaign, const ValuesTable& table, const PlannedRun& run) {
    const RunFolder folder = run_folder(campaign, run);
    const RunHistory history = read_history(folder);
    const ConsoleFacts console = console_of(folder);
    RunResult result;
    result.run = run;
    result.wall_seconds = history.seconds;
    if (console.found) result.generations = console.generations;
    judge(folder, history, console, result);
    // The record counts every attempt of a resumed run; the closing line only the last.
    result.cache_share = cache_share(folder.record());
    if (!result.cache_share) result.cache_share = error_facts(folder.err()).cache_share;
    if (result.status != "finished") return result;
    try {
        if (!read_best_candidate(folder, table.rows.size() + 1, result)) read_best(folder, table, result);
    } catch (const std::exception& e) {
        result.status = "failed";
        result.message = std::string("finished without readable results: ") + e.what();
    }
    return result;
}

std::string results_csv(const std::vector<std::string>& columns, const std::vector<RunResult>& results) {
    std::string text =
        "target,accuracy,seed,status,message,generations,stopped,best_score,prediction,error,candidate_rank,"
        "within_bounds";
    for (const std::string& column : columns) {
        text += ',';
        text += csv_field(column);
    }
    text += ",wall_seconds,cache_share\r\n";
    for (const RunResult& result : results) text += csv_record(result, columns.size());
    return text;
}

ValuesTable campaign_table(const Manifest& manifest) {
    try {
        return read_values_table((manifest.committee / "values").string());
    } catch (const std::exception& e) {
        throw CampaignError(std::string("can't read the committee's table: ") + e.what());
    }
}

Collected collect_campaign(const fs::path& campaign) {
    const Manifest manifest = read_manifest(campaign);
    const ValuesTable table = campaign_table(manifest);
    const std::vector<std::string> columns = composition_columns(table);
    std::vector<RunResult> results;
    for (const PlannedRun& run : manifest.runs) results.push_back(collect_run(campaign, table, run));
    replace_file(campaign / "results.csv", results_csv(columns, results));
    const bool drawn = draw_summary(campaign, table, results) == 0;
    return {std::move(results), drawn};
}

}  // namespace pelmora::campaign
