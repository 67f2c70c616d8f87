/*
 * Sets up a small runnable problem for each fault test, starts the programs on it and checks what
 * they leave on disk. A test may first damage the files or adjust a Launch; run then completes
 * that launch with the program and a predictor folder, while run_unprivileged works on copies
 * inside the scratch folder. Calls reach the log only if the launch went through logged
 * beforehand, and called_members reads that log back. The format checks at the end parse result
 * files line by line and report the first line that does not fit.
 */
#include "fault_fixture.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "unprivileged.hpp"

namespace pelmora::testing {
namespace fs = std::filesystem;

FaultTest::FaultTest() {
    // The six rows after the header must agree with the constant rows, from which the result
    // checks work out the length of a block.
    write_file("values",
               "name x flag fixed low high\n"
               "C 0 0 0.05 0 0.1\n"
               "Ti 0 1 0 0 0.4\n"
               "N 0 0 0.01 0 0.02\n"
               "Nb 0 1 0 0 0.1\n"
               "ratio 0 2 0 0 2\n"
               "Mn 0 1 0 0 2\n");
    write_file("nn-input", "100 0.05\n");
    // One member only, so a test that wants another committee removes or overwrites this file
    // first.
    write_file("_waf", "const 50 1");
    write_file("spec1.t1", "");
}

// Permissions taken away by a test would keep ScratchDir from cleaning up
// after a normal user.
void FaultTest::TearDown() {
    // Cleaning up is best effort: errors go into this variable and are dropped, so an unreadable
    // folder does not fail the test.
    std::error_code ignored;
    // The permissions of a folder are restored while the iterator stands on it, before increment
    // tries to open it, so a locked folder can still be entered. Links are left out because
    // fs::permissions would follow them and change their target. The root itself is not visited.
    for (auto it = fs::recursive_directory_iterator(dir.root(), ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
}

Launch FaultTest::prepared(const char* program, Launch launch) const {
    // Appending lets a test put the launcher in front: with "--ignore-signal 1" already in argv,
    // the program path becomes the command that the launcher receives last.
    launch.argv.push_back(program_path(program).string());
    if (launch.path_front.empty()) launch.path_front.push_back(test_predictor_dir().string());
    return launch;
}

Outcome FaultTest::run(const char* program, Launch launch) {
    return run_to_end(prepared(program, std::move(launch)));
}

// The copies are made before the change of owner so that they are handed over too. Unlike
// prepared, this replaces argv, so arguments that the caller put there are not passed on.
Outcome FaultTest::run_unprivileged(const char* program, Launch launch) {
    const fs::path programs = dir.root() / "programs";
    const fs::path predictor = dir.root() / "predictor";
    fs::create_directories(programs);
    fs::create_directories(predictor);
    fs::copy_file(program_path(program), programs / program, fs::copy_options::overwrite_existing);
    fs::copy_file(test_predictor_dir() / "generate44", predictor / "generate44",
                  fs::copy_options::overwrite_existing);
    if (::geteuid() == 0) {
        const UserIds ids = unprivileged_ids();
        // The recursive iterator yields only what lies below the root, so the root needs its own
        // call. lchown changes a link itself and never the file it points to.
        EXPECT_EQ(::lchown(dir.root().c_str(), ids.uid, ids.gid), 0);
        for (const auto& entry : fs::recursive_directory_iterator(dir.root()))
            EXPECT_EQ(::lchown(entry.path().c_str(), ids.uid, ids.gid), 0) << entry.path();
    }
    launch.argv = {launcher_path().string(), "--as-nobody", (programs / program).string()};
    if (launch.path_front.empty()) launch.path_front.push_back(predictor.string());
    return run_to_end(launch);
}

Launch FaultTest::logged(Launch launch) const {
    // Tests take a missing log file as proof that no predictor was started, so nothing else may
    // create it.
    launch.environment.push_back("TEST_PREDICTOR_LOG=" + calls_log().string());
    return launch;
}

std::vector<std::string> FaultTest::called_members() const {
    std::vector<std::string> members;
    // The third argument of a predictor call names the weight file, the same one that a predictor
    // script sees as $3.
    for (const PredictorCall& call : predictor_calls(calls_log())) members.push_back(call.args[2]);
    return members;
}

void FaultTest::expect_complete_results() const {
    // Six blocks of six vector lines and one result line make 42 lines.
    EXPECT_TRUE(is_complete_result_file(read_file(result_file()), rows, 6));
    EXPECT_TRUE(is_complete_score_listing(read_file("score_output"), 2));
}

void FaultTest::expect_no_results() const {
    EXPECT_FALSE(fs::exists(result_file()));
    EXPECT_FALSE(fs::exists("score_output"));
}

void FaultTest::expect_complete_norm_test_in() const {
    const std::string text = read_file("norm_test.in");
    // Six value lines and the empty line that closes the vector make seven, so a vector cut short
    // fails on the count or on the ending.
    EXPECT_EQ(lines_of(text).size(), static_cast<std::size_t>(rows + 1)) << text;
    EXPECT_TRUE(text.ends_with("\n\n")) << text;
}

fs::path launcher_path() { return PELMORA_FAULTS_LAUNCHER; }

void write_predictor_script(const fs::path& dir, const std::string& body) {
    fs::create_directories(dir);
    const fs::path script = dir / "generate44";
    write_file(script, "#!/bin/sh\n" + body);
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
}

// Plain matching rather than std::regex, whose code draws false
// "may be used uninitialized" warnings from GCC in the sanitizer build.
namespace {

bool is_digits(std::string_view text) {
    // all_of is true for an empty range, so without the first test ".500000" would pass as a
    // number with digits before its point.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A "%f" value: an optional minus, then digits, a point and six digits, or nan or inf.
bool is_f_value(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    if (text == "nan" || text == "inf") return true;
    const std::size_t point = text.find('.');
    // For "0.050000" the point is at 1 and the size is 8, so the difference is 7: the point and
    // six digits.
    return point != std::string_view::npos && is_digits(text.substr(0, point)) &&
           text.size() - point == 7 && is_digits(text.substr(point + 1));
}

// Two values and two spaces.
bool is_result_line(std::string_view line) {
    if (!line.ends_with("  ")) return false;
    line.remove_suffix(2);
    // With the two trailing spaces gone, the first space left must separate the two values. A
    // third value would put a space into the second part, which is_f_value rejects.
    const std::size_t space = line.find(' ');
    return space != std::string_view::npos && is_f_value(line.substr(0, space)) &&
           is_f_value(line.substr(space + 1));
}

// Removes word from the front of text if it is there.
bool take(std::string_view& text, std::string_view word) {
    // A mismatch leaves text untouched; a match moves it forward, so calls can be chained.
    if (!text.starts_with(word)) return false;
    text.remove_prefix(word.size());
    return true;
}

// Removes a whole number from the front of text if one is there.
bool take_number(std::string_view& text, unsigned long& number) {
    // For an unsigned number from_chars accepts neither a sign nor leading spaces, so a doubled
    // space in the line makes the match fail.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

// "Score for score_T_298 pop P gene G is S " for the given pop and gene.
bool is_score_line(std::string_view line, std::size_t pop, std::size_t gene) {
    unsigned long p = 0;
    unsigned long g = 0;
    // The order of the chain matters: every take consumes its part of the line, and p and g are
    // compared only after both have been read.
    return take(line, "Score for score_T_298 pop ") && take_number(line, p) && take(line, " gene ") &&
           take_number(line, g) && take(line, " is ") && line.ends_with(' ') &&
           is_f_value(line.substr(0, line.size() - 1)) && p == pop && g == gene;
}

}  // namespace

::testing::AssertionResult is_complete_result_file(const std::string& text, int rows, int blocks) {
    const std::vector<std::string> lines = lines_of(text);
    // Checked apart from the line count, since a last line that lost its line end could still be
    // counted as a line.
    const bool ends = text.ends_with('\n');
    const auto wanted = static_cast<std::size_t>(blocks) * static_cast<std::size_t>(rows + 1);
    if (lines.size() != wanted || !ends)
        return ::testing::AssertionFailure() << lines.size() << " lines (wanted " << wanted
                                             << ", each ending with a line end)";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // With six rows a block has seven lines, so i = 6, 13, 20 and so on are the result lines.
        const bool last_of_block = i % static_cast<std::size_t>(rows + 1) == static_cast<std::size_t>(rows);
        if (!(last_of_block ? is_result_line(lines[i]) : is_f_value(lines[i])))
            return ::testing::AssertionFailure() << "line " << i + 1 << " is \"" << lines[i] << "\"";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult is_complete_score_listing(const std::string& text, int pops) {
    const std::vector<std::string> lines = lines_of(text);
    const bool ends = text.ends_with('\n');
    const auto wanted = static_cast<std::size_t>(pops) * 20;
    if (lines.size() != wanted || !ends)
        return ::testing::AssertionFailure() << lines.size() << " lines (wanted " << wanted << ")";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Twenty genes for each population, in order: i = 23 must be pop 1 gene 3.
        if (!is_score_line(lines[i], i / 20, i % 20))
            return ::testing::AssertionFailure() << "line " << i + 1 << " is \"" << lines[i] << "\"";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace pelmora::testing
