#include "batch/committee_listing.hpp"

#include <dirent.h>
#include <linux/magic.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "predictor/external_committee.hpp"

namespace pelmora {
namespace {

bool matches_weight_file_pattern(std::string_view name) {
    return name.size() >= 3 && name.starts_with("_w") && name.ends_with('f');
}

// The entry's type saves a stat, except for links and on file systems that
// do not give it.
bool is_regular_file(const dirent& entry) {
    if (entry.d_type == DT_REG) return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
    struct stat info {};
    return ::stat(entry.d_name, &info) == 0 && S_ISREG(info.st_mode);
}

// File systems whose stamps this kernel takes from its own clock.
bool is_local_file_system(const struct statfs& system) {
    constexpr long zfs_magic = 0x2FC12FC1;  // not in linux/magic.h
    switch (static_cast<long>(system.f_type)) {
        case EXT4_SUPER_MAGIC:
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case RAMFS_MAGIC:
        case F2FS_SUPER_MAGIC:
        case OVERLAYFS_SUPER_MAGIC:
        case zfs_magic:
            return true;
        default:
            return false;
    }
}

// How long after the folder's last change another change may leave its
// stamps as they were (they are taken from a clock that moves in ticks, and
// some file systems keep whole seconds only). A local file system whose
// stamps show fractions of a second keeps them to this kernel's clock tick,
// at most 10 ms; 50 ms leaves room. Anything else, a network file system
// whose server keeps its own time among them, gets a second.
constexpr double longest_stamp_lag = 1.0;

double stamp_uncertainty(const char* path, const struct stat& folder) {
    struct statfs system {};
    const bool fine = folder.st_mtim.tv_nsec != 0 || folder.st_ctim.tv_nsec != 0;
    return fine && ::statfs(path, &system) == 0 && is_local_file_system(system) ? 0.05 : longest_stamp_lag;
}

}  // namespace

std::string plain_target(const std::string& link) {
    std::string target(4096, '\0');
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return "";
    target.resize(static_cast<std::size_t>(length));
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "";
    return target;
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

Collation::Collation(const char* locale_name) : locale_(::newlocale(LC_ALL_MASK, locale_name, nullptr)) {
    if (!locale_) locale_ = ::newlocale(LC_ALL_MASK, "C", nullptr);
}

Collation::~Collation() {
    if (locale_) ::freelocale(locale_);
}

// Names that collate alike keep byte order, the order in which the shell
// hands the matches of the pattern to ls.
bool Collation::before(const std::string& a, const std::string& b) const {
    const int order = ::strcoll_l(a.c_str(), b.c_str(), locale_);
    return order != 0 ? order < 0 : a < b;
}

std::vector<std::string> list_committee_in_process(const Collation& collation) {
    bool only_plain_files = false;
    return read_committee(collation, only_plain_files);
}

// The listing; only_plain_files tells whether every matching entry was a
// plain file, not a link (unless links are gathered) or of a type the folder
// does not give.
std::vector<std::string> read_committee(const Collation& collation, bool& only_plain_files,
                                        std::vector<std::string>* links) {
    std::vector<std::string> names;
    only_plain_files = false;
    if (DIR* folder = ::opendir(".")) {
        only_plain_files = true;
        while (const dirent* entry = ::readdir(folder)) {
            if (!matches_weight_file_pattern(entry->d_name)) continue;
            if (links && entry->d_type == DT_LNK)
                links->emplace_back(entry->d_name);
            else if (entry->d_type != DT_REG && entry->d_type != DT_DIR)
                only_plain_files = false;
            if (is_regular_file(*entry)) names.emplace_back(entry->d_name);
        }
        ::closedir(folder);
    }
    std::sort(names.begin(), names.end(),
              [&collation](const std::string& a, const std::string& b) { return collation.before(a, b); });
    // Only a name with a line break reads back as other names.
    const auto has_line_break = [](const std::string& name) { return name.find('\n') != std::string::npos; };
    if (std::none_of(names.begin(), names.end(), has_line_break)) return names;
    std::string listing;
    for (const std::string& name : names) listing += name + "\n";
    return committee_of_listing(listing);
}

CommitteeListing::CommitteeListing(const Collation& collation) : collation_(collation) {}

std::vector<std::string> CommitteeListing::operator()() {
    struct stat folder {};
    const bool seen = ::stat(".", &folder) == 0;
    if (seen && reusable_ && same_folder(folder, folder_) &&
        std::all_of(target_folders_.begin(), target_folders_.end(), still_as_seen))
        return names_;
    timespec began{};
    ::clock_gettime(CLOCK_REALTIME, &began);
    bool only_files_and_links = false;
    std::vector<std::string> links;
    names_ = read_committee(collation_, only_files_and_links, &links);
    folder_ = folder;
    target_folders_.clear();
    reusable_ = seen && only_files_and_links && settled_before(".", folder, began) &&
                targets_seen(links, began, target_folders_);
    return names_;
}

// The folders the links point into, each settled before began; false when
// a link does not point straight at a plain file.
bool CommitteeListing::targets_seen(const std::vector<std::string>& links, const timespec& began,
                                    std::vector<Seen>& folders) {
    for (const std::string& link : links) {
        const std::string target = plain_target(link);
        if (target.empty()) return false;
        const std::string path = folder_of(target);
        if (std::any_of(folders.begin(), folders.end(), [&](const Seen& f) { return f.path == path; })) continue;
        Seen folder{path, {}};
        if (::stat(path.c_str(), &folder.stamps) != 0 || !settled_before(path.c_str(), folder.stamps, began))
            return false;
        folders.push_back(std::move(folder));
    }
    return true;
}

bool CommitteeListing::still_as_seen(const Seen& folder) {
    struct stat now {};
    return ::stat(folder.path.c_str(), &now) == 0 && same_folder(now, folder.stamps);
}

bool FolderWatch::unchanged() {
    timespec looked{};
    ::clock_gettime(CLOCK_REALTIME, &looked);
    struct stat now {};
    if (::stat(path_.c_str(), &now) != 0) {
        settled_ = false;
        return false;
    }
    const bool unchanged = settled_ && CommitteeListing::same_folder(now, seen_);
    seen_ = now;
    settled_ = CommitteeListing::settled_before(path_.c_str(), now, looked);
    return unchanged;
}

bool CommitteeListing::same_folder(const struct stat& a, const struct stat& b) {
    const auto same_time = [](const timespec& x, const timespec& y) {
        return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
    };
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && same_time(a.st_mtim, b.st_mtim) &&
           same_time(a.st_ctim, b.st_ctim);
}

// The folder's last change (its modification or change time, whichever is
// later) longer before moment than its stamps may lag behind a change.
bool CommitteeListing::settled_before(const char* path, const struct stat& folder, const timespec& moment) {
    const auto seconds = [](const timespec& t) { return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec); };
    const double since = seconds(moment) - std::max(seconds(folder.st_mtim), seconds(folder.st_ctim));
    return since > longest_stamp_lag || (since > 0 && since > stamp_uncertainty(path, folder));
}

}  // namespace pelmora
