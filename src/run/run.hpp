#pragma once

#include "base/state.hpp"

namespace pelmora {

// Start-up: sizes the table from "values", allocates, seeds the generator and
// reads the target.
void start_up(State& s);

// The run after start-up: initial populations, the generation loop and the
// closing listings.
void run_sequence(State& s);

// A whole run in the current directory; returns the exit status. A fatal
// error prints its message on the run's console and gives status 1.
int run(State& s);

// The program: a whole run with the external committee on standard output.
int run_program(const Variant& variant);

}  // namespace pelmora
