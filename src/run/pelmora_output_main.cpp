#include "run/program_help.hpp"
#include "run/run.hpp"

// The long run. Command-line arguments are ignored, but for --help, -h and --version.
int main(int argc, char** argv) {
    if (const auto status = pelmora::answer_help_or_version(pelmora::pelmora_output_variant, argc, argv)) return *status;
    return pelmora::run_program(pelmora::pelmora_output_variant);
}
