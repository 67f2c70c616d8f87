#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>

namespace pelmora {

// The content of a file, at most its first max_bytes, or nothing when it
// cannot be opened or read. The file is opened without blocking and must be
// a regular file: a FIFO, a directory or a device (a link to /dev/zero among
// them) throws FatalError naming the path, so that no read hangs or fills
// the memory.
std::optional<std::string> read_text_file(
    const char* path, std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Parses a real number at the start of text (after white space) into single
// precision with one rounding, as "%f" reads it. Advances pos past it.
bool read_float(const std::string& text, std::size_t& pos, float& value);

}  // namespace pelmora
