// The child-process work that one pelmora run cannot avoid, and nothing else.
// Run in a prepared working directory as
//   pelmora_baseline <evaluations>
// it makes, for every evaluation, the two committee listings "ls -d _w*f"
// through /bin/sh and a pipe (-d as pelmora lists: a matching directory is
// then named, not listed by its contents, and ls looks up each name once
// instead of twice), and for every listed member removes "_out",
// runs generate44 (found on PATH) with the arguments pelmora gives it and
// standard output on /dev/null, waits for it and reads its answer from
// "_out". It prints the number of member runs and the sum of the predictions
// so that the benchmark can check that the work was really done.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "pelmora_baseline: %s\n", what);
    std::exit(1);
}

void wait_for(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) fail("waitpid failed");
}

// One "ls -d _w*f" through the shell; returns the listed names, one per line.
std::vector<std::string> list_committee() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) fail("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    char sh[] = "sh", dash_c[] = "-c", command[] = "ls -d _w*f";
    char* argv[] = {sh, dash_c, command, nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, "/bin/sh", &actions, nullptr, argv, environ) != 0)
        fail("can't start /bin/sh");
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
        if (got > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    ::close(ends[0]);
    wait_for(child);
    std::vector<std::string> names;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        if (end > start) names.push_back(text.substr(start, end - start));
    return names;
}

// Runs one member and returns the prediction it left in "_out".
float run_member(const std::string& name) {
    ::unlink("_out");
    std::string number = std::to_string(static_cast<signed char>(name.size() > 2 ? name[2] : 0) - 96);
    std::string lu = name + ".lu";
    char program[] = "generate44", scale_file[] = "spec1.t1";
    char* argv[] = {program, scale_file, number.data(), const_cast<char*>(name.c_str()), lu.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    if (posix_spawnp(&child, program, &actions, nullptr, argv, environ) != 0)
        fail("can't start generate44");
    posix_spawn_file_actions_destroy(&actions);
    wait_for(child);
    const int fd = ::open("_out", O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("no _out after a member run");
    char text[256];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) fail("empty _out");
    text[got] = '\0';
    char* rest = nullptr;
    const float prediction = std::strtof(text, &rest);
    const float error_bar = std::strtof(rest, &rest);
    (void)error_bar;
    return prediction;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) fail("usage: pelmora_baseline <evaluations>");
    const long evaluations = std::strtol(argv[1], nullptr, 10);
    long runs = 0;
    double sum = 0.0;
    for (long e = 0; e < evaluations; ++e) {
        const std::size_t counted = list_committee().size();
        const std::vector<std::string> names = list_committee();
        if (names.size() != counted || names.empty()) fail("the two listings disagree");
        for (const std::string& name : names) {
            sum += run_member(name);
            ++runs;
        }
    }
    std::printf("member runs %ld prediction sum %f\n", runs, sum);
    return 0;
}
