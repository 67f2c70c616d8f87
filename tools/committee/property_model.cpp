#include "committee/property_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/input_error.hpp"

namespace pelmora::tools {

const std::vector<ElementTerm>& element_terms() {
    static const std::vector<ElementTerm> terms = {
        {"C", 400, 0.30}, {"Si", 80, 1.0}, {"Mn", 45, 2.0},  {"Ni", 25, 1.0},  {"Cr", 35, 1.5},
        {"Mo", 70, 0.6},  {"V", 450, 0.2}, {"Ti", 100, 0.08}, {"Nb", 300, 0.08}, {"N", 1500, 0.02},
    };
    return terms;
}

namespace {

const ElementTerm* element_term(const std::string& name) {
    for (const auto& term : element_terms())
        if (name == term.name) return &term;
    return nullptr;
}

double row_term(const TableRow& row, double value) {
    if (row.kind() == RowKind::derived) return 220 * (1 - std::exp(-std::max(value, 0.0) / 0.08));
    if (row.name == finishing_temperature_row) return 90 * std::tanh((860 - value) / 80);
    const ElementTerm* term = element_term(row.name);
    return term->strengthening * term->cap * std::tanh(value / term->cap);
}

}  // namespace

void check_model_covers(const ValuesTable& table) {
    for (const auto& row : table.rows)
        if (row.kind() != RowKind::derived && row.name != finishing_temperature_row && !element_term(row.name))
            fail_at(table.path, row.line, "the steel model has no term for row '" + row.name + "'");
}

double yield_strength(const ValuesTable& table, const std::vector<double>& real) {
    double strength = 180;
    for (std::size_t r = 0; r < table.rows.size(); ++r) strength += row_term(table.rows[r], real[r]);
    return strength;
}

}  // namespace pelmora::tools
