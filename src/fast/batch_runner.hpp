#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_crew.hpp"
#include "fast/member_runner.hpp"
#include "fast/worker_folders.hpp"

namespace pelmora {

// pelmora-run --batch: the member runs of every pass answered by batch
// predictors that live for the whole run (src/batch), at least one per
// member and up to `jobs` in all, each in a worker folder of its own. They
// are started at the first pass and started anew whenever the committee
// changes: its names, a file of a member, spec1.t1, the predictor or a
// --link file. Output nobody asked for, found when a crew ends, fails the
// run.
class BatchRunner : public MemberRunner {
public:
    BatchRunner(unsigned jobs, std::vector<std::string> links, std::optional<std::chrono::milliseconds> limit);

    void begin_pass(const PassCommittee& committee) override;
    bool run(const std::vector<MemberJob>& jobs, std::vector<MemberOutcome>& outcomes) override;
    std::optional<std::string> finish() override;

private:
    unsigned jobs_;
    std::vector<std::string> links_;
    std::optional<std::chrono::milliseconds> limit_;
    CommitteeIdentity identity_;
    // What a crew that was replaced wrote at its end, asked for by nobody.
    std::optional<std::string> left_behind_;
    // The crew goes before its folders.
    std::unique_ptr<WorkerFolders> folders_;
    std::unique_ptr<BatchCrew> crew_;
};

}  // namespace pelmora
