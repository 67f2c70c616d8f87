/*
 * Builds a state filled from table text: the row counts are set, then storage is allocated, then
 * the rows are stored.
 */
#include "support/table_state.hpp"

#include "problem/values_table.hpp"

namespace pelmora::testing {

// The fields are built in the order of their declaration, so committee and console must stay ahead
// of state, which receives them.
TableState::TableState(const Variant& variant, const std::string& values_text,
                       FakeCommittee committee_)
    : committee(std::move(committee_)), state(variant, committee, console.stream()) {
    const std::vector<TableRow> rows = parse_values(values_text);
    state.NUM = static_cast<int>(rows.size());
    state.SIZE = optimised_rows(rows);
    state.allocate();
    store_rows(state, rows);
}

}  // namespace pelmora::testing
