#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>

#include "support/program_run.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pelmora::testing;

// The clock seconds that seed the search below.
constexpr long seed = 1000;

// The short search on the steel example with the project's predictor: the
// run completes and every reported chromosome is predicted near the target
// (fresh random compositions lie about 130 MPa from it on average, a quarter
// of them within 60 MPa, so a leader of 20 or more is rarely far off). The
// clock is fixed, so the run is the same every time.
TEST(ExampleRun, ShortSearchEndsNearTheTarget) {
    ScratchDir dir;
    for (const auto& entry : fs::directory_iterator(STEEL_EXAMPLE_DIR))
        if (entry.path().filename() != "README.md") fs::copy_file(entry.path(), dir.work() / entry.path().filename());

    const Outcome run = run_to_end({.argv = {PELMORA_PATH},
                                    .path_front = {fs::path(GENERATE44_PATH).parent_path().string()},
                                    .clock = seed});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    const Outcome table = run_to_end(
        {.argv = {UNNORMALISE_PATH, "--csv", "--values", "values", (dir.result_dir() / "nn-output_b").string()}});
    ASSERT_EQ(table.status, 0) << table.err;
    std::istringstream records(table.out);
    std::string record;
    std::getline(records, record);  // header
    int slots = 0;
    while (std::getline(records, record)) {
        slots += std::stoi(record.substr(record.find(',') + 1));
        // chromosome,slots,prediction,...
        const std::size_t prediction_field = record.find(',', record.find(',') + 1) + 1;
        const double prediction = std::stod(record.substr(prediction_field));
        EXPECT_LT(std::fabs(prediction - 955.0), 100.0) << record;
    }
    EXPECT_EQ(slots, 6);
}

}  // namespace
