#include <gtest/gtest.h>
#include <stdlib.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/replaced_file.hpp"
#include "batch/committee_listing.hpp"
#include "support/program_run.hpp"
#include "support/scratch_dir.hpp"

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;

// Names that sort differently by byte and by dictionary order: case,
// digits, punctuation, a blank, UTF-8 letters, a byte that is no UTF-8,
// the shortest match; and names that do not match at all.
const std::vector<std::string> weight_files = {
    "_waf", "_wAf", "_wBf", "_wbf", "_w1f", "_w10f", "_w2f", "_w-f", "_w_f", "_w.f", "_w f", "_w#f", "_w~f",
    "_w\xc3\xa9" "f", "_w\xc3\x85" "f", "_w\xff" "f", "_wf", "_wz.lu.f", "_w'f", "_w;$f",
};
const std::vector<std::string> other_files = {"_wa", "_waf.lu", "_Waf", "x_waf", "_w", "wf", "spec1.t1"};

// A folder with all of these, and a link to one weight file.
class Listing : public ::testing::Test {
protected:
    void SetUp() override {
        for (const std::string& name : weight_files) write_file(dir.work() / name, "const 1 1");
        for (const std::string& name : other_files) write_file(dir.work() / name, "x");
        fs::create_symlink("_waf", dir.work() / "_wlinkf");
    }
    // What "ls _w*f" prints in this locale, as the programs read it.
    static std::vector<std::string> listed_by_ls(const std::vector<std::string>& environment) {
        const Outcome ls = run_to_end({.argv = {"/bin/sh", "-c", "ls _w*f"}, .environment = environment});
        EXPECT_EQ(ls.status, 0) << ls.err;
        return lines_of(ls.out);
    }
    // The in-process listing with the same environment as ls had.
    static std::vector<std::string> listed_in_process(const std::vector<std::string>& environment) {
        for (const std::string& setting : environment) {
            const std::size_t equals = setting.find('=');
            ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
        }
#ifdef __SANITIZE_ADDRESS__
        // glibc's newlocale never frees the copy of LOCPATH it makes.
        __lsan_disable();
#endif
        const Collation collation;
#ifdef __SANITIZE_ADDRESS__
        __lsan_enable();
#endif
        return list_committee_in_process(collation);
    }
    ScratchDir dir;
};

TEST_F(Listing, SameNamesInTheSameOrderAsLsInTheCLocales) {
    for (const char* locale : {"LC_ALL=C", "LC_ALL=POSIX", "LC_ALL=C.UTF-8", "LC_ALL=no_SUCH.locale"}) {
        const std::vector<std::string> environment = {locale};
        const std::vector<std::string> by_ls = listed_by_ls(environment);
        EXPECT_EQ(by_ls.size(), weight_files.size() + 1) << locale;
        EXPECT_EQ(listed_in_process(environment), by_ls) << locale;
    }
}

// A dictionary order of its own, generated for the test where glibc's
// locale sources are there (a few seconds), else the test is skipped.
TEST_F(Listing, SameNamesInTheSameOrderAsLsInADictionaryLocale) {
    const fs::path locales = dir.root() / "locales";
    const Outcome made = run_to_end(
        {.argv = {"/bin/sh", "-c", "command -v localedef >/dev/null && test -f /usr/share/i18n/locales/en_US && "
                                   "mkdir -p \"$0\" && localedef -i en_US -f UTF-8 \"$0\"/en_US.UTF-8",
                  locales.string()}});
    if (made.status != 0) GTEST_SKIP() << "no en_US.UTF-8 locale could be made here: " << made.err;
    for (const std::vector<std::string>& environment : std::vector<std::vector<std::string>>{
             {"LOCPATH=" + locales.string(), "LC_ALL=en_US.UTF-8"},
             // ls takes LC_COLLATE from LANG when LC_ALL is empty and nothing else is set.
             {"LOCPATH=" + locales.string(), "LC_ALL=", "LANG=en_US.UTF-8"},
         }) {
        const std::vector<std::string> by_ls = listed_by_ls(environment);
        ASSERT_NE(by_ls, listed_by_ls({"LC_ALL=C"})) << "the locale changes nothing: it did not load";
        EXPECT_EQ(listed_in_process(environment), by_ls) << environment.back();
    }
    ::unsetenv("LOCPATH");
    ::unsetenv("LANG");
}

// Where ls and the in-process listing part ways on purpose: a matching
// directory is no member; a line break in a name splits it, as the
// programs read the listing of ls, and a piece is a member only when a
// regular file has its name, as for the programs.
TEST_F(Listing, DirectoriesAreLeftOutAndALineBreakSplitsAName) {
    fs::create_directory(dir.work() / "_wdirf");
    write_file(dir.work() / "_wzz\nzzf", "x");
    write_file(dir.work() / "zzf", "a file named like the second piece");
    const Collation bytes("C");
    const std::vector<std::string> names = list_committee_in_process(bytes);
    EXPECT_EQ(std::count(names.begin(), names.end(), "_wdirf"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "_wzz"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "zzf"), 1);
    EXPECT_EQ(names.size(), weight_files.size() + 2);  // with the link _wlinkf
    fs::remove_all(dir.work());
    fs::create_directory(dir.work());
    EXPECT_EQ(list_committee_in_process(bytes), std::vector<std::string>{});
}

bool lists(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A listing kept from pass to pass, of the folder without its link (a link
// is looked at in every pass), first read once the folder has settled.
class KeptListing : public Listing {
protected:
    void SetUp() override {
        Listing::SetUp();
        fs::remove(dir.work() / "_wlinkf");
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        EXPECT_EQ(listing(), list_committee_in_process(bytes));
    }
    const Collation bytes{"C"};
    CommitteeListing listing{bytes};
};

// A kept listing still shows every change at the next pass once the folder
// has settled: a file added or removed, and a link whose target went away
// while the folder stayed as it was.
TEST_F(KeptListing, APassSeesWhatChangedSinceTheLastOne) {
    EXPECT_EQ(listing(), list_committee_in_process(bytes));
    write_file(dir.work() / "_wnewf", "const 1 1");
    EXPECT_TRUE(lists(listing(), "_wnewf"));
    fs::remove(dir.work() / "_wbf");
    EXPECT_FALSE(lists(listing(), "_wbf"));

    write_file(dir.root() / "outside", "const 1 1");
    fs::create_symlink(dir.root() / "outside", dir.work() / "_wextf");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_TRUE(lists(listing(), "_wextf"));
    fs::remove(dir.root() / "outside");
    EXPECT_FALSE(lists(listing(), "_wextf"));
    EXPECT_EQ(listing(), list_committee_in_process(bytes));
}

// A kept listing of links (as in a campaign's run folders) sees what
// happens to their targets: a plain file's folder changed (the file
// removed, or the folder replaced by another), and anything at all behind
// a link to a link, whose folder it does not watch.
TEST_F(KeptListing, LinksShowWhatBecameOfTheirTargets) {
    const fs::path committee = dir.root() / "committee";
    fs::create_directories(committee);
    fs::create_directories(dir.root() / "other");
    for (const char* name : {"a", "c"}) write_file(committee / name, "const 1 1");
    write_file(dir.root() / "other" / "b", "const 1 1");
    fs::create_symlink(dir.root() / "other" / "b", dir.root() / "mid");
    fs::create_symlink(committee / "a", dir.work() / "_wlnkf");
    fs::create_symlink(dir.root() / "mid", dir.work() / "_wchainf");
    fs::create_symlink(fs::relative(committee / "c", dir.work()), dir.work() / "_wrelf");
    const auto settled_listing = [this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const std::vector<std::string> kept = listing();
        EXPECT_EQ(kept, list_committee_in_process(bytes));
        return kept;
    };
    std::vector<std::string> names = settled_listing();
    for (const char* name : {"_wlnkf", "_wchainf", "_wrelf"}) EXPECT_TRUE(lists(names, name)) << name;

    fs::remove(committee / "a");
    EXPECT_FALSE(lists(listing(), "_wlnkf"));
    names = settled_listing();
    fs::remove(dir.root() / "other" / "b");
    EXPECT_FALSE(lists(listing(), "_wchainf"));
    names = settled_listing();
    ASSERT_TRUE(lists(names, "_wrelf"));
    fs::rename(committee, dir.root() / "old");
    fs::create_directories(committee / "c");
    EXPECT_FALSE(lists(listing(), "_wrelf"));
    EXPECT_EQ(listing(), list_committee_in_process(bytes));
}

// The run's own checkpoint in the folder, written by a rename, changes the
// folder's stamps. A member added right after it (within the same tick of
// the clock the stamps come from, when it follows at once) is seen at the
// next pass, as is one added once the folder has settled again.
TEST_F(KeptListing, AMemberAddedRightAfterACheckpointIsSeen) {
    for (int k = 0; k < 24; ++k) {
        ASSERT_EQ(replace_file("run.ck", "checkpoint " + std::to_string(k)), 0);
        const std::string added = "_wnew" + std::to_string(k) + "f";
        EXPECT_FALSE(lists(listing(), added));  // the pass right after the checkpoint
        std::this_thread::sleep_for(std::chrono::milliseconds(k % 4 * 30));  // 0 to 90 ms
        write_file(dir.work() / added, "const 1 1");
        EXPECT_TRUE(lists(listing(), added)) << "added " << k % 4 * 30 << " ms after checkpoint " << k;
    }
    EXPECT_EQ(listing(), list_committee_in_process(bytes));
}

}  // namespace
}  // namespace pelmora::testing
