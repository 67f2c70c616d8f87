// pelmora-unnormalise: prints the chromosomes of a result file in real units.
#include <cstdio>
#include <string>

#include "base/command_line.hpp"
#include "report/composition_table.hpp"

namespace {

using namespace pelmora;

// Handed to the CLI::App constructor, so it heads the help text.
const char* const description =
    "Prints the chromosome blocks of a result file (nn-output_b or temp_output) in real units: "
    "each distinct chromosome once, as one column, best first.";

// Set as the footer, which the help prints after the options. It explains the labels and marks of
// the output, so a change to either belongs in both places.
const char* const explanation =
    "\n"
    "Columns: #1 is the best chromosome, the one with the smallest error\n"
    "(upper - prediction; its score is 1 / error); equal errors keep file order.\n"
    "Lines of the table:\n"
    "  slots       how many blocks of the file hold this chromosome (a leader\n"
    "              that fills several slots is shown once)\n"
    "  prediction  the committee's prediction of the property\n"
    "  upper       the prediction plus the committee's error: the upper end of\n"
    "              the prediction's error bar\n"
    "  then one line per row of the values table, with its unit and bounds, and\n"
    "  the balance.\n"
    "Row kinds:\n"
    "  optimised   chosen by the search: a composition share\n"
    "  trailing    the last optimised row (for example a temperature), drawn\n"
    "              apart from the composition and not part of the balance\n"
    "  not used    a trailing row named \"unused\", as a fit without a process\n"
    "              variable makes it: the committee does not depend on it, so\n"
    "              its value means nothing and has no bounds\n"
    "  fixed       held at its fixed value; a share of the composition unless\n"
    "              the values header gives it a unit of its own\n"
    "  derived     the ratio (Ti/4 + Nb/8)/(C + N) of the rows above it\n"
    "  balance     100 minus the composition shares: the base element, named\n"
    "              by --base or by a word base=NAME in the values header line\n"
    "Units: words in the values header line (composition=at.%, property=MPa,\n"
    "NAME=UNIT for a row) and a line \"# Property: NAME, UNIT\" in spec1.t1 beside\n"
    "values; docs/own-committee.md describes them.\n"
    "A value outside its row's bounds is marked < (below the lower bound) or >\n"
    "(above the upper bound), a negative balance <; --csv lists those rows in its\n"
    "last field.\n";

// The initial values are the defaults: parsing overwrites a member only when its option is given.
// The option descriptions in add_options repeat these defaults as plain text and have to be
// changed along with them.
struct Arguments {
    std::string values = "values";
    std::string result = "nn-output_b";
    // Empty means that no name was given, and print_compositions then keeps the base found in the
    // units.
    std::string base;
    bool csv = false;
};

// The options are bound to the members by reference and filled during parsing, so arguments must
// outlive the parse. "result" has no dashes, which makes it positional, and it may be left out.
void add_options(CLI::App& app, Arguments& arguments) {
    app.add_option("result", arguments.result, "The result file (default nn-output_b)");
    app.add_option("--values", arguments.values, "The variable table the run used (default values)");
    app.add_option("--base", arguments.base, "The name of the balance element (default: the values header's base=NAME)");
    app.add_flag("--csv", arguments.csv, "Comma-separated records, one per chromosome, instead of a table");
}

// The units come from the values header and from spec1.t1 beside values.
void print_compositions(const Arguments& arguments) {
    const ValuesTable table = read_values_table(arguments.values);
    Units units = units_of_table(table);
    // Must come after units_of_table, so that a name from the command line replaces the one from
    // the table, and before the formatting that uses it.
    if (!arguments.base.empty()) units.base = arguments.base;
    const auto compositions = distinct_compositions(table, units, read_result_blocks(arguments.result, table));
    // The whole text is built before anything is printed, so an exception while reading or
    // formatting leaves standard output empty.
    const std::string text =
        arguments.csv ? format_csv(table, units, compositions) : format_aligned(table, units, compositions);
    // fputs writes the text as it is; as a printf format, a percent sign in a unit such as at.%
    // would be taken for a conversion.
    std::fputs(text.c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app(description, "pelmora-unnormalise");
    app.footer(explanation);
    Arguments arguments;
    add_options(app, arguments);
    // A status comes back when the program should end here, and its value is the exit code.
    // Without one, arguments is filled and the work can start, so the options must be added before
    // this call.
    if (const auto status = parse_arguments(app, argc, argv)) return *status;
    try {
        print_compositions(arguments);
        return 0;
    } catch (const std::exception& fault) {
        // The message goes to standard error, which keeps it out of a table or CSV redirected from
        // standard output.
        std::fprintf(stderr, "pelmora-unnormalise: %s\n", fault.what());
        return 1;
    }
}
