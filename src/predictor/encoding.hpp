#pragma once

#include <cstdio>

#include "base/state.hpp"

namespace pelmora {

// Writes the input vector of the chromosome in w1, one "%f\n" line per table
// row, to an open stream.
void write_input_vector(const State& s, std::FILE* out);

// Writes "norm_test.in": the input vector followed by one empty line.
void write_norm_test_in(const State& s);

}  // namespace pelmora
