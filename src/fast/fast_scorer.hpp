#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/state.hpp"
#include "batch/committee_listing.hpp"
#include "fast/answer_cache.hpp"
#include "fast/committee_files.hpp"
#include "fast/held_file.hpp"
#include "fast/member_runner.hpp"
#include "predictor/committee.hpp"
#include "predictor/external_committee.hpp"

namespace pelmora {

// Thrown when a stop signal ended a scoring pass before its console lines;
// it carries no message, so the console ends after the last whole pass.
class ScoringStopped : public FatalError {
public:
    ScoringStopped() : FatalError("") {}
};

// The answers of one scoring pass, all known before its console lines are
// printed.
struct PassAnswers {
    std::optional<std::string> listing_error;  // the listing could not run
    std::vector<std::string> names;            // the one listing of the pass
    std::size_t evaluations = 0;
    std::vector<MemberOutcome> outcomes;       // [evaluation * names.size() + member]
};

// Hands out a pass's stored answers to score_one_by_one, in its order, so
// that the console lines come from the one serial loop. A stored failure is
// thrown at its place, after leaving "norm_test.in" and "_out" as the serial
// program leaves them there. What a whole pass leaves in them may be held
// (HeldFile) until keep_working_files().
class ReplayCommittee : public CommitteeBackend {
public:
    // folder_unchanged: the working folder's names are as at the last pass.
    void load(const PassAnswers& pass, bool folder_unchanged);
    void prepare_input(const State& s) override;
    const std::vector<std::string>& list_members() override;
    Answer run_member(const std::string& weight_file, int predictor_number) override;
    // After the whole pass: "_out" of its last evaluation ("norm_test.in" has
    // held its input since the first).
    void leave_working_files();
    // True when "_out" is the run's own plain file as its last pass left it.
    bool answer_file_unchanged(bool folder_unchanged) const { return answer_.unchanged(folder_unchanged); }
    // Writes what is held: at the end of the run, whatever ended it, and
    // before a checkpoint.
    void keep_working_files();

private:
    void write_input(const std::string& text);
    void leave_answer(const MemberOutcome& outcome);

    std::string last_input_;  // the pass's last input, its storage kept
    HeldFile input_{"norm_test.in"};
    HeldFile answer_{"_out"};
    bool folder_unchanged_ = false;
    const PassAnswers* pass_ = nullptr;
    const State* state_ = nullptr;  // of the pass, as prepare_input saw it
    std::size_t evaluation_ = 0;  // evaluations begun so far
    std::size_t member_ = 0;
    const MemberOutcome* last_out_ = nullptr;
};

// pelmora-run's scoring: one committee listing per pass, cached answers,
// the other member runs through the runner (in parallel), then the replay.
class FastScorer : public PassScorer {
public:
    // The committee's names once per pass: "ls _w*f" unless told otherwise.
    using Listing = std::function<std::vector<std::string>()>;

    // cache may be null: every member of every evaluation runs.
    FastScorer(ReplayCommittee& replay, MemberRunner& runner, AnswerCache* cache, std::vector<std::string> links,
               Listing listing = list_committee_once);
    void score_pass(State& s) override;
    void end_run(State& s) override;

private:
    void answer_members(State& s, PassAnswers& pass, bool folder_unchanged);

    ReplayCommittee& replay_;
    MemberRunner& runner_;
    AnswerCache* cache_;
    std::vector<std::string> links_;
    Listing listing_;
    PassAnswers pass_;
    FolderWatch folder_;
    // A pass's work tables, kept from pass to pass so that they are not
    // made afresh each time.
    struct PassWork {
        std::vector<MemberJob> jobs;
        std::vector<std::span<const float>> job_genes;
        std::vector<std::ptrdiff_t> job_of;                  // by slot: its job, -1: answered by the cache
        std::unordered_map<std::string, std::size_t> asked;  // cache key -> job
        std::vector<std::string> inputs;  // "norm_test.in" of each evaluation, made only for one not known
        std::vector<MemberOutcome> ran;   // by job
        std::vector<std::size_t> last_slot;  // by job
    } work_;
    CommitteeIdentities identities_;
    std::vector<std::uint32_t> numbers_;  // the cache's number of each identity
    std::string working_dir_;
};

}  // namespace pelmora
