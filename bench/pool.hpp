// The worker pool: configurations measured side by side, each in a worker
// process of its own pinned to a processor of its own.
#pragma once

#include <string>
#include <vector>

#include "configs.hpp"
#include "figures.hpp"

namespace bench {

// The processors this process may run on, lowest first.
std::vector<int> allowed_cpus();

// Workers at a time: PELMORA_BENCH_JOBS (default 3), at least 1 and at most
// the allowed processors but one and the configurations.
int worker_count(const std::vector<int>& cpus, std::size_t configs);

// Measures every configuration, `jobs` at a time on the highest allowed
// processors, and returns the figures in the order of configs.
std::vector<Figures> measure_all(const fs::path& root, const std::vector<Config>& configs,
                                 const std::string& pelmora, const std::string& baseline,
                                 int repeats, const std::vector<int>& cpus, int jobs);

}  // namespace bench
