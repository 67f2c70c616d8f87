/*
 * Computes two synthetic yield strengths, for a steel and for a high-entropy alloy, by adding up
 * terms for the rows of a values table. Each PropertyModel pairs its value function with a
 * coverage check. The check has to pass first, because the value functions look up terms by row
 * name and use the result without testing for null.
 */
#include "committee/property_model.hpp"

#include <algorithm>
#include <cmath>

#include "problem/input_error.hpp"

namespace pelmora::tools {

namespace {

struct ElementTerm {
    const char* name;
    double strengthening;
    double cap;
};

const ElementTerm steel_terms[] = {
    {"C", 400, 0.30}, {"Si", 80, 1.0}, {"Mn", 45, 2.0},  {"Ni", 25, 1.0},  {"Cr", 35, 1.5},
    {"Mo", 70, 0.6},  {"V", 450, 0.2}, {"Ti", 100, 0.08}, {"Nb", 300, 0.08}, {"N", 1500, 0.02},
};

// The array length is deduced, so one lookup serves both term lists. Gives null for an unknown
// name.
template <std::size_t n>
const ElementTerm* term_of(const ElementTerm (&terms)[n], const std::string& name) {
    for (const auto& term : terms)
        if (name == term.name) return &term;
    return nullptr;
}

double steel_row_term(const TableRow& row, double value) {
    // Without the clamp a negative ratio would make the exponential grow without limit; with it
    // the term starts at 0 and approaches 220.
    if (row.kind() == RowKind::derived) return 220 * (1 - std::exp(-std::max(value, 0.0) / 0.08));
    // Zero at 860, approaching +90 for lower temperatures and -90 for higher ones.
    if (row.name == finishing_temperature_row) return 90 * std::tanh((860 - value) / 80);
    const ElementTerm* term = term_of(steel_terms, row.name);
    // Close to strengthening * value for small contents, levelling off at strengthening * cap: for
    // C that is 400 * 0.30 = 120.
    return term->strengthening * term->cap * std::tanh(value / term->cap);
}

// Must accept just the rows that steel_row_term can handle, so change the two together.
void check_steel_covers(const ValuesTable& table) {
    for (const auto& row : table.rows)
        if (row.kind() != RowKind::derived && row.name != finishing_temperature_row && !term_of(steel_terms, row.name))
            fail_at(table.path, row.line, "the steel model has no term for row '" + row.name + "'");
}

// Solid-solution strengthening per at.%; the cap is unused here.
const ElementTerm hea_terms[] = {
    {"Co", 0.3, 0}, {"Cr", 1.5, 0}, {"Fe", 0.5, 0}, {"Mn", 0.8, 0}, {"V", 2.0, 0},
};
constexpr double nickel_strengthening = 0.2;

void check_hea_covers(const ValuesTable& table) {
    for (const auto& row : table.rows) {
        const bool known = row.name == annealing_temperature_row || term_of(hea_terms, row.name);
        // Derived rows are refused even under a known name, since hea_value would count their
        // ratio as a content.
        if (!known || row.kind() == RowKind::derived)
            fail_at(table.path, row.line,
                    "the high-entropy alloy model has no term for row '" + row.name +
                        "': its rows are Co, Cr, Fe, Mn, V (at.%, nickel the balance) and T_anneal");
    }
}

// The single-phase term of one principal element: largest at its equiatomic
// share, falling off on either side.
double single_phase_term(double c, double equiatomic) {
    return 55 * std::exp(-std::pow((c - equiatomic) / 8, 2));
}

double hea_value(const ValuesTable& table, const std::vector<double>& real) {
    std::vector<double> contents;
    double nickel = 100;
    double strength = 150;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        const TableRow& row = table.rows[r];
        if (row.name == annealing_temperature_row) {
            strength += 150 * std::exp(-std::pow((real[r] - 900) / 120, 2));
            // A temperature is no content, so it must not reduce the nickel balance or count
            // towards the equiatomic share.
            continue;
        }
        strength += term_of(hea_terms, row.name)->strengthening * real[r];
        contents.push_back(real[r]);
        nickel -= real[r];
    }
    strength += nickel_strengthening * nickel;
    contents.push_back(nickel);
    // Follows the number of element rows plus nickel: five rows give 100 / 6, about 16.7, and four
    // give 20.
    const double equiatomic = 100.0 / static_cast<double>(contents.size());
    for (const double c : contents) strength += single_phase_term(c, equiatomic);
    return strength;
}

}  // namespace

// `real` needs one value for each table row, in the same order.
double yield_strength(const ValuesTable& table, const std::vector<double>& real) {
    double strength = 180;
    for (std::size_t r = 0; r < table.rows.size(); ++r) strength += steel_row_term(table.rows[r], real[r]);
    return strength;
}

const PropertyModel steel_yield_strength{
    "steel", "Synthetic steel yield strength committee", "yield strength, MPa", 100, 1100, check_steel_covers,
    yield_strength};

const PropertyModel hea_yield_strength{
    "hea", "Synthetic high-entropy alloy yield strength committee", "yield strength, MPa", 0, 1000,
    check_hea_covers, hea_value};

const PropertyModel& property_model(const std::string& name) {
    for (const PropertyModel* model : {&steel_yield_strength, &hea_yield_strength})
        if (name == model->name) return *model;
    throw InputError("unknown model '" + name + "': the models are steel and hea");
}

}  // namespace pelmora::tools
