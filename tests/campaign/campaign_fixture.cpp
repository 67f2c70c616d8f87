/*
 * Lays out the folders and commands the campaign tests need and reads back what the runs leave.
 * The functions that return a Launch only describe a program, and nothing starts until a test
 * hands the Launch to run_to_end or Program. Results come back through one small CSV parser, which
 * turns each row into a map keyed by the header's names. For a cluster, start has to come first,
 * because it fixes the state folder that exec and stop pass to the script and the conf that exec
 * puts in the environment.
 */
#include "campaign/campaign_fixture.hpp"

#include <unistd.h>

#include "support/scratch_dir.hpp"

namespace pelmora::campaign_tests {

namespace fs = std::filesystem;
using namespace pelmora::testing;

void write_committee(const fs::path& folder, const std::string& second_member) {
    fs::create_directories(folder);
    write_file(folder / "values",
               "name x flag fixed low high\n"
               "A 0 1 0 0 50\n"
               "B 0 1 0 0 50\n"
               "N 0 0 0.01 0 0.1\n"
               "T 0 1 0 700 900\n");
    write_file(folder / "spec1.t1", "scale\n");
    write_file(folder / "_waf", "linear 100 5 40 -30 0 10\n");
    write_file(folder / "_waf.lu", "lu\n");
    write_file(folder / "_wbf", second_member);
    write_file(folder / "_wbf.lu", "lu\n");
}

Launch campaign_launch(std::vector<std::string> arguments, std::vector<std::string> environment) {
    arguments.insert(arguments.begin(), program_path("pelmora-campaign").string());
    return {.argv = std::move(arguments),
            .path_front = {test_predictor_dir().string()},
            .environment = std::move(environment),
            .deadline = std::chrono::seconds(120)};
}

namespace {

// One CSV record of one line; quoted fields may hold commas and quotes.
std::vector<std::string> fields_of(const std::string& line) {
    // Starting with one empty field keeps back() valid, so an empty line gives one empty field and
    // a trailing comma gives an empty last one.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t k = 0; k < line.size(); ++k) {
        const char c = line[k];
        // Inside quotes a doubled quote stands for one, so "a ""b""" reads as a "b"; the second
        // quote is skipped or it would close the field.
        if (quoted && c == '"' && k + 1 < line.size() && line[k + 1] == '"') {
            fields.back() += '"';
            ++k;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

}  // namespace

std::vector<Record> read_results(const fs::path& campaign) { return read_csv(campaign / "results.csv"); }

std::vector<Record> read_csv(const fs::path& file) {
    std::vector<std::string> lines;
    for (std::string line : lines_of(read_file(file))) {
        // A \r left by a \r\n line end would become part of the last column's name or value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    std::vector<Record> records;
    if (lines.empty()) return records;
    const std::vector<std::string> names = fields_of(lines[0]);
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const std::vector<std::string> values = fields_of(lines[k]);
        Record record;
        // A row shorter than the header leaves its missing columns out of the record, so at() on
        // them throws; surplus values are dropped.
        for (std::size_t c = 0; c < names.size() && c < values.size(); ++c) record[names[c]] = values[c];
        records.push_back(record);
    }
    return records;
}

std::string console_of(const fs::path& run) {
    std::error_code ec;
    // On an error file_size returns the largest value, which is above 0, so ec must be checked too
    // before the log counts as present.
    if (fs::file_size(run / "console.log.zst", ec) > 0 && !ec)
        return run_to_end({.argv = {"zstd", "-dc", (run / "console.log.zst").string()}}).out;
    return read_file(run / "stdout.log");
}

// The script's status for "a cluster can't be made here".
constexpr int not_possible_here = 3;

void NamespaceCluster::start(const std::string& name, int nodes, std::vector<std::string> environment) {
    state = fs::temp_directory_path() / ("pelmora-slurm-" + name + "-" + std::to_string(::getpid()));
    const Outcome started = run_to_end({.argv = {SLURM_CLUSTER_SCRIPT, "start", state.string(), std::to_string(nodes)},
                                        .environment = std::move(environment),
                                        .deadline = std::chrono::seconds(90)});
    // One of three strings gets filled: conf with the first line of output, skip_because, or
    // failed_start. A suite can tell from them whether to run, skip or fail.
    if (started.status == 0)
        conf = started.out.substr(0, started.out.find('\n'));
    else if (started.status == not_possible_here)
        skip_because = started.err;
    else
        failed_start = "the cluster did not start (status " + std::to_string(started.status) + "): " + started.err;
}

void NamespaceCluster::stop() const {
    run_to_end({.argv = {SLURM_CLUSTER_SCRIPT, "stop", state.string()}, .deadline = std::chrono::seconds(60)});
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing during teardown.
    fs::remove_all(state, ignored);
}

Launch NamespaceCluster::exec(std::vector<std::string> command, std::chrono::seconds deadline) const {
    command.insert(command.begin(), {SLURM_CLUSTER_SCRIPT, "exec", state.string()});
    return {.argv = std::move(command),
            .path_front = {test_predictor_dir().string()},
            .environment = {"SLURM_CONF=" + conf},
            .deadline = deadline};
}

}  // namespace pelmora::campaign_tests
