// Starts a program under conditions a test cannot set through posix_spawn:
//   launch [--as-nobody] [--file-size-limit BYTES] program args...
// --as-nobody drops root's privileges to the user "nobody", so that file
// permission bits bind the program as they bind every normal user; for a
// normal user it changes nothing. --file-size-limit makes the kernel stop
// the program with SIGXFSZ at the first write past that size, in the middle
// of writing a file.
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "unprivileged.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "launch: %s: %s\n", what, std::strerror(errno));
    std::exit(127);
}

void drop_root() {
    if (::geteuid() != 0) return;
    const auto ids = pelmora::testing::unprivileged_ids();
    if (::setgroups(0, nullptr) != 0 || ::setgid(ids.gid) != 0 || ::setuid(ids.uid) != 0)
        fail("can't become nobody");
}

void limit(int resource, rlim_t bytes) {
    const rlimit lim{bytes, bytes};
    if (::setrlimit(resource, &lim) != 0) fail("setrlimit");
}

}  // namespace

int main(int argc, char** argv) {
    int arg = 1;
    for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
        if (std::strcmp(argv[arg], "--as-nobody") == 0) {
            drop_root();
        } else if (std::strcmp(argv[arg], "--file-size-limit") == 0 && arg + 1 < argc) {
            limit(RLIMIT_FSIZE, std::stoul(argv[++arg]));
            limit(RLIMIT_CORE, 0);
        } else {
            std::fprintf(stderr, "launch: unknown option %s\n", argv[arg]);
            return 127;
        }
    }
    if (arg >= argc) {
        std::fprintf(stderr, "launch: no program given\n");
        return 127;
    }
    ::execv(argv[arg], argv + arg);
    fail(argv[arg]);
}
