#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fast/member_runner.hpp"
#include "network/network.hpp"

namespace pelmora {

// pelmora-run --in-process: the committee evaluated inside pelmora-run with
// the project's network code (src/network), the code generate44 runs, so
// every answer is the one generate44 would have written to "_out". The
// committee files are read again whenever the committee changes (its names,
// a member's files, spec1.t1). A file that cannot be read fails the run at
// that member's first evaluation with a message naming it. Up to `threads`
// threads share a pass's evaluations.
class InProcessRunner : public MemberRunner {
public:
    explicit InProcessRunner(unsigned threads);

    // What stands for the predictor program in the committee's identity.
    static constexpr const char* predictor_label = "(in-process network)";

    std::string own_predictor() const override { return predictor_label; }
    void begin_pass(const PassCommittee& committee) override;
    bool run(const std::vector<MemberJob>& jobs, std::vector<MemberOutcome>& outcomes) override;

private:
    struct LoadedMember {
        std::optional<network::Member> network;
        std::string failure;  // why it could not be read, as the run reports it
    };

    void load(const PassCommittee& committee);
    // Answers jobs [begin, end).
    void answer(const std::vector<MemberJob>& jobs, std::size_t begin, std::size_t end,
                std::vector<MemberOutcome>& outcomes) const;

    unsigned threads_;
    CommitteeIdentity identity_;
    network::PropertyScale scale_;
    std::vector<std::string> names_;
    std::vector<LoadedMember> members_;
};

}  // namespace pelmora
