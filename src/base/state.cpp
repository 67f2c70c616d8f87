/*
 * Seeds and draws from the C library generator and sizes the tables of a run. NUM and SIZE must be
 * set before State::allocate, which zeroes whatever the tables held.
 */
#include "base/state.hpp"

#include <sys/time.h>

#include <cstdlib>

namespace pelmora {

long RandomSource::default_source() { return ::random(); }

void randomize() {
    timeval now{};
    gettimeofday(&now, nullptr);
    // Runs started within the same second get the same seed.
    srandom(static_cast<unsigned>(now.tv_sec));
}

void Populations::allocate(int pops, int chromos, int size) {
    chromos_ = chromos;
    size_ = size;
    // The cast comes first so the product is not computed in int; 2 x 3 x 4 gives 24 genes.
    genes_.assign(static_cast<std::size_t>(pops) * chromos * size, 0.0F);
}

void State::allocate() {
    const auto rows = static_cast<std::size_t>(NUM);
    const auto genes = static_cast<std::size_t>(SIZE);
    f.assign(rows, 0.0F);
    low.assign(rows, 0.0F);
    high.assign(rows, 0.0F);
    sort_low.assign(genes, 0.0F);
    sort_high.assign(genes, 0.0F);
    v.assign(rows, 0);
    x.assign(rows, 0);
    w1.assign(genes, 0.0F);
    name.assign(rows, std::string());
    pop.allocate(variant.POPS, variant.CHROMOS, SIZE);
    temp_pop.allocate(variant.POPS, variant.CHROMOS, SIZE);
    score.allocate(variant.POPS, variant.CHROMOS);
    result.allocate(variant.POPS, variant.CHROMOS);
    error.allocate(variant.POPS, variant.CHROMOS);
}

}  // namespace pelmora
