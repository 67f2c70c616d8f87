// Times complete pelmora runs against the baseline that does only the child
// process work those runs need, in prepared working directories, and prints
// the tables of bench/README.md. Usage:
//   pelmora_bench <pelmora> <baseline> <work-root> <repeats> <predictor>...
// where each <predictor> is <label>=<folder holding generate44>, optionally
// followed by ",<committee builder>" for a predictor that needs real weight
// files (pelmora-committee). Every predictor is measured with committees of
// 1, 4 and 16 members and variable tables of 5 and 20 rows.
//   PELMORA_BENCH_JOBS  configurations measured at the same time, each on a
//                       processor of its own (default 3, at most the
//                       processors but one)
//   PELMORA_BENCH_SECONDS  timed pairs of a configuration go on past the
//                       pairs asked for until this many seconds have passed
//                       (default 40), up to five times as many pairs
//   PELMORA_BENCH_MEMBERS  committee sizes, comma-separated (default 1,4,16;
//                       the table of the cost per member needs all three)
//   PELMORA_BENCH_NICE  niceness of the benchmark and everything it starts
//                       (default -10, so that other work on the machine
//                       disturbs the figures less; kept as it is where the
//                       change is not permitted)
// The parts: process (timed and traced runs), configs (the configurations and
// their working directories), measure (one configuration), figures (its
// figures and their file), pool (the workers) and tables (the printing).
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "configs.hpp"
#include "pool.hpp"
#include "tables.hpp"

using namespace bench;

namespace {

// Returns the niceness in effect afterwards.
int apply_niceness() {
    const char* chosen = std::getenv("PELMORA_BENCH_NICE");
    ::setpriority(PRIO_PROCESS, 0, chosen ? std::atoi(chosen) : -10);
    errno = 0;
    return ::getpriority(PRIO_PROCESS, 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6)
        fail("usage: pelmora_bench <pelmora> <baseline> <work-root> <repeats> "
             "<label>=<folder>[,<builder>]...");
    const std::string pelmora = fs::absolute(argv[1]).string();
    const std::string baseline = fs::absolute(argv[2]).string();
    const fs::path root = fs::absolute(argv[3]);
    const int repeats = std::atoi(argv[4]);
    if (repeats < 1) fail("repeats must be 1 or more");
    std::vector<Predictor> predictors;
    for (int i = 5; i < argc; ++i) predictors.push_back(parse_predictor(argv[i]));
    fs::create_directories(root);
    for (const Predictor& p : predictors)
        if (!p.builder.empty()) build_committees(root, p);
    const std::vector<Config> configs = all_configs(root, predictors);
    const std::vector<int> cpus = allowed_cpus();
    const int jobs = worker_count(cpus, configs.size());
    const int niceness = apply_niceness();
    const std::vector<Figures> all =
        measure_all(root, configs, pelmora, baseline, repeats, cpus, jobs);
    print_machine(root, repeats, jobs, niceness);
    print_runs(configs, all);
    print_member_cost(configs, all, predictors);
    return 0;
}
