#pragma once

#include "problem/input_error.hpp"
#include "problem/text_file.hpp"

namespace pelmora::tools {

// Faults in input files are reported as the programs report them, and words
// are read as numbers the same way.
using pelmora::InputError;
using pelmora::fail_at;
using pelmora::fail_in;
using pelmora::parse_integer;
using pelmora::parse_number;

}  // namespace pelmora::tools
