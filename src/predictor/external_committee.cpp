#include "predictor/external_committee.hpp"

#include <unistd.h>

#include <cstring>

#include "predictor/child_process.hpp"
#include "problem/text_file.hpp"

namespace pelmora {
namespace {

constexpr const char* listing_command = "ls _w*f";

}  // namespace

std::vector<std::string> list_committee_once() {
    SpawnResult started;
    std::string listing = read_command_output(listing_command, started);
    if (started.start_error != 0)
        throw FatalError(std::string("error: can't run the committee listing \"") +
                         listing_command + "\": " + std::strerror(started.start_error) + "\n");
    return listed_names(listing);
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
// once for their names. The second listing is the one that is used.
std::vector<std::string> ExternalCommittee::list_members() {
    list_committee_once();
    std::vector<std::string> names = list_committee_once();
    require_members(names);
    return names;
}

Answer ExternalCommittee::run_member(const std::string& weight_file, int number) {
    // A run that writes nothing must not hand on the previous member's answer.
    ::unlink("_out");
    const SpawnResult run = run_quietly(
        {predictor_program, "spec1.t1", std::to_string(number), weight_file, weight_file + ".lu"});
    if (run.start_error != 0) throw FatalError(cannot_start_message(run.start_error));
    return read_answer(weight_file);
}

Answer read_answer(const std::string& weight_file) {
    const auto text = read_text_file("_out");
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
