// The reader of the "values" table. A table it accepts must be one the run
// can use: at least one optimised row, every name a single word, finite
// bounds that differ, and a finite value on every fixed row.
#include <cctype>
#include <cmath>

#include "base/normalised_units.hpp"
#include "fuzz_support.hpp"
#include "problem/values_table.hpp"

using namespace pelmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<TableRow> rows;
    try {
        rows = parse_values(fuzz::text_of(data, size));
    } catch (const FatalError& rejected) {
        fuzz::require_clear_message(rejected.what());
        return 0;
    }
    fuzz::require(optimised_rows(rows) >= 1, "an accepted table has an optimised row");
    for (const TableRow& row : rows) {
        fuzz::require(!row.name.empty(), "every name is non-empty");
        for (const char c : row.name)
            fuzz::require(!std::isspace(static_cast<unsigned char>(c)), "a name is one word");
        fuzz::require(std::isfinite(row.low) && std::isfinite(row.high), "bounds are finite");
        fuzz::require(row.low != row.high, "bounds differ");
        fuzz::require(std::isfinite(static_cast<float>(pelmora::normalised(100.0, row.low, row.high))),
                      "a share of 100 normalises to a finite gene");
        if (row.v == 0) fuzz::require(std::isfinite(row.f), "a fixed value is finite");
    }
    return 0;
}
