#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/state.hpp"

namespace pelmora {

enum class RowKind { optimised, fixed, derived };

// One row of the variable table as read from "values".
struct TableRow {
    std::string name;
    int x = 0;
    int v = 0;  // 1 optimised, 0 fixed, anything else derived
    float f = 0.0F;
    float low = 0.0F;
    float high = 0.0F;
    int line = 0;  // where the row starts in the file

    RowKind kind() const { return v == 1 ? RowKind::optimised : v == 0 ? RowKind::fixed : RowKind::derived; }
};

// Parses the text of a "values" file: the first line is a header and is
// skipped whole; then rows of six white-space separated fields follow, in any
// line layout. Throws InputError ("FILE:LINE: ...", FILE being `file`) for a
// row that does not follow the format or cannot be normalised, and for a
// table without rows or without optimised rows.
std::vector<TableRow> parse_values(const std::string& text, const std::string& file = "values");

// The number of optimised rows.
int optimised_rows(const std::vector<TableRow>& rows);

// Fills the column arrays and the gene bounds of an allocated state.
void store_rows(State& s, const std::vector<TableRow>& rows);

// Count pass of start-up: fixes NUM and SIZE from "values".
void count_values(State& s);

// Table read: fills the column arrays and the gene bounds from "values".
void read_values(State& s);

// The name of a trailing row that the committee does not depend on, as a fit
// without a process variable names it: the search draws it like any last
// optimised row, its value means nothing and has no bounds to keep.
inline constexpr const char* unused_row_name = "unused";

// A "values" file as the tools read it: the same rows and rules as the
// programs, with the header line kept.
struct ValuesTable {
    std::string path;
    std::string header;
    std::vector<TableRow> rows;

    // The last optimised row, drawn apart from the composition.
    std::optional<std::size_t> trailing_row() const;
    // Optimised rows other than the trailing row: the composition shares.
    bool is_composition_row(std::size_t r) const;
    // The trailing row when it is named unused_row_name.
    bool is_unused_row(std::size_t r) const;
};

// Throws InputError naming `path` when it cannot be read or is malformed.
ValuesTable read_values_table(const std::string& path);

}  // namespace pelmora
