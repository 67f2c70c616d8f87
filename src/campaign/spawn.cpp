#include "campaign/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "campaign/campaign_error.hpp"

extern char** environ;

namespace pelmora::campaign {
namespace {

// Keeps the spawn attributes and file actions together, and releases them.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    void open_stream(int fd, const std::filesystem::path& file, int flags) {
        if (!file.empty()) posix_spawn_file_actions_addopen(&actions, fd, file.c_str(), flags, 0644);
    }

    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
};

int output_flags(bool append) { return O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC); }

}  // namespace

pid_t start_child(const ChildLaunch& launch) {
    SpawnSetup setup;
    // The stream files are named relative to the caller, so they are opened
    // before the child changes to its folder.
    setup.open_stream(STDOUT_FILENO, launch.stdout_file, output_flags(launch.stdout_append));
    setup.open_stream(STDERR_FILENO, launch.stderr_file, output_flags(launch.stderr_append));
    if (!launch.folder.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, launch.folder.c_str());
    if (launch.own_group) {
        posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&setup.attributes, 0);
    }
    std::vector<char*> argv;
    for (const std::string& word : launch.argv) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
    if (rc != 0) throw CampaignError("can't start " + launch.argv[0] + ": " + std::strerror(rc));
    return pid;
}

ChildEnd end_of(int wait_status) {
    ChildEnd end;
    if (WIFEXITED(wait_status)) end.exit_status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) end.signal = WTERMSIG(wait_status);
    return end;
}

ChildEnd wait_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return {};
    }
    return end_of(status);
}

ChildEnd run_child(const ChildLaunch& launch) { return wait_child(start_child(launch)); }

std::filesystem::path find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string entries = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = entries.find(':', start);
        const std::string dir = entries.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) return candidate;
        if (end == std::string::npos) return {};
        start = end + 1;
    }
}

}  // namespace pelmora::campaign
