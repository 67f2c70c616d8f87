// pelmora-committee: builds a committee of networks (weight files, their
// ".lu" factors and spec1.t1). By default from a synthetic property model for
// a values table; "fit" fits one to measured data in a CSV file, "predict"
// gives a fitted committee's predictions for the rows of a CSV file. The
// same arguments always give the same files, byte for byte.
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "committee/committee.hpp"
#include "base/command_line.hpp"
#include "committee/fit_command.hpp"
#include "common/replace_file.hpp"

namespace {

using namespace pelmora;
using namespace pelmora::tools;

const char* const description =
    "Fits a committee of neural networks to a synthetic property model (the yield strength of a "
    "steel or of a high-entropy alloy) for the rows of a values table and writes spec1.t1, the weight files _waf, _wbf, ... and their .lu "
    "companions into a folder. 'fit' fits a committee to measured data instead, 'predict' applies one.";

// Holds the options of the default mode only; "fit" and "predict" fill a FitCommand and a
// PredictCommand of their own. An empty string here means the option was not given, which
// build_synthetic checks.
struct Arguments {
    std::string values;
    std::string out;
    CommitteeSettings settings;
};

// Binds each option to a field of `arguments` by reference, so that object must outlive the parse.
// The two paths are not marked required(), because the parser would then demand them for "fit" and
// "predict" too. Defaults in the help texts are plain text: the value in force is what the field
// holds before parsing, so change both together.
void add_options(CLI::App& app, Arguments& arguments) {
    app.add_option("--values", arguments.values, "The values table");
    app.add_option("--out", arguments.out, "The folder to write the committee into");
    app.add_option("--members", arguments.settings.members, "Committee members (default 6)")
        ->check(whole_number(1, 26));
    app.add_option("--hidden", arguments.settings.hidden, "Hidden tanh units per member (default 60)")
        ->check(whole_number(1, 500));
    // The check runs before the callback, so property_model is asked only for "steel" or "hea".
    // Only a pointer is kept, so the model must outlive the settings. A new model needs its name
    // in the IsMember list as well.
    app.add_option_function<std::string>(
           "--model", [&arguments](const std::string& name) { arguments.settings.model = &property_model(name); },
           "The synthetic property model: steel (default) or hea, a high-entropy alloy")
        ->check(CLI::IsMember({"steel", "hea"}));
    app.add_option("--seed", arguments.settings.seed, "Seed of the training points and hidden layers (default 1)")
        ->check(whole_number(0, 1000000000));
}

// Shared by "fit" and "predict", so both choose rows with the same syntax. It rejects --formula
// together with --inputs; giving neither passes the parse and is caught by has_rows.
void add_row_options(CLI::App& command, std::string& formula, std::vector<std::string>& inputs,
                     std::vector<std::string>& where) {
    auto* by_formula = command.add_option("--formula", formula, "The column of chemical formulas (converted to at.%)");
    auto* by_inputs = command.add_option("--inputs", inputs, "Numeric columns used as they are, instead of --formula")
                          ->delimiter(',');
    by_formula->excludes(by_inputs);
    // No delimiter is set, unlike --inputs, so a comma stays part of the value: A=x,y is one
    // condition, not two.
    command.add_option("--where", where,
                       "Keep rows whose COLUMN holds one of the values: COLUMN=VALUE[|VALUE...] (an empty value "
                       "allowed); repeatable, all must hold")
        ->take_all();
}

// required() is safe here, since the parser enforces a subcommand's options only when that
// subcommand is used.
void add_fit_options(CLI::App& fit, FitCommand& command) {
    fit.add_option("--data", command.data, "The CSV file of measurements")->required();
    fit.add_option("--target", command.choice.target, "The column of the property to fit")->required();
    fit.add_option("--out", command.out, "The folder to write the committee and its reports into")->required();
    add_row_options(fit, command.choice.formula, command.choice.inputs, command.choice.where);
    fit.add_option("--base", command.choice.base,
                   "The balance element: not an input, its share is 100 minus the others (default: the element "
                   "in most rows)");
    fit.add_option("--elements", command.choice.elements,
                   "Keep only rows of these elements, in this input order: El,El,...")
        ->delimiter(',');
    fit.add_option("--process", command.choice.process, "A numeric process column, the last optimised row");
    fit.add_option("--members", command.settings.members, "Committee members (default 6)")->check(whole_number(1, 26));
    // At least two folds, because with one fold holding it out would leave no rows to train on.
    fit.add_option("--folds", command.settings.folds, "Cross-validation folds (default 5)")->check(whole_number(2, 100));
    fit.add_option("--seed", command.settings.seed, "Seed of the folds and the starting weights (default 1)")
        ->check(whole_number(0, 1000000000));
    fit.add_option("--jobs", command.settings.jobs, "Networks trained at once (default: the processors)")
        ->check(whole_number(1, 1024));
    // Sizes given here replace the default list instead of adding to it, and each is checked by
    // itself. With --tries they multiply: --hidden 3,5 --tries 4 asks for 8 candidates.
    fit.add_option("--hidden", command.settings.hidden_sizes, "Hidden sizes of the candidates (default 2,3,4,5,6)")
        ->delimiter(',')
        ->check(whole_number(1, 100));
    fit.add_option("--tries", command.settings.tries, "Candidates (seeds) per hidden size (default 10)")
        ->check(whole_number(1, 100));
    fit.add_flag("--force", command.force, "Write into a folder that holds files a fit did not make (they stay)");
}

void add_predict_options(CLI::App& predict, PredictCommand& command) {
    predict.add_option("--committee", command.committee, "The folder of a fitted committee")->required();
    predict.add_option("--data", command.data, "The CSV file of rows to predict")->required();
    add_row_options(predict, command.formula, command.inputs, command.where);
    predict.add_option("--target", command.target, "A column of measured values to show beside the predictions");
    predict.add_option("--out", command.out, "The CSV file to write (default: standard output)");
}

// Returns 2 for a missing option and 0 on success; other failures leave as exceptions for main to
// report. The whole committee is built before the first file is replaced, so an error in the table
// or the fit leaves the folder as it was.
int build_synthetic(const Arguments& arguments) {
    for (const auto& [name, value] : {std::pair{"--values", &arguments.values}, std::pair{"--out", &arguments.out}})
        if (value->empty()) {
            std::fprintf(stderr, "pelmora-committee: %s is required\nRun with --help for the options.\n", name);
            return 2;
        }
    const auto files = build_committee(read_values_table(arguments.values), arguments.settings);
    for (const auto& file : files) replace_file(arguments.out + "/" + file.name, file.text);
    return 0;
}

// Callers turn false into exit status 2, after the message is printed here.
bool has_rows(const std::string& formula, const std::vector<std::string>& inputs) {
    if (!formula.empty() || !inputs.empty()) return true;
    std::fputs("pelmora-committee: --formula or --inputs is required\nRun with --help for the options.\n", stderr);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app(description, "pelmora-committee");
    Arguments arguments;
    add_options(app, arguments);
    FitCommand fit;
    // hardware_concurrency() may return 0 when the count is unknown, hence the floor of 1. Set
    // before parsing, so that --jobs overrides it.
    fit.settings.jobs = std::max(1U, std::thread::hardware_concurrency());
    auto* fit_command = app.add_subcommand("fit", "Fit a committee to measured data in a CSV file");
    add_fit_options(*fit_command, fit);
    PredictCommand predict;
    auto* predict_command = app.add_subcommand("predict", "A fitted committee's predictions for the rows of a CSV file");
    add_predict_options(*predict_command, predict);
    // Zero is allowed because no subcommand selects the synthetic mode.
    app.require_subcommand(0, 1);
    // A status here ends the program before any command runs.
    if (const auto status = parse_arguments(app, argc, argv)) return *status;
    try {
        if (fit_command->parsed()) {
            if (!has_rows(fit.choice.formula, fit.choice.inputs)) return 2;
            run_fit(fit);
        } else if (predict_command->parsed()) {
            if (!has_rows(predict.formula, predict.inputs)) return 2;
            run_predict(predict);
        } else {
            return build_synthetic(arguments);
        }
        return 0;
    } catch (const std::exception& fault) {
        std::fprintf(stderr, "pelmora-committee: %s\n", fault.what());
        return 1;
    }
}
