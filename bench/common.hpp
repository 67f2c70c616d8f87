// Small helpers every part of the benchmark driver uses: ending the benchmark
// with a message, whole text files, and the monotonic clock.
#pragma once

#include <filesystem>
#include <string>

namespace bench {

namespace fs = std::filesystem;

// Prints "pelmora_bench: <what>" and ends the benchmark with status 1.
[[noreturn]] void fail(const std::string& what);

void write_text(const fs::path& path, const std::string& text);
std::string read_text(const fs::path& path);

// Seconds on the monotonic clock.
double now_s();

}  // namespace bench
