#pragma once

#include "run/state.hpp"

namespace pelmora {

// Fills chromosome k of population p with a random composition and a random
// trailing gene.
void make_random_chromosome(State& s, int p, int k);

// Reads the variable table and fills every chromosome with a random composition.
void make_initial_population(State& s);

}  // namespace pelmora
