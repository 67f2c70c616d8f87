#include "fast/change_notices.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace pelmora {
namespace {

// Every change that moves a file's size, times or links, or its name.
constexpr std::uint32_t changes = IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
constexpr auto longest_quiet = std::chrono::seconds(1);

}  // namespace

ChangeNotices::~ChangeNotices() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

void ChangeNotices::restart() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    drained_at_ = last_look_ = {};
}

// The watch goes on the very file open on descriptor, through its name in
// /proc, not on whatever its own name leads to by now.
bool ChangeNotices::watch(int descriptor) {
    if (descriptor_ < 0) return false;
    const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
    return ::inotify_add_watch(descriptor_, path.c_str(), changes) >= 0;
}

bool ChangeNotices::quiet() {
    drained_at_ = std::chrono::steady_clock::now();
    const bool none = drain();
    return none && drained_at_ - last_look_ < longest_quiet;
}

// Reads every notice there is; true when there was none. A failed read
// counts as a notice.
bool ChangeNotices::drain() {
    if (descriptor_ < 0) return false;
    alignas(inotify_event) char buffer[4096];
    bool none = true;
    for (;;) {
        const ssize_t got = ::read(descriptor_, buffer, sizeof buffer);
        if (got > 0) {
            none = false;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return none && got < 0 && errno == EAGAIN;
    }
}

}  // namespace pelmora
