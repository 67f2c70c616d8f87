#pragma once

#include <string>
#include <vector>

#include "problem/units.hpp"
#include "problem/values_table.hpp"
#include "report/result_blocks.hpp"

namespace pelmora {

// Where a value lies against its row's bounds.
enum class Bound { within, below, above };

// One chromosome in real units: every row (g + 0.5)(high - low) + low, the
// balance share (100 minus the composition shares: optimised rows but the
// trailing one, and fixed rows without a unit of their own) and how many
// slots of the result file hold it.
struct Composition {
    double prediction = 0.0;
    double upper = 0.0;
    std::vector<double> real;
    std::vector<Bound> bound;  // one per row
    double balance = 0.0;
    int slots = 1;
};

Composition unnormalise(const ValuesTable& table, const Units& units, const ResultBlock& block);

// Each distinct chromosome of the blocks once, with the number of slots that
// hold it, best first: by the error upper - prediction (the score is its
// inverse), among equal errors in the order of the first slot.
std::vector<Composition> distinct_compositions(const ValuesTable& table, const Units& units,
                                               const std::vector<ResultBlock>& blocks);

// One column per chromosome, one line per quantity with its unit, aligned for
// reading, with the decimals that a row's range needs (one for shares of up
// to tens of percent); a value outside its row's bounds is marked < or >. The
// balance line carries the base element's name when the units give one.
std::string format_aligned(const ValuesTable& table, const Units& units, const std::vector<Composition>& compositions);

// One record per chromosome, with a header record (names with their units);
// the last field names the rows whose values lie outside their bounds.
std::string format_csv(const ValuesTable& table, const Units& units, const std::vector<Composition>& compositions);

}  // namespace pelmora
