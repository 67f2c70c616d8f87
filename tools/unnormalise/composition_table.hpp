#pragma once

#include <string>
#include <vector>

#include "common/values_table.hpp"
#include "unnormalise/result_blocks.hpp"

namespace pelmora::tools {

// Every row of the table in real units, (g + 0.5)(high - low) + low, and the
// balance share: 100 minus the optimised composition rows (trailing row excluded).
struct Composition {
    double prediction = 0.0;
    double upper = 0.0;
    std::vector<double> real;
    double balance = 0.0;
};

Composition unnormalise(const ValuesTable& table, const ResultBlock& block);

// One column per block, one line per quantity, aligned for reading.
std::string format_aligned(const ValuesTable& table, const std::vector<Composition>& blocks);

// One record per block, with a header record.
std::string format_csv(const ValuesTable& table, const std::vector<Composition>& blocks);

}  // namespace pelmora::tools
