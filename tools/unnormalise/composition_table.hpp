#pragma once

#include <string>
#include <vector>

#include "problem/values_table.hpp"
#include "report/result_blocks.hpp"

namespace pelmora::tools {

// Where a value lies against its row's bounds.
enum class Bound { within, below, above };

// One chromosome in real units: every row (g + 0.5)(high - low) + low, the
// balance share (100 minus the composition rows, the trailing row excluded)
// and how many slots of the result file hold it.
struct Composition {
    double prediction = 0.0;
    double upper = 0.0;
    std::vector<double> real;
    std::vector<Bound> bound;  // one per row
    double balance = 0.0;
    int slots = 1;
};

Composition unnormalise(const ValuesTable& table, const ResultBlock& block);

// Each distinct chromosome of the blocks once, in the order of its first
// slot, with the number of slots that hold it.
std::vector<Composition> distinct_compositions(const ValuesTable& table, const std::vector<ResultBlock>& blocks);

// The base element that a word "base=NAME" of the values header names, or "".
std::string base_from_header(const std::string& header);

// One column per chromosome, one line per quantity, aligned for reading; a
// value outside its row's bounds is marked < or >. The balance line carries
// the base element's name when `base` gives one.
std::string format_aligned(const ValuesTable& table, const std::vector<Composition>& compositions,
                           const std::string& base);

// One record per chromosome, with a header record; the last field names the
// rows whose values lie outside their bounds.
std::string format_csv(const ValuesTable& table, const std::vector<Composition>& compositions,
                       const std::string& base);

}  // namespace pelmora::tools
