#pragma once

#include <string>
#include <vector>

namespace pelmora {

// Where posix_spawnp would find a program: the first entry of the search path
// that holds an executable regular file of that name. A relative entry, and
// an empty one, count from the working directory, so the path found is
// absolute. error is 0 when found, else EACCES when some entry held a file of
// that name that cannot be run, else ENOENT.
struct ProgramLookup {
    std::string path;
    int error = 0;
};

// search_path is the value of PATH, or null when it is not set.
ProgramLookup find_on_search_path(const std::string& program, const char* search_path,
                                  const std::string& working_dir);

// A file as the cache tells versions apart: device, inode, size and
// modification time, following symbolic links; "-" for a file that cannot
// be found.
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
