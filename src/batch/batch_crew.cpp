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

// What the crew is asking one predictor, if anything.
struct Errand {
    std::optional<std::size_t> question;
    Clock::time_point deadline;
};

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

void BatchCrew::end() {
    for (auto& predictor : predictors_) predictor->close_input();
    predictors_.clear();
}

std::vector<BatchReply> BatchCrew::ask_all(const std::vector<MemberQuestion>& questions) {
    const std::size_t members = setup_.members.size();
    std::vector<BatchReply> replies(questions.size(), {BatchReply::Kind::not_asked, {}});
    std::vector<std::deque<std::size_t>> waiting(members);
    for (std::size_t q = 0; q < questions.size(); ++q) waiting[questions[q].member].push_back(q);
    std::vector<Errand> errands(predictors_.size());
    std::size_t first_failure = questions.size();
    std::size_t in_flight = 0;

    auto settle = [&](std::size_t k, BatchReply reply) {
        const std::size_t q = *errands[k].question;
        errands[k].question.reset();
        --in_flight;
        if (reply.kind != BatchReply::Kind::answer) first_failure = std::min(first_failure, q);
        replies[q] = std::move(reply);
    };
    // The earliest waiting question that has an idle predictor of its member.
    auto next_errand = [&]() -> std::optional<std::pair<std::size_t, std::size_t>> {
        std::optional<std::pair<std::size_t, std::size_t>> best;
        for (std::size_t m = 0; m < members; ++m) {
            if (waiting[m].empty() || waiting[m].front() >= first_failure) continue;
            if (best && waiting[m].front() > best->first) continue;
            for (std::size_t k = m; k < predictors_.size(); k += members)
                if (!errands[k].question) {
                    best = std::pair{waiting[m].front(), k};
                    break;
                }
        }
        return best;
    };

    for (;;) {
        for (;;) {
            const auto errand = next_errand();
            if (!errand) break;
            const auto [q, k] = *errand;
            waiting[questions[q].member].pop_front();
            errands[k] = {q, Clock::now() + setup_.timeout.value_or(std::chrono::milliseconds(0))};
            ++in_flight;
            predictors_[k]->send(questions[q].vector);
            if (!predictors_[k]->alive()) settle(k, *predictors_[k]->collect());
        }
        if (in_flight == 0) break;

        std::vector<pollfd> ready;
        std::vector<std::size_t> asked;
        auto wait = std::chrono::milliseconds::max();
        const auto now = Clock::now();
        for (std::size_t k = 0; k < errands.size(); ++k) {
            if (!errands[k].question) continue;
            ready.push_back({predictors_[k]->reply_fd(), POLLIN, 0});
            asked.push_back(k);
            if (setup_.timeout)
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(errands[k].deadline - now));
        }
        const int wait_ms = setup_.timeout ? static_cast<int>(std::max<long>(wait.count(), 0)) : -1;
        // A stop that came while this program was busy elsewhere counts too.
        const int polled = stop_signal() != 0 ? -1 : ::poll(ready.data(), ready.size(), wait_ms);
        if (polled < 0) {
            if (stop_signal() != 0) {
                for (const std::size_t k : asked) settle(k, {BatchReply::Kind::stopped, {}});
                end();
                return replies;
            }
            continue;
        }
        for (std::size_t i = 0; i < asked.size(); ++i) {
            const std::size_t k = asked[i];
            if (ready[i].revents != 0) {
                if (auto reply = predictors_[k]->collect()) settle(k, std::move(*reply));
            } else if (setup_.timeout && Clock::now() >= errands[k].deadline) {
                settle(k, predictors_[k]->time_out());
            }
        }
    }
    return replies;
}

}  // namespace pelmora
