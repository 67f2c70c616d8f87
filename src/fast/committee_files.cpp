#include "fast/committee_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmora {
namespace {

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
    std::vector<FileStamp> stamps{file_stamp("spec1.t1"), predictor_is_a_file ? file_stamp(predictor) : FileStamp{}};
    for (const std::string& link : links) stamps.push_back(file_stamp(link));
    return stamps;
}

std::string shared_text(const std::string& predictor, const std::vector<std::string>& links,
                        const std::vector<FileStamp>& stamps) {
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
    std::size_t k = 0;
    now_.clear();
    const auto look_at = [&](const std::string& path) { now_.push_back(stamp(k++, path, folder_unchanged)); };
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

// The stamp of the k-th file looked at: through its descriptor when it is
// the same name as at the last pass, open, and its folder unchanged since.
FileStamp CommitteeIdentities::stamp(std::size_t k, const std::string& path, bool folder_unchanged) {
    if (watched_.size() <= k) watched_.resize(k + 1);
    Watched& file = watched_[k];
    const bool same_name = file.path == path;
    if (same_name && folder_unchanged && file.descriptor >= 0) {
        struct stat info {};
        // A file without a name left was removed or replaced.
        if (::fstat(file.descriptor, &info) == 0 && info.st_nlink > 0) return stamp_of(info);
    }
    if (!same_name || !folder_unchanged) look_up(file, path);
    return file_stamp(path);
}

// Opens path when it names a plain file of the working folder itself (no
// link, no other folder), for the passes while the folder stays unchanged.
void CommitteeIdentities::look_up(Watched& file, const std::string& path) {
    close(file);
    file.path = path;
    if (path.find('/') != std::string::npos || open_ >= most_open_files) return;
    const int descriptor = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (descriptor < 0) return;
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        return;
    }
    file.descriptor = descriptor;
    ++open_;
}

void CommitteeIdentities::close(Watched& file) {
    if (file.descriptor < 0) return;
    ::close(file.descriptor);
    file.descriptor = -1;
    --open_;
}

}  // namespace pelmora
