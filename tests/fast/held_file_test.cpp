// A working file held back between passes: held while it is the plain file
// the last write by name left, in a folder whose names stayed as they were;
// any change of it, or of its name, makes the next pass write it by name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "batch/committee_listing.hpp"
#include "fast/held_file.hpp"
#include "support/scratch_dir.hpp"

namespace pelmora::fast_tests {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::write_file;

// Looks at the folder until it says it is settled and unchanged (a few
// looks on a file system whose stamps show fractions of a second).
void settle(FolderWatch& watch) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!watch.unchanged() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

struct Change {
    const char* name;
    std::function<void()> make;
};

const Change changes[] = {
    {"RewrittenBySomeoneElse", [] { write_file("_out", "1.500000 0.250000\n"); }},
    {"CutShort", [] { fs::resize_file("_out", 3); }},
    {"MadeReadOnly", [] { ::chmod("_out", 0444); }},
    // Another folder's name for it: the working folder stays as it was.
    {"LinkedFromAnotherFolder", [] { fs::create_hard_link("_out", "elsewhere/_out"); }},
    {"Removed", [] { fs::remove("_out"); }},
    {"ReplacedByRename",
     [] {
         write_file("new", "2.000000 0.500000\n");
         fs::rename("new", "_out");
     }},
    // The old file keeps a name of its own: only the folder shows the change.
    {"MovedAwayAndAnotherPutInItsPlace",
     [] {
         fs::rename("_out", "old");
         write_file("_out", "1.000000 0.500000\n");
     }},
    {"MadeALink",
     [] {
         fs::remove("_out");
         fs::create_symlink("elsewhere/kept", "_out");
     }},
};

TEST(HeldFile, HeldOnlyUntilTheFileOrItsNameChanges) {
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        ScratchDir dir;
        fs::create_directory("elsewhere");
        write_file("elsewhere/kept", "kept\n");
        HeldFile file("_out");
        FolderWatch watch;
        settle(watch);
        EXPECT_FALSE(file.hold(watch.unchanged(), "never written\n"));

        write_file("_out", "1.000000 0.500000\n");
        file.written();
        EXPECT_EQ(file.held(), nullptr);
        settle(watch);
        ASSERT_TRUE(file.hold(watch.unchanged(), "first\n"));
        ASSERT_TRUE(file.hold(watch.unchanged(), "second\n"));
        ASSERT_NE(file.held(), nullptr);
        EXPECT_EQ(*file.held(), "second\n");
        EXPECT_TRUE(file.unchanged(true));
        EXPECT_FALSE(file.unchanged(false));

        change.make();
        EXPECT_FALSE(file.hold(watch.unchanged(), "third\n"));
        EXPECT_EQ(testing::read_file("elsewhere/kept"), "kept\n");
    }
}

}  // namespace
}  // namespace pelmora::fast_tests
