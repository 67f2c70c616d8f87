#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace pelmora::tools {

// A fault in an input file; what() reads "FILE:LINE: text" (or "FILE: text").
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail_at(const std::string& file, int line, const std::string& text);
[[noreturn]] void fail_in(const std::string& file, const std::string& text);

// The whole token as a finite number, or nothing.
bool parse_number(std::string_view token, double& value);
bool parse_integer(std::string_view token, long& value);

}  // namespace pelmora::tools
