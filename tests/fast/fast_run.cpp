/*
 * Runs a program on a prepared problem and compares what two such runs leave behind. A test calls
 * lay_out to write the input files, builds a launch with serial_launch or fast_launch, passes both
 * to run_in, and gives the two results to expect_same. Since run_in changes the current directory
 * of the whole process, runs through it must not overlap in threads.
 */
#include "fast/fast_run.hpp"

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace pelmora::fast_tests {
namespace {

// Relative to the working directory; the last one lies in the sibling folder that lay_out creates.
const char* const compared_files[] = {"norm_test.in", "_out", "score_output", "temp_output",
                                      "../gacode/unnormalise/nn-output_b"};

// Keeps a missing file apart from an empty one, which expect_same counts as a difference.
std::optional<std::string> file_if_any(const std::filesystem::path& path) {
    if (!std::filesystem::exists(path)) return std::nullopt;
    return testing::read_file(path);
}

// Where two texts first differ, for a readable failure.
std::string first_difference(const std::string& a, const std::string& b) {
    // If one text is the start of the other, this stops at the shorter length, so both substr
    // calls stay in range. A difference at byte 350 shows bytes 150 to 549 of each.
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    const std::size_t from = at > 200 ? at - 200 : 0;
    return "first difference at byte " + std::to_string(at) + "\n--- serial:\n" + a.substr(from, 400) +
           "\n--- pelmora-run:\n" + b.substr(from, 400);
}

}  // namespace

// The work folder sits one level below the label, so paths through ".." stay within this label and
// runs with different labels don't share files.
std::filesystem::path lay_out(const std::filesystem::path& root, const std::string& label, const Problem& problem) {
    const std::filesystem::path work = root / label / "work";
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(root / label / "gacode" / "unnormalise");
    testing::write_file(work / "values", problem.values);
    testing::write_file(work / "nn-input", problem.nn_input);
    for (const auto& [name, content] : problem.committee) {
        testing::write_file(work / name, content + "\n");
        testing::write_file(work / (name + ".lu"), "companion\n");
    }
    testing::write_file(work / "spec1.t1", "output scale of the committee\n");
    for (const auto& [name, content] : problem.more_files) {
        std::filesystem::create_directories((work / name).parent_path());
        testing::write_file(work / name, content);
    }
    // Removal comes last so that it can take away any file written above; a name that doesn't
    // exist is no error.
    for (const std::string& name : problem.absent) std::filesystem::remove(work / name);
    return work;
}

// The path should be absolute, because it is joined to file names again after the directory has
// changed.
Result run_in(const std::filesystem::path& work, testing::Launch launch) {
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(work);
    Result result;
    result.run = testing::run_to_end(launch);
    for (const char* name : compared_files) result.files[name] = file_if_any(work / name);
    result.worker_folders_left = std::filesystem::exists(work / ".pelmora-run");
    std::filesystem::current_path(previous);
    return result;
}

// The seed is handed over as the launch's clock, whereas fast_launch passes it as an argument.
testing::Launch serial_launch(const std::string& program, long seed) {
    return {.argv = {testing::program_path(program.c_str()).string()},
            .path_front = {testing::test_predictor_dir().string()},
            .clock = seed};
}

testing::Launch fast_launch(long seed, const std::vector<std::string>& arguments) {
    testing::Launch launch{.argv = {testing::program_path("pelmora-run").string(), "--seed", std::to_string(seed)},
                           .path_front = {testing::test_predictor_dir().string()}};
    launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
    return launch;
}

// The first result may also come from an earlier fast run, though the failure text still labels it
// serial. Standard error is printed but not compared.
void expect_same(const Result& serial, const Result& fast) {
    EXPECT_FALSE(fast.run.hung);
    EXPECT_EQ(fast.run.status, serial.run.status) << fast.run.err;
    // Comparing inside EXPECT_TRUE keeps a failure down to the excerpt instead of printing both
    // outputs whole.
    EXPECT_TRUE(fast.run.out == serial.run.out) << first_difference(serial.run.out, fast.run.out) << "\n--- pelmora-run standard error:\n" << fast.run.err;
    for (const auto& [name, content] : serial.files) {
        // The lookup succeeds for results from run_in, which enters each compared name even when
        // the file is missing.
        const std::optional<std::string>& other = fast.files.at(name);
        EXPECT_EQ(other.has_value(), content.has_value()) << name;
        if (content && other) {
            EXPECT_TRUE(*content == *other) << name << ": " << first_difference(*content, *other);
        }
    }
    EXPECT_FALSE(fast.worker_folders_left);
}

}  // namespace pelmora::fast_tests
