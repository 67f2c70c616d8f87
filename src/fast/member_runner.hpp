#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "predictor/committee.hpp"

namespace pelmora {

// The seam between the fast pass scorer and whatever runs the members.
// ProcessPool (process_pool.hpp) starts one predictor process per member run;
// a runner that keeps predictor processes alive can take its place behind
// the same two calls.

// The committee of one scoring pass: the listed weight files, the
// predictor program as found on the search path (an absolute path), and
// each member's identity (CommitteeFiles), taken once per pass.
struct PassCommittee {
    std::vector<std::string> names;
    std::string predictor;
    std::vector<std::string> identities;
};

// What a runner set itself up for: the same predictor and member
// identities, the same committee. Kept by copy into the same storage, so a
// pass allocates nothing to compare.
struct CommitteeIdentity {
    std::string predictor;
    std::vector<std::string> members;

    bool is(const PassCommittee& committee) const {
        return predictor == committee.predictor && members == committee.identities;
    }
    void take(const PassCommittee& committee) {
        predictor = committee.predictor;
        members = committee.identities;
    }
};

// One member run: a member of the pass committee on one input, the bytes of
// "norm_test.in".
struct MemberJob {
    std::size_t member = 0;  // index into PassCommittee::names
    const std::string* input = nullptr;
};

// What one member run gave, as the serial program would have seen it: an
// answer (failure empty, out set), a failure, or nothing (not run).
struct MemberOutcome {
    bool ran = false;                // false: left out after an earlier failure
    std::optional<std::string> out;  // the "_out" the run left, if any (its first bytes)
    std::string failure;             // empty: answered; else the message that ends the run
    Answer answer;
    std::string explanation{};       // a fuller account of the failure for standard error, if any
    const std::string_view* stored_out = nullptr;  // instead of out: the cache's copy of the "_out"
    std::string whole_out_file{};    // where all of a longer "_out" is kept; empty: out is all of it
};

class MemberRunner {
public:
    virtual ~MemberRunner() = default;
    // Empty: the members run through the predictor program, looked up on the
    // search path at every pass. Else the runner needs no program and this
    // name stands for it in the committee's identity.
    virtual std::string own_predictor() const { return {}; }
    // Called once per pass, before run(), with the pass's listing.
    virtual void begin_pass(const PassCommittee& committee) = 0;
    // Runs the jobs; their order is the serial order. Fills outcomes (one per
    // job). Every job before the first failure in that order runs to its
    // end; jobs after it may be left out, and runs of them already going are
    // ended. Returns false when a stop signal cut the pass short; then no
    // run is left going.
    virtual bool run(const std::vector<MemberJob>& jobs, std::vector<MemberOutcome>& outcomes) = 0;
    // After the last pass: the message that ends the run when something
    // shows only now (a batch predictor's output nobody asked for), or
    // nothing.
    virtual std::optional<std::string> finish() { return std::nullopt; }
};

}  // namespace pelmora
