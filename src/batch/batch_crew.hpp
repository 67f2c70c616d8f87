#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_predictor.hpp"

namespace pelmora {

// One question for the committee: an input vector for one member.
struct MemberQuestion {
    std::size_t member = 0;  // index into the crew's members
    std::string vector;      // the bytes of norm_test.in
};

// The batch predictors of one committee: at least one per member and as
// many as `jobs` in all, process k working for member k mod M in a folder
// of its own. Every process may have a vector in flight: with one job per
// member this keeps the wake-ups per vector few even on one processor.
class BatchCrew {
public:
    struct Setup {
        std::string program;                              // absolute path of the predictor
        std::vector<std::string> members;                 // weight file names, in listing order
        unsigned jobs = 1;
        std::function<std::string(std::size_t)> folder;  // the ready worker folder of process k
        std::optional<std::chrono::milliseconds> timeout;
    };

    explicit BatchCrew(Setup setup);
    ~BatchCrew();
    BatchCrew(const BatchCrew&) = delete;
    BatchCrew& operator=(const BatchCrew&) = delete;

    const std::vector<std::string>& members() const { return setup_.members; }
    std::size_t processes() const { return predictors_.size(); }

    // One reply per question, in question order. Questions are taken up in
    // that order; once a failure is known nothing later than it is asked
    // (those get kind `not_asked`), but everything before it is still
    // answered, so the first failure in question order is the one that
    // stands, as it would in a serial run. A stop signal ends the wait:
    // the questions then open get kind `stopped`.
    std::vector<BatchReply> ask_all(const std::vector<MemberQuestion>& questions);

    // The end of the run: every predictor's input is closed and what they
    // still write is read while they end. A line there was asked for by
    // nobody: the first such failure, in process order, with its member.
    struct MemberFailure {
        std::size_t member = 0;
        BatchReply reply;
    };
    std::optional<MemberFailure> finish();

    // Ends every predictor; also done when the crew is destroyed.
    void end();

private:
    // Those of the processes whose output has bytes to read now.
    std::vector<std::size_t> with_output(const std::vector<std::size_t>& processes) const;

    Setup setup_;
    std::vector<std::unique_ptr<BatchPredictor>> predictors_;
};

// The arguments of member `name` in batch mode, argv[0] included.
std::vector<std::string> batch_arguments(const std::string& name);

}  // namespace pelmora
