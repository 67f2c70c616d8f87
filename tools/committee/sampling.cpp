/*
 * Draws random gene vectors for a values table and encodes them as one normalised and one real
 * value per row. Both generators give one gene per optimised row in table order, the order in
 * which encode and balance_of use them up. All randomness comes from the Draws passed in, so
 * adding, removing or reordering draws changes the later points of a seed.
 */
#include "committee/sampling.hpp"

#include "base/normalised_units.hpp"
#include "problem/tracked_elements.hpp"

namespace pelmora::tools {

double Draws::uniform() {
    // Keeps the top 53 bits, as many as a double holds exactly, so the largest result is 1 - 2^-53
    // and never rounds up to 1.
    return static_cast<double>(engine_() >> 11) * 0x1p-53;
}

TablePoint encode(const ValuesTable& table, const std::vector<double>& genes) {
    TablePoint point;
    TrackedElements tracked;
    std::size_t gene = 0;
    for (const auto& row : table.rows) {
        // Null when the row is not tracked. A tracked row fills its slot here, before a derived
        // row further down reads the ratio.
        float* record = tracked.slot_for(row.name);
        double normalised_value = 0.0;
        double real = 0.0;
        switch (row.kind()) {
        case RowKind::optimised:
            normalised_value = genes[gene++];
            real = real_value(normalised_value, row.low, row.high);
            if (record) *record = static_cast<float>(real);
            break;
        case RowKind::fixed:
            real = row.f;
            normalised_value = normalised(real, row.low, row.high);
            if (record) *record = row.f;
            break;
        case RowKind::derived:
            real = tracked.ratio();
            normalised_value = normalised(real, row.low, row.high);
            break;
        }
        point.inputs.push_back(normalised_value);
        point.real.push_back(real);
    }
    return point;
}

namespace {

// 100 minus the composition shares that the genes give.
double balance_of(const ValuesTable& table, const std::vector<double>& genes) {
    double balance = 100;
    std::size_t gene = 0;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        if (table.rows[r].kind() != RowKind::optimised) continue;
        if (table.is_composition_row(r)) balance -= real_value(genes[gene], table.rows[r].low, table.rows[r].high);
        ++gene;
    }
    return balance;
}

}  // namespace

std::vector<double> genes_within_bounds(const ValuesTable& table, Draws& draws) {
    std::vector<double> genes;
    // A table whose lower bounds leave no balance takes the last draw.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        genes.clear();
        for (const auto& row : table.rows)
            if (row.kind() == RowKind::optimised) genes.push_back(draws.uniform() - 0.5);
        // Shares that add up to more than 100 leave a negative balance and are drawn again.
        if (balance_of(table, genes) >= 0) break;
    }
    return genes;
}

namespace {

// The search's share weight: one of 128 values from 0 to 100.
double share_weight(Draws& draws) {
    // 1000000 has seven set bits, so the mask leaves 2^7 = 128 values, the largest being 1000000 /
    // 10000 = 100.
    return static_cast<double>(draws.raw31() & 1000000u) / 10000;
}

}  // namespace

std::vector<double> genes_like_fresh_chromosome(const ValuesTable& table, Draws& draws) {
    std::vector<std::size_t> rows;
    for (std::size_t r = 0; r < table.rows.size(); ++r)
        if (table.is_composition_row(r)) rows.push_back(r);
    std::vector<double> weights;
    double sum = 0.0;
    for (std::size_t k = 0; k <= rows.size(); ++k) {  // the last one is the balance share
        weights.push_back(share_weight(draws));
        sum += weights.back();
    }
    if (sum == 0) sum = 1;  // every share zero: all composition genes at 0 %
    std::vector<double> genes;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const TableRow& row = table.rows[rows[k]];
        // Weights 50 and 30 with a balance weight of 20 give shares of 50 % and 30 %.
        genes.push_back(normalised(100 * weights[k] / sum, row.low, row.high));
    }
    // The trailing row is the last optimised one, so its gene goes last. The mask allows 0 to
    // 1048575, which gives -1 to 1.09715.
    if (table.trailing_row()) genes.push_back((static_cast<double>(draws.raw31() & 0xFFFFFu) / 1000000 - 0.5) * 2);
    return genes;
}

}  // namespace pelmora::tools
