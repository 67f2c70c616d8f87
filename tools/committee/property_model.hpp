#pragma once

#include <vector>

#include "problem/values_table.hpp"

namespace pelmora::tools {

// The synthetic yield strength (MPa) of a microalloyed steel that the example
// committee learns; a smooth made-up formula for trying the system out, not a
// metallurgical model. With contents c in wt%, the derived ratio
// q = (Ti/4 + Nb/8)/(C + N) and the finishing temperature T in degrees C:
//   180 + sum over elements of k * cap * tanh(c / cap)
//       + 220 * (1 - exp(-q / 0.08)) + 90 * tanh((860 - T) / 80)
// Each element's strengthening k (MPa per wt%) levels off above its cap, so
// contents far outside realistic bounds give a finite, flat answer.
struct ElementTerm {
    const char* name;
    double strengthening;
    double cap;
};

const std::vector<ElementTerm>& element_terms();

// The name of the finishing temperature row.
inline constexpr const char* finishing_temperature_row = "T_finish";

// Fails with the row's line unless every row of the table has a term:
// an element above, the finishing temperature, or any derived row (the ratio).
void check_model_covers(const ValuesTable& table);

// `real` holds every row's value in real units, derived rows their ratio.
double yield_strength(const ValuesTable& table, const std::vector<double>& real);

}  // namespace pelmora::tools
