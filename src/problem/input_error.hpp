#pragma once

#include <string>
#include <string_view>

#include "base/state.hpp"

namespace pelmora {

// A fault in an input file. what() is one line without a line end, in the
// form "FILE:LINE: what is wrong" or, for the file as a whole, "FILE: what is
// wrong". The programs print it with a line end; the tools after their name.
class InputError : public FatalError {
public:
    using FatalError::FatalError;
};

// Text with its control bytes (a NUL among them, which would cut a message
// short) written as \xNN, so a message always stays one whole line.
std::string printable(std::string_view text);

[[noreturn]] void fail_at(const std::string& file, int line, const std::string& what);
[[noreturn]] void fail_in(const std::string& file, const std::string& what);

// The start-up message of a program for an input fault: the message and its
// line end.
FatalError as_console_line(const InputError& fault);

}  // namespace pelmora
