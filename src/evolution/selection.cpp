/*
 * Ranks the chromosomes of each population and redraws them in proportion to score. The redraw
 * replaces genes only: scores, results and errors stay with their slots and describe the old genes
 * until they are computed again, which has to happen before the next sort. Finding the best
 * population looks at slot 0 alone, so it relies on sorted populations.
 */
#include "evolution/selection.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pelmora {

void pop_swap(State& s, int p, int a, int b) {
    float* first = s.pop.at(p, a);
    float* second = s.pop.at(p, b);
    for (int i = 0; i < s.SIZE; ++i) std::swap(first[i], second[i]);
    std::swap(s.score(p, a), s.score(p, b));
    std::swap(s.result(p, a), s.result(p, b));
    std::swap(s.error(p, a), s.error(p, b));
}

void sort_population(State& s) {
    const int slots = s.variant.CHROMOS;
    for (int p = 0; p < s.variant.POPS; ++p) {
        for (int i = 0; i < slots; ++i) {
            double best = s.score(p, i);
            int chosen = -1;
            for (int k = i + 1; k < slots; ++k) {
                // Strictly greater, so a tie doesn't cause a swap.
                if (s.score(p, k) > best) {
                    best = s.score(p, k);
                    chosen = k;
                }
            }
            // True only if the scan found a higher score, so the -1 in chosen is never used as a
            // slot.
            if (best > s.score(p, i)) pop_swap(s, p, i, chosen);
        }
    }
}

int best_pop(const State& s) {
    double best = 0.0;
    int chosen = 0;
    for (int p = 0; p < s.variant.POPS; ++p) {
        if (s.score(p, 0) > best) {
            best = s.score(p, 0);
            chosen = p;
        }
    }
    return chosen;
}

std::int32_t wheel_mask(double score_sum) {
    // Written as a negated range test so that NaN also ends here; casting it, or a sum out of
    // range, would be undefined.
    if (!(score_sum < 2147483648.0 && score_sum > -2147483649.0)) return INT32_MIN;
    return static_cast<std::int32_t>(score_sum);
}

namespace {

// The slot whose share of the wheel holds the spin. A walk past the last slot
// (a spin equal to the whole sum) takes the last slot with a score above 0.
int slot_for_spin(const State& s, int p, long spin) {
    const int last = s.variant.CHROMOS - 1;
    int k = 0;
    double reached = s.score(p, 0);
    // With scores 5, 3 and 2, a spin of 6 passes 5, then stops below 8 at slot 1. A spin of 10
    // passes all three sums.
    while (static_cast<double>(spin) >= reached) {
        if (k == last) {
            while (k > 0 && !(s.score(p, k) > 0.0)) --k;
            // With no score above 0 the walk back ends at slot 0, and the last slot is taken
            // instead.
            return s.score(p, k) > 0.0 ? k : last;
        }
        ++k;
        reached += s.score(p, k);
    }
    return k;
}

}  // namespace

void roulette_wheel(State& s) {
    const int slots = s.variant.CHROMOS;
    for (int p = 0; p < s.variant.POPS; ++p) {
        double score_sum = 0.0;
        for (int c = 0; c < slots; ++c) score_sum += s.score(p, c);
        const long mask = wheel_mask(score_sum);
        for (int j = 0; j < slots; ++j) {
            const long spin = s.rng.raw() & mask;
            const float* drawn = s.pop.at(p, slot_for_spin(s, p, spin));
            // Goes to temp_pop because later spins may still draw from any slot of pop.
            std::copy(drawn, drawn + s.SIZE, s.temp_pop.at(p, j));
        }
    }
    for (int p = 0; p < s.variant.POPS; ++p)
        for (int c = 0; c < slots; ++c)
            std::copy(s.temp_pop.at(p, c), s.temp_pop.at(p, c) + s.SIZE, s.pop.at(p, c));
}

}  // namespace pelmora
