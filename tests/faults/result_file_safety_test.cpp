// The result files as a hostile or unlucky working directory meets them:
// links and FIFOs where a temporary file once had a name it could foresee,
// the user's umask, and a snapshot cut short by a full disk.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "fault_fixture.hpp"
#include "report/result_files.hpp"
#include "support/table_state.hpp"

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;

// The visible and hidden names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A link placed where nn-output_b's temporary was named after the pid would
// have received its content and been renamed into place; a FIFO placed where
// score_output's was would have blocked the run for ever.
TEST_F(FaultTest, TemporaryFilesNeverGoThroughWhatIsAlreadyThere) {
    write_file("victim", "precious\n");
    Launch trapped;
    trapped.argv = {launcher_path().string(), "--plant-temporary-traps"};
    trapped.deadline = std::chrono::seconds(240);
    const std::vector<std::string> work_before = {"_waf", "nn-input", "spec1.t1", "values", "victim"};
    const Outcome run = this->run("pelmora", trapped);

    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.ends_with(complete_run_ending));
    EXPECT_EQ(read_file("victim"), "precious\n");
    EXPECT_FALSE(fs::is_symlink(result_file()));
    expect_complete_results();
    // The traps stay as they were, and nothing else is left beside them.
    const std::vector<std::string> results = names_in(dir.result_dir());
    ASSERT_EQ(results.size(), 2U) << ::testing::PrintToString(results);
    EXPECT_TRUE(fs::is_symlink(dir.result_dir() / results[0])) << results[0];
    EXPECT_EQ(results[1], "nn-output_b");
    std::size_t fifos = 0;
    for (const auto& entry : fs::directory_iterator("."))
        fifos += entry.is_fifo() ? 1 : 0;
    EXPECT_EQ(fifos, 1U);
}

// The result files get 0666 less the umask, as a file the program created
// directly would.
class ResultFileModes : public FaultTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(ResultFileModes, FollowTheUmask) {
    const mode_t previous = ::umask(GetParam());
    const Outcome run = this->run("pelmora");
    ::umask(previous);
    ASSERT_EQ(run.status, 0);
    const auto mode_of = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode_of(result_file()), 0666 & ~GetParam());
    EXPECT_EQ(mode_of("score_output"), 0666 & ~GetParam());
}

INSTANTIATE_TEST_SUITE_P(Faults, ResultFileModes, ::testing::Values(022, 027, 0),
                         [](const auto& info) { return "Umask0" + std::to_string(info.param); });

// "temp_output" on a disk that fills up part-way through a snapshot: the
// file size limit stands in for the full disk, its signal ignored so that
// the write fails with EFBIG.
class SnapshotOnAFullDisk : public ::testing::Test {
protected:
    void TearDown() override {
        ::setrlimit(RLIMIT_FSIZE, &unlimited_);
        ::signal(SIGXFSZ, SIG_DFL);
    }
    void limit_file_size(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &unlimited_);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{bytes, unlimited_.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
    }
    void lift_limit() { ::setrlimit(RLIMIT_FSIZE, &unlimited_); }

    ScratchDir dir;
    rlimit unlimited_{RLIM_INFINITY, RLIM_INFINITY};
};

TEST_F(SnapshotOnAFullDisk, IsAppendedWholeOrNotAtAll) {
    // Enough rows that one snapshot spans several stdio buffers.
    std::string values = "h\n";
    for (int r = 0; r < 800; ++r) values.append("R").append(std::to_string(r)).append(" 0 1 0 0 1\n");
    TableState t(pelmora_output_variant, values);
    write_file("temp_output", "an earlier run's snapshots\n");

    write_snapshot(t.state);
    const std::string one = read_file("temp_output");
    const std::size_t snapshot = one.size() - std::string("an earlier run's snapshots\n").size();
    ASSERT_GT(snapshot, 3U * 4096U);

    limit_file_size(one.size() + snapshot / 2);
    write_snapshot(t.state);
    EXPECT_EQ(t.console.text(), "error: can't write \"temp_output\": File too large; skipped\n");
    const std::string after_failure = read_file("temp_output");
    EXPECT_TRUE(after_failure == one) << "a cut block was left behind: " << after_failure.size()
                                      << " bytes instead of " << one.size();

    lift_limit();
    write_snapshot(t.state);
    EXPECT_TRUE(read_file("temp_output") == one + one.substr(one.size() - snapshot));
}

}  // namespace
}  // namespace pelmora::testing
