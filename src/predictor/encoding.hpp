#pragma once

#include <cstdio>
#include <string>

#include "base/state.hpp"

namespace pelmora {

// The input vector of the given genes, one "%f\n" line per table row.
std::string input_vector_text(const State& s, const float* genes);

// The bytes of "norm_test.in" for the given genes: the input vector and one
// empty line.
std::string norm_test_in_text(const State& s, const float* genes);

// Writes the input vector of the chromosome in w1, one "%f\n" line per table
// row, to an open stream.
void write_input_vector(const State& s, std::FILE* out);

// Replaces the content of a file by bytes, writing over the old content in
// place; false when it cannot be opened or written.
bool rewrite_in_place(const char* path, const std::string& bytes);

// Writes "norm_test.in": the input vector followed by one empty line.
void write_norm_test_in(const State& s);

}  // namespace pelmora
