/*
 * Times the system and the baseline in pairs in one working directory and reduces the runs to
 * medians and ratios. The warm-up run of the system comes first because its log gives the
 * evaluation count, which is the baseline's argument and what each later pair is checked against.
 * Each loop pass adds one timing to both lists, so equal indexes are one pair. The traced runs
 * come last and add only peak memory and own processor time.
 */
#include "measure.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "process.hpp"

namespace bench {

namespace {

// The number of evaluations a run made: the last "-----------> sum" line.
long evaluations_in(const fs::path& log) {
    const std::string text = read_text(log);
    const std::string mark = "-----------> sum ";
    const std::size_t at = text.rfind(mark);
    if (at == std::string::npos) fail("no evaluation in " + log.string());
    return std::strtol(text.c_str() + at + mark.size(), nullptr, 10);
}

// The text must start with the count and a space: without that space, a check for 12 member runs
// would also accept 120.
void check_baseline(const fs::path& out, long member_runs) {
    const std::string text = read_text(out);
    if (text.rfind("member runs " + std::to_string(member_runs) + " ", 0) != 0)
        fail("the baseline did not make " + std::to_string(member_runs) + " member runs: " + text);
}

// Sorts its own copy and needs at least one value: 1, 2, 3 gives 2, and 1, 2, 3, 10 gives the mean
// of the middle two, 2.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Wall and processor time are sorted apart, so the two medians may come from different runs.
Timing medians(const std::vector<Timing>& runs) {
    std::vector<double> wall, cpu;
    for (const Timing& t : runs) {
        wall.push_back(t.wall_s);
        cpu.push_back(t.cpu_s);
    }
    return {median(wall), median(cpu)};
}

}  // namespace

double pair_seconds() {
    const char* chosen = std::getenv("PELMORA_BENCH_SECONDS");
    return chosen ? std::atof(chosen) : 40.0;
}

// A warm-up pair, then the timed pairs, system first in even pairs and
// baseline first in odd ones, then one untimed traced run of each. Cheap
// configurations get more pairs: they go on until pair_seconds() have
// passed, up to five times the pairs asked for.
Figures measure(const fs::path& root, const Config& c, const std::string& pelmora,
                const std::string& baseline, int repeats) {
    prepare(root, c);
    fs::current_path(c.root / "work");
    const fs::path log = c.root / "console.log";
    const fs::path out = c.root / "baseline.out";
    Figures f;
    timed_run({pelmora}, log);
    f.evaluations = evaluations_in(log);
    const std::vector<std::string> base{baseline, std::to_string(f.evaluations)};
    timed_run(base, out);
    std::vector<Timing> system, reference;
    const double budget = pair_seconds();
    const double start = now_s();
    // With 3 repeats at least three pairs are made, and more start while the budget lasts, up to
    // 15; the clock is read between pairs, so the last one may overrun it.
    for (int r = 0; r < repeats || (r < 5 * repeats && now_s() - start < budget); ++r) {
        if (r % 2 == 0) system.push_back(timed_run({pelmora}, log));
        reference.push_back(timed_run(base, out));
        if (r % 2 == 1) system.push_back(timed_run({pelmora}, log));
        // Both logs are made afresh by each timed run, so these checks read the pair just timed.
        if (evaluations_in(log) != f.evaluations) fail("runs differ in their evaluations");
        check_baseline(out, f.evaluations * c.members);
    }
    f.pairs = static_cast<long>(system.size());
    const Timing system_medians = medians(system);
    const Timing baseline_medians = medians(reference);
    f.system_wall_s = system_medians.wall_s;
    f.system_cpu_s = system_medians.cpu_s;
    f.baseline_wall_s = baseline_medians.wall_s;
    f.baseline_cpu_s = baseline_medians.cpu_s;
    std::vector<double> ratios, cpu_ratios;
    for (std::size_t r = 0; r < system.size(); ++r) {
        ratios.push_back(system[r].wall_s / reference[r].wall_s);
        cpu_ratios.push_back(system[r].cpu_s / reference[r].cpu_s);
    }
    f.lowest_pair_ratio = *std::min_element(ratios.begin(), ratios.end());
    f.median_pair_ratio = median(ratios);
    f.highest_pair_ratio = *std::max_element(ratios.begin(), ratios.end());
    f.median_pair_cpu_ratio = median(cpu_ratios);
    const OwnUse system_use = traced_run({pelmora}, c.root / "traced.log");
    f.peak_kib = system_use.peak_kib;
    f.system_own_cpu_s = system_use.cpu_s;
    f.baseline_own_cpu_s = traced_run(base, c.root / "traced-baseline.out").cpu_s;
    return f;
}

}  // namespace bench
