// The kernel's notices of changes to open files: every way of changing a
// file's stamp makes the next pass not quiet, whatever name it was changed
// through, and a change that gives no notice is still seen within a second.
#include "fast/change_notices.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

struct Change {
    const char* name;
    // Captures nothing and uses relative names, so the paths are resolved when the test calls it,
    // inside the scratch folder of that moment.
    std::function<void()> make;
};

// Each done to "member", open and watched; "other" is a folder beside it.
const Change changes[] = {
    {"Appended", [] { write_file("member", "weights, longer\n"); }},
    {"Truncated", [] { fs::resize_file("member", 0); }},
    {"ModeChanged", [] { fs::permissions("member", fs::perms::owner_read); }},
    {"TimesSetBack", [] { fs::last_write_time("member", fs::file_time_type{}); }},
    {"HardLinkedFromAnotherFolder", [] { fs::create_hard_link("member", "other/member"); }},
    {"WrittenThroughAHardLinkElsewhere",
     [] {
         fs::create_hard_link("member", "other/member");
         std::this_thread::sleep_for(std::chrono::milliseconds(1));
         // Stdio buffers the byte, so the write reaches the shared inode only at fclose.
         FILE* file = std::fopen("other/member", "a");
         std::fputs("x", file);
         std::fclose(file);
     }},
    {"Removed", [] { fs::remove("member"); }},
    {"RenamedIntoAnotherFolder", [] { fs::rename("member", "other/member"); }},
};

TEST(ChangeNotices, EveryChangeOfAWatchedFileEndsTheQuiet) {
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        // A new folder for each change, because some remove "member" and others leave
        // "other/member" behind, on which the next create_hard_link would throw.
        ScratchDir dir;
        write_file("member", "weights\n");
        fs::create_directory("other");
        // O_PATH refers to the file itself without opening it for reading or writing, and the
        // descriptor stays with the inode when the name is moved or removed.
        const int descriptor = ::open("member", O_PATH | O_CLOEXEC);
        ASSERT_GE(descriptor, 0);
        ChangeNotices notices;
        notices.restart();
        ASSERT_TRUE(notices.watch(descriptor));
        EXPECT_FALSE(notices.quiet()) << "no look at the files yet";
        notices.looked_at_all();
        EXPECT_TRUE(notices.quiet());
        // Asked twice, to show that asking does not use up the quiet.
        EXPECT_TRUE(notices.quiet());
        change.make();
        EXPECT_FALSE(notices.quiet());
        // The failed quiet() above has already taken in the notice, so a new look is enough to
        // bring the quiet back.
        notices.looked_at_all();
        EXPECT_TRUE(notices.quiet()) << "the notice was read";
        ::close(descriptor);
    }
}

TEST(ChangeNotices, QuietLastsASecondFromTheLastLook) {
    ScratchDir dir;
    write_file("member", "weights\n");
    const int descriptor = ::open("member", O_PATH | O_CLOEXEC);
    ChangeNotices notices;
    EXPECT_FALSE(notices.watch(descriptor)) << "not started";
    notices.restart();
    ASSERT_TRUE(notices.watch(descriptor));
    // The answer is dropped here; the test above checks that it is false before the first look.
    notices.quiet();
    notices.looked_at_all();
    EXPECT_TRUE(notices.quiet());
    // Nothing touches the file in this time, so only the age of the last look can end the quiet.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_FALSE(notices.quiet());
    ::close(descriptor);
}

// Rewrites the first byte through a shared mapping, which moves the file's
// times but gives no notice.
void rewrite_through_a_mapping(const char* path) {
    // A shared mapping with PROT_WRITE needs a descriptor open for both reading and writing.
    const int descriptor = ::open(path, O_RDWR);
    ASSERT_GE(descriptor, 0);
    void* bytes = ::mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    ASSERT_NE(bytes, MAP_FAILED);
    // Flipping the lowest bit always changes the content and keeps the size: the 'w' of "weights
    // a" becomes 'v'.
    static_cast<char*>(bytes)[0] ^= 1;
    ::msync(bytes, 1, MS_SYNC);
    ::munmap(bytes, 1);
    ::close(descriptor);
}

TEST(CommitteeIdentities, AChangeWithoutANoticeIsSeenWithinASecond) {
    ScratchDir dir;
    write_file("spec1.t1", "table\n");
    write_file("_waf", "weights a\n");
    write_file("_waf.lu", "1 2 3\n");
    FolderWatch watch;
    CommitteeIdentities identities;
    // One pass: true when the identities differ from those of the pass before, so the first call
    // returns true.
    const auto next_pass = [&] {
        return identities.update("(in-process network)", false, {}, {"_waf"}, watch.unchanged());
    };
    ASSERT_TRUE(next_pass());
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the folder settles
    next_pass();
    next_pass();
    // Steady before the rewrite, so a later true can only come from it.
    EXPECT_FALSE(next_pass());
    const std::vector<std::string> before = identities.texts();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the times move on
    rewrite_through_a_mapping("_waf");
    // The promised second plus 100 ms of margin, polled about every 10 ms.
    const auto noticed_by = std::chrono::steady_clock::now() + std::chrono::milliseconds(1100);
    bool seen = false;
    // Stops at the first true, since the pass after it would compare with the new identities and
    // return false again.
    while (!seen && std::chrono::steady_clock::now() < noticed_by) {
        seen = next_pass();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(seen);
    EXPECT_NE(identities.texts(), before);
}

}  // namespace
}  // namespace pelmora::fast_tests
