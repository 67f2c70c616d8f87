#pragma once

#include <filesystem>
#include <string>

namespace pelmora::campaign {

// The last line of a console file that is not blank, for the message of a
// failed run: plain text, or zstd frames when the name ends in ".zst". A
// damaged or cut compressed file is read as far as it goes; a missing file
// gives "".
std::string last_console_line(const std::filesystem::path& file);

}  // namespace pelmora::campaign
