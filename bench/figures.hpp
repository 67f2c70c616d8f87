// The figures of one configuration and the file a worker hands them on in.
// The fields are one list, PELMORA_BENCH_FIGURES, that declares them and that
// both the writer and the reader of the file go through, in its order.
#pragma once

#include "common.hpp"

namespace bench {

// X(type, name): the fields of Figures in the order of the figures file.
#define PELMORA_BENCH_FIGURES(X)                                                    \
    X(long, evaluations)          /* of one run */                                  \
    X(long, pairs)                /* timed pairs */                                 \
    X(double, system_wall_s)      /* medians of the timed runs */                   \
    X(double, system_cpu_s)       /* with the child processes */                    \
    X(double, baseline_wall_s)                                                      \
    X(double, baseline_cpu_s)                                                       \
    X(double, lowest_pair_ratio)  /* system / baseline wall time of one pair */     \
    X(double, median_pair_ratio)                                                    \
    X(double, highest_pair_ratio)                                                   \
    X(double, median_pair_cpu_ratio) /* of processor time with the children */     \
    X(long, peak_kib)             /* of the system process alone */                 \
    X(double, system_own_cpu_s)   /* of the system process alone */                 \
    X(double, baseline_own_cpu_s) /* of the baseline process alone */

struct Figures {
#define PELMORA_BENCH_FIELD(type, name) type name = 0;
    PELMORA_BENCH_FIGURES(PELMORA_BENCH_FIELD)
#undef PELMORA_BENCH_FIELD
};

// The figures of the configuration in config_root go to config_root.figures.
void save_figures(const fs::path& config_root, const Figures& f);
Figures load_figures(const fs::path& config_root);

}  // namespace bench
