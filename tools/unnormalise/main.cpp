// pelmora-unnormalise: prints the chromosomes of a result file in real units.
#include <cstdio>
#include <string>

#include "common/input_error.hpp"
#include "unnormalise/composition_table.hpp"

namespace {

using namespace pelmora::tools;

const char* const usage =
    "usage: pelmora-unnormalise [--values FILE] [--csv] [RESULT_FILE]\n"
    "Prints every chromosome block of RESULT_FILE (default nn-output_b) in real\n"
    "units: the prediction, the upper end of its error bar, every row of the\n"
    "values table and the balance share left by the optimised composition rows.\n"
    "  --values FILE  the variable table the run used (default values)\n"
    "  --csv          comma-separated records, one per block, instead of a table\n"
    "  -h, --help     this text\n";

struct Arguments {
    std::string values = "values";
    std::string result = "nn-output_b";
    bool csv = false;
    bool help = false;
};

// Throws std::invalid_argument for a command line it cannot take.
Arguments parse_arguments(int argc, char** argv) {
    Arguments arguments;
    bool result_given = false;
    for (int k = 1; k < argc; ++k) {
        const std::string word = argv[k];
        if (word == "-h" || word == "--help") arguments.help = true;
        else if (word == "--csv") arguments.csv = true;
        else if (word == "--values" && k + 1 < argc) arguments.values = argv[++k];
        else if (word.starts_with("-") || result_given) throw std::invalid_argument("unexpected argument: " + word);
        else {
            arguments.result = word;
            result_given = true;
        }
    }
    return arguments;
}

void print_compositions(const Arguments& arguments) {
    const ValuesTable table = read_values_table(arguments.values);
    std::vector<Composition> compositions;
    for (const auto& block : read_result_blocks(arguments.result, table)) compositions.push_back(unnormalise(table, block));
    const std::string text = arguments.csv ? format_csv(table, compositions) : format_aligned(table, compositions);
    std::fputs(text.c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    try {
        arguments = parse_arguments(argc, argv);
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "pelmora-unnormalise: %s\n%s", error.what(), usage);
        return 2;
    }
    if (arguments.help) {
        std::fputs(usage, stdout);
        return 0;
    }
    try {
        print_compositions(arguments);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pelmora-unnormalise: %s\n", error.what());
        return 1;
    }
}
