// pelmora-committee: builds an example committee (weight files, their ".lu"
// factors and spec1.t1) for a values table from a synthetic property model.
// The same arguments always give the same files, byte for byte.
#include <cstdio>
#include <string>

#include "committee/committee.hpp"
#include "base/command_line.hpp"
#include "common/replace_file.hpp"

namespace {

using namespace pelmora;
using namespace pelmora::tools;

const char* const description =
    "Fits a committee of neural networks to a synthetic property model (the yield strength of a "
    "steel or of a high-entropy alloy) for the rows of a values table and writes spec1.t1, the weight files _waf, _wbf, ... and their .lu "
    "companions into a folder.";

struct Arguments {
    std::string values;
    std::string out;
    CommitteeSettings settings;
};

void add_options(CLI::App& app, Arguments& arguments) {
    app.add_option("--values", arguments.values, "The values table")->required();
    app.add_option("--out", arguments.out, "The folder to write the committee into")->required();
    app.add_option("--members", arguments.settings.members, "Committee members (default 6)")
        ->check(whole_number(1, 26));
    app.add_option("--hidden", arguments.settings.hidden, "Hidden tanh units per member (default 60)")
        ->check(whole_number(1, 500));
    app.add_option_function<std::string>(
           "--model", [&arguments](const std::string& name) { arguments.settings.model = &property_model(name); },
           "The synthetic property model: steel (default) or hea, a high-entropy alloy")
        ->check(CLI::IsMember({"steel", "hea"}));
    app.add_option("--seed", arguments.settings.seed, "Seed of the training points and hidden layers (default 1)")
        ->check(whole_number(0, 1000000000));
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app(description, "pelmora-committee");
    Arguments arguments;
    add_options(app, arguments);
    if (const auto status = parse_arguments(app, argc, argv)) return *status;
    try {
        const auto files = build_committee(read_values_table(arguments.values), arguments.settings);
        for (const auto& file : files) replace_file(arguments.out + "/" + file.name, file.text);
        return 0;
    } catch (const std::exception& fault) {
        std::fprintf(stderr, "pelmora-committee: %s\n", fault.what());
        return 1;
    }
}
