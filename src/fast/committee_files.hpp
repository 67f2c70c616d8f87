#pragma once

#include <string>
#include <vector>

#include "base/child.hpp"

namespace pelmora {

// A file as the cache tells versions apart: device, inode, size,
// modification time and change time, following symbolic links; "-" for a
// file that cannot be found. The change time cannot be set back, so a file
// rewritten with its size and modification time restored is still seen.
std::string file_identity(const std::string& path);

// What a member's answer depends on besides its input: its name, its weight
// file and ".lu" file, and the files every member shares (spec1.t1, the
// predictor, the --link files), as one text.
class CommitteeFiles {
public:
    CommitteeFiles(const std::string& predictor, const std::vector<std::string>& links);
    std::string member_identity(const std::string& weight_file) const;

private:
    std::string shared_;
};

}  // namespace pelmora
