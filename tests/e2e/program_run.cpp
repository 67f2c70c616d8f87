#include "e2e/program_run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "support/scratch_dir.hpp"

extern char** environ;

namespace pelmora::e2e {
namespace {

// A folder given to the tests in the environment, else the one of this build.
std::string folder(const char* variable, const char* built) {
    const char* value = std::getenv(variable);
    return value && *value ? value : built;
}

// The test's own environment with the search path, the clock shim, the
// listing order and the predictor log set for the child.
std::vector<std::string> child_environment(const RunOptions& options) {
    static constexpr std::string_view replaced[] = {"PATH=", "LD_PRELOAD=", "PELMORA_TEST_CLOCK=",
                                                    "ASAN_OPTIONS=", "LC_ALL=", "TEST_PREDICTOR_LOG="};
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view e(*entry);
        bool keep = true;
        for (std::string_view r : replaced) keep = keep && !e.starts_with(r);
        if (keep) env.emplace_back(e);
    }
    const char* path = std::getenv("PATH");
    env.push_back("PATH=" + folder("TEST_PREDICTOR_DIR", PELMORA_TEST_PREDICTOR_DIR) + ":" + (path ? path : "/usr/bin:/bin"));
    env.push_back(std::string("LD_PRELOAD=") + PELMORA_FIXED_CLOCK_LIBRARY);
    env.push_back("PELMORA_TEST_CLOCK=" + std::to_string(options.clock));
    // The sanitizer runtime refuses to start behind a preloaded library otherwise.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0");
    env.push_back("LC_ALL=C");  // "ls" lists the committee in byte order
    if (!options.predictor_log.empty())
        env.push_back("TEST_PREDICTOR_LOG=" + options.predictor_log.string());
    return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ProgramRun run_program(const std::string& program, const RunOptions& options) {
    const std::string binary = folder("PELMORA_BIN_DIR", PELMORA_PROGRAM_DIR) + "/" + program;
    std::vector<std::string> argv{binary};
    std::vector<std::string> env = child_environment(options);
    std::vector<char*> argv_pointers = pointers_to(argv);
    std::vector<char*> env_pointers = pointers_to(env);

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    pid_t child = 0;
    const int rc = posix_spawn(&child, binary.c_str(), &actions, nullptr, argv_pointers.data(),
                               env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);

    ProgramRun run;
    if (rc == 0) {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
            if (got > 0)
                run.console.append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                break;
        }
    }
    ::close(ends[0]);
    if (rc != 0) throw std::runtime_error("can't start " + binary);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

void write_committee(const std::vector<Member>& members) {
    for (const auto& [name, content] : members) {
        testing::write_file(name, content + "\n");
        testing::write_file(name + ".lu", "companion\n");
    }
    testing::write_file("spec1.t1", "specification of the committee\n");
}

std::vector<PredictorCall> predictor_calls(const std::filesystem::path& log) {
    std::vector<PredictorCall> calls;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        PredictorCall call;
        std::size_t start = 0;
        for (int field = 0; field < 4; ++field) {
            const std::size_t bar = line.find('|', start);
            if (bar == std::string::npos) throw std::runtime_error("bad predictor log line: " + line);
            call.args.push_back(line.substr(start, bar - start));
            start = bar + 1;
        }
        call.inputs = line.substr(start);
        calls.push_back(std::move(call));
    }
    return calls;
}

int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace pelmora::e2e
