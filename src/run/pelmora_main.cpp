#include "run/program_help.hpp"
#include "run/run.hpp"

// The short run. Command-line arguments are ignored, but for --help, -h and --version.
int main(int argc, char** argv) {
    if (const auto status = pelmora::answer_help_or_version(pelmora::pelmora_variant, argc, argv)) return *status;
    return pelmora::run_program(pelmora::pelmora_variant);
}
