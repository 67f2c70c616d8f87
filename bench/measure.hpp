// Measuring one configuration: the timed pairs of the system and the
// baseline, their medians and ratios, and one traced run of each.
#pragma once

#include <string>

#include "configs.hpp"
#include "figures.hpp"

namespace bench {

// The seconds of pairs a cheap configuration goes on for past the pairs
// asked for (PELMORA_BENCH_SECONDS, default 40).
double pair_seconds();

// Prepares the working directory of c, changes into it and measures pelmora
// there against the baseline with at least `repeats` timed pairs.
Figures measure(const fs::path& root, const Config& c, const std::string& pelmora,
                const std::string& baseline, int repeats);

}  // namespace bench
