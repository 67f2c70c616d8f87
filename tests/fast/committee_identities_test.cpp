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

// Puts a new file with the text under the name of file, by rename.
void replace_by_rename(const fs::path& file, const std::string& text) {
    const fs::path fresh = file.parent_path() / "new";
    write_file(fresh, text);
    fs::rename(fresh, file);
}

// The same, the old file moved away first: it keeps a name elsewhere, so
// only its folder shows the change.
void move_away_and_replace(const fs::path& file, const std::string& text) {
    fs::rename(file, file.parent_path() / "old");
    replace_by_rename(file, text);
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
    {"ReplacedByRename", [] { replace_by_rename("_wbf", "weights b\n"); }},
    {"MovedAwayAndAnotherPutInItsPlace", [] { move_away_and_replace("_waf", "weights a\n"); }},
    {"FactorFileRemoved", [] { fs::remove("_wbf.lu"); }},
    {"WeightsMadeALink",
     [] {
         write_file("elsewhere", "weights a, linked\n");
         fs::remove("_waf");
         fs::create_symlink("elsewhere", "_waf");
     }},
};

// The change makes new identities at the next pass, the same as a first
// look at the files by name.
void expect_seen_at_the_next_pass(CommitteeIdentities& identities, FolderWatch& watch, const Change& change) {
    const std::vector<std::string> before = identities.texts();
    change.make();
    EXPECT_TRUE(next_pass(identities, watch));
    EXPECT_NE(identities.texts(), before);
    CommitteeIdentities fresh;
    fresh.update("(in-process network)", false, {}, names, false);
    EXPECT_EQ(identities.texts(), fresh.texts());
}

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
        expect_seen_at_the_next_pass(identities, watch, change);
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

// A committee laid out as a campaign lays out its runs: every file of the
// working folder a link to the file of the same name in "committee" beside
// it, and a file of that name in "other" too.
void link_committee() {
    for (const char* folder : {"../committee", "../other"}) {
        fs::create_directory(folder);
        write_file(fs::path(folder) / "spec1.t1", std::string("table of ") + folder + "\n");
        for (const std::string& name : names) {
            write_file(fs::path(folder) / name, "weights " + name + " of " + folder + "\n");
            write_file(fs::path(folder) / (name + ".lu"), "1 2 3\n");
        }
    }
    for (const std::string& name : {std::string("spec1.t1"), names[0], names[0] + ".lu", names[1], names[1] + ".lu"})
        fs::create_symlink(fs::absolute("../committee") / name, name);
}

// Each change comes when every folder has settled, so that the pass before
// it looked at the files through their descriptors.
const Change changes_of_linked_files[] = {
    {"TargetRewrittenInPlaceWithSizeAndTimeKept", [] { rewrite_keeping_size_and_time("../committee/_wbf"); }},
    {"TargetReplacedByRename", [] { replace_by_rename("../committee/_wbf", "weights b, renamed\n"); }},
    {"TargetMovedAwayAndAnotherPutInItsPlace", [] { move_away_and_replace("../committee/_waf.lu", "1 2 3\n"); }},
    {"LinkPointedIntoAnotherFolder",
     [] {
         fs::remove("_waf");
         fs::create_symlink(fs::absolute("../other/_waf"), "_waf");
     }},
    // The links' paths lead to another folder of the same name and files.
    {"TargetFolderReplacedByACopy",
     [] {
         fs::rename("../committee", "../committee-old");
         fs::copy("../committee-old", "../committee");
     }},
};

TEST(CommitteeIdentities, EveryChangeOfALinkedMemberFileIsSeenAtTheNextPass) {
    ScratchDir dir;
    link_committee();
    FolderWatch watch;
    CommitteeIdentities identities;
    ASSERT_TRUE(next_pass(identities, watch));
    for (const Change& change : changes_of_linked_files) {
        SCOPED_TRACE(change.name);
        let_the_folder_settle();
        // The first pass after settling opens what is not open yet, the next ones look through descriptors.
        next_pass(identities, watch);
        EXPECT_FALSE(next_pass(identities, watch));
        EXPECT_FALSE(next_pass(identities, watch));
        expect_seen_at_the_next_pass(identities, watch, change);
    }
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
