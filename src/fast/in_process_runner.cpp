#include "fast/in_process_runner.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>

#include "base/interruption.hpp"
#include "network/network_files.hpp"
#include "predictor/external_committee.hpp"
#include "problem/input_error.hpp"
#include "problem/text_file.hpp"

namespace pelmora {
namespace {

// A pass with fewer member evaluations than this is answered by one thread:
// starting threads would cost more than it saves.
constexpr std::size_t evaluations_per_thread = 256;

std::string unreadable_message(const std::string& reason) {
    return "error: --in-process can't read the committee: " + reason + "\n";
}

// What the programs print when generate44 fails on its input and leaves no
// "_out" (an input vector with a value that is not a finite number).
constexpr const char* no_answer_message = "Can't read _out stage 1\n";

// The answer the programs read from out, the answer line of computed:
// strtof of each number. For the digits that "%f" writes of a finite value
// from_chars rounds the same way, several times faster.
Answer read_back(const std::string& out, const Answer& computed, const std::string& name) {
    if (!std::isfinite(computed.prediction) || !std::isfinite(computed.error_bar)) return parse_answer(out, name);
    Answer answer;
    const char* end = out.data() + out.size();
    const char* second = std::from_chars(out.data(), end, answer.prediction).ptr + 1;  // after the space
    std::from_chars(second, end, answer.error_bar);
    return answer;
}

}  // namespace

InProcessRunner::InProcessRunner(unsigned threads) : threads_(std::max(1U, threads)) {}

void InProcessRunner::begin_pass(const PassCommittee& committee) {
    if (identity_.is(committee) && !members_.empty()) return;
    load(committee);
    identity_.take(committee);
}

void InProcessRunner::load(const PassCommittee& committee) {
    names_ = committee.names;
    members_.assign(names_.size(), LoadedMember{});
    std::string scale_failure;
    try {
        scale_ = network::read_scale("spec1.t1");
    } catch (const InputError& unreadable) {
        scale_failure = unreadable_message(unreadable.what());
    }
    for (std::size_t m = 0; m < names_.size(); ++m) {
        LoadedMember& member = members_[m];
        if (!scale_failure.empty()) {
            member.failure = scale_failure;
            continue;
        }
        try {
            member.network = network::read_member(names_[m], names_[m] + ".lu", scale_);
        } catch (const InputError& unreadable) {
            member.failure = unreadable_message(unreadable.what());
        }
    }
}

void InProcessRunner::answer(const std::vector<MemberJob>& jobs, std::size_t begin, std::size_t end,
                             std::vector<MemberOutcome>& outcomes) const {
    const std::string* parsed_input = nullptr;
    network::InputVectorParser parser(scale_.inputs);
    bool input_usable = false;
    std::string input_fault;
    for (std::size_t j = begin; j < end; ++j) {
        const MemberJob& job = jobs[j];
        const LoadedMember& member = members_[job.member];
        if (!member.network) {
            outcomes[j] = {true, std::nullopt, member.failure, {}};
            continue;
        }
        // A pass asks for the members of one input one after another.
        if (job.input != parsed_input) {
            parsed_input = job.input;
            try {
                network::parse_input_text(*job.input, "norm_test.in", parser);
                input_usable = true;
            } catch (const InputError& unusable) {
                input_usable = false;
                input_fault = std::string("error: generate44 would fail on this input: ") + unusable.what() + "\n";
            }
        }
        if (!input_usable) {
            outcomes[j] = {true, std::nullopt, no_answer_message, {}, input_fault};
            continue;
        }
        const Answer computed = network::evaluate(scale_, *member.network, parser.inputs());
        std::string out = network::answer_text(computed);
        const Answer answer = read_back(out, computed, names_[job.member]);
        outcomes[j] = {true, std::move(out), {}, answer};
    }
}

bool InProcessRunner::run(const std::vector<MemberJob>& jobs, std::vector<MemberOutcome>& outcomes) {
    outcomes.assign(jobs.size(), MemberOutcome{});
    const std::size_t threads =
        std::min<std::size_t>(threads_, std::max<std::size_t>(1, jobs.size() / evaluations_per_thread));
    if (threads <= 1) {
        answer(jobs, 0, jobs.size(), outcomes);
    } else {
        std::vector<std::jthread> helpers;
        const std::size_t share = (jobs.size() + threads - 1) / threads;
        for (std::size_t begin = share; begin < jobs.size(); begin += share)
            helpers.emplace_back([&, begin] { answer(jobs, begin, std::min(jobs.size(), begin + share), outcomes); });
        answer(jobs, 0, std::min(jobs.size(), share), outcomes);
    }
    return stop_signal() == 0;
}

}  // namespace pelmora
