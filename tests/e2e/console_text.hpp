#pragma once

#include <string>
#include <vector>

namespace pelmora::e2e {

// For every occurrence of marker in text, the rest of its line. Messages
// without a line end run together, so a marker need not begin a line.
std::vector<std::string> after_each(const std::string& text, const std::string& marker);

// The white-space separated words of a line.
std::vector<std::string> words_of(const std::string& line);

// The closing note that both programs print after the generation loop.
inline constexpr const char* closing_note =
    "\n\n****  For unnormalisation, goto /unnormalise and type a.out (no. of lines in output "
    "file) => BEST_POP x POPS = no of lines in output file  (no. of inputs)****\n";

}  // namespace pelmora::e2e
