#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace pelmora::tools {

enum class RowKind { optimised, fixed, derived };

struct TableRow {
    std::string name;
    long flag = 0;
    double fixed = 0.0;
    double low = 0.0;
    double high = 0.0;
    int line = 0;  // where the row starts in the file
    RowKind kind() const { return flag == 1 ? RowKind::optimised : flag == 0 ? RowKind::fixed : RowKind::derived; }
};

// The variable table "values": a header line, then rows of six fields
// (name, an unused integer, flag, fixed value, low, high) separated by any
// white space. Throws InputError naming the file and line.
struct ValuesTable {
    std::string path;
    std::vector<TableRow> rows;

    // The last optimised row, drawn apart from the composition.
    std::optional<std::size_t> trailing_row() const;
    // Optimised rows other than the trailing row: the composition shares.
    bool is_composition_row(std::size_t r) const;
};

ValuesTable read_values_table(const std::string& path);

inline double to_real(double normalised, const TableRow& row) {
    return (normalised + 0.5) * (row.high - row.low) + row.low;
}

inline double to_normalised(double real, const TableRow& row) {
    return (real - row.low) / (row.high - row.low) - 0.5;
}

}  // namespace pelmora::tools
