#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "base/state.hpp"

namespace pelmora {

// The input vector of the given genes, one "%f\n" line per table row.
std::string input_vector_text(const State& s, const float* genes);

// The bytes of "norm_test.in" for the given genes: the input vector and one
// empty line.
std::string norm_test_in_text(const State& s, const float* genes);
// The same appended to text, so that a caller can keep its storage from
// input to input.
void append_norm_test_in_text(std::string& text, const State& s, const float* genes);

// Writes the input vector of the chromosome in w1, one "%f\n" line per table
// row, to an open stream.
void write_input_vector(const State& s, std::FILE* out);

// Replaces the content of a file by bytes, writing over the old content in
// place; false when it cannot be opened or written.
bool rewrite_in_place(const char* path, const std::string& bytes);
// The same through fd, a file opened for writing at its start; the caller
// closes it. A file known to be no longer than bytes (old_size, -1: not
// known) is not cut: cutting costs the file system work even when nothing
// is cut off.
bool rewrite_open_file(int fd, const std::string& bytes, off_t old_size = -1);

// Writes "norm_test.in": the input vector followed by one empty line.
void write_norm_test_in(const State& s);

}  // namespace pelmora
