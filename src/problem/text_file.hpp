#pragma once

#include <optional>
#include <string>

namespace pelmora {

// The whole content of a file, or nothing when it cannot be opened or read.
std::optional<std::string> read_text_file(const char* path);

// Parses a real number at the start of text (after white space) into single
// precision with one rounding, as "%f" reads it. Advances pos past it.
bool read_float(const std::string& text, std::size_t& pos, float& value);

}  // namespace pelmora
