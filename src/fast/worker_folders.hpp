#pragma once

#include <optional>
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

// Why a --link name cannot be linked into the worker folders, or nothing. A
// relative name may climb out of a worker folder by at most two "..", which
// keeps its link inside ".pelmora-run"; the link then points to where the
// name leads from the working directory, where the serial programs run.
std::optional<std::string> link_name_problem(const std::string& name);

// A lock on the working directory, held for the whole run, so that a second
// run there is refused instead of clearing the first one's worker folders.
class WorkingFolderLock {
public:
    explicit WorkingFolderLock(const std::string& folder = ".");
    ~WorkingFolderLock();
    WorkingFolderLock(const WorkingFolderLock&) = delete;
    WorkingFolderLock& operator=(const WorkingFolderLock&) = delete;

    // Empty when the lock is held; else why not, naming the run that holds it.
    const std::string& refusal() const { return refusal_; }

private:
    int fd_ = -1;
    std::string refusal_;
};

}  // namespace pelmora
