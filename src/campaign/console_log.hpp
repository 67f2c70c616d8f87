#pragma once

#include <filesystem>
#include <string>

namespace pelmora::campaign {

// What a run's console output tells about how far it went.
struct ConsoleFacts {
    bool found = false;          // there was a console file to read
    int generations = 0;         // the last generation reported
    bool target_reached = false; // the run stopped because it met the target
    std::string last_line;       // the last line that is not empty, for failure messages
};

// Reads a console file as it streams past, plain or, when its name ends in
// ".zst", zstd frames one after another; a partial last frame is read as far
// as it goes. Throws CampaignError when a compressed file is damaged before
// its end.
ConsoleFacts scan_console(const std::filesystem::path& file);

}  // namespace pelmora::campaign
