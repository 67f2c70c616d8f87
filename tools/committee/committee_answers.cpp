/*
 * Loads a committee from its folder and lets each member answer for one set of real values.
 * Loading checks that the scale and the values table agree on the number of inputs before it reads
 * a member, since the scale goes into reading each of them. Answering relies on that agreement: it
 * makes one input per table row and gives the same vector to all members. The answers come in the
 * order of member_names.
 */
#include "committee/committee_answers.hpp"

#include <cstdio>
#include <filesystem>

#include "base/normalised_units.hpp"
#include "common/input_error.hpp"
#include "network/network_files.hpp"

namespace pelmora::tools {

namespace {

// The first matching word wins: "base=EL" gives "EL", whose text starts after the five characters
// of the prefix.
std::string base_of(const std::string& header) {
    for (const auto& word : split_words(header))
        if (word.starts_with("base=")) return word.substr(5);
    return "";
}

// Probing the letters in turn gives a fixed order, which a directory listing would not. Gaps are
// allowed: _waf and _wcf alone give two names.
std::vector<std::string> members_in(const std::string& folder) {
    std::vector<std::string> names;
    for (char c = 'a'; c <= 'z'; ++c) {
        const std::string name = std::string("_w") + c + "f";
        if (std::filesystem::exists(folder + "/" + name)) names.push_back(name);
    }
    return names;
}

}  // namespace

FittedCommittee load_committee(const std::string& folder) {
    FittedCommittee committee;
    committee.table = read_values_table(folder + "/values");
    committee.base = base_of(committee.table.header);
    committee.scale = network::read_scale(folder + "/spec1.t1");
    if (committee.scale.inputs != committee.table.rows.size())
        fail_in(folder + "/spec1.t1", "the committee takes " + std::to_string(committee.scale.inputs) +
                                          " inputs, the values table has " +
                                          std::to_string(committee.table.rows.size()) + " rows");
    committee.member_names = members_in(folder);
    if (committee.member_names.empty()) fail_in(folder, "no committee member _waf, _wbf, ... in the folder");
    for (const auto& name : committee.member_names) {
        const std::string path = folder + "/" + name;
        committee.members.push_back(network::read_member(path, path + ".lu", committee.scale));
    }
    return committee;
}

std::vector<network::Answer> member_answers(const FittedCommittee& committee, const std::vector<double>& real_values) {
    std::vector<std::string> lines;
    for (std::size_t r = 0; r < committee.table.rows.size(); ++r) {
        const TableRow& row = committee.table.rows[r];
        // The longest finite value takes a sign, 309 digits, a point and six decimals: 317
        // characters and the terminating null.
        char text[400];  // "%f" of any double fits
        // Going through text rounds to six decimals, so 0.1234567 enters the network as 0.123457.
        // real_values needs an entry for each table row.
        std::snprintf(text, sizeof text, "%f", normalised(real_values[r], row.low, row.high));
        lines.emplace_back(text);
    }
    const auto inputs = network::parse_input_vector(lines, "input vector", lines.size());
    std::vector<network::Answer> answers;
    for (const auto& member : committee.members) answers.push_back(network::evaluate(committee.scale, member, inputs));
    return answers;
}

}  // namespace pelmora::tools
