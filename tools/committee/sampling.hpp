#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "problem/values_table.hpp"

namespace pelmora::tools {

// mt19937_64 gives the same sequence everywhere; the draws below use only
// exact integer-to-double steps so a seed always gives the same points.
class Draws {
public:
    explicit Draws(std::uint64_t seed) : engine_(seed) {}
    double uniform();  // [0, 1)
    double symmetric() { return 2 * uniform() - 1; }  // [-1, 1)
    std::uint32_t raw31() { return static_cast<std::uint32_t>(engine_() >> 33); }

private:
    std::mt19937_64 engine_;
};

// One point of the table: every row's normalised input and real value.
struct TablePoint {
    std::vector<double> inputs;
    std::vector<double> real;
};

// Encodes one gene per optimised row like the search does: fixed rows give
// their fixed value, derived rows (Ti/4 + Nb/8)/(C + N) of the tracked rows
// above them (TrackedElements, as the programs' encoder), each normalised with
// the row's own bounds. Genes are kept in double.
TablePoint encode(const ValuesTable& table, const std::vector<double>& genes);

// Genes uniform within the bounds whose composition shares leave a balance
// of at least 0 %; others are drawn again.
std::vector<double> genes_within_bounds(const ValuesTable& table, Draws& draws);

// Genes drawn as the search draws a fresh chromosome: random percentages of
// the composition rows with an unstored balance share, and a trailing gene
// from -1 to about 1.1.
std::vector<double> genes_like_fresh_chromosome(const ValuesTable& table, Draws& draws);

}  // namespace pelmora::tools
