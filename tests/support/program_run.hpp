#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelmora::testing {

// How a program is started as a child process of the test. It runs in the
// current directory with LC_ALL=C, as "ls" then lists the committee and
// complains in byte order and English, and with TEST_PREDICTOR_LOG only where
// the launch sets it.
struct Launch {
    std::vector<std::string> argv{};          // argv[0] is a path
    std::vector<std::string> path_front{};    // directories put first on PATH
    std::vector<std::string> environment{};   // NAME=value entries, replacing inherited ones
    std::optional<long> clock{};              // whole seconds the clock shim reports; none: real time
    bool capture = true;                      // else output goes to /dev/null
    std::chrono::seconds deadline{600};       // a run still going then is a hang
    std::string input_file{};                 // standard input read from this file; empty: inherited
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

    // Collects the output until the program ends or its deadline passes.
    Outcome finish();
    // SIGKILL to the program, then to whatever it left running in its group.
    Outcome kill_now();
    // Sends the signal to the program alone, or to its whole process group
    // as a terminal's Ctrl-C does.
    void signal(int number, bool whole_group = false) const;

private:
    Outcome wait_for_end(Outcome outcome);

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::chrono::steady_clock::time_point deadline_;
};

Outcome run_to_end(const Launch& launch);

// Paths of the programs of this build; ctest may name other folders in
// PELMORA_BIN_DIR and TEST_PREDICTOR_DIR.
std::filesystem::path program_path(const char* name);
// The folder of the test predictor, "generate44", alone.
std::filesystem::path test_predictor_dir();

// One call of the test predictor as TEST_PREDICTOR_LOG holds it: its four
// arguments and the input vector it read, as " %f" per value.
struct PredictorCall {
    std::vector<std::string> args;
    std::string inputs;
};
std::vector<PredictorCall> predictor_calls(const std::filesystem::path& log);

}  // namespace pelmora::testing
