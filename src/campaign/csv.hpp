#pragma once

#include <string>
#include <vector>

#include "problem/text_file.hpp"  // csv_field

namespace pelmora::campaign {

// The fields of one CSV record (RFC 4180 quoting, a trailing carriage
// return dropped).
std::vector<std::string> split_csv_line(const std::string& line);

}  // namespace pelmora::campaign
