#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/program_run.hpp"

namespace pelmora::fast_tests {

// One weight file and what it tells the test predictor.
using Member = std::pair<std::string, std::string>;

// The input files of a run.
struct Problem {
    std::string values;
    std::string nn_input;
    std::vector<Member> committee;
    std::map<std::string, std::string> more_files{};  // further files in the working directory
    std::vector<std::string> absent{};                 // files of the above left out
};

// What a run leaves that the serial program's must equal.
struct Result {
    testing::Outcome run;
    std::map<std::string, std::optional<std::string>> files;  // absent: nullopt
    bool worker_folders_left = false;
};

// A fresh "work" folder for the problem inside root, with
// "../gacode/unnormalise" beside it.
std::filesystem::path lay_out(const std::filesystem::path& root, const std::string& label, const Problem& problem);

// Runs the launch inside work and collects its files.
Result run_in(const std::filesystem::path& work, testing::Launch launch);

// The launch of the serial program started in clock second seed, with the
// test predictor first on the search path.
testing::Launch serial_launch(const std::string& program, long seed);

// The launch of pelmora-run --seed seed with further arguments.
testing::Launch fast_launch(long seed, const std::vector<std::string>& arguments);

// Expects the same status, standard output and files.
void expect_same(const Result& serial, const Result& fast);

}  // namespace pelmora::fast_tests
