#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/state.hpp"
#include "problem/units.hpp"

namespace pelmora {

// One distinct chromosome the run has scored, with the results of the first
// scoring that saw it.
struct Candidate {
    std::vector<float> genes;
    double score = 0.0;
    double prediction = 0.0;
    double error = 0.0;
    int first_generation = 0;  // 0: the initial populations

    bool operator==(const Candidate&) const = default;
};

// The best distinct chromosomes of a whole run: highest score first, among
// equal scores the one seen first. A chromosome seen again keeps its first
// results. Keeping only the best `top` loses nothing: a chromosome that falls
// out scores no more than the last one kept, which only rises.
class Candidates {
public:
    explicit Candidates(std::size_t top) : top_(top) {}

    // Takes in every chromosome of a scoring pass of generation g; when the
    // table's trailing row is named unused_row_name, chromosomes that differ
    // in its gene alone count as one (the committee does not depend on it).
    void note_pass(const State& s, int generation);
    void note(const float* genes, int size, double score, double prediction, double error, int generation);
    const std::vector<Candidate>& best() const { return best_; }
    // Keeps the first of chromosomes that are the same as far as the keys go.
    void restore(std::vector<Candidate> best);
    // Whether the last gene takes no part in telling chromosomes apart.
    void ignore_last_gene(bool ignore);

private:
    std::string key_of(const float* genes, std::size_t size) const;

    std::size_t top_;
    bool ignore_last_gene_ = false;
    std::vector<Candidate> best_;
    std::unordered_set<std::string> kept_;  // the gene bytes of best_
};

// The CSV file: rank, score, prediction, error_bar, within_bounds,
// first_generation, every row of the table in real units, the balance.
std::string candidates_csv(const ValuesTable& table, const Units& units, const std::vector<Candidate>& best);

// Whether a candidate lies within the table's bounds: every optimised row
// within its bounds (but a trailing row the committee does not depend on)
// and a balance that is not negative.
bool within_bounds(const ValuesTable& table, const Units& units, const Candidate& c);

}  // namespace pelmora
