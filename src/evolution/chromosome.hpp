#pragma once

#include "base/state.hpp"

namespace pelmora {

// A raw share of a composition: one of 128 values from 0 to 100.
float composition_weight(long raw_draw);

// Fills chromosome k of population p with a random composition and a random
// trailing gene.
void make_random_chromosome(State& s, int p, int k);

// Reads the variable table and fills every chromosome with a random composition.
void make_initial_population(State& s);

}  // namespace pelmora
