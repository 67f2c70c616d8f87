/*
 * Turns the files a member's answer depends on into one text that differs as soon as a stamp does;
 * contents are not read. Stamps travel in a fixed order, spec1.t1, predictor, links, then two per
 * member, and are picked out by position, so the functions here must agree on it. CommitteeFiles
 * builds one member's text on request, while CommitteeIdentities compares raw stamps first and
 * builds texts only on a difference.
 */
#include "fast/committee_files.hpp"

#include <sys/stat.h>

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

std::string member_text(const std::string& weight_file, const FileStamp& weights, const FileStamp& factor,
                        const std::string& shared) {
    return weight_file + " " + stamp_text(weights) + "\n" + stamp_text(factor) + "\n" + shared;
}

}  // namespace

FileStamp file_stamp(const std::string& path) {
    struct stat info {};
    // Whatever makes stat fail, the result is the same "not found" stamp.
    if (::stat(path.c_str(), &info) != 0) return {};
    return {true,
            info.st_dev,
            info.st_ino,
            info.st_size,
            info.st_mtim.tv_sec,
            info.st_mtim.tv_nsec,
            info.st_ctim.tv_sec,
            info.st_ctim.tv_nsec};
}

std::string file_identity(const std::string& path) { return stamp_text(file_stamp(path)); }

// The shared stamps are taken once, here; a later change to those files does not show in this
// object's identities.
CommitteeFiles::CommitteeFiles(const std::string& predictor, const std::vector<std::string>& links)
    : shared_(shared_text(predictor, links, shared_stamps(predictor, true, links))) {}

std::string CommitteeFiles::member_identity(const std::string& weight_file) const {
    return member_text(weight_file, file_stamp(weight_file), file_stamp(weight_file + ".lu"), shared_);
}

bool CommitteeIdentities::update(const std::string& predictor, bool predictor_is_a_file,
                                 const std::vector<std::string>& links, const std::vector<std::string>& names) {
    std::vector<FileStamp> stamps = shared_stamps(predictor, predictor_is_a_file, links);
    // Taken before the members' stamps are appended. With one link it is 3, so member 1 has its
    // weights at 5 and its ".lu" at 6.
    const std::size_t shared = stamps.size();
    for (const std::string& name : names) {
        stamps.push_back(file_stamp(name));
        stamps.push_back(file_stamp(name + ".lu"));
    }
    // Empty texts count as unknown, so the first call returns true even if nothing else differs.
    if (!texts_.empty() && predictor == predictor_ && names == names_ && stamps == stamps_) return false;
    const std::string shared_part = shared_text(predictor, links, stamps);
    texts_.clear();
    for (std::size_t m = 0; m < names.size(); ++m)
        texts_.push_back(member_text(names[m], stamps[shared + 2 * m], stamps[shared + 2 * m + 1], shared_part));
    predictor_ = predictor;
    names_ = names;
    stamps_ = std::move(stamps);
    return true;
}

}  // namespace pelmora
