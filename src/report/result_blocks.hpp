#pragma once

#include <string>
#include <vector>

#include "problem/values_table.hpp"

namespace pelmora {

// One chromosome of a result file ("nn-output_b", "temp_output"), as
// result_files.cpp writes it: one normalised line per table row, then
// "prediction upper" where upper is prediction + error.
struct ResultBlock {
    std::vector<double> normalised;
    double prediction = 0.0;
    double upper = 0.0;
};

// Throws InputError naming the file and line when the lines do not make
// whole blocks for the rows of `table`.
std::vector<ResultBlock> read_result_blocks(const std::string& path, const ValuesTable& table);

}  // namespace pelmora
