#pragma once

#include <cstdint>

#include "base/state.hpp"

namespace pelmora {

// Exchanges chromosomes a and b of population p with their score, result and error.
void pop_swap(State& s, int p, int a, int b);

// Orders every population by descending score (selection sort).
void sort_population(State& s);

// The population whose leading score is highest; 0 when none is above 0.
int best_pop(const State& s);

// The wheel mask of a score sum: the sum truncated to a signed 32-bit integer,
// or only the sign bit when it does not fit.
std::int32_t wheel_mask(double score_sum);

// Refills every population by fitness-proportional reselection.
void roulette_wheel(State& s);

}  // namespace pelmora
