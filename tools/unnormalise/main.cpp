// pelmora-unnormalise: prints the chromosomes of a result file in real units.
#include <cstdio>
#include <string>

#include "base/command_line.hpp"
#include "unnormalise/composition_table.hpp"

namespace {

using namespace pelmora;
using namespace pelmora::tools;

const char* const description =
    "Prints the chromosome blocks of a result file (nn-output_b or temp_output) in real units: "
    "each distinct chromosome once, as one column.";

const char* const explanation =
    "\n"
    "Lines of the table:\n"
    "  slots       how many blocks of the file hold this chromosome (a leader\n"
    "              that fills several slots is shown once)\n"
    "  prediction  the committee's prediction of the property\n"
    "  upper       the prediction plus the committee's error: the upper end of\n"
    "              the prediction's error bar\n"
    "  then one line per row of the values table, with the row's bounds, and the\n"
    "  balance.\n"
    "Row kinds:\n"
    "  optimised   chosen by the search: a composition share, in percent\n"
    "  trailing    the last optimised row (for example a temperature), drawn\n"
    "              apart from the composition and not part of the balance\n"
    "  fixed       held at its fixed value\n"
    "  derived     the ratio (Ti/4 + Nb/8)/(C + N) of the rows above it\n"
    "  balance     100 minus the composition shares: the base element, named\n"
    "              by --base or by a word base=NAME in the values header line\n"
    "A value outside its row's bounds is marked < (below the lower bound) or >\n"
    "(above the upper bound); --csv lists those rows in its last field.\n";

struct Arguments {
    std::string values = "values";
    std::string result = "nn-output_b";
    std::string base;
    bool csv = false;
};

void add_options(CLI::App& app, Arguments& arguments) {
    app.add_option("result", arguments.result, "The result file (default nn-output_b)");
    app.add_option("--values", arguments.values, "The variable table the run used (default values)");
    app.add_option("--base", arguments.base, "The name of the balance element (default: the values header's base=NAME)");
    app.add_flag("--csv", arguments.csv, "Comma-separated records, one per chromosome, instead of a table");
}

void print_compositions(const Arguments& arguments) {
    const ValuesTable table = read_values_table(arguments.values);
    const auto compositions = distinct_compositions(table, read_result_blocks(arguments.result, table));
    const std::string base = arguments.base.empty() ? base_from_header(table.header) : arguments.base;
    const std::string text =
        arguments.csv ? format_csv(table, compositions, base) : format_aligned(table, compositions, base);
    std::fputs(text.c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app(description, "pelmora-unnormalise");
    app.footer(explanation);
    Arguments arguments;
    add_options(app, arguments);
    if (const auto status = parse_arguments(app, argc, argv)) return *status;
    try {
        print_compositions(arguments);
        return 0;
    } catch (const std::exception& fault) {
        std::fprintf(stderr, "pelmora-unnormalise: %s\n", fault.what());
        return 1;
    }
}
