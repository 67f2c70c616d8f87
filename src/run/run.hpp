#pragma once

#include <functional>

#include "base/state.hpp"

namespace pelmora {

// Start-up: sizes the table from "values", allocates, seeds the generator and
// reads the target.
void start_up(State& s);

// Called with g = 0 once the initial populations are scored, then after
// every generation g once its result file (and snapshot) is written; stop
// tells whether g passed the target score. Returning true ends the run after
// g >= 1 as if the generation limit had been reached there.
using GenerationObserver = std::function<bool(State& s, int g, bool stop)>;

// The run after start-up: initial populations, the generation loop and the
// closing listings.
void run_sequence(State& s, const GenerationObserver& observer = {});

// The rest of a run whose state at the end of a generation was restored:
// the generations after it (unless it stopped the run) and the closing.
void continue_sequence(State& s, int generation, bool stopped, const GenerationObserver& observer);

// A whole run in the current directory; returns the exit status. A fatal
// error prints its message on the run's console and gives status 1.
int run(State& s);

// Runs body like run(): a fatal error prints its message on the run's
// console and gives status 1.
int run_guarded(State& s, const std::function<void()>& body);

// The program: a whole run with the external committee on standard output.
int run_program(const Variant& variant);

}  // namespace pelmora
