// pelmora-committee: builds the example committee (weight files, their
// ".lu" factors and spec1.t1) for a values table from the synthetic steel
// model. The same arguments always give the same files, byte for byte.
#include <cstdio>
#include <cstring>
#include <string>

#include "committee/committee.hpp"
#include "common/input_error.hpp"
#include "common/network_files.hpp"

namespace {

using namespace pelmora::tools;

const char* const usage =
    "usage: pelmora-committee --values FILE --out DIR [--members N] [--hidden N] [--seed N]\n"
    "Fits a committee of neural networks to the synthetic steel yield strength\n"
    "model for the rows of the values table FILE and writes spec1.t1, the weight\n"
    "files _waf, _wbf, ... and their .lu companions into DIR.\n"
    "  --members N  committee members, 1 to 26 (default 6)\n"
    "  --hidden N   hidden tanh units per member, 1 to 500 (default 60)\n"
    "  --seed N     seed of the training points and hidden layers (default 1)\n";

struct Arguments {
    std::string values;
    std::string out;
    CommitteeSettings settings;
};

long bounded_integer(const std::string& option, const char* text, long low, long high) {
    long value = 0;
    if (!parse_integer(text, value) || value < low || value > high)
        throw InputError(option + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    return value;
}

Arguments parse_arguments(int argc, char** argv) {
    Arguments arguments;
    for (int k = 1; k < argc; ++k) {
        const std::string option = argv[k];
        if (k + 1 >= argc) throw InputError("unknown option or missing value: " + option);
        const char* value = argv[++k];
        if (option == "--values") arguments.values = value;
        else if (option == "--out") arguments.out = value;
        else if (option == "--members") arguments.settings.members = static_cast<int>(bounded_integer(option, value, 1, 26));
        else if (option == "--hidden") arguments.settings.hidden = static_cast<int>(bounded_integer(option, value, 1, 500));
        else if (option == "--seed") arguments.settings.seed = static_cast<std::uint64_t>(bounded_integer(option, value, 0, 1000000000));
        else throw InputError("unknown option: " + option);
    }
    if (arguments.values.empty() || arguments.out.empty()) throw InputError("--values and --out are required");
    return arguments;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    try {
        const Arguments arguments = parse_arguments(argc, argv);
        const auto files = build_committee(read_values_table(arguments.values), arguments.settings);
        for (const auto& file : files) replace_file(arguments.out + "/" + file.name, file.text);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pelmora-committee: %s\n", error.what());
        return 1;
    }
}
