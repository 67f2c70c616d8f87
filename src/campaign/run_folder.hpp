#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "campaign/committee_folder.hpp"
#include "campaign/plan.hpp"
#include "campaign/spawn.hpp"

namespace pelmora::campaign {

// The files of one run under CAMPAIGN/runs/NAME. pelmora-run works in work/
// and writes its result file into gacode/unnormalise/ beside it.
struct RunFolder {
    std::filesystem::path root;

    std::filesystem::path work() const { return root / "work"; }
    std::filesystem::path result_file() const { return root / "gacode" / "unnormalise" / "nn-output_b"; }
    std::filesystem::path score_file() const { return work() / "score_output"; }
    std::filesystem::path checkpoint() const { return root / "checkpoint"; }
    std::filesystem::path record() const { return root / "record.csv"; }
    std::filesystem::path candidates() const { return root / "candidates.csv"; }
    std::filesystem::path log() const { return root / "console.log.zst"; }
    std::filesystem::path out() const { return root / "stdout.log"; }
    std::filesystem::path err() const { return root / "stderr.log"; }
    std::filesystem::path attempts() const { return root / "attempts"; }
};

RunFolder run_folder(const std::filesystem::path& campaign, const PlannedRun& run);

// Creates the folders, links every committee file into work/ (replacing
// links that point elsewhere) and writes the run's own "nn-input".
void lay_out_run(const RunFolder& folder, const CommitteeFolder& committee, const PlannedRun& run);

// Where a run stands, from its attempts file: one line per ended attempt,
// "exit STATUS SECONDS" or "signal NUMBER SECONDS".
struct RunHistory {
    enum class State { not_started, finished, failed, killed } state = State::not_started;
    int code = 0;          // the exit status or the signal of the last attempt
    double seconds = 0.0;  // wall time of every attempt since the run last started afresh
};
RunHistory read_history(const RunFolder& folder);

// How pelmora-run is started for the runs of a campaign.
struct RunSettings {
    std::filesystem::path program;     // pelmora-run
    std::filesystem::path cache_file;  // relative to work/; empty: none
    bool short_run = false;
    unsigned cpus = 1;
    std::string evaluation = "files";  // in-process, batch or files
    std::vector<std::string> links;    // pelmora-run --link, each
    unsigned patience = 0;             // pelmora-run --patience; 0: none
    double timeout = 0.0;              // pelmora-run --timeout; 0: none
};

// One attempt of a run: pelmora-run started in work/, standard output and
// error appended to the run's files. A killed run with a checkpoint is
// resumed from it; any other unfinished run starts afresh, its old outputs
// removed. The run's lock is held until the attempt has been recorded.
class Attempt {
public:
    Attempt(const RunFolder& folder, const PlannedRun& run, const RunSettings& settings);
    ~Attempt();
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

    // False when another process holds the run's lock.
    bool locked() const { return lock_ >= 0; }
    bool resumes() const { return resume_; }
    pid_t start();
    // Appends the attempt's line to the attempts file.
    void record(const ChildEnd& end);
    pid_t pid() const { return pid_; }
    const RunFolder& folder() const { return folder_; }

private:
    ChildLaunch child_spec(const PlannedRun& run, const RunSettings& settings) const;

    RunFolder folder_;
    ChildLaunch spec_;
    int lock_ = -1;
    bool resume_ = false;
    pid_t pid_ = -1;
    double started_ = 0.0;
};

// Runs one attempt to its end in this process (a Slurm task); returns the
// run's exit status, 0 when another process holds the run. With the stop
// handlers installed, a stop signal goes on to the run, whose end is
// recorded as usual.
int run_attempt(const RunFolder& folder, const PlannedRun& run, const RunSettings& settings);

}  // namespace pelmora::campaign
