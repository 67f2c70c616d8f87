#include "fast/fast_scorer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <unordered_map>

#include "base/interruption.hpp"
#include "base/replaced_file.hpp"
#include "fast/committee_files.hpp"
#include "predictor/encoding.hpp"
#include "predictor/external_committee.hpp"
#include "problem/text_file.hpp"

namespace pelmora {
namespace {

constexpr const char* answer_file = "_out";

// Writes "_out" as a predictor run leaves it: a new file, never through a
// link or into another name of the same file. A plain file of its own is
// rewritten in place, which is cheaper and looks the same.
bool is_own_plain_file(const struct stat& info) { return S_ISREG(info.st_mode) && info.st_nlink == 1; }

void write_answer_file(const std::string& text) {
    const int fd = ::open(answer_file, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    const bool own_plain_file = fd >= 0 && ::fstat(fd, &info) == 0 && is_own_plain_file(info);
    const bool rewritten = own_plain_file && rewrite_open_file(fd, text, info.st_size);
    if (fd >= 0) ::close(fd);
    if (!rewritten) replace_file(answer_file, text);
}

// Leaves "_out" in the working directory as the run of outcome left it.
void leave_out(const MemberOutcome& outcome) {
    if (!outcome.whole_out_file.empty()) {
        if (const std::optional<std::string> whole = read_text_file(outcome.whole_out_file.c_str()))
            return write_answer_file(*whole);
    }
    if (outcome.out)
        write_answer_file(*outcome.out);
    else if (outcome.stored_out)
        write_answer_file(std::string(*outcome.stored_out));
    else
        ::unlink(answer_file);
}

// The serial run removes "_out" before each member run; what it cannot
// remove (a folder) it then fails to read: that message, or nothing. A
// plain file of the run's own is left: the pass writes it over, or removes
// it when its run leaves none.
std::optional<std::string> answer_file_left_in_the_way() {
    struct stat info {};
    if (::lstat(answer_file, &info) != 0 || is_own_plain_file(info)) return std::nullopt;
    ::unlink(answer_file);
    if (::lstat(answer_file, &info) != 0) return std::nullopt;
    try {
        read_text_file(answer_file, answer_prefix_bytes);
    } catch (const FatalError& unreadable) {
        return unreadable.what();
    }
    return std::nullopt;
}

}  // namespace

void ReplayCommittee::load(const PassAnswers& pass, bool folder_unchanged) {
    folder_unchanged_ = folder_unchanged;
    pass_ = &pass;
    evaluation_ = 0;
    member_ = 0;
    last_out_ = nullptr;
}

// Only the first evaluation writes the file, so that a file that cannot be
// written fails where it fails the serial program. It writes the pass's
// last input, which the file holds when the pass is through; an evaluation
// that fails puts its own input there.
void ReplayCommittee::prepare_input(const State& s) {
    state_ = &s;
    if (evaluation_ == 0) {
        last_input_.clear();
        append_norm_test_in_text(last_input_, s, s.pop.at(s.variant.POPS - 1, s.variant.CHROMOS - 1));
        if (!input_.hold(folder_unchanged_, last_input_)) {
            const bool written = rewrite_in_place("norm_test.in", last_input_);
            input_.written();
            if (!written) throw FatalError("Can't write norm_test.in\n");
        }
    }
    ++evaluation_;
    member_ = 0;
}

// The input of the evaluation going on, as the serial program leaves it.
void ReplayCommittee::write_input(const std::string& text) {
    rewrite_in_place("norm_test.in", text);
    input_.written();
}

void ReplayCommittee::leave_answer(const MemberOutcome& outcome) {
    leave_out(outcome);
    answer_.written();
}

const std::vector<std::string>& ReplayCommittee::list_members() {
    if (pass_->listing_error || pass_->names.empty()) {
        // The run ends here, with this evaluation's input in the file.
        write_input(norm_test_in_text(*state_, state_->w1.data()));
        if (pass_->listing_error) throw FatalError(*pass_->listing_error);
        require_members(pass_->names);
    }
    return pass_->names;
}

Answer ReplayCommittee::run_member(const std::string&, int) {
    const std::size_t evaluation = evaluation_ - 1;
    const MemberOutcome& outcome = pass_->outcomes.at(evaluation * pass_->names.size() + member_++);
    if (!outcome.failure.empty()) {
        write_input(norm_test_in_text(*state_, state_->w1.data()));
        leave_answer(outcome);
        throw FatalError(outcome.failure, outcome.explanation);
    }
    last_out_ = &outcome;
    return outcome.answer;
}

void ReplayCommittee::leave_working_files() {
    if (!pass_ || pass_->evaluations == 0 || !last_out_) return;
    const MemberOutcome& last = *last_out_;
    // A longer "_out" kept aside, or none, is left at once.
    if (last.whole_out_file.empty() && (last.out || last.stored_out) &&
        answer_.hold(folder_unchanged_, last.out ? std::string_view(*last.out) : *last.stored_out))
        return;
    leave_answer(last);
}

void ReplayCommittee::keep_working_files() {
    if (const std::string* input = input_.held()) {
        if (!rewrite_in_place("norm_test.in", *input))
            std::fprintf(stderr, "pelmora-run: can't write norm_test.in: %s\n", std::strerror(errno));
        input_.written();
    }
    if (const std::string* answer = answer_.held()) {
        write_answer_file(*answer);
        answer_.written();
    }
}

FastScorer::FastScorer(ReplayCommittee& replay, MemberRunner& runner, AnswerCache* cache,
                       std::vector<std::string> links, Listing listing)
    : replay_(replay),
      runner_(runner),
      cache_(cache),
      links_(std::move(links)),
      listing_(std::move(listing)),
      working_dir_(std::filesystem::current_path().string()) {}

// The pass's answers are kept from pass to pass, so that their tables are
// not made afresh each time.
void FastScorer::score_pass(State& s) {
    PassAnswers& pass = pass_;
    // One look at the folder for the pass's files and member identities.
    const bool folder_unchanged = folder_.unchanged();
    pass.listing_error.reset();
    pass.names.clear();
    pass.outcomes.clear();
    try {
        pass.names = listing_();
    } catch (const FatalError& listing) {
        pass.listing_error = listing.what();
    }
    // A stop signal may also have cut the listing short.
    if (stop_signal() != 0) throw ScoringStopped();
    pass.evaluations = static_cast<std::size_t>(s.variant.POPS) * static_cast<std::size_t>(s.variant.CHROMOS);
    if (!pass.listing_error && !pass.names.empty()) answer_members(s, pass, folder_unchanged);
    replay_.load(pass, folder_unchanged);
    // Nothing runs while the answers are handed out: the console can be
    // gathered.
    s.gather_console = true;
    try {
        score_one_by_one(s);
    } catch (...) {
        s.gather_console = false;
        throw;
    }
    s.gather_console = false;
    replay_.leave_working_files();
}

void FastScorer::end_run(State&) {
    if (std::optional<std::string> failure = runner_.finish()) throw FatalError(*failure);
}

void FastScorer::answer_members(State& s, PassAnswers& pass, bool folder_unchanged) {
    const std::size_t members = pass.names.size();
    const std::size_t evaluations = pass.evaluations;
    pass.outcomes.assign(evaluations * members, MemberOutcome{});
    ProgramLookup predictor{runner_.own_predictor(), 0};
    const bool own_predictor = !predictor.path.empty();
    if (predictor.path.empty()) predictor = find_on_search_path(predictor_program, std::getenv("PATH"), working_dir_);
    if (predictor.error != 0) {
        // However warm the cache: the serial program fails at its first run.
        pass.outcomes[0] = {true, std::nullopt, cannot_start_message(predictor.error), {}};
        return;
    }
    std::optional<std::string> in_the_way;
    if (!replay_.answer_file_unchanged(folder_unchanged)) in_the_way = answer_file_left_in_the_way();
    if (in_the_way) {
        pass.outcomes[0] = {true, std::nullopt, *in_the_way, {}};
        return;
    }
    if (identities_.update(predictor.path, !own_predictor, links_, pass.names, folder_unchanged)) {
        numbers_.clear();
        if (cache_)
            for (const std::string& identity : identities_.texts()) numbers_.push_back(cache_->member_number(identity));
    }
    const std::vector<std::string>& identity = identities_.texts();
    const std::vector<std::uint32_t>& number = numbers_;

    // Each slot is answered from the cache, by a run asked for earlier in
    // this pass, or by a run of its own.
    std::vector<MemberJob>& jobs = work_.jobs;
    std::vector<std::span<const float>>& job_genes = work_.job_genes;
    std::vector<std::ptrdiff_t>& job_of = work_.job_of;
    std::unordered_map<std::string, std::size_t>& asked = work_.asked;
    std::vector<std::string>& inputs = work_.inputs;
    jobs.clear();
    job_genes.clear();
    job_of.assign(evaluations * members, -1);
    asked.clear();
    inputs.resize(evaluations);
    for (std::string& input : inputs) input.clear();
    for (std::size_t k = 0; k < evaluations; ++k) {
        const std::span<const float> genes(s.pop.at(static_cast<int>(k) / s.variant.CHROMOS,
                                                    static_cast<int>(k) % s.variant.CHROMOS),
                                           static_cast<std::size_t>(s.SIZE));
        const auto input_text = [&]() -> const std::string& {
            if (inputs[k].empty()) append_norm_test_in_text(inputs[k], s, genes.data());
            return inputs[k];
        };
        bool runs_own = false;
        for (std::size_t m = 0; m < members; ++m) {
            MemberOutcome& slot = pass.outcomes[k * members + m];
            if (cache_) {
                const AnswerCache::Stored* stored = cache_->find_known(number[m], genes);
                if (!stored) stored = cache_->find(number[m], genes, input_text());
                if (stored) {
                    slot.ran = true;
                    slot.answer = stored->answer;
                    slot.stored_out = &stored->out;
                    continue;
                }
                const auto [earlier, fresh] =
                    asked.try_emplace(std::string(cache_->key(number[m], genes)), jobs.size());
                if (!fresh) {
                    job_of[k * members + m] = static_cast<std::ptrdiff_t>(earlier->second);
                    continue;
                }
            }
            job_of[k * members + m] = static_cast<std::ptrdiff_t>(jobs.size());
            jobs.push_back({m, &input_text()});
            job_genes.push_back(genes);
            runs_own = true;
        }
        if (cache_ && !runs_own) ++s.counters.cache_answers;
    }

    runner_.begin_pass({pass.names, predictor.path, identity});
    std::vector<MemberOutcome>& ran = work_.ran;
    if (!runner_.run(jobs, ran)) throw ScoringStopped();
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        s.counters.predictor_runs += ran[j].ran ? 1 : 0;
        // An "_out" longer than what is read of it is not kept in the cache.
        // What is kept, the slots share.
        if (cache_ && ran[j].ran && ran[j].failure.empty() && ran[j].whole_out_file.empty()) {
            ran[j].stored_out =
                &cache_->add(number[jobs[j].member], job_genes[j], *jobs[j].input, *ran[j].out, ran[j].answer)->out;
            ran[j].out.reset();
        }
    }
    // A run's outcome is copied to the slots that asked for it, and moved to
    // the last of them.
    std::vector<std::size_t>& last_slot = work_.last_slot;
    last_slot.assign(jobs.size(), 0);
    for (std::size_t slot = 0; slot < job_of.size(); ++slot)
        if (job_of[slot] >= 0) last_slot[static_cast<std::size_t>(job_of[slot])] = slot;
    for (std::size_t slot = 0; slot < job_of.size(); ++slot) {
        if (job_of[slot] < 0) continue;
        MemberOutcome& outcome = ran[static_cast<std::size_t>(job_of[slot])];
        if (slot == last_slot[static_cast<std::size_t>(job_of[slot])])
            pass.outcomes[slot] = std::move(outcome);
        else
            pass.outcomes[slot] = outcome;
    }
    if (cache_) cache_->end_pass();
}

}  // namespace pelmora
