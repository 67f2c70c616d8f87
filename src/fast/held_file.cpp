#include "fast/held_file.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace pelmora {

HeldFile::~HeldFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

bool HeldFile::unchanged(bool folder_unchanged) const {
    struct stat now {};
    const auto same_time = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    // The change time moves with any write, truncation, link, mode, owner or
    // attribute change by anyone.
    return folder_unchanged && descriptor_ >= 0 && ::fstat(descriptor_, &now) == 0 && S_ISREG(now.st_mode) &&
           now.st_nlink == 1 && now.st_dev == seen_.st_dev && now.st_ino == seen_.st_ino &&
           now.st_mode == seen_.st_mode && now.st_uid == seen_.st_uid && now.st_gid == seen_.st_gid &&
           now.st_size == seen_.st_size && same_time(now.st_ctim, seen_.st_ctim);
}

bool HeldFile::hold(bool folder_unchanged, std::string_view text) {
    if (!unchanged(folder_unchanged)) return false;
    held_.assign(text);
    holding_ = true;
    return true;
}

void HeldFile::written() {
    holding_ = false;
    if (descriptor_ >= 0) ::close(descriptor_);
    // The file itself, not what a link points at: a link is never held.
    descriptor_ = ::open(name_, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor_ >= 0 && (::fstat(descriptor_, &seen_) != 0 || !S_ISREG(seen_.st_mode))) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

}  // namespace pelmora
