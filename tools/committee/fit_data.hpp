#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "data/csv_table.hpp"

namespace pelmora::tools {

// Which rows of the table a fit learns from, and how they become inputs.
struct RowChoice {
    std::string target;               // the property column
    std::string formula;              // a column of chemical formulas, or
    std::vector<std::string> inputs;  // numeric columns used as they are
    std::string base;                 // the balance element, not an input
    std::vector<std::string> elements;  // allowed elements, in input order
    std::vector<std::string> where;   // COLUMN=VALUE|VALUE...
    std::string process;              // a numeric column, the last input
};

// The rows used, in the order of the table.
struct FitData {
    std::vector<std::string> input_names;  // elements other than the base, or columns; then the process
    std::string base;                      // empty for --inputs
    std::string process;
    std::string target;
    std::vector<std::string> labels;         // each row's formula or input values as written
    std::vector<int> lines;                  // where each row starts in the file
    std::vector<std::vector<double>> values;  // per row: at.% or column values, then the process value
    std::vector<double> targets;
    std::vector<std::size_t> groups;  // rows of the same composition share a group
    std::size_t rows_read = 0;
    std::vector<std::pair<std::string, std::size_t>> skipped;  // reason and count, in order of first skip
};

// Throws InputError "FILE:LINE: ..." for a value that cannot be read, and
// "FILE: ..." for a choice the table cannot satisfy.
FitData choose_rows(const CsvTable& table, const RowChoice& choice);

// Folds 0 .. folds-1 for every row: whole groups, shuffled by the seed and
// dealt to the fold with the fewest rows so far. Throws InputError when there
// are fewer groups than folds.
std::vector<int> grouped_folds(const FitData& data, int folds, std::uint64_t seed, const std::string& path);

}  // namespace pelmora::tools
