/*
 * Hands one configuration's figures from the worker process to its parent as bare numbers on one
 * line, told apart only by their position.
 */
#include "figures.hpp"

#include <sstream>

namespace bench {

namespace {

// Appended to the whole path, so the file lies beside the folder: runs/a gives runs/a.figures.
fs::path figures_file(const fs::path& config_root) { return config_root.string() + ".figures"; }

}  // namespace

// One line, the fields in list order with nine significant digits.
void save_figures(const fs::path& config_root, const Figures& f) {
    std::ostringstream text;
    text.precision(9);
    const char* separator = "";
#define PELMORA_BENCH_WRITE(type, name) text << separator << f.name, separator = " ";
    PELMORA_BENCH_FIGURES(PELMORA_BENCH_WRITE)
#undef PELMORA_BENCH_WRITE
    text << '\n';
    write_text(figures_file(config_root), text.str());
}

Figures load_figures(const fs::path& config_root) {
    std::istringstream in(read_text(figures_file(config_root)));
    Figures f;
#define PELMORA_BENCH_READ(type, name) in >> f.name;
    // A failed read fails those after it, so one check at the end covers every field.
    PELMORA_BENCH_FIGURES(PELMORA_BENCH_READ)
#undef PELMORA_BENCH_READ
    if (!in) fail("no figures for " + config_root.string());
    return f;
}

}  // namespace bench
