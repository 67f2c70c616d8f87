#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/child.hpp"
#include "fast/member_runner.hpp"
#include "fast/worker_folders.hpp"

namespace pelmora {

// Runs up to `jobs` predictor processes at a time, each in a worker folder of
// its own and in a process group of its own, so that ending a run ends its
// children too. A run longer than the time limit is ended and fails.
// Waits return early when a stop signal arrives (stop_signal()).
class ProcessPool : public MemberRunner {
public:
    ProcessPool(unsigned jobs, std::vector<std::string> links, std::optional<std::chrono::milliseconds> limit);
    ~ProcessPool() override;

    void begin_pass(const PassCommittee& committee) override;
    bool run(const std::vector<MemberJob>& jobs, std::vector<MemberOutcome>& outcomes) override;

    // Ends every run going on now (SIGTERM, then SIGKILL, to its group).
    void end_all();

private:
    struct Running {
        pid_t pid = -1;
        int pidfd = -1;
        std::size_t job = 0;
        unsigned worker = 0;
        std::chrono::steady_clock::time_point deadline;
    };

    bool start(const std::vector<MemberJob>& jobs, std::size_t k, unsigned worker,
               std::vector<MemberOutcome>& outcomes);
    MemberOutcome collect(const Running& run, const MemberJob& job, const ChildEnd& end);
    // What the run's predictor wrote on standard error; the file is emptied.
    std::string take_error_output(unsigned worker);
    // Removes the long "_out" files that the last pass kept.
    void drop_kept_files();
    void end(Running& run);
    // Waits until some run ends or passes its limit; false on a stop signal.
    bool wait_for_any(std::vector<std::size_t>& ended);

    WorkerFolders folders_;
    std::optional<std::chrono::milliseconds> limit_;
    PassCommittee committee_;
    std::vector<std::string> worker_input_;  // what each folder's norm_test.in holds
    std::vector<int> error_files_;           // each worker's predictor standard error, or -1
    std::vector<Running> running_;
    std::vector<unsigned> idle_;
    std::vector<std::string> kept_files_;
};

// The message of a member run that passed the time limit.
std::string time_limit_message(const std::string& weight_file, std::chrono::milliseconds limit);

}  // namespace pelmora
