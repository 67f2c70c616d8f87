/*
 * Checks that a file is replaced as a whole or left as it was, using real links, FIFOs and folders
 * in a scratch directory. Each test that touches the disk ends by listing the directory, so a
 * forgotten temporary shows up as an extra name. The last test covers the name pattern by which
 * temporaries are recognised.
 */
#include "base/replaced_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/scratch_dir.hpp"

namespace pelmora {
namespace {

using testing::read_file;
using testing::write_file;

// Sorted because directory iteration has no fixed order; dot files are listed too, which is what
// makes leftover temporaries visible.
std::vector<std::string> names_here() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A planted link or FIFO in the file's place is replaced, never written
// through, and nothing but the file is left.
TEST(ReplaceFile, ReplacesWholeWithoutFollowingWhatIsThere) {
    testing::ScratchDir dir;
    write_file("target", "kept\n");
    ASSERT_EQ(::symlink("target", "link"), 0);
    ASSERT_EQ(::mkfifo("fifo", 0644), 0);
    // The first round meets the link and the FIFO, the second the regular files that the first put
    // in their place.
    for (const Durability durability : {Durability::plain, Durability::durable}) {
        EXPECT_EQ(replace_file("link", "new link\n", durability), 0);
        EXPECT_EQ(replace_file("fifo", "new fifo\n", durability), 0);
        EXPECT_EQ(replace_file("file", "new file\n", durability), 0);
    }
    EXPECT_EQ(read_file("target"), "kept\n");
    EXPECT_EQ(read_file("link"), "new link\n");
    EXPECT_EQ(read_file("fifo"), "new fifo\n");
    EXPECT_FALSE(std::filesystem::is_symlink("link"));
    EXPECT_EQ(names_here(), (std::vector<std::string>{"fifo", "file", "link", "target"}));
}

TEST(ReplaceFile, FailureLeavesTheOldFileAndGivesTheCause) {
    testing::ScratchDir dir;
    write_file("plain", "old\n");
    EXPECT_EQ(replace_file("no-such-folder/file", "x"), ENOENT);
    EXPECT_EQ(replace_file("plain/file", "x"), ENOTDIR);
    std::filesystem::create_directory("folder");
    // The target is itself a folder, so this fails although its parent is writable; the listing
    // below shows that no temporary stays behind.
    EXPECT_EQ(replace_file("folder", "x"), EISDIR);
    EXPECT_EQ(read_file("plain"), "old\n");
    EXPECT_EQ(names_here(), (std::vector<std::string>{"folder", "plain"}));
    EXPECT_TRUE(std::filesystem::is_empty("folder"));
}

// A stream that was never committed leaves no temporary behind.
TEST(ReplacedFile, AbandonedLeavesNothing) {
    testing::ScratchDir dir;
    {
        // The inner scope destroys the file uncommitted before the directory is listed.
        ReplacedFile file("result");
        ASSERT_NE(file.stream(), nullptr);
        std::fputs("half", file.stream());
        EXPECT_TRUE(is_temporary_of(std::filesystem::path(file.temporary()).filename(), "result"));
    }
    EXPECT_TRUE(names_here().empty());
}

TEST(ReplacedFile, TellsItsTemporariesFromOtherFiles) {
    struct Case {
        const char* candidate;
        bool temporary;
    };
    // The middle part must be exactly twelve characters in lower case: a1b2c3d4e5f6 passes, while
    // a1b2c3d4e5f with eleven does not. The leading dot, the file's own name and the .tmp ending
    // must match as well.
    for (const Case c : {Case{".ck.a1b2c3d4e5f6.tmp", true}, Case{"ck.backup", false}, Case{"ck.tar.gz", false},
                         Case{"ck.abcdef", false}, Case{".ck.a1b2c3d4e5f.tmp", false},
                         Case{".ck.A1B2C3D4E5F6.tmp", false}, Case{".ck.a1b2c3d4e5f6.tmpx", false},
                         Case{".other.a1b2c3d4e5f6.tmp", false}})
        EXPECT_EQ(is_temporary_of(c.candidate, "ck"), c.temporary) << c.candidate;
}

}  // namespace
}  // namespace pelmora
