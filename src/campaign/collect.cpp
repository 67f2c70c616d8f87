/*
 * Turns the run folders of a campaign into results.csv and a summary drawing. Runs are taken in
 * manifest order, and run k is paired with scheduler state k. For a run, the history and the last
 * row of its record come first: they give the status, the reason it ended and provisional numbers.
 * A finished run then has its numbers replaced from the candidates file or, without one, from the
 * score and result files. If those cannot be read, that run becomes a failed row instead of ending
 * the collection. Compositions follow the table's rows with the balance last, in the header as in
 * the records.
 */
#include "campaign/collect.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

#include "campaign/campaign_error.hpp"
#include "campaign/console_tail.hpp"
#include "campaign/csv.hpp"
#include "campaign/run_folder.hpp"
#include "campaign/slurm_accounting.hpp"
#include "campaign/summary_plot.hpp"
#include "variants/variant.hpp"
#include "report/composition_table.hpp"
#include "problem/text_file.hpp"

namespace pelmora::campaign {
namespace {

namespace fs = std::filesystem;

// The leading score of every population from "score_output", whose lines
// read "Score for score_T_298 pop P gene C is S".
std::map<int, double> leading_scores(const fs::path& score_file) {
    std::map<int, double> leaders;
    std::ifstream in(score_file);
    std::string line;
    // Gene 0 is the leader of its population; lines of other genes or of another form are skipped.
    // A later line for the same population replaces the earlier one, so the last score written
    // counts. A file that cannot be opened gives an empty map, which read_best reports.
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
    // Populations are numbered 0, 1, ... without a gap.
    if (leaders.begin()->first != 0 || leaders.rbegin()->first != static_cast<int>(leaders.size()) - 1)
        throw CampaignError(folder.score_file().string() + " names population " +
                            std::to_string(leaders.begin()->first != 0 ? leaders.begin()->first
                                                                       : leaders.rbegin()->first) +
                            ": populations are numbered from 0 without a gap");
    // Starts from the lowest population, and the strict comparison below keeps it on a tie: with
    // scores 0.5, 0.8 and 0.8 the best is population 1.
    int best = leaders.begin()->first;
    for (const auto& [pop, score] : leaders)
        if (score > leaders.at(best)) best = pop;
    const auto blocks = read_result_blocks(folder.result_file().string(), table);
    // The result file holds the blocks population after population, so the leader of population p
    // is block p * per_pop. With 40 blocks and 4 populations per_pop is 10, and the leader of
    // population 2 is block 20. leaders is not empty at this point, so the division is defined.
    const std::size_t per_pop = blocks.size() / leaders.size();
    // The test for 0 is needed beside the remainder: an empty result file gives 0 % 4 == 0 and
    // would pass, and the index below would then be outside blocks.
    if (per_pop == 0 || blocks.size() % leaders.size() != 0)
        throw CampaignError(folder.result_file().string() + " does not hold the same number of blocks per population");
    const Composition composition = unnormalise(table, units_of_table(table), blocks[static_cast<std::size_t>(best) * per_pop]);
    result.has_best = true;
    result.best_score = leaders.at(best);
    result.prediction = composition.prediction;
    // The error is the distance from the prediction to its upper bound, not the full width of the
    // interval.
    result.error = composition.upper - composition.prediction;
    result.composition = composition.real;
    // The balance goes last, in the position composition_columns gives its column.
    result.composition.push_back(composition.balance);
}

// The last row of a run's record: how far the run went and its best so far.
struct RecordFacts {
    int generation = 0;
    double best_score = 0.0;
    double prediction = 0.0;
    double error = 0.0;
    double target_score = 0.0;
    std::optional<double> cache_share;
};

// Finds a value by its column name, so the order of columns in the record is free. It throws when
// the column is missing or the text is not a number. values must be as long as names, which
// record_facts checks before calling.
double field_number(const std::vector<std::string>& names, const std::vector<std::string>& values,
                    const std::string& name) {
    const auto at = std::find(names.begin(), names.end(), name);
    if (at == names.end()) throw CampaignError("no column " + name);
    return std::stod(values[static_cast<std::size_t>(at - names.begin())]);
}

// The best candidate within the bounds, else the best candidate, from the
// run's candidates file (rank, score, prediction, error_bar, within_bounds,
// first_generation, every table row, the balance); false without one.
bool read_best_candidate(const RunFolder& folder, std::size_t composition_size, RunResult& result) {
    std::ifstream in(folder.candidates());
    std::string line;
    // The first line is the header. A missing or empty file returns false, as does one with a
    // header alone, and collect_run then turns to read_best.
    if (!std::getline(in, line)) return false;
    std::vector<std::string> chosen;
    while (std::getline(in, line)) {
        std::vector<std::string> fields = split_csv_line(line);
        // Six fixed columns come before the composition, and composition_size already counts the
        // balance. A table of 5 rows has a composition_size of 6 and needs 12 fields.
        if (fields.size() != 6 + composition_size)
            throw CampaignError(folder.candidates().string() + " does not have a column per table row");
        // The first row is kept until one within the bounds appears, and the search stops there.
        // With within_bounds reading 0, 0, 1, 1 the third row is chosen; with 0, 0 it is the
        // first. This gives the best candidate as long as the file lists better ones first.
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

// Reads the last complete row of the record. Nothing is thrown for a missing file, a record
// without rows, a missing column or a bad number: the result is empty and collect_run goes on
// without the record.
std::optional<RecordFacts> record_facts(const fs::path& record) {
    std::ifstream in(record);
    std::string header;
    std::string line;
    std::string last;
    if (!std::getline(in, header)) return std::nullopt;
    // getline removes the line feed and leaves the carriage return of a complete row, which is
    // what the test looks for.
    while (std::getline(in, line))
        if (!line.empty() && line.back() == '\r') last = line;  // a row cut short by a kill has no line end
    const auto names = split_csv_line(header);
    const auto values = split_csv_line(last);
    if (last.empty() || values.size() != names.size()) return std::nullopt;
    try {
        RecordFacts facts;
        facts.generation = static_cast<int>(field_number(names, values, "generation"));
        facts.best_score = field_number(names, values, "best_score");
        facts.prediction = field_number(names, values, "best_prediction");
        facts.error = field_number(names, values, "best_error");
        facts.target_score = field_number(names, values, "target_score");
        const double evaluations = field_number(names, values, "evaluations");
        // A record with no evaluations yet gets a share of 0 instead of a division by zero. With
        // 50 cache answers in 200 evaluations the share is 0.25.
        facts.cache_share = evaluations > 0 ? field_number(names, values, "cache_answers") / evaluations : 0.0;
        return facts;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// pelmora-run's closing counts, "pelmora-run: N evaluations, ..." (in the
// words of any version).
bool is_closing_counts(const std::string& line) {
    constexpr std::string_view prefix = "pelmora-run: ";
    if (!line.starts_with(prefix)) return false;
    // The number must have at least one digit and something after it. In "pelmora-run: 1200
    // evaluations, ..." the prefix ends at 13 and the digits at 17, where the fixed words must
    // follow. The npos test has to come before compare, which throws for a position past the end
    // of the line.
    const std::size_t digits_end = line.find_first_not_of("0123456789", prefix.size());
    return digits_end > prefix.size() && digits_end != std::string::npos &&
           line.compare(digits_end, 14, " evaluations, ") == 0;
}

// The first line pelmora-run wrote on standard error besides its seed line,
// its warnings and its closing counts: it says why a run failed (the lines
// after it explain it further).
std::string first_error_line(const fs::path& err) {
    std::ifstream in(err);
    std::string line;
    // Lines without the program's prefix are passed over. A missing file or one without such a
    // line gives an empty string, which sends failure_message on to its next source.
    while (std::getline(in, line))
        if (line.starts_with("pelmora-run: ") && !line.starts_with("pelmora-run: seed ") &&
            !line.starts_with("pelmora-run: warning: ") && !is_closing_counts(line))
            return line;
    return {};
}

// Why a run failed: pelmora-run's own message, else the search's last
// console line (its fatal messages go there).
std::string failure_message(const RunFolder& folder, const RunHistory& history) {
    // The sources are tried in order and the first with any text wins. The exit status is always
    // part of the message, and stands alone when all three are empty.
    std::string why = first_error_line(folder.err());
    if (why.empty()) why = last_console_line(folder.log());
    if (why.empty()) why = last_console_line(folder.out());
    const std::string status = "exit status " + std::to_string(history.code);
    return why.empty() ? status : status + ": " + why;
}

// Why a run that ended well ended: its last row beat the target score (the
// search's own test), reached the generation limit, or neither (--patience).
std::string ended_of(const std::optional<RecordFacts>& record, int generation_limit) {
    if (!record) return "";
    // The score is tested before the generation, so a run that beats its target in the very last
    // generation counts as "target reached". A score equal to the target does not count.
    if (record->best_score > record->target_score) return "target reached";
    if (record->generation >= generation_limit) return "generation limit";
    return "no improvement";
}

// A scheduler's word for a task that ended without its run finishing.
void judge_by_scheduler(const std::string& state, RunResult& result) {
    // Matched as prefixes, because Slurm can add words to a state, as in "CANCELLED by 1000". A
    // match replaces what judge wrote: "stopped by signal 15" becomes "timed out (Slurm:
    // TIMEOUT)".
    static const std::vector<std::pair<std::string, std::string>> endings = {
        {"CANCELLED", "cancelled"}, {"PREEMPTED", "cancelled"},  {"TIMEOUT", "timed out"},
        {"DEADLINE", "timed out"},  {"NODE_FAIL", "node failure"}, {"BOOT_FAIL", "node failure"},
        {"OUT_OF_MEMORY", "out of memory"}};
    for (const auto& [word, ended] : endings)
        if (state.starts_with(word)) {
            result.ended = ended;
            result.message = ended + " (Slurm: " + state + ")";
            return;
        }
    // These tasks may still go on, so only the message changes and ended is left as it was. Any
    // other state, such as an empty one, leaves the result untouched.
    if (state == "RUNNING" || state == "PENDING" || state == "REQUEUED" || state == "SUSPENDED")
        result.message = "Slurm: " + state;
}

// Sets status, ended and message. For finished and failed runs the run's own history decides and
// the function returns at once; only the other two states go on to the scheduler's word, which can
// say more than a signal number or a missing end.
void judge(const RunFolder& folder, const RunHistory& history, const RunContext& context,
           const std::optional<RecordFacts>& record, RunResult& result) {
    using State = RunHistory::State;
    switch (history.state) {
    case State::finished:
        result.status = "finished";
        result.ended = ended_of(record, context.generation_limit);
        return;
    case State::failed:
        result.status = "failed";
        result.ended = "failed";
        result.message = failure_message(folder, history);
        return;
    case State::killed:
        result.status = "unfinished";
        result.ended = "cancelled";
        result.message = "stopped by signal " + std::to_string(history.code);
        break;
    case State::not_started:
        result.status = "unfinished";
        // The file for standard error tells a run that was started but left no end from one that
        // never began.
        result.message = fs::exists(folder.err()) ? "started, no end recorded" : "not started";
        break;
    }
    // A task the scheduler ended: the run was stopped or left no end at all.
    judge_by_scheduler(context.scheduler_state, result);
}

std::string number(double value, const char* format = "%.6f") {
    return formatted(format, value);
}

// Writes one line of results.csv. The order of fields has to match the header in results_csv: 13
// fixed columns, the composition, then wall time and cache share. Values that are not known become
// empty cells, so the later columns keep their places.
std::string csv_record(const RunResult& r, std::size_t composition_size) {
    std::vector<std::string> fields{r.run.target.value, r.run.target.accuracy, r.name, std::to_string(r.run.seed), r.status,
                                    r.message, r.generations ? std::to_string(*r.generations) : "", r.ended};
    for (double value : {r.best_score, r.prediction, r.error}) fields.push_back(r.has_best ? number(value) : "");
    fields.push_back(r.candidate_rank ? std::to_string(*r.candidate_rank) : "");
    fields.push_back(r.within_bounds ? (*r.within_bounds ? "1" : "0") : "");
    // A run without a full composition, such as one that has not finished, gets composition_size
    // empty cells.
    const bool composed = r.composition.size() == composition_size;
    for (std::size_t k = 0; k < composition_size; ++k) fields.push_back(composed ? number(r.composition[k]) : "");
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

// Names the composition columns, one per table row and one for the balance. The length of this
// list is also the composition_size that results_csv passes to csv_record.
std::vector<std::string> composition_columns(const ValuesTable& table) {
    const Units units = units_of_table(table);
    std::vector<std::string> columns;
    for (std::size_t r = 0; r < table.rows.size(); ++r)
        columns.push_back(with_unit(table.rows[r].name, units.of_row(table, r)));
    columns.push_back(with_unit(units.balance_name(), units.composition));
    return columns;
}

// Leaves result.name unset, since the name comes from the manifest; collect_results fills it in.
// judge has to run before the status is tested below.
RunResult collect_run(const fs::path& campaign, const ValuesTable& table, const PlannedRun& run,
                      const RunContext& context) {
    const RunFolder folder = run_folder(campaign, run);
    const RunHistory history = read_history(folder);
    const std::optional<RecordFacts> record = record_facts(folder.record());
    RunResult result;
    result.run = run;
    result.wall_seconds = history.seconds;
    judge(folder, history, context, record, result);
    if (record) {
        // The record counts every attempt of a resumed run, and holds the best so far of one not finished.
        result.generations = record->generation;
        result.cache_share = record->cache_share;
        result.has_best = true;
        result.best_score = record->best_score;
        result.prediction = record->prediction;
        result.error = record->error;
    }
    // Failed and unfinished runs stop here, with the best so far of their record if there is one,
    // and without a composition.
    if (result.status != "finished") return result;
    try {
        if (!read_best_candidate(folder, table.rows.size() + 1, result)) read_best(folder, table, result);
    } catch (const std::exception& e) {
        result.status = "failed";
        result.ended = "failed";
        result.message = std::string("finished without readable results: ") + e.what();
    }
    return result;
}

std::string results_csv(const std::vector<std::string>& columns, const std::vector<RunResult>& results) {
    std::string text =
        "target,accuracy,name,seed,status,message,generations,ended,best_score,prediction,error,candidate_rank,"
        "within_bounds";
    for (const std::string& column : columns) {
        text += ',';
        text += csv_field(column);
    }
    text += ",wall_seconds,cache_share\r\n";
    for (const RunResult& result : results) text += csv_record(result, columns.size());
    return text;
}

// Any failure to read the table is turned into a CampaignError, so the user sees which input was
// at fault. The committee folder named in the manifest must therefore still be there when results
// are collected.
ValuesTable campaign_table(const Manifest& manifest) {
    try {
        return read_values_table((manifest.committee / "values").string());
    } catch (const std::exception& e) {
        throw CampaignError(std::string("can't read the committee's table: ") + e.what());
    }
}

std::vector<RunResult> collect_results(const fs::path& campaign, const Manifest& manifest, const ValuesTable& table) {
    const std::vector<std::string> states = scheduler_states(campaign, manifest.runs.size());
    RunContext context;
    // The limit depends on the campaign's choice of a short or long search, which all its runs
    // share, so it is set once before the loop. ended_of compares the generations reached with it.
    context.generation_limit =
        (manifest.settings.short_run ? pelmora_variant : pelmora_output_variant).GENERATION_LIMIT;
    std::vector<RunResult> results;
    for (std::size_t k = 0; k < manifest.runs.size(); ++k) {
        context.scheduler_state = states[k];
        results.push_back(collect_run(campaign, table, manifest.runs[k], context));
        results.back().name = manifest.name_of(manifest.runs[k].target);
    }
    return results;
}

Collected collect_campaign(const fs::path& campaign) {
    const Manifest manifest = read_manifest(campaign);
    const ValuesTable table = campaign_table(manifest);
    const std::vector<std::string> columns = composition_columns(table);
    std::vector<RunResult> results = collect_results(campaign, manifest, table);
    // The CSV is written before the drawing, so a drawing that reports failure still leaves the
    // results on disk; the caller learns of it through drawn.
    replace_file(campaign / "results.csv", results_csv(columns, results));
    const bool drawn = draw_summary(campaign, table, results) == 0;
    return {std::move(results), drawn};
}

}  // namespace pelmora::campaign
