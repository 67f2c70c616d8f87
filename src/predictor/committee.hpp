#pragma once

#include <string>
#include <vector>

#include "base/state.hpp"

namespace pelmora {

// One member's answer: its prediction and error bar.
struct Answer {
    float prediction = 0.0F;
    float error_bar = 0.0F;
};

// Where the committee's answers come from. The programs run the external
// predictor; tests may answer in-process.
class CommitteeBackend {
public:
    virtual ~CommitteeBackend() = default;
    // Makes the chromosome in w1 the input of the members that follow; the
    // programs write it to "norm_test.in".
    virtual void prepare_input(const State& s);
    // The weight file names of the committee, in listing order; never empty.
    // Valid until the next call.
    virtual const std::vector<std::string>& list_members() = 0;
    // Runs one member on the current "norm_test.in" and returns its answer.
    virtual Answer run_member(const std::string& weight_file, int predictor_number) = 0;
};

// Scores every chromosome of every population in one go, with exactly the
// console output and files of score_one_by_one (pelmora-run's parallel,
// cached scoring).
class PassScorer {
public:
    virtual ~PassScorer() = default;
    virtual void score_pass(State& s) = 0;
    // After the run's last pass, when it ended without a failure: a failure
    // that only shows at the end (FatalError) ends the run here.
    virtual void end_run(State&) {}
};

// The predictor number of a member: the third character of its name as a
// signed byte, minus 96 (a gives 1, b gives 2).
int predictor_number(const std::string& weight_file);

// Copies chromosome i of population p into the working chromosome w1.
void apply(State& s, int p, int i);

// Evaluates w1 with the committee and stores result[p][i] and error[p][i].
void net(State& s, int p, int i);

// Evaluates w1 and returns its score, 1 / error in single precision.
float check_performance(State& s, int p, int i);

// Scores every chromosome of every population, through s.pass_scorer when
// one is set.
void calc_score(State& s);

// The evaluations of calc_score one at a time, in order, as the committee
// backend answers them.
void score_one_by_one(State& s);

}  // namespace pelmora
