#include "fast/batch_runner.hpp"

#include <algorithm>

#include "predictor/external_committee.hpp"

namespace pelmora {

BatchRunner::BatchRunner(unsigned jobs, std::vector<std::string> links, std::optional<std::chrono::milliseconds> limit)
    : jobs_(jobs),
      links_(std::move(links)),
      limit_(limit),
      // Clears what a killed run left, even if no member ever runs.
      folders_(std::make_unique<WorkerFolders>(0, links_)) {}

void BatchRunner::begin_pass(const PassCommittee& committee) {
    if (crew_ && identity_.is(committee)) return;
    // The old crew's last output is read as at the run's end: a line nobody
    // asked for fails the run at the next pass's first question.
    if (std::optional<std::string> unasked = finish(); unasked && !left_behind_) left_behind_ = std::move(unasked);
    crew_.reset();
    folders_.reset();
    const auto processes = static_cast<unsigned>(std::max<std::size_t>(committee.names.size(), jobs_));
    folders_ = std::make_unique<WorkerFolders>(processes, links_);
    folders_->refresh(committee.names);
    crew_ = std::make_unique<BatchCrew>(BatchCrew::Setup{
        committee.predictor, committee.names, jobs_,
        [this](std::size_t k) { return folders_->folder(static_cast<unsigned>(k)); }, limit_});
    identity_.take(committee);
}

bool BatchRunner::run(const std::vector<MemberJob>& jobs, std::vector<MemberOutcome>& outcomes) {
    // The first outcome carries the failure and the others stay unrun. A pass without jobs has no
    // slot for it.
    if (left_behind_ && !jobs.empty()) {
        outcomes.assign(jobs.size(), MemberOutcome{});
        outcomes[0] = {true, std::nullopt, *left_behind_, {}};
        return true;
    }
    std::vector<MemberQuestion> questions;
    questions.reserve(jobs.size());
    for (const MemberJob& job : jobs) questions.push_back({job.member, *job.input});
    const std::vector<BatchReply> replies = crew_->ask_all(questions);
    outcomes.assign(jobs.size(), MemberOutcome{});
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        const BatchReply& reply = replies[j];
        const std::string& name = crew_->members()[jobs[j].member];
        switch (reply.kind) {
            case BatchReply::Kind::answer:
                outcomes[j] = {true, reply.text, {}, parse_answer(reply.text, name)};
                break;
            case BatchReply::Kind::not_asked:
                break;
            // Outcomes filled so far are given up: false tells the caller that the pass was
            // stopped.
            case BatchReply::Kind::stopped:
                crew_.reset();
                return false;
            default:
                outcomes[j] = {true, std::nullopt, failure_message(reply, name, limit_), {}};
        }
    }
    return true;
}

std::optional<std::string> BatchRunner::finish() {
    // Once set, this text stays, so repeated calls return the same failure.
    if (left_behind_) return left_behind_;
    if (!crew_) return std::nullopt;
    const std::optional<BatchCrew::MemberFailure> unasked = crew_->finish();
    if (!unasked) return std::nullopt;
    return failure_message(unasked->reply, crew_->members()[unasked->member], limit_);
}

}  // namespace pelmora
