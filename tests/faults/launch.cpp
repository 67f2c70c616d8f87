// Starts a program under conditions a test cannot set through posix_spawn:
//   launch [--as-nobody] [--file-size-limit BYTES] program args...
// --as-nobody drops root's privileges to the user "nobody", so that file
// permission bits bind the program as they bind every normal user; for a
// normal user it changes nothing. --file-size-limit makes the kernel stop
// the program with SIGXFSZ at the first write past that size, in the middle
// of writing a file. --plant-temporary-traps puts, under the names that a
// result file's temporary once had (its program's pid in them), a symbolic
// link to "victim" in place of nn-output_b's and a FIFO in place of
// score_output's. --ignore-signal NUMBER starts the program with that signal
// ignored, as a shell starts a background job or nohup its command.
// --stack-limit BYTES sets the stack size limit, which also bounds the
// argument list of every program it starts.
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

void plant_temporary_traps() {
    const std::string pid = std::to_string(::getpid());
    char* here = ::getcwd(nullptr, 0);
    if (!here) fail("getcwd");
    const std::string victim = std::string(here) + "/victim";
    std::free(here);
    if (::symlink(victim.c_str(), ("../gacode/unnormalise/.nn-output_b." + pid + ".tmp").c_str()) != 0)
        fail("symlink");
    if (::mkfifo((".score_output." + pid + ".tmp").c_str(), 0666) != 0) fail("mkfifo");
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
        } else if (std::strcmp(argv[arg], "--plant-temporary-traps") == 0) {
            plant_temporary_traps();
        } else if (std::strcmp(argv[arg], "--stack-limit") == 0 && arg + 1 < argc) {
            limit(RLIMIT_STACK, std::stoul(argv[++arg]));
        } else if (std::strcmp(argv[arg], "--ignore-signal") == 0 && arg + 1 < argc) {
            ::signal(std::stoi(argv[++arg]), SIG_IGN);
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
