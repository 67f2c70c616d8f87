#pragma once

#include <string>

#include "base/state.hpp"

namespace pelmora {

// The two numbers at the start of an "nn-input" text: the wanted property
// value and the wanted relative accuracy. Throws InputError unless both are
// there and finite.
struct Target {
    float value = 0.0F;
    float accuracy = 0.0F;
};
Target parse_nn_input(const std::string& text);

// Reads the wanted property value and relative accuracy from "nn-input".
void get_data(State& s);

// Computes the target score target_1 = 1/|target_0 * target_2|.
void calc_limit_err(State& s);

}  // namespace pelmora
