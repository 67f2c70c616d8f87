#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Every line of a text file without its line end ("\n" or "\r\n"); throws
// InputError ("PATH: cannot read: ...") when it cannot be read.
std::vector<std::string> read_lines(const std::string& path);
// The same for text already read.
std::vector<std::string> split_lines(const std::string& text);

// A field of a CSV record (RFC 4180): quoted, quotes doubled, when it holds
// a comma, a quote or a line break.
std::string csv_field(const std::string& text);

// One number printed with a C format, whatever its length.
std::string formatted(const char* format, double value);

// The white-space separated words of a line.
std::vector<std::string> split_words(const std::string& line);

// The whole token as a finite double, or as a whole number; false otherwise.
bool parse_number(std::string_view token, double& value);
bool parse_integer(std::string_view token, long& value);

}  // namespace pelmora
