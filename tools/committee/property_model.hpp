#pragma once

#include <string>
#include <vector>

#include "problem/values_table.hpp"

namespace pelmora::tools {

// A synthetic property that an example committee learns: a smooth made-up
// formula with a physical shape, for trying the system out, not a
// metallurgical model.
struct PropertyModel {
    const char* name;         // as --model names it
    const char* description;  // the first comment line of every file
    const char* property;     // what the committee predicts, and its unit
    double low;               // the property range of the committee's output
    double high;
    // Fails with the row's line unless the model has a term for every row.
    void (*check_covers)(const ValuesTable& table);
    // `real` holds every row's value in real units, derived rows their ratio.
    double (*value)(const ValuesTable& table, const std::vector<double>& real);
};

// The yield strength (MPa) of a microalloyed steel. With contents c in wt%,
// the derived ratio q = (Ti/4 + Nb/8)/(C + N) and the finishing temperature T
// in degrees C:
//   180 + sum over elements of k * cap * tanh(c / cap)
//       + 220 * (1 - exp(-q / 0.08)) + 90 * tanh((860 - T) / 80)
// Each element's strengthening k (MPa per wt%) levels off above its cap, so
// contents far outside realistic bounds give a finite, flat answer.
extern const PropertyModel steel_yield_strength;

// The yield strength (MPa) of a CoCrFeMnNi-type high-entropy alloy with V as
// a fifth principal element, nickel the balance, after annealing at T in
// degrees C. With contents c in at.% and e = 100/6 the equiatomic share:
//   150 + sum over the six elements of (k c + 55 exp(-((c - e) / 10)^2))
//       + 150 exp(-((T - 900) / 120)^2)
// k is a small solid-solution strengthening per element (MPa per at.%). The
// single-phase terms are largest for the equiatomic alloy (lattice distortion)
// and fall off as an element's share leaves the single-phase range around it;
// the temperature term falls off below 900 C, where a brittle sigma phase
// forms, and above, as grains grow.
extern const PropertyModel hea_yield_strength;

// The model that --model names; throws InputError naming the known ones.
const PropertyModel& property_model(const std::string& name);

// The name of the steel's finishing temperature row and of the high-entropy
// alloy's annealing temperature row.
inline constexpr const char* finishing_temperature_row = "T_finish";
inline constexpr const char* annealing_temperature_row = "T_anneal";

// The steel model, as the committee test checks it.
double yield_strength(const ValuesTable& table, const std::vector<double>& real);

}  // namespace pelmora::tools
