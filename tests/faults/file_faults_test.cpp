// pelmora with working files it cannot write: what the user sees and what
// is left on disk. Write protection is tried as the user "nobody" when the
// tests run as root, who ignores permission bits (see run_unprivileged).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "fault_fixture.hpp"
#include "unprivileged.hpp"

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;

// A "norm_test.in" that cannot be written ends the run before any predictor
// starts; an existing one keeps its content.
struct InputVectorCase {
    const char* name;
    // Runs inside the test body, when the scratch folder is already the working directory, so
    // relative names reach the right files.
    std::function<void()> damage;
    // Set only where the fault consists of permission bits; the other faults stop root as well.
    bool unprivileged;
};

// The cases fail at different points: a read-only file and a directory refuse to be opened for
// writing, while /dev/full opens normally and fails only when data is written to it.
const InputVectorCase input_vector_cases[] = {
    {"WriteProtected",
     [] {
         // The content has to be written before the write permission is taken away.
         write_file("norm_test.in", "old\n");
         fs::permissions("norm_test.in", fs::perms::owner_read | fs::perms::group_read |
                                             fs::perms::others_read);
     },
     true},
    {"IsADirectory", [] { fs::create_directory("norm_test.in"); }, false},
    {"OnAFullDisk", [] { fs::create_symlink("/dev/full", "norm_test.in"); }, false},
};

void PrintTo(const InputVectorCase& c, std::ostream* os) { *os << c.name; }

class InputVectorFaults : public FaultTest, public ::testing::WithParamInterface<InputVectorCase> {};

TEST_P(InputVectorFaults, EndTheRunBeforeAnyPredictorStarts) {
    // The damage comes before run_unprivileged hands the files over. The change of owner keeps the
    // read-only mode, so even the new owner cannot write.
    GetParam().damage();
    const Outcome run =
        GetParam().unprivileged ? run_unprivileged("pelmora", logged()) : this->run("pelmora", logged());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.ends_with("Calling net with p=0 and i=0\nCan't write norm_test.in\n")) << run.out;
    EXPECT_FALSE(fs::exists(calls_log())) << "a predictor was started";
    EXPECT_FALSE(fs::exists("_out"));
    expect_no_results();
    // symlink_status does not follow the link, so neither the /dev/full link nor the directory
    // counts as a regular file. If a run replaced one of them with a regular file, the comparison
    // below would fail and show it.
    if (fs::is_regular_file(fs::symlink_status("norm_test.in"))) {
        EXPECT_EQ(read_file("norm_test.in"), "old\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, InputVectorFaults, ::testing::ValuesIn(input_vector_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A result file that cannot be written is skipped with one message each time
// and the run completes; an old file there stays as it was.
struct ResultFileCase {
    const char* name;
    std::function<void(const FaultTest&)> damage;
    bool unprivileged;
    // Matched in full, up to its line end, wherever it occurs in the console output.
    const char* message;
    // 3 matches the three generations of a run; the score listing is reported once.
    int times;
};

constexpr const char* old_result = "an old result file\n";

const ResultFileCase result_file_cases[] = {
    {"UnnormaliseFolderMissing", [](const FaultTest&) { fs::remove_all("../gacode/unnormalise"); },
     false,
     "error: can't write \"../gacode/unnormalise/nn-output_b\": No such file or directory; "
     "skipped\n",
     3},
    {"UnnormaliseFolderReadOnly",
     [](const FaultTest&) {
         // The old file has to exist before its folder loses the write bit. Only the folder is
         // protected: the read and search bits stay, so names in it can still be reached, but no
         // new one can be created.
         write_file("../gacode/unnormalise/nn-output_b", old_result);
         fs::permissions("../gacode/unnormalise", fs::perms::owner_read | fs::perms::owner_exec);
     },
     true,
     "error: can't write \"../gacode/unnormalise/nn-output_b\": Permission denied; skipped\n", 3},
    {"ResultFileIsADirectory",
     [](const FaultTest&) { fs::create_directory("../gacode/unnormalise/nn-output_b"); }, false,
     "error: can't write \"../gacode/unnormalise/nn-output_b\": Is a directory; skipped\n", 3},
    {"ScoreListingIsADirectory", [](const FaultTest&) { fs::create_directory("score_output"); },
     false, "error: can't write \"score_output\": Is a directory; skipped\n", 1},
};

void PrintTo(const ResultFileCase& c, std::ostream* os) { *os << c.name; }

class ResultFileFaults : public FaultTest, public ::testing::WithParamInterface<ResultFileCase> {};

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    // With an error code a missing folder gives an empty list instead of an exception, which the
    // UnnormaliseFolderMissing case relies on before and after the run.
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(folder, missing))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so two listings can be compared only once sorted.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_P(ResultFileFaults, AreSkippedWithAMessageAndTheRunCompletes) {
    const ResultFileCase& c = GetParam();
    c.damage(*this);
    // Taken after the damage, so that what the damage itself created is not mistaken for something
    // the run left behind.
    const std::vector<std::string> folder_before = names_in(dir.result_dir());
    const Outcome run = c.unprivileged ? run_unprivileged("pelmora") : this->run("pelmora");

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(count_of(run.out, c.message), c.times) << run.out.substr(0, 400);
    // The same count as for the full message means that no other error was printed.
    EXPECT_EQ(count_of(run.out, "error: "), c.times);
    // The case is recognised by its name, so renaming it in the table means changing this line
    // too.
    const bool listing_skipped = std::string(c.name) == "ScoreListingIsADirectory";
    // A skipped listing is the last thing reported, so its message stands where the usual ending
    // would be.
    EXPECT_TRUE(run.out.ends_with(listing_skipped ? c.message : complete_run_ending));
    if (listing_skipped) {
        EXPECT_TRUE(is_complete_result_file(read_file(result_file()), rows, 6));
        EXPECT_TRUE(fs::is_empty("score_output"));
    } else {
        EXPECT_TRUE(is_complete_score_listing(read_file("score_output"), 2));
        EXPECT_EQ(names_in(dir.result_dir()), folder_before) << "nothing is left behind";
        // True only for the read-only folder, where the old file was put; in the other cases the
        // path is missing or a directory.
        if (fs::is_regular_file(result_file())) {
            EXPECT_EQ(read_file(result_file()), old_result);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, ResultFileFaults, ::testing::ValuesIn(result_file_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A working folder whose parent cannot be searched: pelmora cannot write its
// result files in ../gacode, says so each time and goes on; pelmora-run
// makes its worker folders inside the working folder and runs the same.
TEST_F(FaultTest, WorkingFolderBelowAnUnsearchableParent) {
    if (::geteuid() != 0) GTEST_SKIP() << "hands the scratch folder to the user nobody, which needs root";
    // A folder outside the scratch root, because the root is about to become unsearchable and
    // nobody could not reach programs inside it. mkdtemp writes the final name into this array, so
    // it cannot be a string literal.
    char programs_template[] = "/tmp/pelmora-programs-XXXXXX";
    ASSERT_NE(::mkdtemp(programs_template), nullptr);
    const fs::path programs = programs_template;
    for (const char* program : {"pelmora", "pelmora-run"})
        fs::copy_file(program_path(program), programs / program);
    // The predictor lies beside the programs, so one path_front entry is enough. mkdtemp creates
    // the folder with mode 0700, hence the wider mode set next.
    fs::copy_file(test_predictor_dir() / "generate44", programs / "generate44");
    ::chmod(programs.c_str(), 0755);
    const UserIds ids = unprivileged_ids();
    EXPECT_EQ(::lchown(dir.root().c_str(), ids.uid, ids.gid), 0);
    // Ownership goes first, then the root drops to 0600, which denies searching even to its owner.
    // The working directory is inherited and stays usable by relative names, but "../gacode" has
    // to pass through the root and fails.
    for (const auto& entry : fs::recursive_directory_iterator(dir.root()))
        EXPECT_EQ(::lchown(entry.path().c_str(), ids.uid, ids.gid), 0) << entry.path();
    ::chmod(dir.root().c_str(), 0600);
    const auto as_nobody = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), {launcher_path().string(), "--as-nobody"});
        return Launch{.argv = argv, .path_front = {programs.string()}};
    };
    Launch serial = as_nobody({(programs / "pelmora").string()});
    // The clock value equals the --seed given to pelmora-run below; the two consoles can match
    // only if both runs start from the same number.
    serial.clock = 77;
    const Outcome expected = run_to_end(serial);
    const Outcome fast = run_to_end(as_nobody({(programs / "pelmora-run").string(), "--short", "--seed", "77", "--jobs", "2"}));
    ::chmod(dir.root().c_str(), 0755);
    // This folder is not below dir.root(), so the scratch clean-up would not remove it.
    fs::remove_all(programs);

    EXPECT_EQ(expected.status, 0);
    EXPECT_GT(count_of(expected.out, "error: can't write \"../gacode/unnormalise/nn-output_b\": Permission denied"), 0)
        << tail_of(expected.out);
    EXPECT_EQ(fast.status, expected.status) << fast.err;
    // Compared inside EXPECT_TRUE so that a failure prints the tail of one console rather than
    // both in full.
    EXPECT_TRUE(fast.out == expected.out) << tail_of(fast.out) << "\n---\n" << fast.err;
    EXPECT_FALSE(fs::exists(".pelmora-run"));
}

}  // namespace
}  // namespace pelmora::testing
