/*
 * Tells from /proc which processes are alive and work under a folder. is_running_in joins the two
 * questions, and both the search over the whole of /proc and the wait for given pids rest on it. A
 * process may end between any two steps, so an entry that can't be read counts as not running.
 */
#include "support/processes.hpp"

#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace pelmora::testing {

namespace fs = std::filesystem;

namespace {

// Compares text, so folder must be absolute, without symbolic links or a final slash, like the
// resolved path in /proc. The check for a slash keeps "/tmp/ab" out of "/tmp/a".
bool lies_inside(const fs::path& path, const fs::path& folder) {
    const std::string text = path.string();
    const std::string prefix = folder.string();
    return text.starts_with(prefix) && (text.size() == prefix.size() || text[prefix.size()] == '/');
}

}  // namespace

bool is_running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    // pid (name) state ...; the name may hold blanks and parentheses.
    const std::size_t name_end = text.rfind(')');
    return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] != 'Z' &&
           text[name_end + 2] != 'X';
}

bool is_running_in(pid_t pid, const fs::path& folder) {
    std::error_code unreadable;  // as for a process that has ended meanwhile
    const fs::path cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", unreadable);
    return !unreadable && lies_inside(cwd, folder) && is_running(pid);
}

std::vector<pid_t> processes_working_in(const fs::path& folder) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (pid != ::getpid() && is_running_in(pid, folder)) found.push_back(pid);
    }
    return found;
}

std::vector<pid_t> still_running_in(const std::vector<pid_t>& pids, const fs::path& folder,
                                    std::chrono::milliseconds patience) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    std::vector<pid_t> running;
    for (;;) {
        running.clear();
        for (const pid_t pid : pids)
            if (is_running_in(pid, folder)) running.push_back(pid);
        // The test comes before the sleep, so even a patience of zero gives one full look, and the
        // pids returned are those of the last look.
        if (running.empty() || std::chrono::steady_clock::now() >= give_up) return running;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace pelmora::testing
