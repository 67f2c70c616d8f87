#pragma once

#include "predictor/committee.hpp"

namespace pelmora {

// The predictor program, found on the search path.
inline constexpr const char* predictor_program = "generate44";

// The committee of the working directory: the weight files that "ls _w*f"
// lists, each run through the predictor program generate44.
class ExternalCommittee : public CommitteeBackend {
public:
    std::vector<std::string> list_members() override;
    Answer run_member(const std::string& weight_file, int predictor_number) override;
};

// The names of one committee listing "ls _w*f", in listing order; throws
// when the listing cannot run.
std::vector<std::string> list_committee_once();

// Throws the error of an empty committee when names is empty.
void require_members(const std::vector<std::string>& names);

// The message of a predictor that could not be started (an errno value).
std::string cannot_start_message(int start_error);

// Reads the answer that a member's run left in "_out".
Answer read_answer(const std::string& weight_file);

// Parses the text of "_out": it must begin with two numbers.
Answer parse_answer(const std::string& text, const std::string& weight_file);

// Splits a listing into its lines, each line one name.
std::vector<std::string> listed_names(const std::string& listing);

}  // namespace pelmora
