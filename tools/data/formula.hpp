#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pelmora::tools {

// Element and its atomic percent, in the order the elements first appear.
using Composition = std::vector<std::pair<std::string, double>>;

// A chemical formula in atomic percent. Forms: "Al0.25 Co1 Fe1 Ni1",
// "Al0.5CoCrCuFeNi" (an element without an amount counts 1; amounts are
// molar), "Al4(CoCrFeMnNi)96" and "(CoCrFeNi)90Al10": a group with an amount
// holds that amount shared among its contents in their own proportions (4 %
// aluminium and 19.2 % of each other element in the first), a group without
// one counts as its contents. Throws std::invalid_argument saying what is
// wrong, for a formula that does not parse or names no known element.
Composition parse_formula(const std::string& text);

}  // namespace pelmora::tools
