#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "variants/variant.hpp"

namespace pelmora {

class CommitteeBackend;
class PassScorer;

// Ends the run: main prints the message on the console and exits with status 1.
// An explanation, when there is one, is the fuller account pelmora-run gives
// on standard error in place of the console text.
class FatalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    FatalError(const std::string& console_text, std::string explanation)
        : std::runtime_error(console_text), explanation_(std::move(explanation)) {}
    const std::string& explanation() const { return explanation_; }

private:
    std::string explanation_;
};

// The one pseudo-random generator of a run. Every draw goes through raw(),
// so the order and number of draws can be checked and, in tests, scripted.
class RandomSource {
public:
    // One draw as seen by a trace: the bound of irand, or 0 for a raw draw.
    struct Draw {
        int bound;
        long value;
    };

    std::function<long()> source = default_source;
    long draws = 0;
    std::vector<Draw>* trace = nullptr;  // when set, every draw is recorded

    long raw() {
        const long value = next();
        record(0, value);
        return value;
    }
    int irand(int n) {
        const auto value = static_cast<int>(next() % n);
        record(n, value);
        return value;
    }

    static long default_source();

private:
    long next() {
        ++draws;
        return source();
    }
    void record(int bound, long value) {
        if (trace) trace->push_back({bound, value});
    }
};

// Seeds the C library generator with the whole seconds of the wall clock.
void randomize();

// POPS x CHROMOS chromosomes of SIZE single-precision genes.
class Populations {
public:
    void allocate(int pops, int chromos, int size);
    float* at(int p, int c) { return genes_.data() + offset(p, c); }
    const float* at(int p, int c) const { return genes_.data() + offset(p, c); }

private:
    std::size_t offset(int p, int c) const {
        return (static_cast<std::size_t>(p) * chromos_ + c) * size_;
    }
    int chromos_ = 0;
    int size_ = 0;
    std::vector<float> genes_;
};

// One double per chromosome slot, indexed [population][slot].
class SlotValues {
public:
    void allocate(int pops, int chromos) {
        chromos_ = chromos;
        values_.assign(static_cast<std::size_t>(pops) * chromos, 0.0);
    }
    double& operator()(int p, int c) { return values_[static_cast<std::size_t>(p) * chromos_ + c]; }
    double operator()(int p, int c) const { return values_[static_cast<std::size_t>(p) * chromos_ + c]; }

private:
    int chromos_ = 0;
    std::vector<double> values_;
};

// What pelmora-run's scoring did so far, for its progress line and record.
struct ScoringCounters {
    std::int64_t cache_answers = 0;   // evaluations answered from the cache
    std::int64_t predictor_runs = 0;  // member runs of the predictor started
};

// Everything a run shares: the build constants, the variable table, the
// populations with their results, the targets, the generator and the console.
struct State {
    explicit State(const Variant& variant_, CommitteeBackend& committee_, std::FILE* out_ = stdout)
        : variant(variant_), committee(committee_), out(out_) {}

    const Variant& variant;
    CommitteeBackend& committee;
    std::FILE* out;

    int NUM = 0;
    int SIZE = 0;

    std::vector<std::string> name;
    std::vector<int> x;    // second column of the table; read and kept, used by nothing
    std::vector<int> v;    // row flag: 1 optimised, 0 fixed, anything else derived
    std::vector<float> f;  // the fixed value of a row
    std::vector<float> low;
    std::vector<float> high;
    std::vector<float> sort_low;
    std::vector<float> sort_high;

    Populations pop;
    Populations temp_pop;
    std::vector<float> w1;
    SlotValues score;
    SlotValues result;
    SlotValues error;

    float target_0 = 0.0F;  // the wanted property value
    float target_1 = 0.0F;  // the target score, 1 / (target_0 * target_2)
    float target_2 = 0.0F;  // the wanted relative accuracy
    std::int32_t e = 0;     // committee evaluations so far
    std::int32_t total = 0; // shown in every progress line; always 0

    // When set, scores a whole pass of calc_score at once (pelmora-run);
    // otherwise every chromosome is evaluated in turn.
    PassScorer* pass_scorer = nullptr;
    ScoringCounters counters;
    // Set while score_one_by_one replays answers known beforehand (no
    // predictor runs meanwhile): its console lines are gathered and written
    // in large pieces instead of line by line.
    bool gather_console = false;

    // When set, is told every error line the console gets (pelmora-run
    // repeats them on standard error); the programs leave it unset.
    std::function<void(const std::string& text)> echo_error;
    void console_error(const std::string& text) const {
        if (echo_error) echo_error(text);
    }

    // When set, is handed each generation's result file text in place of
    // the file being replaced then (pelmora-run writes it less often); the
    // programs leave it unset.
    std::function<void(State& s, std::string text)> keep_result_file;

    RandomSource rng;
    // Seeds the generator once at start-up; tests may choose the seed.
    std::function<void()> seed_generator = randomize;

    // Sizes every table for NUM rows and SIZE genes; contents are filled later.
    void allocate();
};

}  // namespace pelmora
