#include "app/pelmora_run.hpp"

// The search people drive: options, fast scoring, progress and records.
int main(int argc, char** argv) { return pelmora::pelmora_run_main(argc, argv); }
