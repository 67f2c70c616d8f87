#pragma once

#include "run/state.hpp"

namespace pelmora {

// Reads the wanted property value and relative accuracy from "nn-input".
void get_data(State& s);

// Computes the target score target_1 = 1/|target_0 * target_2|.
void calc_limit_err(State& s);

}  // namespace pelmora
