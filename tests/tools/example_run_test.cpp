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

// The seed of the search below, as examples/run-example.sh gives it.
constexpr const char* seed = "1000";

// The short search on the high-entropy alloy example with the project's
// predictor, as examples/run-example.sh runs it (pelmora started in clock
// second 1000 gives the same bytes; the identity tests compare the two):
// every distinct leading chromosome lies within the bounds of every row, and
// its prediction near the target of 650 MPa (fresh random compositions lie
// about 200 MPa from it on average). The seed is fixed, so the run is the
// same every time. pelmora-run asks the predictor only for answers it has
// not had, a tenth of pelmora's runs, which matters under the sanitizers.
TEST(ExampleRun, ShortSearchEndsWithinTheBoundsNearTheTarget) {
    ScratchDir dir;
    for (const auto& entry : fs::directory_iterator(HEA_EXAMPLE_DIR))
        if (entry.path().filename() != "README.md") fs::copy_file(entry.path(), dir.work() / entry.path().filename());

    const Outcome run =
        run_to_end({.argv = {PELMORA_RUN_PATH, "--short", "--seed", seed, "--no-progress"},
                    .path_front = {fs::path(GENERATE44_PATH).parent_path().string()}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), "pelmora-run: seed 1000\n") << run.err;

    const Outcome table = run_to_end(
        {.argv = {UNNORMALISE_PATH, "--csv", "--values", "values", (dir.result_dir() / "nn-output_b").string()}});
    ASSERT_EQ(table.status, 0) << table.err;
    std::istringstream records(table.out);
    std::string record;
    std::getline(records, record);
    EXPECT_EQ(record, "chromosome,slots,prediction,upper,Co [at.%],Cr [at.%],Fe [at.%],Mn [at.%],V [at.%],"
                      "T_anneal [°C],Ni [at.%],out_of_bounds");
    int slots = 0;
    while (std::getline(records, record)) {
        std::vector<std::string> fields;
        std::istringstream line(record);
        for (std::string field; std::getline(line, field, ',');) fields.push_back(field);
        if (record.ends_with(",")) fields.emplace_back();
        ASSERT_EQ(fields.size(), 12u) << record;
        slots += std::stoi(fields[1]);
        EXPECT_LT(std::fabs(std::stod(fields[2]) - 650.0), 100.0) << record;
        EXPECT_EQ(fields[11], "") << record;
        const double nickel = std::stod(fields[10]);
        EXPECT_TRUE(nickel > 0 && nickel < 35) << record;
    }
    EXPECT_EQ(slots, 6);
}

}  // namespace
