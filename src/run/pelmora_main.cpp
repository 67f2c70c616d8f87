#include "run/run.hpp"

// The short run. Command-line arguments are ignored.
int main() { return pelmora::run_program(pelmora::pelmora_variant); }
