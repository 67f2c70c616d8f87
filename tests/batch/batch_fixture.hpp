#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "batch/batch_crew.hpp"
#include "support/program_run.hpp"
#include "support/scratch_dir.hpp"

namespace pelmora::testing {

// The processes whose parent is this test, zombies included: after a batch
// predictor has ended there must be none.
inline std::vector<pid_t> children_of_this_process() {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text)) continue;
        // pid (name) state ppid ...; the name may hold blanks and parentheses.
        std::istringstream rest(text.substr(text.rfind(')') + 1));
        std::string state;
        pid_t parent = 0;
        if (rest >> state >> parent && parent == ::getpid()) children.push_back(std::stoi(entry.path().filename()));
    }
    return children;
}

// A worker folder "folder" inside a scratch directory, with the test
// predictor's weight files written there only, so a predictor that answers
// shows it works in that folder.
class BatchTest : public ::testing::Test {
protected:
    void member(const std::string& name, const std::string& rule) {
        write_file(dir.work() / "folder" / name, rule);
    }
    BatchCommand command(const std::string& name) const {
        return {(test_predictor_dir() / "generate44").string(), batch_arguments(name),
                (dir.work() / "folder").string()};
    }
    void SetUp() override { std::filesystem::create_directory(dir.work() / "folder"); }
    void TearDown() override { EXPECT_EQ(children_of_this_process(), std::vector<pid_t>{}); }
    ScratchDir dir;
};

}  // namespace pelmora::testing
