#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace pelmora::run_tests {

// A console that keeps only the lines of the generation reports and the stop
// message, so that runs of thousands of generations need little memory.
class ReportConsole {
public:
    ReportConsole();
    ~ReportConsole();
    ReportConsole(const ReportConsole&) = delete;
    ReportConsole& operator=(const ReportConsole&) = delete;
    std::FILE* stream() const { return file_; }
    // The kept lines, each with its line end.
    std::string text();
    // Receives what the stream writes.
    void take(std::string_view data);

private:
    void keep_if_report(std::string_view line);

    std::string partial_;
    std::string kept_;
    std::FILE* file_ = nullptr;
};

}  // namespace pelmora::run_tests
