#pragma once

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace pelmora::testing {

// Console output captured in memory. With a line filter only the whole
// lines that it accepts are kept, so that runs of thousands of generations
// need little memory.
class Console {
public:
    using LineFilter = std::function<bool(std::string_view line)>;
    explicit Console(LineFilter keep = nullptr);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    std::FILE* stream() const { return file_; }
    // What was kept; a kept line with its line end.
    std::string text();

private:
    static ssize_t write_to(void* console, const char* data, std::size_t size);
    void take(std::string_view data);

    LineFilter keep_;
    std::string partial_;
    std::string kept_;
    std::FILE* file_ = nullptr;
};

}  // namespace pelmora::testing
