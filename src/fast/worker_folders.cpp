#include "fast/worker_folders.hpp"

#include <filesystem>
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
    return fs::path(name).lexically_normal().lexically_relative(link.parent_path().lexically_normal()).string();
}

void link_to(const std::string& target, const fs::path& link) {
    std::error_code ignored;
    if (link.has_parent_path()) fs::create_directories(link.parent_path(), ignored);
    fs::create_symlink(target, link, ignored);
}

}  // namespace

WorkerFolders::WorkerFolders(unsigned count, std::vector<std::string> links)
    : root_(root_name), links_(std::move(links)) {
    std::error_code error;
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
    if (names == names_) return;
    for (const std::string& folder : folders_) {
        std::error_code ignored;
        for (const std::string& name : names_) {
            fs::remove(fs::path(folder) / name, ignored);
            fs::remove(fs::path(folder) / (name + ".lu"), ignored);
        }
    }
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
