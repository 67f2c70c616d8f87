/*
 * Finds out how Slurm saw each run of a campaign end. remember_job appends job numbers to a file,
 * and scheduler_states reads them back, asks sacct about them and has parse_sacct sort the answer
 * by run. Runs still without a state are looked up in the output files of their tasks. An array
 * task's index is the run's index, and an empty state means that nothing was found.
 */
#include "campaign/slurm_accounting.hpp"

#include <fstream>
#include <sstream>

#include "campaign/spawn.hpp"
#include "problem/text_file.hpp"

namespace pelmora::campaign {
namespace {

namespace fs = std::filesystem;

fs::path jobs_file(const fs::path& campaign) { return campaign / "slurm" / "jobs"; }

// "3", "3-5" or "3-5,8%2" (a throttle after %) as indices.
std::vector<std::size_t> indices_of(const std::string& ranges) {
    std::vector<std::size_t> indices;
    std::istringstream parts(ranges.substr(0, ranges.find('%')));
    std::string part;
    while (std::getline(parts, part, ',')) {
        const std::size_t dash = part.find('-');
        try {
            const std::size_t first = std::stoul(part.substr(0, dash));
            const std::size_t last = dash == std::string::npos ? first : std::stoul(part.substr(dash + 1));
            // The bound keeps a damaged or enormous range from filling memory: one range adds at
            // most 1000000 indices. A reversed range such as "5-3" adds none.
            for (std::size_t k = first; k <= last && k - first < 1000000; ++k) indices.push_back(k);
        } catch (const std::exception&) {
            // not a range: nothing of ours
        }
    }
    return indices;
}

}  // namespace

// Appending keeps the jobs in the order they were remembered; the lookups below take a later line
// for the newer job.
void remember_job(const fs::path& campaign, const std::string& job) {
    std::ofstream(jobs_file(campaign), std::ios::app) << job << '\n';
}

std::vector<std::string> submitted_jobs(const fs::path& campaign) {
    std::vector<std::string> jobs;
    std::ifstream in(jobs_file(campaign));
    std::string line;
    // Lines that are not purely digits are dropped, so each entry can go straight into the sacct
    // list and into a file name.
    while (std::getline(in, line))
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) jobs.push_back(line);
    return jobs;
}

// A line "1234_[3-5%2]|PENDING" gives PENDING to runs 3, 4 and 5 if 1234 is among the jobs. The
// result has one entry per run whatever the text contains.
std::vector<std::string> parse_sacct(const std::string& text, const std::vector<std::string>& jobs, std::size_t runs) {
    std::vector<std::string> states(runs);
    std::vector<std::size_t> order(runs, 0);  // 1 + the position in jobs of the job that set the state
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t bar = line.find('|');
        const std::size_t under = line.find('_');
        // The underscore must come before the bar: in "77|OUT_OF_MEMORY" the first one belongs to
        // the state, and the line is not about an array task.
        if (bar == std::string::npos || under == std::string::npos || under > bar) continue;
        const std::string job = line.substr(0, under);
        std::string tasks = line.substr(under + 1, bar - under - 1);
        if (tasks.starts_with('[') && tasks.ends_with(']')) tasks = tasks.substr(1, tasks.size() - 2);
        std::size_t position = 0;
        while (position < jobs.size() && jobs[position] != job) ++position;
        if (position == jobs.size()) continue;
        std::string state = line.substr(bar + 1);
        if (!state.empty() && state.back() == '\r') state.pop_back();
        // The newest job wins whatever the order of the lines. With jobs 100 and 200, a line of
        // 200 sets order to 2, and a later line of 100, with position + 1 = 1, is ignored. Among
        // lines of the same job the last one stays.
        for (std::size_t k : indices_of(tasks))
            if (k < runs && order[k] <= position + 1) {
                states[k] = state;
                order[k] = position + 1;
            }
    }
    return states;
}

std::string state_from_task_output(const std::string& text) {
    if (text.find("oom_kill event") != std::string::npos || text.find("oom-kill event") != std::string::npos)
        return "OUT_OF_MEMORY";
    // The last such message counts, and the tests below look at its line alone.
    const std::size_t at = text.rfind("*** JOB ");
    if (at == std::string::npos) return "";
    const std::string line = text.substr(at, text.find('\n', at) - at);
    if (line.find("DUE TO TIME LIMIT") != std::string::npos) return "TIMEOUT";
    if (line.find("DUE TO PREEMPTION") != std::string::npos) return "PREEMPTED";
    if (line.find("DUE TO NODE FAILURE") != std::string::npos) return "NODE_FAIL";
    // Tested last, because a message may say both "CANCELLED AT" and "DUE TO TIME LIMIT"; the more
    // specific reason has to be found first.
    if (line.find("CANCELLED AT") != std::string::npos) return "CANCELLED";
    return "";
}

std::vector<std::string> scheduler_states(const fs::path& campaign, std::size_t runs) {
    const std::vector<std::string> jobs = submitted_jobs(campaign);
    if (jobs.empty()) return std::vector<std::string>(runs);
    std::vector<std::string> states(runs);
    const fs::path sacct = find_on_path("sacct");
    if (!sacct.empty()) {
        std::string list;
        for (const std::string& job : jobs) list += (list.empty() ? "" : ",") + job;
        const fs::path answer = campaign / "slurm" / "sacct.out";
        ChildLaunch query;
        // parse_sacct depends on these options: -n drops the header, -P separates the fields with
        // a bar, and -X leaves out the job steps.
        query.argv = {sacct.string(), "-n", "-P", "-X", "--format=JobID,State", "-j", list};
        query.out = ChildStream::file(answer.string());
        query.err = ChildStream::null();
        const ChildEnd end = run_child(query);
        // If the query fails, the states stay empty and the task outputs below have to answer for
        // every run.
        if (end.exit_status == 0) states = parse_sacct(read_text_file(answer.c_str()).value_or(""), jobs, runs);
    }
    for (std::size_t k = 0; k < runs; ++k) {
        if (!states[k].empty()) continue;
        // Goes from the newest job to the oldest; for job 1234 and run 3 the file is
        // "task-1234_3.out".
        for (auto job = jobs.rbegin(); job != jobs.rend() && states[k].empty(); ++job) {
            const fs::path output = campaign / "slurm" / ("task-" + *job + "_" + std::to_string(k) + ".out");
            if (const auto text = read_text_file(output.c_str())) states[k] = state_from_task_output(*text);
            // Stops even when this output gave no state; otherwise the end of an older task would
            // be reported for the newer one.
            if (fs::exists(output)) break;  // the latest task of this run
        }
    }
    return states;
}

}  // namespace pelmora::campaign
