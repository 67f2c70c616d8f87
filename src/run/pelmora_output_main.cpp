#include "run/run.hpp"

// The long run. Command-line arguments are ignored.
int main() { return pelmora::run_program(pelmora::pelmora_output_variant); }
