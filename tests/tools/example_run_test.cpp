#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "program_run.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pelmora::tools::testing;

// The short search on the steel example with the project's predictor: the
// run completes and every reported chromosome is predicted near the target
// (fresh random compositions lie about 130 MPa from it on average, a quarter
// of them within 60 MPa, so a leader of 20 or more is rarely far off).
TEST(ExampleRun, ShortSearchEndsNearTheTarget) {
    TempDir root;
    const fs::path work = root.path() / "work";
    fs::create_directories(work);
    fs::create_directories(root.path() / "gacode" / "unnormalise");
    for (const auto& entry : fs::directory_iterator(STEEL_EXAMPLE_DIR))
        if (entry.path().filename() != "README.md") fs::copy_file(entry.path(), work / entry.path().filename());

    const std::string path = fs::path(GENERATE44_PATH).parent_path().string() + ":" + std::getenv("PATH");
    const ProgramRun run = run_program("env", {"PATH=" + path, PELMORA_PATH}, work);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    const ProgramRun table = run_program(
        UNNORMALISE_PATH, {"--csv", "--values", "work/values", "gacode/unnormalise/nn-output_b"}, root.path());
    ASSERT_EQ(table.status, 0) << table.err;
    std::istringstream records(table.out);
    std::string record;
    std::getline(records, record);  // header
    int blocks = 0;
    while (std::getline(records, record)) {
        ++blocks;
        const double prediction = std::stod(record.substr(record.find(',') + 1));
        EXPECT_LT(std::fabs(prediction - 955.0), 100.0) << record;
    }
    EXPECT_EQ(blocks, 6);
}

}  // namespace
