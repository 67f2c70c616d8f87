#include "fast/committee_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace pelmora {
namespace {

// Device 5, inode 17, size 300, modified at 9 s 40 ns and changed at 9 s 41 ns give
// "5:17:300:9.40:9.41". The nanoseconds are not padded, so this is text to compare, not decimal
// times.
std::string stamp_text(const FileStamp& stamp) {
    if (!stamp.found) return "-";
    return std::to_string(stamp.device) + ":" + std::to_string(stamp.inode) + ":" + std::to_string(stamp.size) +
           ":" + std::to_string(stamp.modified_s) + "." + std::to_string(stamp.modified_ns) + ":" +
           std::to_string(stamp.changed_s) + "." + std::to_string(stamp.changed_ns);
}

// The stamps of the files every member shares: spec1.t1, the predictor,
// the links.
std::vector<FileStamp> shared_stamps(const std::string& predictor, bool predictor_is_a_file,
                                     const std::vector<std::string>& links) {
    // A predictor that is no file still takes its place with an empty stamp, so the links start at
    // index 2.
    std::vector<FileStamp> stamps{file_stamp("spec1.t1"), predictor_is_a_file ? file_stamp(predictor) : FileStamp{}};
    for (const std::string& link : links) stamps.push_back(file_stamp(link));
    return stamps;
}

std::string shared_text(const std::string& predictor, const std::vector<std::string>& links,
                        const std::vector<FileStamp>& stamps) {
    // The list may be longer than the shared part, as update passes the members' stamps along;
    // those are not read here.
    std::string shared = "spec1.t1 " + stamp_text(stamps[0]) + "\n" + predictor + " " + stamp_text(stamps[1]) + "\n";
    for (std::size_t k = 0; k < links.size(); ++k) shared += links[k] + " " + stamp_text(stamps[2 + k]) + "\n";
    return shared;
}

// Files kept open at most: a committee of hundreds of members is looked up
// by name beyond this, leaving descriptors for the predictors' pipes.
constexpr std::size_t most_open_files = 256;

FileStamp stamp_of(const struct stat& info) {
    return {true,
            info.st_dev,
            info.st_ino,
            info.st_size,
            info.st_mtim.tv_sec,
            info.st_mtim.tv_nsec,
            info.st_ctim.tv_sec,
            info.st_ctim.tv_nsec};
}

std::string member_text(const std::string& weight_file, const FileStamp& weights, const FileStamp& factor,
                        const std::string& shared) {
    return weight_file + " " + stamp_text(weights) + "\n" + stamp_text(factor) + "\n" + shared;
}

}  // namespace

FileStamp file_stamp(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    return stamp_of(info);
}

std::string file_identity(const std::string& path) { return stamp_text(file_stamp(path)); }

// The shared stamps are taken once, here; a later change to those files does not show in this
// object's identities.
CommitteeFiles::CommitteeFiles(const std::string& predictor, const std::vector<std::string>& links)
    : shared_(shared_text(predictor, links, shared_stamps(predictor, true, links))) {}

std::string CommitteeFiles::member_identity(const std::string& weight_file) const {
    return member_text(weight_file, file_stamp(weight_file), file_stamp(weight_file + ".lu"), shared_);
}

CommitteeIdentities::~CommitteeIdentities() {
    for (Watched& file : watched_) close(file);
}

bool CommitteeIdentities::update(const std::string& predictor, bool predictor_is_a_file,
                                 const std::vector<std::string>& links, const std::vector<std::string>& names,
                                 bool folder_unchanged) {
    for (TargetFolder& folder : target_folders_) folder.unchanged = folder.watch.unchanged();
    const bool quiet = notices_.quiet();
    std::size_t k = 0;
    now_.clear();
    const auto look_at = [&](const std::string& path) { now_.push_back(stamp(k++, path, folder_unchanged, quiet)); };
    look_at("spec1.t1");
    if (predictor_is_a_file)
        look_at(predictor);
    else
        now_.emplace_back();
    for (const std::string& link : links) look_at(link);
    const std::size_t shared = now_.size();
    for (const std::string& name : names) {
        look_at(name);
        look_at(name + ".lu");
    }
    for (std::size_t rest = k; rest < watched_.size(); ++rest) close(watched_[rest]);
    watched_.resize(k);
    std::erase_if(target_folders_, [this](const TargetFolder& folder) {
        return std::none_of(watched_.begin(), watched_.end(),
                            [&](const Watched& file) { return file.target_folder == folder.path; });
    });
    if (!quiet) notices_.looked_at_all();
    if (files_opened_or_closed_) renew_notices();
    if (!texts_.empty() && predictor == predictor_ && names == names_ && now_ == stamps_) return false;
    const std::string shared_part = shared_text(predictor, links, now_);
    texts_.clear();
    for (std::size_t m = 0; m < names.size(); ++m)
        texts_.push_back(member_text(names[m], now_[shared + 2 * m], now_[shared + 2 * m + 1], shared_part));
    predictor_ = predictor;
    names_ = names;
    stamps_ = now_;
    return true;
}

// The stamp of the k-th file looked at: that of the last look when it is
// the same name as at the last pass, open, its folders unchanged since and
// no notice of a change came (quiet); else through its descriptor, when it
// is open; else by name.
FileStamp CommitteeIdentities::stamp(std::size_t k, const std::string& path, bool folder_unchanged, bool quiet) {
    if (watched_.size() <= k) watched_.resize(k + 1);
    Watched& file = watched_[k];
    const bool same_name = file.path == path;
    const bool unchanged = folder_unchanged && target_folder_unchanged(file);
    if (same_name && unchanged && file.descriptor >= 0) {
        if (quiet && file.noticed) return file.seen;
        struct stat info {};
        // A file without a name left was removed or replaced.
        if (::fstat(file.descriptor, &info) == 0 && info.st_nlink > 0) return file.seen = stamp_of(info);
    }
    if (!same_name || !unchanged) look_up(file, path);
    return file.seen = file_stamp(path);
}

// The files open now are watched from here on; until every one of them has
// been looked at once more, no pass is quiet.
void CommitteeIdentities::renew_notices() {
    notices_.restart();
    for (Watched& file : watched_) file.noticed = file.descriptor >= 0 && notices_.watch(file.descriptor);
    files_opened_or_closed_ = false;
}

bool CommitteeIdentities::target_folder_unchanged(const Watched& file) const {
    if (file.target_folder.empty()) return true;
    const auto folder = std::find_if(target_folders_.begin(), target_folders_.end(),
                                     [&](const TargetFolder& f) { return f.path == file.target_folder; });
    return folder != target_folders_.end() && folder->unchanged;
}

// Opens path when it names a plain file of the working folder itself, or a
// link there that points straight at a plain file (not at another link),
// for the passes while the folders stay unchanged. A link's target folder
// is watched from the next pass on.
void CommitteeIdentities::look_up(Watched& file, const std::string& path) {
    close(file);
    file.path = path;
    if (path.find('/') != std::string::npos || open_ >= most_open_files) return;
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) return;
    const std::string target = S_ISLNK(entry.st_mode) ? plain_target(path) : path;
    if (target.empty()) return;
    const int descriptor = ::open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (descriptor < 0) return;
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        return;
    }
    file.descriptor = descriptor;
    ++open_;
    files_opened_or_closed_ = true;
    if (target != path) {
        file.target_folder = folder_of(target);
        watch_target_folder(file.target_folder);
    }
}

void CommitteeIdentities::watch_target_folder(const std::string& path) {
    for (const TargetFolder& folder : target_folders_)
        if (folder.path == path) return;
    target_folders_.push_back({path, FolderWatch(path), false});
}

void CommitteeIdentities::close(Watched& file) {
    file.target_folder.clear();
    file.noticed = false;
    if (file.descriptor < 0) return;
    ::close(file.descriptor);
    file.descriptor = -1;
    --open_;
    files_opened_or_closed_ = true;
}

}  // namespace pelmora
