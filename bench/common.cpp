/*
 * Supplies the driver's fatal exit, whole-file text access and clock; write_text ends the
 * benchmark through fail when its stream reports an error, while read_text gives an empty string
 * for a file it can't open.
 */
#include "common.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace bench {

void fail(const std::string& what) {
    std::fprintf(stderr, "pelmora_bench: %s\n", what.c_str());
    std::exit(1);
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    if (!out) fail("can't write " + path.string());
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

double now_s() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace bench
