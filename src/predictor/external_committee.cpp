#include "predictor/external_committee.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "predictor/child_process.hpp"
#include "problem/text_file.hpp"

extern char** environ;

namespace pelmora {
namespace {

// -d: a directory whose name matches is listed as a name, not by its
// contents, and is then no member.
constexpr const char* listing_command = "ls -d _w*f";

// Variables with which the user's environment changes what GNU ls prints
// (quoting, colours, columns, sizes, times) or what the shell runs first;
// the locale is kept.
constexpr std::string_view listing_variables[] = {
    "QUOTING_STYLE", "LS_COLORS", "COLUMNS", "TABSIZE", "TIME_STYLE", "BLOCK_SIZE",
    "LS_BLOCK_SIZE", "BLOCKSIZE", "POSIXLY_CORRECT", "CLICOLOR", "CLICOLOR_FORCE", "ENV",
    "BASH_ENV"};

bool changes_the_listing(std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    return std::find(std::begin(listing_variables), std::end(listing_variables), name) !=
           std::end(listing_variables);
}

// The program's environment less the variables above, made at the first
// listing and kept: the programs leave their environment as it is once they
// run, and sifting it took about 10 us per listing (48 variables), two
// listings per evaluation.
char* const* listing_environment() {
    static const std::vector<char*> kept = [] {
        std::vector<char*> sifted;
        for (char** entry = environ; *entry; ++entry)
            if (!changes_the_listing(*entry)) sifted.push_back(*entry);
        sifted.push_back(nullptr);
        return sifted;
    }();
    return kept.data();
}

[[noreturn]] void report_failed_listing(int wait_status) {
    const std::string how = WIFSIGNALED(wait_status)
                                ? "was ended by signal " + std::to_string(WTERMSIG(wait_status))
                                : "failed with exit status " + std::to_string(WEXITSTATUS(wait_status));
    throw FatalError(std::string("error: the committee listing \"") + listing_command + "\" " + how +
                     "\n");
}

// ls ends with status 2 when no name matches and the pattern stays as it is;
// that is an empty committee, not a failure.
std::string listing_text() {
    SpawnResult started;
    std::string listing = read_command_output(listing_command, listing_environment(), started);
    if (started.start_error != 0)
        throw FatalError(std::string("error: can't run the committee listing \"") +
                         listing_command + "\": " + std::strerror(started.start_error) + "\n");
    const int status = started.wait_status;
    const bool nothing_matched = WIFEXITED(status) && WEXITSTATUS(status) == 2 && listing.empty();
    if (!nothing_matched && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        report_failed_listing(status);
    return listing;
}

bool is_regular_file(const std::string& name) {
    struct stat status {};
    return ::stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::vector<std::string> list_committee_once() { return committee_of_listing(listing_text()); }

std::vector<std::string> committee_of_listing(const std::string& listing) {
    std::vector<std::string> names = listed_names(listing);
    std::erase_if(names, [](const std::string& name) { return !is_regular_file(name); });
    return names;
}

void require_members(const std::vector<std::string>& names) {
    if (names.empty())
        throw FatalError(
            "error: the committee is empty: no weight file in the working directory matches "
            "_w*f\n");
}

std::string cannot_start_message(int start_error) {
    return std::string("error: can't start the predictor ") + predictor_program + ": " +
           std::strerror(start_error) + "\n";
}

std::vector<std::string> listed_names(const std::string& listing) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        if (end > start) names.push_back(listing.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// The committee is listed twice, as before: once to count its members and
// once for their names. The second listing is the one that is used, so only
// its names are looked at: a listed name that is not a regular file in the
// working directory is no member. The first still fails the run as a failed
// listing does.
const std::vector<std::string>& ExternalCommittee::list_members() {
    listing_text();
    names_ = list_committee_once();
    require_members(names_);
    return names_;
}

std::vector<std::string> predictor_arguments(const std::string& weight_file, int number, PredictorMode mode) {
    std::vector<std::string> argv{predictor_program, "spec1.t1", std::to_string(number), weight_file,
                                  weight_file + ".lu"};
    if (mode == PredictorMode::batch) argv.insert(argv.begin() + 1, "--batch");
    return argv;
}

Answer ExternalCommittee::run_member(const std::string& weight_file, int number) {
    // A run that writes nothing must not hand on the previous member's answer.
    ::unlink("_out");
    const SpawnResult run = run_quietly(predictor_arguments(weight_file, number));
    if (run.start_error != 0) throw FatalError(cannot_start_message(run.start_error));
    return read_answer(weight_file);
}

Answer read_answer(const std::string& weight_file) {
    const auto text = read_text_file("_out", answer_prefix_bytes);
    if (!text) throw FatalError("Can't read _out stage 1\n");
    return parse_answer(*text, weight_file);
}

Answer parse_answer(const std::string& text, const std::string& weight_file) {
    Answer a;
    std::size_t pos = 0;
    if (!read_float(text, pos, a.prediction) || !read_float(text, pos, a.error_bar))
        throw FatalError("error: \"_out\" left by the predictor for " + weight_file +
                         " does not begin with two numbers (prediction and error bar)\n");
    return a;
}

}  // namespace pelmora
