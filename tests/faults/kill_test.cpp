// The programs stopped without warning. Whatever the moment, the per-
// generation result file and the final score listing are each complete: the
// old file or the new one.
#include <signal.h>

#include <random>
#include <thread>

#include "fault_fixture.hpp"

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The visible files beside the result file: only the result file itself.
void expect_only_the_result_file(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "nn-output_b" || name.starts_with(".")) << name;
    }
}

class KilledAtRandom : public FaultTest {
protected:
    // Starts the program, waits, then kills it with SIGKILL.
    void kill_after(const char* program, milliseconds delay) {
        Launch quiet;
        quiet.capture = false;
        Program running(prepared(program, quiet));
        std::this_thread::sleep_for(delay);
        const Outcome killed = running.kill_now();
        EXPECT_FALSE(killed.hung);
    }

    std::mt19937 random{std::random_device{}()};
};

TEST_F(KilledAtRandom, ShortRunKilledAtRandomMomentsLeavesCompleteFiles) {
    const auto start = steady_clock::now();
    ASSERT_EQ(run("pelmora").status, 0);
    const auto whole_run = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
    std::uniform_int_distribution<long> moment(0, whole_run.count());
    for (int k = 0; k < 6; ++k) {
        const milliseconds delay(moment(random));
        SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " ms of a " +
                     std::to_string(whole_run.count()) + " ms run");
        kill_after("pelmora", delay);
        EXPECT_TRUE(is_complete_result_file(read_file(result_file()), rows, 6));
        EXPECT_TRUE(is_complete_score_listing(read_file("score_output"), 2));
    }
    expect_only_the_result_file(dir.result_dir());
}

// The long run replaces its result file after every generation.
TEST_F(KilledAtRandom, LongRunKilledAtRandomMomentsLeavesACompleteResultFile) {
    {
        Launch quiet;
        quiet.capture = false;
        Program running(prepared("pelmora_output", quiet));
        const auto give_up = steady_clock::now() + std::chrono::seconds(120);
        while (!fs::exists(result_file()) && steady_clock::now() < give_up)
            std::this_thread::sleep_for(milliseconds(5));
        running.kill_now();
    }
    ASSERT_TRUE(fs::exists(result_file())) << "no generation finished";
    std::uniform_int_distribution<long> moment(0, 2000);
    for (int k = 0; k < 6; ++k) {
        const milliseconds delay(moment(random));
        SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " ms");
        kill_after("pelmora_output", delay);
        EXPECT_TRUE(is_complete_result_file(read_file(result_file()), rows, 3));
    }
    expect_only_the_result_file(dir.result_dir());
}

// Killed in the very middle of writing a result file: a file size limit
// makes the kernel end the program with SIGXFSZ at its first write past
// the limit, which falls inside the file named below, the largest by then.
struct MidWriteCase {
    const char* name;
    // The limit from the sizes of the files of a complete run.
    std::uintmax_t (*limit)(std::uintmax_t result_size, std::uintmax_t listing_size);
    bool result_file_new;
};

const MidWriteCase mid_write_cases[] = {
    {"WritingTheResultFile", [](std::uintmax_t result, std::uintmax_t) { return result / 2; }, false},
    {"WritingTheScoreListing",
     [](std::uintmax_t result, std::uintmax_t listing) { return (result + listing) / 2; }, true},
};

void PrintTo(const MidWriteCase& c, std::ostream* os) { *os << c.name; }

class KilledMidWrite : public FaultTest, public ::testing::WithParamInterface<MidWriteCase> {};

TEST_P(KilledMidWrite, LeavesTheOldFileInPlace) {
    ASSERT_EQ(run("pelmora").status, 0);
    const std::string old_result = read_file(result_file());
    const std::string old_listing = read_file("score_output");
    const std::uintmax_t limit = GetParam().limit(old_result.size(), old_listing.size());
    ASSERT_LT(old_result.size(), old_listing.size());
    ASSERT_LT(fs::file_size("norm_test.in"), limit);
    ASSERT_LT(fs::file_size("_out"), limit);

    Launch limited;
    limited.argv = {launcher_path().string(), "--file-size-limit", std::to_string(limit)};
    const Outcome run = this->run("pelmora", limited);

    EXPECT_EQ(run.signal, SIGXFSZ) << tail_of(run.out);
    if (GetParam().result_file_new)
        EXPECT_TRUE(is_complete_result_file(read_file(result_file()), rows, 6));
    else
        EXPECT_EQ(read_file(result_file()), old_result);
    EXPECT_EQ(read_file("score_output"), old_listing);
    expect_only_the_result_file(dir.result_dir());
}

INSTANTIATE_TEST_SUITE_P(Faults, KilledMidWrite, ::testing::ValuesIn(mid_write_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelmora::testing
