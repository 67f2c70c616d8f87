/*
 * Submits campaign runs to Slurm as a single job array and, when asked, waits for it.
 * SlurmBackend::carry_out hands its runs to submit_array, which writes a small shell script,
 * builds the sbatch command, runs it and reads the job id from its captured output. The array
 * index is the run's manifest index throughout: it goes into the --array ranges, comes back as the
 * last argument of the task command and names the task's output file. Because of this, the command
 * order, the script and the file names have to change together.
 */
#include "campaign/slurm_backend.hpp"

#include <sys/stat.h>

#include <cstdio>

#include "campaign/campaign_error.hpp"
#include "campaign/slurm_accounting.hpp"
#include "campaign/spawn.hpp"
#include "problem/text_file.hpp"

namespace pelmora::campaign {
namespace {

namespace fs = std::filesystem;

// The task's command comes as the script's arguments, the array index last:
// no file name is ever written into the script.
constexpr const char* job_script =
    "#!/bin/sh\n"
    "# One task of a pelmora-campaign job array: its arguments are the task\n"
    "# command, the array index completes it.\n"
    "exec \"$@\" \"$SLURM_ARRAY_TASK_ID\"\n";

// Tasks start the very executable that is running now, not whatever PATH would find. The
// error_code overload keeps a failure from surfacing as a filesystem exception, so callers see a
// CampaignError.
fs::path campaign_program() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw CampaignError("can't find this program's own path: " + ec.message());
    return self;
}

// An unreadable file and an empty first line both give "", which submit_array takes as no job id.
// Without a newline, find returns npos and the whole text is the line.
std::string first_line(const fs::path& file) {
    const auto text = read_text_file(file.c_str());
    if (!text) return "";
    return text->substr(0, text->find('\n'));
}

// Failure is judged by each run's history on disk, not by sbatch's exit status. The path printed
// must match the --output pattern in sbatch_command, where %A is the job id and %a the index.
void report_failed_tasks(const fs::path& campaign, const Manifest& manifest, const std::vector<std::size_t>& runs,
                         const std::string& job) {
    for (std::size_t k : runs) {
        const RunHistory history = read_history(run_folder(campaign, manifest.runs[k]));
        if (history.state == RunHistory::State::finished) continue;
        std::fprintf(stderr, "pelmora-campaign: task %zu (run %s) failed; its output: %s\n", k,
                     run_name(manifest.runs[k]).c_str(),
                     (campaign / "slurm" / ("task-" + job + "_" + std::to_string(k) + ".out")).c_str());
    }
}

}  // namespace

void require_sbatch() {
    if (find_on_path("sbatch").empty())
        throw CampaignError("--slurm needs sbatch, which is not on PATH (on Debian: apt-get install slurm-client)");
}

std::string array_ranges(const std::vector<std::size_t>& indices) {
    std::string text;
    for (std::size_t k = 0; k < indices.size();) {
        // Extends end while the next index is exactly one higher. For 0 1 2 5 the first pass stops
        // at 2 and writes "0-2", the second writes "5" alone.
        std::size_t end = k;
        while (end + 1 < indices.size() && indices[end + 1] == indices[end] + 1) ++end;
        if (!text.empty()) text += ',';
        text += std::to_string(indices[k]);
        if (end > k) {
            text += '-';
            text += std::to_string(indices[end]);
        }
        k = end + 1;
    }
    return text;
}

// "--array=RANGES", with "%N" when at most N tasks may run at once.
std::string array_option(const std::vector<std::size_t>& runs, unsigned throttle) {
    // Runs 0 1 2 3 with a throttle of 2 give "--array=0-3%2".
    std::string option = "--array=";
    option += array_ranges(runs);
    if (throttle > 0) {
        option += '%';
        option += std::to_string(throttle);
    }
    return option;
}

std::vector<std::string> sbatch_command(const fs::path& campaign, const std::vector<std::size_t>& runs,
                                        const RunSettings& settings, const SlurmSubmission& submission) {
    std::vector<std::string> argv{"sbatch",
                                  "--parsable",
                                  "--job-name=pelmora-campaign",
                                  array_option(runs, submission.throttle),
                                  "--cpus-per-task=" + std::to_string(settings.cpus),
                                  "--chdir=" + (campaign / "slurm").string(),
                                  "--output=task-%A_%a.out"};
    if (submission.wait) argv.emplace_back("--wait");
    if (submission.requeue) argv.emplace_back("--requeue");
    // The caller's options must come before the script path, because sbatch passes everything
    // after the script on to the script.
    argv.insert(argv.end(), submission.sbatch_args.begin(), submission.sbatch_args.end());
    argv.insert(argv.end(), {(campaign / "slurm" / "job.sh").string(), campaign_program().string(), "task",
                             "--cpus-per-run", std::to_string(settings.cpus)});
    argv.insert(argv.end(), {"--evaluation", settings.evaluation});
    // The campaign goes last so that the script can append the array index behind it: task 7 runs
    // "PROGRAM task --cpus-per-run N --evaluation E CAMPAIGN 7".
    argv.push_back(campaign.string());
    return argv;
}

bool submit_array(const fs::path& campaign, const Manifest& manifest, const std::vector<std::size_t>& runs,
                  const RunSettings& settings, const SlurmSubmission& submission) {
    // No runs counts as success, and sbatch isn't called.
    if (runs.empty()) return true;
    const fs::path folder = campaign / "slurm";
    fs::create_directories(folder);
    replace_file(folder / "job.sh", job_script, 0755);

    const fs::path answer = folder / "sbatch.out";
    ChildLaunch sbatch;
    sbatch.argv = sbatch_command(campaign, runs, settings, submission);
    sbatch.out = ChildStream::file(answer);
    const ChildEnd end = run_child(sbatch);
    // With --parsable sbatch prints "JOB" or "JOB;CLUSTER", so "4711;main" gives "4711". A printed
    // id decides whether the submission worked, since under --wait the exit status also reflects
    // how the tasks ended.
    const std::string job = first_line(answer).substr(0, first_line(answer).find(';'));
    if (job.empty()) {
        std::fprintf(stderr, "pelmora-campaign: sbatch failed (exit status %d); nothing was submitted\n",
                     end.exit_status);
        return false;
    }
    remember_job(campaign, job);
    std::fprintf(stderr, "pelmora-campaign: job array %s submitted: %zu tasks\n", job.c_str(), runs.size());
    if (!submission.wait) {
        std::fprintf(stderr, "pelmora-campaign: collect the results with: pelmora-campaign collect %s\n",
                     campaign.c_str());
        return true;
    }
    // Reached only after waiting, when the histories can tell how the tasks ended. Failed tasks
    // are reported but still return true, as the result speaks of the submission alone.
    report_failed_tasks(campaign, manifest, runs, job);
    return true;
}

Handover SlurmBackend::carry_out(const fs::path& campaign, const Manifest& manifest,
                                 const std::vector<std::size_t>& runs, const RunSettings& settings) {
    if (!submit_array(campaign, manifest, runs, settings, submission_)) return Handover::failed;
    return submission_.wait ? Handover::ended : Handover::submitted;
}

}  // namespace pelmora::campaign
