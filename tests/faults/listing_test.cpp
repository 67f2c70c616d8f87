// The committee listing "ls -d _w*f" as the user's environment and working
// directory may bend it: variables that change what ls prints, names that
// match but are not weight files, and a listing that fails.
#include "fault_fixture.hpp"

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;

// With these set, GNU ls would quote every name, or change its layout. The
// predictor still gets the user's environment: it checks one of them.
TEST_F(FaultTest, ListingIgnoresVariablesThatChangeWhatLsPrints) {
    write_file("_wbf", "const 50 1");
    write_predictor_script(dir.root() / "bin", "[ \"$QUOTING_STYLE\" = c ] || exit 9\nexec '" +
                                                   (test_predictor_dir() / "generate44").string() +
                                                   "' \"$@\"\n");
    Launch launch = logged();
    launch.path_front.push_back((dir.root() / "bin").string());
    for (const char* setting : {"QUOTING_STYLE=c", "COLUMNS=3", "TABSIZE=1", "BLOCK_SIZE=1",
                                "LS_COLORS=fi=01;31", "TIME_STYLE=full-iso", "POSIXLY_CORRECT=1"})
        launch.environment.emplace_back(setting);
    const Outcome run = this->run("pelmora", launch);
    EXPECT_EQ(run.status, 0) << tail_of(run.out);
    EXPECT_TRUE(run.out.ends_with(complete_run_ending));
    const std::vector<std::string> members = called_members();
    ASSERT_GE(members.size(), 2U);
    EXPECT_EQ(members[0], "_waf");
    EXPECT_EQ(members[1], "_wbf");
    EXPECT_EQ(members.size() % 2, 0U);
}

// A directory whose name matches: ls -d lists it by name, and it is no
// member; the names inside it are never read as members.
struct MatchingDirectory {
    const char* name;
    bool weight_file_beside;  // "_waf" in the working directory too
    const char* ending;
};

const MatchingDirectory matching_directories[] = {
    {"BesideAWeightFile", true, complete_run_ending},
    {"AsTheOnlyMatch", false,
     "Calling net with p=0 and i=0\nerror: the committee is empty: no weight file in the working "
     "directory matches _w*f\n"},
};

void PrintTo(const MatchingDirectory& c, std::ostream* os) { *os << c.name; }

class MatchingDirectories : public FaultTest, public ::testing::WithParamInterface<MatchingDirectory> {};

TEST_P(MatchingDirectories, AreNoMembers) {
    const MatchingDirectory& c = GetParam();
    fs::create_directory("_wdirf");
    write_file("_wdirf/_waf", "const 50 1");
    write_file("_wdirf/_wzf", "const 50 1");
    if (!c.weight_file_beside) fs::remove("_waf");
    const Outcome run = this->run("pelmora", logged());
    EXPECT_EQ(run.status, c.weight_file_beside ? 0 : 1);
    EXPECT_TRUE(run.out.ends_with(c.ending)) << tail_of(run.out);
    for (const std::string& member : called_members()) EXPECT_EQ(member, "_waf");
}

INSTANTIATE_TEST_SUITE_P(Faults, MatchingDirectories, ::testing::ValuesIn(matching_directories),
                         [](const auto& info) { return std::string(info.param.name); });

// Too many weight files for one argument list: the shell cannot start ls
// and ends with status 126. That is a failed listing, not an empty committee.
TEST_F(FaultTest, ListingThatFailsIsReportedWithItsExitStatus) {
    for (int k = 0; k < 3000; ++k) {
        std::string name = std::to_string(k);
        write_file("_w" + std::string(100 - name.size(), '0') + name + "f", "const 50 1");
    }
    Launch limited = logged();
    limited.argv = {launcher_path().string(), "--stack-limit", std::to_string(1024 * 1024)};
    const Outcome run = this->run("pelmora", limited);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.ends_with("Calling net with p=0 and i=0\nerror: the committee listing \"ls -d "
                                  "_w*f\" failed with exit status 126\n"))
        << tail_of(run.out);
    EXPECT_NE(run.err.find("Argument list too long"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(calls_log()));
}

}  // namespace
}  // namespace pelmora::testing
