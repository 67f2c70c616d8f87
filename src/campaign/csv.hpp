#pragma once

#include <string>
#include <vector>

namespace pelmora::campaign {

// The fields of one CSV record (RFC 4180 quoting, a trailing carriage
// return dropped).
std::vector<std::string> split_csv_line(const std::string& line);

// A field quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string& text);

}  // namespace pelmora::campaign
