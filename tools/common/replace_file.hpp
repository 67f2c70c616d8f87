#pragma once

#include <string>

namespace pelmora::tools {

// Writes beside `path` first and renames, so `path` is never left half-written
// (pelmora's own ReplacedFile).
void replace_file(const std::string& path, const std::string& text);

}  // namespace pelmora::tools
