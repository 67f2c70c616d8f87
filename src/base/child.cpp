#include "base/child.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace pelmora {
namespace {

// The spawn attributes and file actions of one start, released at the end;
// the first error of any of their calls is kept.
class SpawnSetup {
public:
    SpawnSetup() {
        keep(posix_spawn_file_actions_init(&actions));
        keep(posix_spawnattr_init(&attributes));
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    void keep(int rc) {
        if (error == 0) error = rc;
    }

    void stream(int target, const ChildStream& stream) {
        switch (stream.kind) {
            case ChildStream::Kind::inherited:
                return;
            case ChildStream::Kind::null:
                return keep(posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                                             target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0));
            case ChildStream::Kind::descriptor:
                return keep(posix_spawn_file_actions_adddup2(&actions, stream.fd, target));
            case ChildStream::Kind::file:
            case ChildStream::Kind::append:
                const int flags = O_WRONLY | O_CREAT |
                                  (stream.kind == ChildStream::Kind::append ? O_APPEND : O_TRUNC);
                return keep(posix_spawn_file_actions_addopen(&actions, target, stream.path.c_str(), flags, 0644));
        }
    }

    void signals(bool own_group) {
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (own_group) {
            flags |= POSIX_SPAWN_SETPGROUP;
            keep(posix_spawnattr_setpgroup(&attributes, 0));
        }
        sigset_t none;
        sigemptyset(&none);
        keep(posix_spawnattr_setsigmask(&attributes, &none));
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        keep(posix_spawnattr_setsigdefault(&attributes, &pipe_only));
        keep(posix_spawnattr_setflags(&attributes, flags));
    }

    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    int error = 0;
};

constexpr const char* default_search_path = "/bin:/usr/bin";  // glibc's, when PATH is not set

std::vector<std::string> entries_of(const std::string& search_path) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = search_path.find(':', start);
        entries.push_back(search_path.substr(start, colon - start));
        if (colon == std::string::npos) return entries;
        start = colon + 1;
    }
}

std::string absolute_entry(const std::string& entry, const std::string& working_dir) {
    if (entry.empty() || entry == ".") return working_dir;
    if (entry.front() == '/') return entry;
    return working_dir + "/" + entry;
}

// The environment given (or this program's) with parent_variable naming this
// process, any earlier value dropped.
std::vector<std::string> with_parent_named(char* const* environment) {
    const std::string key = std::string(parent_variable) + "=";
    std::vector<std::string> entries;
    for (char* const* entry = environment; *entry; ++entry)
        if (std::strncmp(*entry, key.c_str(), key.size()) != 0) entries.emplace_back(*entry);
    entries.push_back(key + std::to_string(::getpid()));
    return entries;
}

}  // namespace

bool end_with_parent_if_asked() {
    const char* parent = std::getenv(parent_variable);
    if (!parent) return true;
    const long pid = std::strtol(parent, nullptr, 10);
    ::unsetenv(parent_variable);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    return ::getppid() == pid;  // else the parent ended before the request
}

int start_child(const ChildLaunch& launch, pid_t& pid) {
    if (launch.argv.empty()) return EINVAL;
    SpawnSetup setup;
    setup.stream(STDIN_FILENO, launch.in);
    setup.stream(STDOUT_FILENO, launch.out);
    setup.stream(STDERR_FILENO, launch.err);
    if (!launch.folder.empty()) setup.keep(posix_spawn_file_actions_addchdir_np(&setup.actions, launch.folder.c_str()));
    setup.signals(launch.own_group);
    if (setup.error != 0) return setup.error;
    std::vector<char*> argv;
    argv.reserve(launch.argv.size() + 1);
    for (const std::string& word : launch.argv) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    char* const* environment = launch.environment ? launch.environment : environ;
    std::vector<std::string> named;
    std::vector<char*> named_pointers;
    if (launch.end_with_parent) {
        named = with_parent_named(environment);
        for (std::string& entry : named) named_pointers.push_back(entry.data());
        named_pointers.push_back(nullptr);
        environment = named_pointers.data();
    }
    return launch.program.empty()
               ? posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environment)
               : posix_spawn(&pid, launch.program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                             environment);
}

std::string ChildEnd::text() const {
    if (wait_error != 0) return std::string("an unknown status (") + std::strerror(wait_error) + ")";
    if (signal != 0) return std::string("signal ") + ::strsignal(signal);
    return "exit status " + std::to_string(exit_status);
}

ChildEnd end_of(int wait_status) {
    ChildEnd end;
    if (WIFEXITED(wait_status)) end.exit_status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) end.signal = WTERMSIG(wait_status);
    return end;
}

ChildEnd wait_child(pid_t pid) {
    int status = 0;
    for (;;) {
        const pid_t got = ::waitpid(pid, &status, 0);
        if (got == pid) return end_of(status);
        if (got < 0 && errno == EINTR) continue;
        ChildEnd failed;
        failed.wait_error = got < 0 ? errno : ECHILD;
        return failed;
    }
}

std::optional<ChildEnd> wait_child_within(pid_t pid, std::chrono::milliseconds grace) {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return end_of(status);
        if (got < 0 && errno != EINTR) {
            ChildEnd failed;
            failed.wait_error = errno;
            return failed;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

ProgramLookup find_on_search_path(const std::string& program, const char* search_path,
                                  const std::string& working_dir) {
    ProgramLookup lookup{{}, ENOENT};
    for (const std::string& entry : entries_of(search_path ? search_path : default_search_path)) {
        const std::string candidate = absolute_entry(entry, working_dir) + "/" + program;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) != 0) {
            if (errno == EACCES) lookup.error = EACCES;
            continue;
        }
        if (S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) return {candidate, 0};
        lookup.error = EACCES;
    }
    return lookup;
}

ProgramLookup find_on_path(const std::string& program) {
    std::error_code ignored;
    return find_on_search_path(program, std::getenv("PATH"), std::filesystem::current_path(ignored).string());
}

unsigned processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

}  // namespace pelmora
