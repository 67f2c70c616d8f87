#include "evolution/chromosome.hpp"

#include <vector>

#include "base/normalised_units.hpp"
#include "problem/values_table.hpp"

namespace pelmora {
namespace {

// A gene position not yet taken by an earlier entry of the order. A draw that
// hits a taken position is drawn again, as a scan over the earlier entries
// would reject it; the flags answer in constant time what the scan answered
// in time proportional to the entries.
int draw_untaken(RandomSource& rng, std::vector<char>& taken, int n) {
    int candidate = rng.irand(n);
    while (taken[static_cast<std::size_t>(candidate)]) candidate = rng.irand(n);
    taken[static_cast<std::size_t>(candidate)] = 1;
    return candidate;
}

}  // namespace

// 1000000 has 7 bits set, so the masked draw takes 128 values.
float composition_weight(long raw_draw) {
    return static_cast<float>(static_cast<double>(raw_draw & 1000000L) / 10000.0);
}

void make_random_chromosome(State& s, int p, int k) {
    const int n = s.SIZE - 1;
    std::vector<int> order(static_cast<std::size_t>(n));
    std::vector<float> weight(static_cast<std::size_t>(n));
    std::vector<char> taken;
    float sum = 0.0F;
    // A composition whose shares are all 0 cannot be divided: draw it again.
    do {
        sum = 0.0F;
        taken.assign(static_cast<std::size_t>(n), 0);
        for (int i = 0; i < n; ++i) {
            order[i] = draw_untaken(s.rng, taken, n);
            weight[i] = composition_weight(s.rng.raw());
            sum = sum + weight[i];
        }
        sum = sum + composition_weight(s.rng.raw());
    } while (sum == 0.0F && n > 0);

    float* genes = s.pop.at(p, k);
    for (int i = 0; i < n; ++i) {
        const int g = order[i];
        const double percentage = 100.0 * static_cast<double>(weight[i]) / static_cast<double>(sum);
        genes[g] = static_cast<float>(normalised(percentage, s.sort_low[g], s.sort_high[g]));
    }
    const double trailing = static_cast<double>(s.rng.raw() & 0xFFFFFL) / 1000000.0;
    genes[s.SIZE - 1] = static_cast<float>((trailing - 0.5) * 2.0);
}

void make_initial_population(State& s) {
    read_values(s);
    for (int p = 0; p < s.variant.POPS; ++p)
        for (int k = 0; k < s.variant.CHROMOS; ++k) make_random_chromosome(s, p, k);
}

}  // namespace pelmora
