#pragma once

#include <map>
#include <string>
#include <vector>

#include "problem/values_table.hpp"

namespace pelmora {

// The names and units that "values" and "spec1.t1" may give; none of them
// changes the search. Words KEY=VALUE in the header line of "values":
//   base=Ni             the base element, the balance of the composition
//   composition=at.%    the unit of the composition shares (percentages)
//   property=MPa        the unit of the property
//   NAME=UNIT           the unit of row NAME (a process variable, say
//                       T_anneal=°C); a fixed row with a unit other than the
//                       composition's is no composition share
// A comment line "# Property: yield strength, MPa" in spec1.t1 names the
// property and its unit (after the last comma); values' property= wins.
struct Units {
    std::string base;
    std::string composition;
    std::string property_name;
    std::string property;
    std::map<std::string, std::string> rows;

    // The unit of row r of the table: its own, or the composition's for a
    // composition share, else none.
    std::string of_row(const ValuesTable& table, std::size_t r) const;
    // Whether row r is a share of the composition: an optimised row other
    // than the trailing one, or a fixed row without a unit of its own.
    bool is_share(const ValuesTable& table, std::size_t r) const;
    // "balance", or the base element's name.
    std::string balance_name() const { return base.empty() ? "balance" : base; }
};

// The units that a values header line and the text of spec1.t1 give.
Units units_from(const std::string& values_header, const std::string& spec_text);

// The units of a table's header and of the spec1.t1 beside its file; a
// spec1.t1 that can't be read gives none.
Units units_of_table(const ValuesTable& table);

// "name [unit]", or the name alone when the unit is empty.
std::string with_unit(const std::string& name, const std::string& unit);

// Every row of the table in real units for a chromosome's genes: the genes
// of the optimised rows, the fixed values, the derived ratio of the rows
// above a derived row.
std::vector<double> real_values(const ValuesTable& table, const float* genes);

// Whether every optimised row's gene lies within its bounds (-0.5 to 0.5 in
// normalised units, the bounds themselves included).
bool genes_within_bounds(const float* genes, std::size_t count);

// 100 minus the composition shares: what the base element makes up.
double balance_of(const ValuesTable& table, const Units& units, const std::vector<double>& real);

}  // namespace pelmora
