/*
 * Handles the help and version options before a search begins. The caller gets an exit status when
 * something was printed and should end with it, or an empty optional when the run should go on.
 * One usage text serves both the short and the long run, with its numbers taken from the variant.
 */
#include "run/program_help.hpp"

#include <cstdio>
#include <string_view>

#include "base/version.hpp"

namespace pelmora {
namespace {

void print_usage(const Variant& v) {
    // The arguments must follow the order of the conversions in the text, and a literal percent
    // sign has to be doubled.
    std::printf(
        "usage: %s\n"
        "The alloy composition search, %s run: %d populations of %d chromosomes,\n"
        "up to %d generations, seeded with the clock's seconds. It takes no options\n"
        "and works in the current folder.\n"
        "Reads:\n"
        "  values    the variable table: name, an unused integer, the flag (1 optimised,\n"
        "            0 fixed, other derived), the fixed value, the lower and upper bound\n"
        "  nn-input  the wanted property value and the wanted accuracy, a fraction\n"
        "            (0.01 is 1 %%)\n"
        "  spec1.t1 and the committee's weight files _w*f with their .lu files,\n"
        "            through the predictor generate44 on PATH, started once per member\n"
        "            and evaluation\n"
        "Writes:\n"
        "  ../gacode/unnormalise/nn-output_b  the leading chromosomes, after every\n"
        "                                     generation\n"
        "  score_output                       every final score, by population\n",
        v.program, v.SNAPSHOT_PERIOD > 0 ? "the long" : "the short", v.POPS, v.CHROMOS, v.GENERATION_LIMIT);
    // The same test picks the words "the long" above, so temp_output is listed just for the run
    // that is called long.
    if (v.SNAPSHOT_PERIOD > 0)
        std::printf(
            "  temp_output                        the same blocks, appended every %d\n"
            "                                     generations\n",
            v.SNAPSHOT_PERIOD);
    std::printf(
        "  norm_test.in                       the input vector of each evaluation\n"
        "and every evaluation on standard output, normally sent to a log file.\n"
        "Documentation: README.md and docs/ in the pelmora sources. pelmora-run runs\n"
        "the same search faster, with progress, checkpoints and records\n"
        "(pelmora-run --help).\n");
}

}  // namespace

std::optional<int> answer_help_or_version(const Variant& variant, int argc, char** argv) {
    // Starts after the program name and takes the first option it knows at any position: "x
    // --version --help" prints the version. Other words are passed over.
    for (int k = 1; k < argc; ++k) {
        const std::string_view word = argv[k];
        if (word == "--help" || word == "-h") {
            print_usage(variant);
            // A status of 0 is still a value in the optional, and main tests for its presence, so
            // the program ends here without searching.
            return 0;
        }
        if (word == "--version") {
            std::printf("%s %s\n", variant.program, version);
            return 0;
        }
    }
    return std::nullopt;
}

}  // namespace pelmora
