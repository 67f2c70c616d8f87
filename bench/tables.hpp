// The tables of bench/README.md, printed on standard output.
#pragma once

#include <vector>

#include "configs.hpp"
#include "figures.hpp"

namespace bench {

// The machine, the working directories and how the pairs were taken.
void print_machine(const fs::path& root, int repeats, int jobs, int niceness);

// One row for each configuration; all[i] holds the figures of configs[i].
void print_runs(const std::vector<Config>& configs, const std::vector<Figures>& all);

// One row for each predictor and table: the cost of one more member.
void print_member_cost(const std::vector<Config>& configs, const std::vector<Figures>& all,
                       const std::vector<Predictor>& predictors);

}  // namespace bench
