/*
 * Makes and removes the tree of worker folders, and locks the directory they lie in. The
 * constructor clears an old tree and builds each folder with its fixed links, refresh exchanges
 * the weight file links when the list changes, and the destructor removes everything. A
 * WorkingFolderLock has to be taken before WorkerFolders is built, because building it deletes
 * whatever tree is there. Names given as links are expected to have passed link_name_problem
 * first.
 */
#include "fast/worker_folders.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/state.hpp"

namespace fs = std::filesystem;

namespace pelmora {
namespace {

constexpr const char* root_name = ".pelmora-run";

// A link's target relative to the folder it is in: the worker folders lie
// inside the working directory, and a relative link works where the path
// above the working directory cannot be searched.
std::string relative_target(const std::string& name, const fs::path& link) {
    // Worked out on the text alone, without touching the disk: "values" linked at
    // ".pelmora-run/jobs/0/values" gives "../../../values".
    return fs::path(name).lexically_normal().lexically_relative(link.parent_path().lexically_normal()).string();
}

// A symbolic link can be made before its target exists, so a weight file without a .lu gets a
// dangling link, which opens as a missing file. Errors are dropped, and an existing link stays as
// it is.
void link_to(const std::string& target, const fs::path& link) {
    std::error_code ignored;
    if (link.has_parent_path()) fs::create_directories(link.parent_path(), ignored);
    fs::create_symlink(target, link, ignored);
}

// The process that holds a flock on the file, from /proc/locks, or 0.
long lock_holder(const struct stat& file) {
    // Built the way /proc/locks writes a file: device 8:1 with inode 1234 gives "08:01:1234".
    char key[64];
    std::snprintf(key, sizeof key, "%02x:%02x:%llu", major(file.st_dev), minor(file.st_dev),
                  static_cast<unsigned long long>(file.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, where;
        long pid = 0;
        // A process still waiting for the lock has "->" in the second field, so only a holder
        // matches.
        if (fields >> number >> kind >> mode >> access >> pid >> where && kind == "FLOCK" && where == key)
            return pid;
    }
    return 0;
}

}  // namespace

std::optional<std::string> link_name_problem(const std::string& name) {
    const fs::path path(name);
    if (path.is_absolute()) return std::nullopt;
    int climbs = 0;
    bool below = false;  // a component other than ".." has been seen
    for (const fs::path& part : path) {
        if (part == "..") {
            if (below) return name + ": \"..\" may only lead the name";
            ++climbs;
        } else if (part != "." && !part.empty()) {
            below = true;
        }
    }
    if (!below) return name + ": the name of a file is needed";
    // From ".pelmora-run/jobs/0" two climbs end in ".pelmora-run"; a third would put the link into
    // the working directory itself. So "../../a" passes and "../../../a" does not.
    if (climbs > 2)
        return name + ": a name may climb at most two folders (\"../../\"), or give an absolute path";
    return std::nullopt;
}

WorkingFolderLock::WorkingFolderLock(const std::string& folder) {
    // The lock lives as long as the open descriptor. Without O_CLOEXEC a started predictor would
    // inherit it and could hold the lock after this run has ended.
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;  // the run itself says what is wrong with the folder
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK) return;  // a file system without locks: run unguarded
    struct stat identity {};
    const long holder = ::fstat(fd_, &identity) == 0 ? lock_holder(identity) : 0;
    refusal_ = "another pelmora-run";
    if (holder > 0) refusal_ += " (process " + std::to_string(holder) + ")";
    refusal_ += " is running in " + (folder == "." ? std::string("this working directory") : folder) +
                "; wait for it to end or run in another directory";
}

WorkingFolderLock::~WorkingFolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

WorkerFolders::WorkerFolders(unsigned count, std::vector<std::string> links)
    : root_(root_name), links_(std::move(links)) {
    std::error_code error;
    // Links are removed, not followed, so the files they point to stay. The result is not looked
    // at, since create_directories sets error anew.
    fs::remove_all(root_, error);
    for (unsigned k = 0; k < count; ++k) {
        folders_.push_back(root_ + "/jobs/" + std::to_string(k));
        fs::create_directories(folders_.back(), error);
        if (error)
            throw FatalError("error: can't make the worker folder " + folders_.back() + ": " + error.message() +
                             "\n");
        link_all(folders_.back());
    }
}

WorkerFolders::~WorkerFolders() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void WorkerFolders::refresh(const std::vector<std::string>& names) {
    // The links lead to the files by name, so new contents under the same names need no new links.
    if (names == names_) return;
    for (const std::string& folder : folders_) {
        std::error_code ignored;
        for (const std::string& name : names_) {
            fs::remove(fs::path(folder) / name, ignored);
            fs::remove(fs::path(folder) / (name + ".lu"), ignored);
        }
    }
    // Replaced only after the removal above, since names_ is the one record of which weight links
    // the folders hold.
    names_ = names;
    for (const std::string& folder : folders_)
        for (const std::string& name : names_) {
            link_to(relative_target(name, fs::path(folder) / name), fs::path(folder) / name);
            link_to(relative_target(name + ".lu", fs::path(folder) / (name + ".lu")), fs::path(folder) / (name + ".lu"));
        }
}

void WorkerFolders::link_all(const std::string& folder) const {
    link_to(relative_target("spec1.t1", fs::path(folder) / "spec1.t1"), fs::path(folder) / "spec1.t1");
    // A file named by an absolute path is found as it is.
    for (const std::string& link : links_)
        if (!fs::path(link).is_absolute()) link_to(relative_target(link, fs::path(folder) / link), fs::path(folder) / link);
}

}  // namespace pelmora
