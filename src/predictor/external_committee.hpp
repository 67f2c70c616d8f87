#pragma once

#include <cstddef>

#include "predictor/committee.hpp"

namespace pelmora {

// "_out" holds two numbers; a predictor that leaves megabytes there is not
// read in full at every evaluation.
inline constexpr std::size_t answer_prefix_bytes = 4096;

// The predictor program, found on the search path.
inline constexpr const char* predictor_program = "generate44";

// The predictor's arguments for one member, argv[0] included: the file mode
// ("generate44 spec1.t1 N W W.lu"), or with "--batch" after argv[0] the
// batch mode.
enum class PredictorMode { file, batch };
std::vector<std::string> predictor_arguments(const std::string& weight_file, int number,
                                             PredictorMode mode = PredictorMode::file);

// The committee of the working directory: the regular files that
// "ls -d _w*f" lists, each run through the predictor program generate44.
class ExternalCommittee : public CommitteeBackend {
public:
    const std::vector<std::string>& list_members() override;
    Answer run_member(const std::string& weight_file, int predictor_number) override;

private:
    std::vector<std::string> names_;
};

// The regular files of one committee listing, in listing order; throws when
// the listing cannot run or fails.
std::vector<std::string> list_committee_once();

// Throws the error of an empty committee when names is empty.
void require_members(const std::vector<std::string>& names);

// The message of a predictor that could not be started (an errno value).
std::string cannot_start_message(int start_error);

// Reads the answer that a member's run left in "_out".
Answer read_answer(const std::string& weight_file);

// Parses the text of "_out": it must begin with two numbers.
Answer parse_answer(const std::string& text, const std::string& weight_file);

// The committee of a listing: its lines that name regular files of the
// working directory, in order. The pieces of a name with a line break are
// then no members, unless files of those names exist.
std::vector<std::string> committee_of_listing(const std::string& listing);

// Splits a listing into its lines, each line one name.
std::vector<std::string> listed_names(const std::string& listing);

}  // namespace pelmora
