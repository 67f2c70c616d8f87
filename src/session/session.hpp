#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/interruption.hpp"
#include "base/state.hpp"
#include "predictor/committee.hpp"
#include "session/checkpoint.hpp"
#include "session/console_file.hpp"
#include "session/glibc_random.hpp"
#include "session/progress.hpp"
#include "session/record.hpp"
#include "session/session_error.hpp"

namespace pelmora {

// How one run of pelmora-run is kept, shown and recorded.
struct SessionSettings {
    const Variant* variant = &pelmora_output_variant;
    std::uint32_t seed = 0;
    std::vector<std::string> arguments;  // kept in the checkpoint to resume with
    std::string checkpoint;
    std::string record;
    std::string candidates;           // --candidates FILE.csv
    std::size_t top = 20;             // --top: the candidates kept
    std::string log;                  // empty: standard output
    double checkpoint_interval = 1.0;  // least seconds between two checkpoints
    bool progress = false;
    int patience = 0;  // end after this many generations without improvement; 0: never
    // Called before each checkpoint is written (the cache file writes its
    // new answers, so that a resumed run finds them), or none.
    std::function<void()> before_checkpoint;
};

// Where and why a run's generations ended.
struct RunEnding {
    int generation = 0;
    EarlyEnd early_end = EarlyEnd::none;  // none: the generation limit
};

// The checkpoint in file path; SessionError when it is missing or damaged.
Checkpoint read_checkpoint(const std::string& path);

// One run of the search with checkpoints, record, progress line and a clean
// stop on SIGINT, SIGTERM or SIGHUP.
class Session {
public:
    Session(SessionSettings settings, CommitteeBackend& committee);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const State& state() const { return state_; }
    // pelmora-run's parallel cached scoring, or none (one evaluation at a time).
    void use_pass_scorer(PassScorer* scorer) { noting_.inner = scorer; }

    // A fresh run, or the continuation of a checkpoint; returns the exit
    // status. After a stop signal it returns at the next safe point with the
    // checkpoint and the console written out; the caller then ends the
    // process as killed by the signal (die_of_stop_signal).
    int run(const Checkpoint* resumed = nullptr);
    RunEnding ending() const { return {generation_, early_end_}; }

private:
    class StoppableCommittee : public CommitteeBackend {
    public:
        StoppableCommittee(CommitteeBackend& inner, std::function<void()> after_call)
            : inner_(inner), after_call_(std::move(after_call)) {}
        void prepare_input(const State& s) override { inner_.prepare_input(s); }
        const std::vector<std::string>& list_members() override;
        Answer run_member(const std::string& weight_file, int predictor_number) override;

    private:
        template <typename Call>
        auto unless_stopped(Call call);
        CommitteeBackend& inner_;
        std::function<void()> after_call_;
    };

    // Scores a pass with the inner scorer and notes its chromosomes as
    // candidates.
    class NotingScorer : public PassScorer {
    public:
        explicit NotingScorer(Session& session) : session_(session) {}
        void score_pass(State& s) override;
        void end_run(State& s) override {
            if (inner) inner->end_run(s);
        }
        PassScorer* inner = nullptr;

    private:
        void score_with_inner(State& s);

        Session& session_;
    };

    void check_resumable(const Checkpoint& c) const;
    void write_candidates(bool last);
    void repeat_error(const std::string& text);
    void open_files(const Checkpoint* resumed);
    int open_console(const Checkpoint* resumed);
    void go_on_from(const Checkpoint& c);
    bool after_generation(State& s, int g, bool stop);
    bool out_of_patience(const State& s, int g);
    void check_console() const;
    Checkpoint checkpoint_now(int generation) const;
    void take_checkpoint(int generation, Checkpoint& c) const;
    void write_checkpoint(const std::string& text);
    void keep_result_file(std::string text);
    void write_kept_result_file();
    ProgressFigures figures() const;
    void tick();
    double seconds() const;
    void stop_now();

    SessionSettings settings_;
    StoppableCommittee committee_;
    GlibcRandom generator_;
    State state_;
    std::unique_ptr<ConsoleFile> console_;
    std::unique_ptr<Record> record_;
    std::optional<ProgressLine> progress_;
    NotingScorer noting_{*this};
    Candidates candidates_;
    std::optional<ValuesTable> table_;  // for the candidates file
    Units units_;
    std::set<std::string> told_errors_;  // error lines repeated on standard error so far
    int passes_ = 0;  // scoring passes so far: one initial, two per generation

    // The digests of values and nn-input; true, or SessionError when one
    // cannot be read (try_: false instead).
    bool read_input_digests();
    bool try_input_digests();

    std::uint64_t values_digest_ = 0;
    std::uint64_t nn_input_digest_ = 0;
    double seconds_before_ = 0.0;  // run time of the process(es) before a resume
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_checkpoint_{};
    std::chrono::steady_clock::time_point last_progress_{};
    std::chrono::steady_clock::time_point last_candidates_{};
    std::chrono::steady_clock::time_point last_hand_over_{};  // the last console frame and record rows written
    Checkpoint latest_;              // taken at the end of the latest generation
    bool latest_unwritten_ = false;  // and held back by the interval
    std::chrono::steady_clock::time_point last_result_file_{};
    std::optional<std::string> unwritten_result_file_;  // the latest generation's, when held back
    bool result_file_failed_ = false;                   // the last attempt to write it failed
    int first_generation_ = 1;         // the first generation this process runs
    int generation_ = 0;               // the last one it completed
    EarlyEnd early_end_ = EarlyEnd::none;
    ScoreHistory history_{};
    std::int32_t evaluations_at_start_ = 0;
};

}  // namespace pelmora
