#pragma once

#include <string>
#include <vector>

#include "network/network.hpp"
#include "problem/values_table.hpp"

namespace pelmora::tools {

// A fitted committee as the search and generate44 read it from its folder.
struct FittedCommittee {
    ValuesTable table;
    std::string base;  // from "base=EL" in the table's header, or empty
    network::PropertyScale scale;
    std::vector<std::string> member_names;  // _waf, _wbf, ...
    std::vector<network::Member> members;
};

// Reads values, spec1.t1 and every _w?f with its .lu from `folder`.
FittedCommittee load_committee(const std::string& folder);

// Every member's answer for the row whose real values, one per table row, are
// given: the input vector is made as the search writes "norm_test.in" (every
// row normalised with its bounds and printed "%f") and read back and
// evaluated as generate44 does.
std::vector<network::Answer> member_answers(const FittedCommittee& committee, const std::vector<double>& real_values);

}  // namespace pelmora::tools
