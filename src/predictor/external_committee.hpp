#pragma once

#include "predictor/committee.hpp"

namespace pelmora {

// The committee of the working directory: the regular files that
// "ls -d _w*f" lists, each run through the predictor program generate44.
class ExternalCommittee : public CommitteeBackend {
public:
    std::vector<std::string> list_members() override;
    Answer run_member(const std::string& weight_file, int predictor_number) override;
};

// Reads the answer that a member's run left in "_out".
Answer read_answer(const std::string& weight_file);

// Parses the text of "_out": it must begin with two numbers.
Answer parse_answer(const std::string& text, const std::string& weight_file);

// Splits a listing into its lines, each line one name.
std::vector<std::string> listed_names(const std::string& listing);

}  // namespace pelmora
