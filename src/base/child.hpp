#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pelmora {

// What one of a child's standard streams is: this program's own (the
// default), /dev/null, a descriptor of this program, or a file, replaced or
// appended to. A file is named as this program sees it: it is opened before
// the child changes to its folder.
struct ChildStream {
    enum class Kind { inherited, null, descriptor, file, append };
    Kind kind = Kind::inherited;
    int fd = -1;
    std::string path;

    static ChildStream null() { return {Kind::null, -1, {}}; }
    static ChildStream descriptor(int fd) { return {Kind::descriptor, fd, {}}; }
    static ChildStream file(std::string path) { return {Kind::file, -1, std::move(path)}; }
    static ChildStream append(std::string path) { return {Kind::append, -1, std::move(path)}; }
};

// How a child program is started. argv[0] is what the child sees as its
// name; the program run is `program` when set (a path, not searched), else
// argv[0] searched on PATH as posix_spawnp does. The child starts with an
// empty signal mask and SIGPIPE at its default action (this program may
// ignore it for its own writes); a signal the user had ignored (nohup's
// SIGHUP) stays ignored.
struct ChildLaunch {
    std::vector<std::string> argv;
    std::string program{};
    std::string folder{};  // empty: this program's working directory
    ChildStream in{}, out{}, err{};
    bool own_group = false;  // lead a new process group
    char* const* environment = nullptr;  // null: this program's
    // The child finds parent_variable set to this process's id: a child that
    // calls end_with_parent_if_asked() then gets SIGTERM when this process
    // ends, even by SIGKILL, instead of going on without it.
    bool end_with_parent = false;
};

inline constexpr const char* parent_variable = "PELMORA_RUN_PARENT";

// In a child started with end_with_parent: asks the kernel for SIGTERM when
// the parent ends and drops the variable, so that the child's own children
// don't see it. False when the parent has ended already.
bool end_with_parent_if_asked();

// Starts the child; 0 with pid set, or the errno value that kept it from
// starting (a failed file action included).
int start_child(const ChildLaunch& launch, pid_t& pid);

// How a child ended: its exit status, or the signal that ended it; a wait
// that failed leaves both unset with wait_error set.
struct ChildEnd {
    int exit_status = -1;
    int signal = 0;
    int wait_error = 0;

    bool succeeded() const { return exit_status == 0; }
    // "exit status 3", "signal Killed", or why the wait failed.
    std::string text() const;
};
ChildEnd end_of(int wait_status);

// Waits for this one child and reaps it, through EINTR.
ChildEnd wait_child(pid_t pid);

// The same for at most `grace`: nothing when the child is still running.
std::optional<ChildEnd> wait_child_within(pid_t pid, std::chrono::milliseconds grace);

// Where posix_spawnp would find a program: the first entry of the search path
// that holds an executable regular file of that name. A relative entry, and
// an empty one, count from working_dir, so the path found is absolute when
// working_dir is. error is 0 when found, else EACCES when some entry held a
// file of that name that cannot be run, else ENOENT.
struct ProgramLookup {
    std::string path;
    int error = 0;
};
// search_path is the value of PATH, or null when it is not set.
ProgramLookup find_on_search_path(const std::string& program, const char* search_path,
                                  const std::string& working_dir);
// The same on this process's PATH, from its working directory.
ProgramLookup find_on_path(const std::string& program);

// The processors this process may run on (at least 1).
unsigned processor_count();

}  // namespace pelmora
