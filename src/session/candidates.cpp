/*
 * Keeps a bounded list of distinct gene vectors ordered by score, and renders it as CSV text.
 * note_pass feeds the slots of a scoring pass to note, which filters, inserts and trims. The
 * vector best_ and the key set kept_ change together, and a key must come out the same when it is
 * added and when it is erased. That is why changing the key rule rebuilds both through restore.
 */
#include "session/candidates.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "problem/text_file.hpp"

namespace pelmora {

// The key is the raw bytes of the floats, so equality is bitwise: 0.0 and -0.0 count as different
// genes.
std::string Candidates::key_of(const float* genes, std::size_t size) const {
    const std::size_t kept = ignore_last_gene_ && size > 0 ? size - 1 : size;
    return {reinterpret_cast<const char*>(genes), kept * sizeof(float)};
}

namespace {

bool trailing_row_unused(const State& s) {
    // The last row whose v is 1 decides alone. With v = 1, 1, 0 the name of row 1 is tested and
    // row 2 is passed over.
    for (std::size_t r = s.v.size(); r-- > 0;)
        if (s.v[r] == 1) return s.name[r] == unused_row_name;
    return false;
}

}  // namespace

void Candidates::note_pass(const State& s, int generation) {
    ignore_last_gene(trailing_row_unused(s));
    for (int p = 0; p < s.variant.POPS; ++p)
        for (int c = 0; c < s.variant.CHROMOS; ++c)
            note(s.pop.at(p, c), s.SIZE, s.score(p, c), s.result(p, c), s.error(p, c), generation);
}

void Candidates::note(const float* genes, int size, double score, double prediction, double error, int generation) {
    // A NaN has no place in the order that upper_bound relies on.
    if (top_ == 0 || std::isnan(score)) return;
    // On a full list a tie with the last entry is refused, since the earlier one wins.
    if (best_.size() == top_ && !(score > best_.back().score)) return;
    std::string key = key_of(genes, static_cast<std::size_t>(size));
    if (kept_.contains(key)) return;
    // Finds the first entry with a strictly lower score: among 5, 3, 3, 1 a new 3 goes to index 3,
    // behind its equals.
    const auto at = std::upper_bound(best_.begin(), best_.end(), score,
                                     [](double s, const Candidate& kept) { return s > kept.score; });
    best_.insert(at, {std::vector<float>(genes, genes + size), score, prediction, error, generation});
    kept_.insert(std::move(key));
    // The list holds top_ + 1 entries for a moment. The dropped entry's key is built from its
    // genes, so it must be erased before pop_back.
    if (best_.size() > top_) {
        kept_.erase(key_of(best_.back().genes.data(), best_.back().genes.size()));
        best_.pop_back();
    }
}

void Candidates::restore(std::vector<Candidate> best) {
    best_.clear();
    kept_.clear();
    for (Candidate& c : best) {
        if (best_.size() == top_) break;
        if (kept_.insert(key_of(c.genes.data(), c.genes.size())).second) best_.push_back(std::move(c));
    }
}

void Candidates::ignore_last_gene(bool ignore) {
    if (ignore == ignore_last_gene_) return;
    ignore_last_gene_ = ignore;
    // The move empties best_ into restore's parameter before restore clears the member. Entries
    // that become equal under the new rule collapse into the highest placed one.
    restore(std::move(best_));
}

// The trailing row is the last gene; one the committee does not depend on has
// no bounds to keep.
bool within_bounds(const ValuesTable& table, const Units& units, const Candidate& c) {
    const auto trailing = table.trailing_row();
    // An unused trailing row shortens the bounds check by one gene, say from 12 to 11; the balance
    // still uses the full vector.
    const std::size_t kept = c.genes.size() - (trailing && table.is_unused_row(*trailing) && !c.genes.empty() ? 1 : 0);
    return genes_within_bounds(c.genes.data(), kept) &&
           balance_of(table, units, real_values(table, c.genes.data())) >= 0.0;
}

namespace {

std::string header(const ValuesTable& table, const Units& units) {
    // The first columns keep their names whatever the committee; the
    // prediction and error bar are in the property's unit.
    std::string line = "rank,score,prediction,error_bar,within_bounds,first_generation";
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        line += ',';
        line += csv_field(with_unit(table.rows[r].name, units.of_row(table, r)));
    }
    line += ',';
    line += csv_field(with_unit(units.balance_name(), units.composition));
    return line + "\r\n";
}

}  // namespace

// Scores and results are single-precision values (9 significant digits give
// them back); real units with six decimals, as pelmora-unnormalise --csv.
std::string candidates_csv(const ValuesTable& table, const Units& units, const std::vector<Candidate>& best) {
    std::string text = header(table, units);
    for (std::size_t k = 0; k < best.size(); ++k) {
        const Candidate& c = best[k];
        const std::vector<double> real = real_values(table, c.genes.data());
        for (const std::string& field : {std::to_string(k + 1), formatted("%.9g", c.score), formatted("%.9g", c.prediction),
                                         formatted("%.9g", c.error), std::string(within_bounds(table, units, c) ? "1" : "0")}) {
            text += field;
            text += ',';
        }
        text += std::to_string(c.first_generation);
        for (const double value : real) {
            text += ',';
            text += formatted("%.6f", value);
        }
        text += ',';
        text += formatted("%.6f", balance_of(table, units, real));
        text += "\r\n";
    }
    return text;
}

}  // namespace pelmora
