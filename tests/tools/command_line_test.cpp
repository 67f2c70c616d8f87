/*
 * Starts the command line programs as child processes and checks how they answer to version, help
 * and faulty arguments: the status, the exact text and the stream it goes to. The tests also check
 * that such a call leaves no trace on disk, either by finding the scratch folder empty or by
 * comparing its files before and after. Programs are located by name through program_path, and the
 * same name is then expected in their output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/program_run.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pelmora::testing;

Outcome run_in(const std::vector<std::string>& argv) { return run_to_end({.argv = argv}); }

// These names serve twice, to find the program and as the first word of its version line, so an
// entry must match both.
const std::vector<std::string> cli_tools = {"pelmora-run", "pelmora-campaign", "pelmora-committee", "pelmora-unnormalise"};

// The lines of the text wider than 80 columns (a UTF-8 character takes one).
std::vector<std::string> lines_over_80_columns(const std::string& text) {
    std::vector<std::string> wide;
    for (const std::string& line : lines_of(text)) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. An "é" is the two
        // bytes C3 A9: C3 counts, A9 does not, which makes one column.
        const auto columns = std::count_if(line.begin(), line.end(),
                                           [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
        if (columns > 80) wide.push_back(line);
    }
    // Returning the lines themselves, not a count, makes a failed comparison with the empty list
    // print the ones that are too wide.
    return wide;
}

// Every tool says its version on standard output and ends with status 0;
// its help, and that of each of its commands, fits a terminal of 80 columns.
TEST(CommandLine, EveryProgramHasVersionAndHelp) {
    // One folder serves all the runs of this test; the check at the end then covers every one of
    // them together.
    ScratchDir dir;
    std::vector<std::pair<std::string, std::string>> programs;  // path, name
    for (const auto& name : cli_tools) programs.emplace_back(program_path(name.c_str()).string(), name);
    for (const char* name : {"pelmora", "pelmora_output"}) programs.emplace_back(program_path(name).string(), name);
    programs.emplace_back(GENERATE44_PATH, "generate44");
    for (const auto& [path, name] : programs) {
        const Outcome version = run_in({path, "--version"});
        EXPECT_EQ(version.status, 0) << name;
        // The whole output is compared, so a new version number has to be changed here as well.
        EXPECT_EQ(version.out, name + " 0.1.0\n");
        EXPECT_EQ(version.err, "") << name;
        const Outcome help = run_in({path, "--help"});
        EXPECT_EQ(help.status, 0) << name;
        EXPECT_NE(help.out.find(name), std::string::npos) << name << help.out;
        EXPECT_EQ(help.err, "") << name;
        EXPECT_EQ(lines_over_80_columns(help.out), std::vector<std::string>{}) << name;
    }
    const std::vector<std::vector<std::string>> commands = {
        {"pelmora-run", "plot"},      {"pelmora-campaign", "run"},   {"pelmora-campaign", "collect"},
        {"pelmora-campaign", "status"}, {"pelmora-committee", "fit"}, {"pelmora-committee", "predict"}};
    for (const auto& command : commands) {
        // The command comes before --help, which must bring up the help of that command; its name
        // is looked for in the text.
        const Outcome help = run_in({program_path(command[0].c_str()).string(), command[1], "--help"});
        EXPECT_EQ(help.status, 0) << command[0] << " " << command[1];
        EXPECT_NE(help.out.find(command[1]), std::string::npos) << help.out;
        EXPECT_EQ(lines_over_80_columns(help.out), std::vector<std::string>{}) << command[0] << " " << command[1];
    }
    EXPECT_TRUE(fs::is_empty(dir.work()));
}

// A command line a tool cannot take: one line saying what is wrong, the hint,
// status 2, no file made.
TEST(CommandLine, UsageErrorIsOneLineAndTheHint) {
    struct Case {
        std::vector<std::string> argv;
        std::string message;
    };
    // A near miss such as --jbos gets a suggestion, while --colour, close to nothing, gets none,
    // and launch gets the list of commands. The value -3 after --jobs is read as its value and
    // refused for its range, not taken for another option. The limits differ by option: 0 is too
    // small for --timeout but allowed for --checkpoint-every. The largest seed is 2^63 - 1, the
    // top of a signed 64-bit integer.
    const std::vector<Case> cases = {
        {{"pelmora-run", "--jobs", "abc"}, "--jobs: 'abc' is not a whole number from 1 to 100000"},
        {{"pelmora-run", "--jobs", "-3"}, "--jobs: '-3' is not a whole number from 1 to 100000"},
        {{"pelmora-run", "--seed", "-1"}, "--seed: '-1' is not a whole number from 0 to 9223372036854775807"},
        {{"pelmora-run", "--timeout", "0"}, "--timeout: '0' is not a number above 0"},
        {{"pelmora-run", "--checkpoint-every", "soon"}, "--checkpoint-every: 'soon' is not a number of 0 or more"},
        {{"pelmora-run", "--jbos", "3"}, "--jbos is no option; did you mean --jobs?"},
        {{"pelmora-run", "--colour"}, "--colour is no option"},
        {{"pelmora-run", "plto", "record.csv"}, "'plto' is no command; did you mean plot?"},
        {{"pelmora-run", "--short", "--long"}, "--short excludes --long"},
        {{"pelmora-campaign", "runn"}, "'runn' is no command; did you mean run?"},
        {{"pelmora-campaign", "colect", "c"}, "'colect' is no command; did you mean collect?"},
        {{"pelmora-campaign", "launch"}, "'launch' is no command (run, collect or status)"},
        {{"pelmora-campaign", "run", "--comittee", "c"}, "--comittee is no option; did you mean --committee?"},
        {{"pelmora-campaign", "run", "--committee", "c", "--target", "1:0.01", "--out", "o", "--seeds", "x"},
         "--seeds: 'x' is not a whole number from 1 to 1000000"},
        {{"pelmora-committee", "--values", "v", "--out", ".", "--members", "27"},
         "--members: '27' is not a whole number from 1 to 26"},
        {{"pelmora-unnormalise", "--csvv"}, "--csvv is no option; did you mean --csv?"},
    };
    for (const Case& c : cases) {
        // A new folder for each case ties a file found afterwards to the command line that made
        // it.
        ScratchDir dir;
        std::vector<std::string> argv = c.argv;
        // Only the copy gets the full path; c.argv[0] stays the bare name, which the expected
        // message starts with.
        argv[0] = program_path(argv[0].c_str()).string();
        const Outcome run = run_in(argv);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(run.out, "") << c.message;
        EXPECT_EQ(run.err, c.argv[0] + ": " + c.message + "\nRun with --help for the options.\n");
        EXPECT_TRUE(fs::is_empty(dir.work())) << c.message;
    }
}

// Every file below `root` with its text.
std::map<std::string, std::string> files_under(const fs::path& root) {
    // Two such maps are equal only if no file was added, removed or changed. Folders are not
    // recorded, so a new empty one would go unnoticed.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[entry.path().string()] = read_file(entry.path());
    return files;
}

// The programs' only words: --help, -h and --version answer at once and
// touch no file, even in a folder ready for a run; the result folder beside
// it stays as it was.
TEST(CommandLine, ProgramsHelpLeavesTheFolderUntouched) {
    for (const char* name : {"pelmora", "pelmora_output"}) {
        for (const char* word : {"--help", "-h", "--version"}) {
            ScratchDir dir;
            for (const auto& entry : fs::directory_iterator(HEA_EXAMPLE_DIR))
                fs::copy_file(entry.path(), dir.work() / entry.path().filename());
            // Earlier results in both places would show if a program cleared or overwrote them
            // before it looked at its arguments.
            write_file(dir.result_dir() / "nn-output_b", "earlier results\n");
            write_file(dir.work() / "score_output", "earlier scores\n");
            // The record is taken after the setup and from the root, so that it takes in the
            // result folder as well as the work folder.
            const auto before = files_under(dir.root());
            // The word stands behind another argument, so it must be recognised there too and not
            // just in first place. The folder of generate44 is passed along as it would be for a
            // real run.
            const Outcome run = run_to_end({.argv = {program_path(name).string(), "ignored", word},
                                            .path_front = {fs::path(GENERATE44_PATH).parent_path().string()}});
            EXPECT_EQ(run.status, 0) << name << word;
            EXPECT_EQ(run.err, "") << name << word;
            // The version text must start with the name itself, the other two with "usage: " and
            // the name. Making one branch a std::string gives both branches a common type.
            EXPECT_TRUE(run.out.starts_with(std::string(word) == "--version" ? name : std::string("usage: ") + name))
                << run.out;
            EXPECT_EQ(files_under(dir.root()), before) << name << " " << word;
        }
    }
}

TEST(CommandLine, PredictorHelpAndAWrongArgumentCount) {
    const Outcome help = run_in({GENERATE44_PATH, "-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("usage: generate44 SCALE_FILE")) << help.out;
    // Here --help is one of two arguments, so the wrong count wins: the usage goes to standard
    // error with status 2, where -h alone prints it on standard output with status 0.
    const Outcome two = run_in({GENERATE44_PATH, "--help", "x"});
    EXPECT_EQ(two.status, 2);
    EXPECT_EQ(two.out, "");
    EXPECT_TRUE(two.err.starts_with("usage: generate44")) << two.err;
}

}  // namespace
