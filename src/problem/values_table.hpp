#pragma once

#include <string>
#include <vector>

#include "base/state.hpp"

namespace pelmora {

// One row of the variable table as read from "values".
struct TableRow {
    std::string name;
    int x = 0;
    int v = 0;  // 1 optimised, 0 fixed, anything else derived
    float f = 0.0F;
    float low = 0.0F;
    float high = 0.0F;
};

// Parses the text of a "values" file: the first line is a header and is
// skipped whole; then rows of six white-space separated fields follow, in any
// line layout. Throws FatalError naming the row for a row that does not follow
// the format or cannot be normalised, and for a table without optimised rows.
std::vector<TableRow> parse_values(const std::string& text);

// The number of optimised rows.
int optimised_rows(const std::vector<TableRow>& rows);

// Fills the column arrays and the gene bounds of an allocated state.
void store_rows(State& s, const std::vector<TableRow>& rows);

// Count pass of start-up: fixes NUM and SIZE from "values".
void count_values(State& s);

// Table read: fills the column arrays and the gene bounds from "values".
void read_values(State& s);

}  // namespace pelmora
