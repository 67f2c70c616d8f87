#include "evolution/generation.hpp"

#include <utility>

#include "evolution/chromosome.hpp"
#include "evolution/selection.hpp"
#include "predictor/committee.hpp"
#include "base/normalised_units.hpp"

namespace pelmora {
namespace {

bool is_migration(const State& s, int g) { return g % s.variant.MIGRATION_PERIOD == 0; }

// The partner population: p itself, or in a migration generation any other.
int partner_population(State& s, int p, bool migration) {
    if (!migration) return p;
    int q = 0;
    do {
        q = s.rng.irand(s.variant.POPS);
    } while (q == p);
    return q;
}

// Receivers 1..CHROMOS-2 take genes from a slot at or after their own; then two
// slots drawn from the same range are mutated.
void vary_copying(State& s, int p, bool migration) {
    const int last_receiver = s.variant.CHROMOS - 2;
    for (int k = 1; k <= last_receiver; ++k) {
        const int q = partner_population(s, p, migration);
        const int j = k + s.rng.irand(last_receiver + 1 - k);
        uniform_cross(s, p, k, q, j);
    }
    mutate(s, p, 1 + s.rng.irand(last_receiver), small_mutation);
    mutate(s, p, 1 + s.rng.irand(last_receiver), large_mutation);
}

// Receivers after the elite exchange genes with partners from the same range;
// the two slots below the immigrant are mutated.
void vary_exchanging(State& s, int p, bool migration) {
    const int first_receiver = s.variant.ELITE;
    const int last_receiver = s.variant.CHROMOS - 4;
    const int receivers = last_receiver - first_receiver + 1;
    for (int k = first_receiver; k <= last_receiver; ++k) {
        const int q = partner_population(s, p, migration);
        const int j = first_receiver + s.rng.irand(receivers);
        uniform_cross(s, p, k, q, j);
    }
    mutate(s, p, s.variant.CHROMOS - 3, small_mutation);
    mutate(s, p, s.variant.CHROMOS - 2, large_mutation);
}

}  // namespace

void uniform_cross(State& s, int p1, int k1, int p2, int k2) {
    float* receiver = s.pop.at(p1, k1);
    float* partner = s.pop.at(p2, k2);
    const bool exchange = s.variant.breeding == Breeding::exchange_with_partner;
    for (int i = 0; i < s.SIZE; ++i) {
        if (s.rng.irand(2) != 0) continue;
        if (exchange)
            std::swap(receiver[i], partner[i]);
        else
            receiver[i] = partner[i];
    }
}

void mutate(State& s, int p, int k, double divisor) {
    const int i = s.rng.irand(s.SIZE);
    float& gene = s.pop.at(p, k)[i];
    // The normalised form of the real value 0. Only a negative threshold can be
    // reached again by positive factors, so only then is the draw repeated.
    const double threshold = normalised(0.0, s.sort_low[i], s.sort_high[i]);
    for (;;) {
        const auto factor =
            static_cast<float>((static_cast<double>(s.rng.irand(2000)) - 1000.0) / divisor + 1.0);
        gene = gene * factor;
        if (!(threshold < 0.0 && gene < threshold)) return;
    }
}

void vary_population(State& s, int p, bool migration) {
    if (s.variant.breeding == Breeding::copy_into_receiver)
        vary_copying(s, p, migration);
    else
        vary_exchanging(s, p, migration);
    make_random_chromosome(s, p, s.variant.CHROMOS - 1);
}

void statistics(State& s, int g) {
    std::fprintf(s.out, "generationi is here: %d\n", g);
    if (is_migration(s, g)) std::fputs("-----------------------------\n", s.out);
    std::fprintf(s.out, " %4d) First are: ", g);
    for (int p = 0; p < s.variant.POPS; ++p) std::fprintf(s.out, "%f ", s.score(p, 0));
    std::fprintf(s.out, " (from %d)\n", s.total);
}

void make_next_generation(State& s, int g) {
    roulette_wheel(s);
    calc_score(s);
    sort_population(s);
    for (int p = 0; p < s.variant.POPS; ++p) vary_population(s, p, is_migration(s, g));
    calc_score(s);
    sort_population(s);
    statistics(s, g);
    std::fprintf(s.out, "Done %d generations\n\n", g);
}

}  // namespace pelmora
