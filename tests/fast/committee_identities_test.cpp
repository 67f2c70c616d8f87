// The member identities of each pass: a member file changed in any way
// between two passes gives new identities at the second, whether it was
// rewritten in place (seen through the descriptor kept open) or replaced
// under its name (seen through the folder's stamps).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "batch/committee_listing.hpp"
#include "fast/committee_files.hpp"
#include "support/scratch_dir.hpp"

namespace pelmora::fast_tests {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::write_file;

const std::vector<std::string> names{"_waf", "_wbf"};

// Longer than the stamps of any file system may lag behind a change: the
// folder is settled, and the next passes look at its files through their
// descriptors.
void let_the_folder_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

// Rewrites a file in place with one byte changed and gives it back its
// modification time: the same inode, size and modification time.
void rewrite_keeping_size_and_time(const fs::path& file) {
    const fs::file_time_type written = fs::last_write_time(file);
    std::string text = testing::read_file(file);
    text[0] = text[0] == 'x' ? 'y' : 'x';
    write_file(file, text);
    fs::last_write_time(file, written);
}

// One pass's look at the folder and the in-process committee's files.
bool next_pass(CommitteeIdentities& identities, FolderWatch& watch) {
    return identities.update("(in-process network)", false, {}, names, watch.unchanged());
}

struct Change {
    const char* name;
    std::function<void()> make;
};

// In place first: the folder stays settled, so each is seen through the
// descriptors alone. Then the changes of the folder's entries.
const Change changes[] = {
    {"WeightsRewrittenInPlaceWithSizeAndTimeKept", [] { rewrite_keeping_size_and_time("_wbf"); }},
    {"FactorFileAppendedTo", [] { write_file("_waf.lu", "1 2 3\n4\n"); }},
    {"SharedTableRewrittenInPlace", [] { rewrite_keeping_size_and_time("spec1.t1"); }},
    {"ReplacedByRename",
     [] {
         write_file("new", "weights b\n");
         fs::rename("new", "_wbf");
     }},
    // The old file keeps its name elsewhere: only the folder shows the change.
    {"MovedAwayAndAnotherPutInItsPlace",
     [] {
         fs::rename("_waf", "old");
         write_file("new", "weights a\n");
         fs::rename("new", "_waf");
     }},
    {"FactorFileRemoved", [] { fs::remove("_wbf.lu"); }},
    {"WeightsMadeALink",
     [] {
         write_file("elsewhere", "weights a, linked\n");
         fs::remove("_waf");
         fs::create_symlink("elsewhere", "_waf");
     }},
};

TEST(CommitteeIdentities, EveryChangeOfAMemberFileIsSeenAtTheNextPass) {
    ScratchDir dir;
    write_file("spec1.t1", "table\n");
    write_file("_waf", "weights a\n");
    write_file("_waf.lu", "1 2 3\n");
    write_file("_wbf", "weights b\n");
    write_file("_wbf.lu", "4 5 6\n");
    FolderWatch watch;
    CommitteeIdentities identities;
    ASSERT_TRUE(next_pass(identities, watch));
    EXPECT_FALSE(next_pass(identities, watch));
    let_the_folder_settle();
    EXPECT_FALSE(next_pass(identities, watch));
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const std::vector<std::string> before = identities.texts();
        change.make();
        EXPECT_TRUE(next_pass(identities, watch));
        EXPECT_NE(identities.texts(), before);
        // The same as a first look at the files by name.
        CommitteeIdentities fresh;
        fresh.update("(in-process network)", false, {}, names, false);
        EXPECT_EQ(identities.texts(), fresh.texts());
        EXPECT_FALSE(next_pass(identities, watch));
    }
    // A link's target changed in place, its folder as it was.
    let_the_folder_settle();
    EXPECT_FALSE(next_pass(identities, watch));
    const std::vector<std::string> before = identities.texts();
    rewrite_keeping_size_and_time("elsewhere");
    EXPECT_TRUE(next_pass(identities, watch));
    EXPECT_NE(identities.texts(), before);
}

// A member file changed in place, pass after pass with no pause, the folder
// settled all along.
TEST(CommitteeIdentities, RewritesInPlaceInSuccessiveMomentsAreEachSeen) {
    ScratchDir dir;
    write_file("spec1.t1", "table\n");
    for (const std::string& name : names) {
        write_file(name, "weights\n");
        write_file(name + ".lu", "1\n");
    }
    FolderWatch watch;
    CommitteeIdentities identities;
    next_pass(identities, watch);
    let_the_folder_settle();
    EXPECT_FALSE(next_pass(identities, watch));
    for (int k = 0; k < 5; ++k) {
        rewrite_keeping_size_and_time("_waf");
        EXPECT_TRUE(next_pass(identities, watch)) << "rewrite " << k;
    }
}

}  // namespace
}  // namespace pelmora::fast_tests
