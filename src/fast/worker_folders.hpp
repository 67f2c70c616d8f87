#pragma once

#include <string>
#include <vector>

namespace pelmora {

// The folders ".pelmora-run/jobs/K/" in the working directory, one per
// parallel member run. Each holds symbolic links to spec1.t1, the weight
// files with their ".lu" files and the --link files, and its own
// "norm_test.in" and "_out". Every path is relative to the working
// directory, which therefore must not change. A ".pelmora-run" left by a killed run is
// cleared when the folders are made; they are removed with this object.
class WorkerFolders {
public:
    WorkerFolders(unsigned count, std::vector<std::string> links);
    ~WorkerFolders();
    WorkerFolders(const WorkerFolders&) = delete;
    WorkerFolders& operator=(const WorkerFolders&) = delete;

    // Links the listed weight files in every folder, dropping links of files
    // no longer listed.
    void refresh(const std::vector<std::string>& names);
    const std::string& folder(unsigned k) const { return folders_[k]; }
    unsigned count() const { return static_cast<unsigned>(folders_.size()); }

private:
    void link_all(const std::string& folder) const;

    std::string root_;  // relative to the working directory, as are the folders
    std::vector<std::string> folders_;
    std::vector<std::string> links_;
    std::vector<std::string> names_;
};

}  // namespace pelmora
