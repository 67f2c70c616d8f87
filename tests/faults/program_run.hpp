#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace pelmora::testing {

// How one of the programs is started in the current directory.
struct Launch {
    std::vector<std::string> argv;          // argv[0] is a path
    std::vector<std::string> path_front;    // directories put first on PATH
    std::vector<std::string> environment;   // extra NAME=value entries
    bool capture = true;                    // else output goes to /dev/null
    std::chrono::seconds deadline{240};     // a run still going then is a hang
};

struct Outcome {
    int status = -1;   // exit status, or -1 when a signal ended it
    int signal = 0;    // the signal that ended it, if any
    bool hung = false; // the deadline passed and it was killed
    std::string out;
    std::string err;
};

// A started program in a process group of its own.
class Program {
public:
    explicit Program(const Launch& launch);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    // Collects the output until the program ends or its deadline passes.
    Outcome finish();
    // SIGKILL to the program, then to whatever it left running in its group.
    Outcome kill_now();

private:
    Outcome wait_for_end(Outcome outcome);

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::chrono::steady_clock::time_point deadline_;
};

Outcome run_to_end(const Launch& launch);

// The end of a long console output, for failure messages.
inline std::string tail_of(const std::string& text, std::size_t length = 300) {
    return text.substr(text.size() - std::min(text.size(), length));
}

// Paths of the programs under test, from the environment ctest sets.
std::filesystem::path program_path(const char* name);
std::filesystem::path test_predictor_dir();
// The launch helper of this folder.
std::filesystem::path launcher_path();

// A generate44 shell script in dir, made executable.
void write_predictor_script(const std::filesystem::path& dir, const std::string& body);

// "%f"-formatted file checks: each block NUM vector lines and a result line.
::testing::AssertionResult is_complete_result_file(const std::string& text, int rows, int blocks);
::testing::AssertionResult is_complete_score_listing(const std::string& text, int pops);

}  // namespace pelmora::testing
