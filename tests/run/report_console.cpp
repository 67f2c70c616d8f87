/*
 * Turns a stdio stream into a line filter: fopencookie sends what is written to the stream through
 * write_to into take, which cuts it into lines and lets keep_if_report decide which of them reach
 * kept_. Since stdio buffers, kept_ lags behind the writer until a flush, which is why text()
 * flushes first.
 */
#include "run/report_console.hpp"

#include <stdexcept>

namespace pelmora::run_tests {
namespace {

ssize_t write_to(void* cookie, const char* data, std::size_t size) {
    static_cast<ReportConsole*>(cookie)->take(std::string_view(data, size));
    return static_cast<ssize_t>(size);
}

}  // namespace

ReportConsole::ReportConsole() {
    cookie_io_functions_t functions{};
    functions.write = write_to;
    file_ = ::fopencookie(this, "w", functions);
    if (!file_) throw std::runtime_error("fopencookie failed");
}

// fclose flushes what is still buffered through take; the strings it uses are alive, as members
// are destroyed only after this body.
ReportConsole::~ReportConsole() { std::fclose(file_); }

std::string ReportConsole::text() {
    std::fflush(file_);
    return kept_;
}

void ReportConsole::take(std::string_view data) {
    for (;;) {
        const std::size_t end = data.find('\n');
        if (end == std::string_view::npos) break;
        partial_.append(data.substr(0, end));
        keep_if_report(partial_);
        partial_.clear();
        data.remove_prefix(end + 1);
    }
    // A line may arrive split over several writes: after "ab\ncd", "ab" has been judged and "cd"
    // waits here for its line end.
    partial_.append(data);
}

void ReportConsole::keep_if_report(std::string_view line) {
    const bool report = line.starts_with("generationi is here: ") || line == "-----------------------------" ||
                        line.find(") First are: ") != std::string_view::npos || line.starts_with("Done ") ||
                        line.find("Target error was") != std::string_view::npos;
    if (report) kept_.append(line).append("\n");
}

}  // namespace pelmora::run_tests
