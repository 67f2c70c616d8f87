#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/program_run.hpp"
#include "support/scratch_dir.hpp"

namespace pelmora::testing {

// The launch helper of this folder.
std::filesystem::path launcher_path();

// A generate44 shell script in dir, made executable.
void write_predictor_script(const std::filesystem::path& dir, const std::string& body);

// "%f"-formatted file checks: each block NUM vector lines and a result line.
::testing::AssertionResult is_complete_result_file(const std::string& text, int rows, int blocks);
::testing::AssertionResult is_complete_score_listing(const std::string& text, int pops);

// The end of a long console output, for failure messages.
inline std::string tail_of(const std::string& text, std::size_t length = 300) {
    return text.substr(text.size() - std::min(text.size(), length));
}

// The end of standard output of every complete run.
inline constexpr const char* complete_run_ending = "\n Scores printed to 'scores'\n\n";

// A scratch working directory with a small steel problem whose target is
// never reached, so that pelmora always runs its 3 generations.
class FaultTest : public ::testing::Test {
protected:
    static constexpr int rows = 6;

    FaultTest();
    void TearDown() override;

    // A program of the build, after the arguments already in the launch,
    // with the test predictor first on PATH unless the launch names other
    // directories.
    Launch prepared(const char* program, Launch launch = {}) const;
    Outcome run(const char* program, Launch launch = {});
    // The same as the user "nobody" when the tests run as root, so that
    // permission bits bind: the programs and the test predictor are copied
    // into the scratch folder, which is handed to that user.
    Outcome run_unprivileged(const char* program, Launch launch = {});

    std::filesystem::path result_file() const { return dir.result_dir() / "nn-output_b"; }
    std::filesystem::path calls_log() const { return dir.root() / "calls.log"; }
    // The launch with every predictor call logged to calls_log().
    Launch logged(Launch launch = {}) const;
    // The weight file of every logged predictor call, in order.
    std::vector<std::string> called_members() const;

    // A complete pelmora run leaves six complete blocks and forty scores.
    void expect_complete_results() const;
    // A run that ended before its first generation leaves no result file.
    void expect_no_results() const;
    // "norm_test.in" holds the last vector written in full.
    void expect_complete_norm_test_in() const;

    ScratchDir dir;
};

}  // namespace pelmora::testing
