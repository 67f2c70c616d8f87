#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/program_run.hpp"

namespace pelmora::e2e {

struct RunOptions {
    long clock = 1000;                     // whole seconds the program's clock reports
    std::filesystem::path predictor_log;   // where the test predictor logs its calls; empty: off
};

// Runs build/bin/<program> in the current directory with the test predictor
// first on PATH and the clock fixed. What it writes on standard error goes
// on to the test's own, so that a sanitizer's report shows in the log.
testing::Outcome run_program(const std::string& program, const RunOptions& options = {});

// One weight file of the committee and what it tells the test predictor.
using Member = std::pair<std::string, std::string>;

// Writes the weight files with their ".lu" companions and "spec1.t1".
void write_committee(const std::vector<Member>& members);

// A small variable table: one fixed row and three optimised rows.
inline constexpr const char* small_values_table =
    "name x flag f low high\n"
    "C 0 0 0.05 0 0.1\n"
    "Ti 0 1 0 0 40\n"
    "Mn 0 1 0 0 100\n"
    "T 0 1 0 0 1\n";

// Eight rows: C and N fixed, Ti and Nb optimised. R1 stands above Nb, so in
// its pass Nb has not been recorded yet; R2 stands below all four tracked
// elements.
inline constexpr const char* steel_table =
    "name x flag f low high\n"
    "C 0 0 0.05 0 0.1\n"
    "N 0 0 0.01 0 0.02\n"
    "Ti 0 1 0 0 40\n"
    "R1 0 2 0 0 1000\n"
    "Nb 0 1 0 0 10\n"
    "Mn 0 1 0 0 100\n"
    "R2 0 2 0 0 1000\n"
    "T 0 1 0 0 1\n";

}  // namespace pelmora::e2e
