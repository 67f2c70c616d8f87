#pragma once

#include <regex>
#include <string>
#include <vector>

namespace pelmora::e2e {

// The captures of every match of pattern in text, one vector per match.
std::vector<std::vector<std::string>> all_matches(const std::string& text, const std::string& pattern);

// The closing note that both programs print after the generation loop.
inline constexpr const char* closing_note =
    "\n\n****  For unnormalisation, goto /unnormalise and type a.out (no. of lines in output "
    "file) => BEST_POP x POPS = no of lines in output file  (no. of inputs)****\n";

}  // namespace pelmora::e2e
