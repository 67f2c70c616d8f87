#include "batch/batch_crew.hpp"

#include <poll.h>

#include <algorithm>
#include <deque>

#include "base/interruption.hpp"
#include "predictor/committee.hpp"
#include "predictor/external_committee.hpp"

namespace pelmora {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t none = static_cast<std::size_t>(-1);
// How long the predictors may take to end once their input is closed at
// the end of the run, while what they still write is read. Those that end
// at once cost nothing; the bound is generous because on a busy machine a
// predictor may wait that long to be run, and a line it writes then must
// still fail the run.
constexpr std::chrono::milliseconds end_of_run_grace{2000};

}  // namespace

std::vector<std::string> batch_arguments(const std::string& name) {
    return predictor_arguments(name, predictor_number(name), PredictorMode::batch);
}

BatchCrew::BatchCrew(Setup setup) : setup_(std::move(setup)) {
    const std::size_t count = std::max<std::size_t>(setup_.members.size(), setup_.jobs);
    for (std::size_t k = 0; k < count; ++k) {
        const std::string& member = setup_.members[k % setup_.members.size()];
        predictors_.push_back(std::make_unique<BatchPredictor>(
            BatchCommand{setup_.program, batch_arguments(member), setup_.folder(k)}));
    }
}

BatchCrew::~BatchCrew() { end(); }

std::vector<std::size_t> BatchCrew::with_output(const std::vector<std::size_t>& processes) const {
    std::vector<pollfd> watched;
    for (const std::size_t k : processes) watched.push_back({predictors_[k]->reply_fd(), POLLIN, 0});
    std::vector<std::size_t> ready;
    if (watched.empty() || ::poll(watched.data(), watched.size(), 0) <= 0) return ready;
    for (std::size_t i = 0; i < watched.size(); ++i)
        if (watched[i].revents != 0) ready.push_back(processes[i]);
    return ready;
}

std::optional<BatchCrew::MemberFailure> BatchCrew::finish() {
    for (auto& predictor : predictors_) predictor->close_input();
    // They end side by side: one deadline for all.
    const auto deadline = Clock::now() + end_of_run_grace;
    std::optional<MemberFailure> first;
    for (std::size_t k = 0; k < predictors_.size(); ++k) {
        auto unasked = predictors_[k]->finish(deadline);
        if (unasked && !first) first = MemberFailure{k % setup_.members.size(), std::move(*unasked)};
    }
    predictors_.clear();
    return first;
}

void BatchCrew::end() {
    for (auto& predictor : predictors_) predictor->close_input();
    predictors_.clear();
}

// Member m's questions go round its processes m, m + M, m + 2M, ... and
// each process is sent all of its questions at once; its answers come back
// in that order. Waits in ppoll on every reply pipe and every vector pipe
// that still has bytes to take, so that no pipe fills up and a timeout or a
// stop signal acts at any moment.
std::vector<BatchReply> BatchCrew::ask_all(const std::vector<MemberQuestion>& questions) {
    const std::size_t members = setup_.members.size();
    const std::size_t processes = predictors_.size();
    std::vector<BatchReply> replies(questions.size(), {BatchReply::Kind::not_asked, {}});
    std::vector<std::deque<std::size_t>> queue(processes);
    std::vector<std::size_t> turn(members, 0);
    for (std::size_t q = 0; q < questions.size(); ++q) {
        const std::size_t m = questions[q].member;
        const std::size_t own = (processes - m + members - 1) / members;  // processes of member m
        queue[m + members * (turn[m]++ % own)].push_back(q);
    }
    std::vector<std::size_t> first_of(processes, none);
    std::vector<Clock::time_point> deadline(processes, Clock::time_point::max());
    std::size_t first_failure = questions.size();
    const auto settle_failure = [&](std::size_t k, std::size_t q, BatchReply reply) {
        replies[q] = std::move(reply);
        first_failure = std::min(first_failure, q);
        queue[k].clear();
    };
    const auto next_deadline = [&](std::size_t k) {
        if (setup_.timeout) deadline[k] = Clock::now() + *setup_.timeout;
    };

    const PipeSignalHold hold;
    std::vector<std::size_t> asked;
    for (std::size_t k = 0; k < processes; ++k)
        if (!queue[k].empty() && predictors_[k]->alive()) asked.push_back(k);
    for (const std::size_t k : with_output(asked))
        if (auto unasked = predictors_[k]->check_quiet()) settle_failure(k, queue[k].front(), *unasked);
    for (std::size_t k = 0; k < processes; ++k) {
        if (queue[k].empty()) continue;
        first_of[k] = queue[k].front();
        BatchPredictor& predictor = *predictors_[k];
        if (!predictor.alive()) {
            // A question after a failure already known is not asked.
            if (first_of[k] < first_failure) settle_failure(k, first_of[k], predictor.failure());
            queue[k].clear();
            continue;
        }
        for (const std::size_t q : queue[k]) predictor.send(questions[q].vector);
    }
    // Every process's vectors are queued before the first is written, so
    // that on one processor each predictor wakes once, to all of its work.
    for (std::size_t k = 0; k < processes; ++k)
        if (!queue[k].empty()) {
            predictors_[k]->write_some();
            next_deadline(k);
        }

    std::vector<pollfd> watched;
    std::vector<std::size_t> owner;
    for (;;) {
        watched.clear();
        owner.clear();
        auto wait = Clock::time_point::max();
        for (std::size_t k = 0; k < processes; ++k) {
            if (queue[k].empty() || queue[k].front() >= first_failure) continue;
            BatchPredictor& predictor = *predictors_[k];
            if (!predictor.alive()) {
                settle_failure(k, queue[k].front(), predictor.failure());
                continue;
            }
            watched.push_back({predictor.reply_fd(), POLLIN, 0});
            owner.push_back(k);
            if (predictor.wants_to_write()) {
                watched.push_back({predictor.vector_fd(), POLLOUT, 0});
                owner.push_back(k);
            }
            wait = std::min(wait, deadline[k]);
        }
        if (watched.empty()) break;
        std::optional<std::chrono::milliseconds> left;
        if (wait != Clock::time_point::max())
            left = std::chrono::ceil<std::chrono::milliseconds>(wait - Clock::now());
        if (poll_unless_stopped(watched.data(), watched.size(), left) < 0) {
            for (std::size_t k = 0; k < processes; ++k)
                if (!queue[k].empty()) replies[queue[k].front()] = {BatchReply::Kind::stopped, {}};
            end();
            return replies;
        }
        for (std::size_t i = 0; i < watched.size(); ++i) {
            const std::size_t k = owner[i];
            if (queue[k].empty() || watched[i].revents == 0) continue;
            BatchPredictor& predictor = *predictors_[k];
            if (watched[i].events == POLLOUT) {
                predictor.write_some();
                continue;
            }
            for (BatchReply& reply : predictor.read_some()) {
                if (reply.kind == BatchReply::Kind::answer) {
                    replies[queue[k].front()] = std::move(reply);
                    queue[k].pop_front();
                    next_deadline(k);
                } else {
                    // Output nobody asked for puts every answer of this pass in doubt.
                    settle_failure(k, reply.kind == BatchReply::Kind::unasked ? first_of[k] : queue[k].front(),
                                   std::move(reply));
                }
                if (queue[k].empty()) break;
            }
        }
        const auto now = Clock::now();
        for (std::size_t k = 0; k < processes; ++k)
            if (!queue[k].empty() && queue[k].front() < first_failure && now >= deadline[k])
                settle_failure(k, queue[k].front(), predictors_[k]->time_out());
    }
    // A second answer that came right after the last one asked for; with
    // numbered answers a late one is known by its number whenever it comes.
    std::vector<std::size_t> unnumbered;
    for (std::size_t k = 0; k < processes; ++k)
        if (first_of[k] != none && first_of[k] < first_failure && !predictors_[k]->numbered())
            unnumbered.push_back(k);
    for (const std::size_t k : with_output(unnumbered))
        if (auto unasked = predictors_[k]->check_quiet()) settle_failure(k, first_of[k], *unasked);
    return replies;
}

}  // namespace pelmora
