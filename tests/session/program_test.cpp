// pelmora-run as a real process on the short search with the test
// predictor: the same files as pelmora started in the same clock second,
// its console log, record and plot, a resume that refuses what it cannot
// continue, and a clean stop on a signal followed by a resume.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "session/checkpoint.hpp"
#include "session/record.hpp"
#include "support/program_run.hpp"
#include "support/scratch_dir.hpp"

namespace pelmora::session_tests {
namespace {

using testing::Launch;
using testing::Outcome;
using testing::lines_of;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

// This number reaches the two programs by different routes: pelmora gets it as the clock second it
// starts in, pelmora-run as --seed. Comparing their files only makes sense while both use this one
// constant.
constexpr long seed = 777;
// Relative, so it is looked up from whatever directory is current at each use.
const std::string result_file = "../gacode/unnormalise/nn-output_b";

// The smallest input the tests share: three elements and T, a one-member committee with its
// companion file, and the scale file. The first number of nn-input, 10, is the target value the
// record test expects in each row.
void write_problem() {
    write_file("values",
               "name x flag f low high\n"
               "C 0 0 0.05 0 0.1\n"
               "Ti 0 1 0 0 40\n"
               "Mn 0 1 0 0 100\n"
               "T 0 1 0 0 1\n");
    write_file("nn-input", "10 0.1\n");
    write_file("_waf", "linear 10 1 0.1 0.2 0.3 0.4\n");
    write_file("_waf.lu", "companion\n");
    write_file("spec1.t1", "scale\n");
}

// Puts the test predictor's folder first on the search path, so the programs find it before any
// other predictor of the same name.
Launch launch_of(std::vector<std::string> argv) {
    return {.argv = std::move(argv), .path_front = {testing::test_predictor_dir().string()}};
}

// pelmora-run with the arguments; with append_to its standard output is
// appended to that file, as a user resumes a run.
Launch pelmora_run(const std::vector<std::string>& arguments, const std::string& append_to = "") {
    std::vector<std::string> argv{testing::program_path("pelmora-run").string()};
    // The shell takes argv[0] as $0 and the later arguments as "$@", so they pass through unsplit.
    // With exec the program replaces the shell, so signals and the exit status are the program's
    // own. append_to stands unquoted in the command and must be a plain file name without spaces.
    // The list is built before it is assigned, so argv[0] is still the program path here.
    if (!append_to.empty()) argv = {"sh", "-c", "exec \"$0\" \"$@\" >>" + append_to, argv[0]};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return launch_of(argv);
}

// Everything a run leaves in its folders, by name.
std::map<std::string, std::string> all_files() {
    // Keys are paths relative to the working directory, so a saved map can be written back name by
    // name to restore the state. Subfolders are not entered. Comparing two maps also notices a
    // file that was added or removed.
    std::map<std::string, std::string> files;
    for (const fs::path& folder : {fs::path("."), fs::path("../gacode/unnormalise")})
        for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().string()] = read_file(entry.path());
    return files;
}

// The texts every pelmora-run variant must reproduce byte for byte; temp_output is not among them.
struct Reference {
    std::string console, result, scores;
};

// pelmora itself, started in clock second seed.
Reference pelmora_reference() {
    // This directory lasts only for the call. The returned texts are read before it goes out of
    // scope, and callers make their own directory afterwards, so the two runs share no files.
    testing::ScratchDir dir;
    write_problem();
    Launch launch = launch_of({testing::program_path("pelmora").string()});
    launch.clock = seed;
    const Outcome out = testing::run_to_end(launch);
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function returning
    // void.
    EXPECT_EQ(out.status, 0) << out.err;
    return {out.out, read_file(result_file), read_file("score_output")};
}

std::string decompressed(const std::string& path) {
    // Decompresses to standard output without messages, so out.out is exactly the logged text. The
    // zstd program must be on the search path.
    const Outcome out = testing::run_to_end({.argv = {"zstd", "-dcq", path}});
    EXPECT_EQ(out.status, 0) << out.err;
    return out.out;
}

void expect_reference_files(const Reference& want, const std::string& console, const std::string& what) {
    // Compared inside EXPECT_TRUE so that a failure doesn't print two whole consoles.
    EXPECT_TRUE(console == want.console) << what << ": console differs";
    EXPECT_EQ(read_file(result_file), want.result) << what;
    EXPECT_EQ(read_file("score_output"), want.scores) << what;
}

// Splits at every comma and knows no quoting, which is enough for numeric rows. Empty fields are
// kept, an empty row gives one empty field, and the last field keeps the carriage return of its
// line: "1,,2\r" gives "1", "" and "2\r".
std::vector<std::string> fields_of(const std::string& row) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t comma; (comma = row.find(',', start)) != std::string::npos; start = comma + 1)
        fields.push_back(row.substr(start, comma - start));
    fields.push_back(row.substr(start));
    return fields;
}

TEST(PelmoraRun, GivesPelmorasFilesOnStandardOutputAndInAZstdLogWithARecord) {
    const Reference want = pelmora_reference();
    testing::ScratchDir dir;
    write_problem();
    const std::string s = std::to_string(seed);
    const Outcome plain = testing::run_to_end(pelmora_run({"--short", "--seed", s, "--progress"}));
    ASSERT_EQ(plain.status, 0) << plain.err;
    expect_reference_files(want, plain.out, "standard output");
    // The progress line goes to standard error only, rewritten in place and
    // cleared before the summary.
    EXPECT_NE(plain.err.find("\rgen "), std::string::npos) << plain.err;
    // The carriage return and the erase sequence remove the progress line before the summary. The
    // count is 40 evaluations for the initial populations and 80 for each of 3 generations: 40 + 3
    // * 80 = 280.
    EXPECT_NE(plain.err.find("\r\x1b[Kpelmora-run: 3 generations, 280 evaluations"), std::string::npos) << plain.err;

    // Same seed and same directory as the run before, so this one must write the same result and
    // scores again; only the console moves, from standard output to the compressed log.
    const Outcome logged =
        testing::run_to_end(pelmora_run({"--short", "--seed", s, "--log", "run.log.zst", "--record", "r.csv"}));
    ASSERT_EQ(logged.status, 0) << logged.err;
    EXPECT_EQ(logged.out, "");
    expect_reference_files(want, decompressed("run.log.zst"), "--log .zst");

    const std::string record = read_file("r.csv");
    const std::vector<std::string> rows = lines_of(record);
    // The header and one row for each of the 3 generations; the initial populations get no row.
    ASSERT_EQ(rows.size(), 4U) << record;
    // lines_of drops the newline but leaves the carriage return, so the newline is put back before
    // comparing.
    EXPECT_EQ(rows[0] + "\n", record_header(2).substr(0, record_header(2).size() - 2) + "\r\n");
    EXPECT_TRUE(rows[0].ends_with(",evaluations,cache_answers,member_answers,seconds\r")) << rows[0];
    EXPECT_EQ(std::count(record.begin(), record.end(), '\r'), 4) << "RFC 4180 lines end in CRLF";
    for (int g = 1; g <= 3; ++g) {
        const std::vector<std::string> f = fields_of(rows[static_cast<std::size_t>(g)]);
        // Ten fixed columns and one leading score per population: 10 + 2 = 12 here, and likewise
        // 11 for one population and 13 for three in the hand-written records below.
        ASSERT_EQ(f.size(), 12U) << rows[static_cast<std::size_t>(g)];
        EXPECT_EQ(f[0], std::to_string(g));
        EXPECT_EQ(std::stod(f[3]), std::max(std::stod(f[1]), std::stod(f[2])));  // best score
        EXPECT_EQ(std::stod(f[6]), 1.0);                                       // target score
        EXPECT_EQ(std::stod(f[7]), 10.0);                                      // target value
        // A running total, not a count per generation: 120, 200, 280.
        EXPECT_EQ(f[8], std::to_string(40 + 80 * g));                          // evaluations
        // The field still ends in a carriage return; stod stops at it.
        EXPECT_GE(std::stod(f[11]), 0.0);                                      // seconds
    }
    // The last row's best prediction is the first population's leading result.
    EXPECT_NE(want.result.find(fields_of(rows[3])[4].substr(0, 6)), std::string::npos);

    const Outcome plot = testing::run_to_end(pelmora_run({"plot", "r.csv", "-o", "r.svg"}));
    ASSERT_EQ(plot.status, 0) << plot.err;
    const std::string svg = read_file("r.svg");
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    for (const char* text : {"generation", "target score", "leading score, population 1", "best prediction", "target value"})
        EXPECT_NE(svg.find(text), std::string::npos) << text;
    // No half-written picture may stay beside the finished one.
    EXPECT_FALSE(fs::exists("r.svg.partial"));
}

// A long record drawn without -o: the picture beside it, generations on a
// logarithmic axis, the axes named after the property and unit that the
// table beside the record gives; a short one keeps a linear axis.
TEST(PelmoraRun, PlotNamesItsAxesAndGoesBesideTheRecord) {
    testing::ScratchDir dir;
    fs::create_directory("run");
    // The table and the scale file lie in run/ while the program starts one folder above, so the
    // axis names can only come out right if they are looked up beside the record.
    write_file("run/values", "name x flag f low high property=MPa\nA 0 1 0 0 10\nT 0 1 0 0 1\n");
    write_file("run/spec1.t1", "# Property: yield strength, MPa.\ninputs 2\n");
    std::string record = record_header(1);
    // 150 generations must give the logarithmic axis and the single row of short.csv the linear
    // one; the test doesn't fix where between them the change comes.
    for (int g = 1; g <= 150; ++g) record += std::to_string(g) + ",0.5,0.5,640,20,1,650,100,0,100,1.5\r\n";
    write_file("run/long.csv", record);
    write_file("short.csv", record_header(1) + "1,0.5,0.5,640,20,1,650,100,0,100,1.5\r\n");

    ASSERT_EQ(testing::run_to_end(pelmora_run({"plot", "run/long.csv"})).status, 0);
    const std::string svg = read_file("run/long.svg");
    for (const char* text : {"generation (logarithmic)", "score = 1 / error [1/MPa]", "yield strength [MPa]"})
        EXPECT_NE(svg.find(text), std::string::npos) << text;

    const Outcome plain = testing::run_to_end(pelmora_run({"plot", "short.csv"}));
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string linear = read_file("short.svg");
    EXPECT_EQ(linear.find("logarithmic"), std::string::npos);
    EXPECT_NE(linear.find("property value"), std::string::npos) << "no table here: no name";

    // A record from before its column of member answers had that name.
    write_file("old.csv", record_header(1, RecordHeader::before_member_answers) + "1,0.5,0.5,640,20,1,650,100,0,100,1.5\r\n");
    // Checks the test's own input: if record_header ignored its second argument, the plot below
    // would only draw a current record again.
    EXPECT_NE(read_file("old.csv").find(",cache_answers,predictor_runs,seconds\r\n"), std::string::npos);
    const Outcome old = testing::run_to_end(pelmora_run({"plot", "old.csv"}));
    ASSERT_EQ(old.status, 0) << old.err;
    EXPECT_NE(read_file("old.svg").find("<svg"), std::string::npos);
}

// The real program keeps --top rows; a file it can't write ends the run after
// the initial populations with one message naming it.
TEST(PelmoraRun, CandidatesKeepTopRowsOrEndTheRunWithOneMessage) {
    testing::ScratchDir dir;
    write_problem();
    const Outcome kept = testing::run_to_end(pelmora_run({"--short", "--seed", "5", "--candidates", "c.csv", "--top", "4"}));
    ASSERT_EQ(kept.status, 0) << kept.err;
    const std::vector<std::string> rows = lines_of(read_file("c.csv"));
    // The header and the four rows asked for with --top.
    ASSERT_EQ(rows.size(), 5U);
    EXPECT_EQ(rows[0], "rank,score,prediction,error_bar,within_bounds,first_generation,C,Ti,Mn,T,balance\r");
    EXPECT_TRUE(rows[4].starts_with("4,"));

    // The folder "no" doesn't exist, so opening the file fails with the system's own error text.
    const Outcome refused = testing::run_to_end(pelmora_run({"--short", "--seed", "5", "--candidates", "no/c.csv"}));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("pelmora-run: can't write the candidates \"no/c.csv\": No such file or directory\n"),
              std::string::npos)
        << refused.err;
    // A run that had got through generation 1 would show 40 + 80 = 120 calls.
    EXPECT_EQ(testing::count_of(refused.out, "Calling net"), 40) << "only the initial populations were scored";
}

TEST(PelmoraRun, PlotRefusesWhatItCannotDraw) {
    testing::ScratchDir dir;
    // A well-formed record for three populations, so the first case can fail only for want of
    // gnuplot.
    write_file("r.csv", record_header(3) + "1,1,1,1,1,1,1,1,1,1,1,1,0.5\r\n");
    write_file("other.csv", "a,b\r\n1,2\r\n");
    struct Case {
        std::vector<std::string> argv;
        const char* message;
    } const cases[] = {
        {{"env", "PATH=/nonexistent", testing::program_path("pelmora-run").string(), "plot", "r.csv", "-o", "r.svg"},
         "install the Debian package gnuplot-nox"},
        {{testing::program_path("pelmora-run").string(), "plot", "missing.csv", "-o", "r.svg"}, "can't read the record"},
        {{testing::program_path("pelmora-run").string(), "plot", "other.csv", "-o", "r.svg"}, "is not a record"},
    };
    // Each case must fail with status 1 and its own message, and leave no picture behind.
    for (const Case& c : cases) {
        const Outcome out = testing::run_to_end({.argv = c.argv});
        EXPECT_EQ(out.status, 1) << c.argv[c.argv.size() - 4];
        EXPECT_NE(out.err.find(c.message), std::string::npos) << out.err;
        EXPECT_FALSE(fs::exists("r.svg"));
    }
}

// A finished run with its checkpoint; each case changes one thing and the
// resume must refuse with its message, status 1, and change no file.
TEST(PelmoraRun, ResumeRefusesWhatItCannotContinueAndChangesNothing) {
    testing::ScratchDir dir;
    write_problem();
    // These 8 bytes are there before the run starts, so the "temp_output cut" case, which leaves
    // 3, is certain to be shorter than what the checkpoint noted.
    write_file("temp_output", "earlier\n");
    const Outcome first = testing::run_to_end(
        pelmora_run({"--short", "--seed", "5", "--checkpoint", "ck", "--record", "r.csv"}, "console"));
    ASSERT_EQ(first.status, 0) << first.err;
    const std::map<std::string, std::string> finished = all_files();

    struct Case {
        const char* what;
        // Runs in the scratch directory after the finished run's files have been put back.
        std::function<void()> change;
        // Where the resume's standard output goes; empty leaves it on the pipe of the test.
        // "other" holds the very text of "console", so that case shows that the file itself must
        // match and not just its content.
        std::string append_to;
        const char* message;
    } const cases[] = {
        {"damaged checkpoint",
         [] {
             // Flipping one bit leaves the length as it was, so only a check of the content can
             // notice the damage.
             std::string text = read_file("ck");
             text[100] = static_cast<char>(text[100] ^ 1);
             write_file("ck", text);
         },
         "console", "is damaged"},
        {"checkpoint missing", [] { fs::remove("ck"); }, "console", "can't read the checkpoint"},
        {"values changed", [] { write_file("values", read_file("values") + " \n"); }, "console", "\"values\" changed"},
        {"nn-input changed", [] { write_file("nn-input", "10.5 0.1\n"); }, "console", "\"nn-input\" changed"},
        {"another file", [] { write_file("other", read_file("console")); }, "other", "is not the regular file"},
        {"a pipe", [] {}, "", "is not the regular file"},
        {"console cut", [] { fs::resize_file("console", parse_checkpoint(read_file("ck"))->console.length - 1); },
         "console", "is shorter than"},
        {"record cut", [] { fs::resize_file("r.csv", 10); }, "console", "\"r.csv\" is shorter than"},
        {"temp_output cut", [] { fs::resize_file("temp_output", 3); }, "console", "\"temp_output\" is shorter"},
    };
    for (const Case& c : cases) {
        // Undoes the case before: rewrites what was changed or cut and brings back a removed
        // checkpoint.
        for (const auto& [name, text] : finished) write_file(name, text);
        // "other" is not in the saved map, so the loop above can't undo it. Removing a file that
        // isn't there is no error.
        fs::remove("other");
        c.change();
        // Taken after the change, so that the comparison shows only what the resume itself did.
        const std::map<std::string, std::string> before = all_files();
        const Outcome out = testing::run_to_end(pelmora_run({"--resume", "ck"}, c.append_to));
        EXPECT_EQ(out.status, 1) << c.what;
        EXPECT_NE(out.err.find(c.message), std::string::npos) << c.what << ": " << out.err;
        // Tells something for the pipe case alone; with a redirection, stray output would show up
        // as a changed file below.
        EXPECT_EQ(out.out, "") << c.what;
        EXPECT_TRUE(all_files() == before) << c.what << ": a file changed";
    }

    // The last case left temp_output cut, so the files are restored once more and the options
    // alone are at fault.
    for (const auto& [name, text] : finished) write_file(name, text);
    const Outcome extra = testing::run_to_end(pelmora_run({"--resume", "ck", "--seed", "6"}, "console"));
    // Status 2 marks a wrong command line; the refusals above end with 1.
    EXPECT_EQ(extra.status, 2);
    EXPECT_NE(extra.err.find("takes every option from the checkpoint"), std::string::npos) << extra.err;
    // Without append_to, standard output is a pipe, which a checkpoint can't continue; the run
    // must refuse before it creates "ck2".
    const Outcome piped = testing::run_to_end(pelmora_run({"--short", "--checkpoint", "ck2"}));
    EXPECT_EQ(piped.status, 1);
    EXPECT_NE(piped.err.find("--checkpoint needs the console in a regular file"), std::string::npos) << piped.err;
    EXPECT_FALSE(fs::exists("ck2"));
}

// Stopped during generation 2 by a signal (or killed), then resumed: the
// files of pelmora's uninterrupted run, and no temporary file left. SIGINT
// goes to the whole process group, predictor runs included, as from a
// terminal.
struct Stop {
    int signal_number;
    const char* log;  // empty: standard output appended to "console"
};

class StopAndResume : public ::testing::TestWithParam<Stop> {};

TEST_P(StopAndResume, EndsAsKilledByTheSignalAndResumesToPelmorasFiles) {
    const Stop stop = GetParam();
    const Reference want = pelmora_reference();
    testing::ScratchDir dir;
    write_problem();
    // SIGKILL can't be caught, so no checkpoint can be written at the stop and the resume needs an
    // earlier one. The interval 0 keeps one from being held back by the time since the last.
    std::vector<std::string> arguments{"--short", "--seed", std::to_string(seed), "--checkpoint", "ck",
                                       "--checkpoint-every", "0", "--record", "r.csv"};
    if (*stop.log) arguments.insert(arguments.end(), {"--log", stop.log});
    {
        testing::Program program(pelmora_run(arguments, "console"));
        const auto start = std::chrono::steady_clock::now();
        // Two lines are the header and the row of generation 1, so the signal falls in generation
        // 2 of 3. After 60 seconds the loop gives up, so a run that hangs can't block the test for
        // good.
        while (lines_of(read_file("r.csv")).size() < 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        program.signal(stop.signal_number, stop.signal_number == SIGINT);
        const Outcome out = program.finish();
        // The process must die of the signal itself, even where it catches the signal to write its
        // checkpoint first; an ordinary exit with an error status would fail here.
        ASSERT_EQ(out.signal, stop.signal_number) << out.err;
        if (stop.signal_number != SIGKILL) {
            EXPECT_NE(out.err.find("stopped by signal"), std::string::npos) << out.err;
            EXPECT_TRUE(parse_checkpoint(read_file("ck")).has_value());
        }
    }
    // Four lines would mean the header and all 3 generations: the run had finished and there was
    // nothing left to resume.
    EXPECT_LT(lines_of(read_file("r.csv")).size(), 4U) << "the stop came too late to test anything";
    const auto expect_no_temporaries = [] {
        // The dot matters: the checkpoint "ck" itself may stay, while names such as "ck.x" count
        // as leftovers.
        for (const auto& entry : fs::directory_iterator("."))
            EXPECT_FALSE(entry.path().filename().string().starts_with("ck.")) << entry.path();
        for (const auto& entry : fs::directory_iterator("../gacode/unnormalise"))
            EXPECT_EQ(entry.path().filename(), "nn-output_b");
    };
    // A kill may leave a checkpoint half written beside the whole one.
    if (stop.signal_number != SIGKILL) expect_no_temporaries();

    // Log, record and seed are not repeated, since a resume takes its options from the checkpoint.
    // Standard output is appended to the same file as before.
    const Outcome resumed = testing::run_to_end(pelmora_run({"--resume", "ck"}, "console"));
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    expect_no_temporaries();
    const std::string log = stop.log;
    // The stopped and the resumed process both wrote to this console, and together they must read
    // like one uninterrupted run, with no text lost or repeated at the join.
    expect_reference_files(want, log.empty() ? read_file("console") : log.ends_with(".zst") ? decompressed(log) : read_file(log),
                           "resumed");
    // A row written again by the resume, or one lost at the stop, would change this count.
    EXPECT_EQ(lines_of(read_file("r.csv")).size(), 4U);
}

// The four cases cover the three places a console can go: standard output, a plain log and a
// compressed log. SIGKILL also uses the compressed log, which is then cut off without warning.
INSTANTIATE_TEST_SUITE_P(Signals, StopAndResume,
                         ::testing::Values(Stop{SIGINT, ""}, Stop{SIGTERM, "run.log.zst"}, Stop{SIGHUP, "run.log"},
                                           Stop{SIGKILL, "run.log.zst"}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // differ. Four letters of the signal's description and the index give
                             // names such as Inte0 and Term1.
                             return std::string(strsignal(info.param.signal_number)).substr(0, 4) + std::to_string(info.index);
                         });

}  // namespace
}  // namespace pelmora::session_tests
