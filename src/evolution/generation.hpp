#pragma once

#include "base/state.hpp"

namespace pelmora {

// Mutation divisors: the factor is (irand(2000) - 1000) / D + 1.
inline constexpr double small_mutation = 500000.0;
inline constexpr double large_mutation = 5000.0;

// Crosses receiver (p1, k1) with partner (p2, k2), gene by gene with irand(2).
void uniform_cross(State& s, int p1, int k1, int p2, int k2);

// Multiplies gene irand(SIZE) of chromosome (p, k) by a random factor, again
// while its real value is negative and its row can bring it back to 0.
void mutate(State& s, int p, int k, double divisor);

// Crossover, the two mutations and the immigrant for population p.
void vary_population(State& s, int p, bool migration);

// Prints the progress report of generation g.
void statistics(State& s, int g);

// Performs generation g for all populations.
void make_next_generation(State& s, int g);

}  // namespace pelmora
