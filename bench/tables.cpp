/*
 * Prints the benchmark's report as text and Markdown tables, computing the derived columns on the
 * way. print_runs goes through configs and all side by side, while print_member_cost picks entries
 * out with find and turns pairs of them into slopes per member run. The wall times are medians
 * already, so those slopes compare medians and not single runs. Times stay in seconds until they
 * are printed.
 */
#include "tables.hpp"

#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>

#include "measure.hpp"

namespace bench {

namespace {

std::string file_system_of(const fs::path& path) {
    struct statfs s {};
    if (::statfs(path.c_str(), &s) != 0) return "unknown";
    switch (static_cast<unsigned long>(s.f_type)) {
        case 0xEF53: return "ext2/ext3/ext4";
        case 0x01021994: return "tmpfs";
        case 0x9123683E: return "btrfs";
        case 0x58465342: return "xfs";
        case 0x794C7630: return "overlayfs";
        default: {
            char hex[32];
            std::snprintf(hex, sizeof hex, "magic 0x%lX", static_cast<unsigned long>(s.f_type));
            return hex;
        }
    }
}

bool measured(const std::vector<Config>& configs, int members) {
    for (const Config& c : configs)
        if (c.members == members) return true;
    return false;
}

// Compares predictors by address, so p must be the very object the configs point to, not an equal
// copy. The result refers into all and lives no longer than it.
const Figures& find(const std::vector<Config>& configs, const std::vector<Figures>& all,
                    const Predictor& p, int members, int rows) {
    for (std::size_t i = 0; i < configs.size(); ++i)
        if (configs[i].predictor == &p && configs[i].members == members && configs[i].rows == rows)
            return all[i];
    fail("missing configuration");
}

}  // namespace

void print_machine(const fs::path& root, int repeats, int jobs, int niceness) {
    utsname u{};
    ::uname(&u);
    std::printf("Machine: %s %s, %ld online processors; %d configurations at a time, each pinned "
                "to a processor of its own, niceness %d.\n",
                u.sysname, u.release, ::sysconf(_SC_NPROCESSORS_ONLN), jobs, niceness);
    std::printf("Working directories under %s (%s).\n", root.c_str(), file_system_of(root).c_str());
    std::printf("Medians of at least %d alternating pairs after one warm-up pair; cheaper "
                "configurations go on for %.0f s of pairs, up to %d pairs.\n\n",
                repeats, pair_seconds(), 5 * repeats);
}

void print_runs(const std::vector<Config>& configs, const std::vector<Figures>& all) {
    std::printf("| predictor | members | rows | evaluations | pairs | system (s) | baseline (s) "
                "| system/baseline | pair ratios: median (lowest to highest) "
                "| processor time with children, pair ratios: median "
                "| system per evaluation (ms) | own processor time per evaluation, "
                "system / baseline (us) | peak memory of the system (MiB) |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (std::size_t i = 0; i < configs.size(); ++i) {
        const Config& c = configs[i];
        const Figures& f = all[i];
        const auto n = static_cast<double>(f.evaluations);
        // The ratio after the two medians is the ratio of the medians, not the median of the
        // ratios: system times 2, 3, 8 against 1, 6, 4 give 3 / 4 = 0.75, while the pair ratios 2,
        // 0.5, 2 have the median 2.
        std::printf("| %s | %d | %d | %ld | %ld | %.3f | %.3f | %.4f | %.4f (%.3f to %.3f) | %.4f | %.3f "
                    "| %.1f / %.1f | %.2f |\n",
                    c.predictor->label.c_str(), c.members, c.rows, f.evaluations, f.pairs,
                    f.system_wall_s, f.baseline_wall_s, f.system_wall_s / f.baseline_wall_s,
                    f.median_pair_ratio, f.lowest_pair_ratio, f.highest_pair_ratio,
                    f.median_pair_cpu_ratio, f.system_wall_s / n * 1e3, f.system_own_cpu_s / n * 1e6,
                    f.baseline_own_cpu_s / n * 1e6, static_cast<double>(f.peak_kib) / 1024.0);
    }
}

// The cost of one more member, from the runs with 1 and 16 members; how far
// the runs with 4 members lie from the straight line through those two; and
// the processor time the system itself spends on one more member beyond what
// the baseline spends.
void print_member_cost(const std::vector<Config>& configs, const std::vector<Figures>& all,
                       const std::vector<Predictor>& predictors) {
    // Without all three member counts the table is left out. The row counts are not checked here,
    // so each predictor needs runs with 5 and 20 rows at each member count, or find goes to fail.
    if (!measured(configs, 1) || !measured(configs, 4) || !measured(configs, 16)) return;
    std::printf("\n| predictor | rows | per member run, baseline (ms) "
                "| per member run, system (ms) | above %s, per member run (ms) "
                "| 4 members off the line, system / baseline (%%) "
                "| own processor time per member beyond the baseline's (us) |\n",
                predictors.front().label.c_str());
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    // From 1 to 16 members is 15 steps, and 4 members lie 3 steps along: with t1 = 1 and t16 = 16
    // the line gives 4, so t4 = 4.4 is 10 percent off.
    const auto off_line = [](double t1, double t4, double t16) {
        return (t4 / (t1 + 3.0 / 15.0 * (t16 - t1)) - 1.0) * 100.0;
    };
    for (const Predictor& p : predictors) {
        for (int rows : {5, 20}) {
            const Figures& one = find(configs, all, p, 1, rows);
            const Figures& four = find(configs, all, p, 4, rows);
            const Figures& sixteen = find(configs, all, p, 16, rows);
            // The first predictor is the reference for the "above" column, so its own rows show 0
            // there.
            const Figures& first1 = find(configs, all, predictors.front(), 1, rows);
            const Figures& first16 = find(configs, all, predictors.front(), 16, rows);
            // Fifteen more members in each evaluation: 200 evaluations make 3000 more member runs,
            // so 9 s more wall time is 3 ms a run. This one count divides every slope, so the runs
            // compared must have made equally many evaluations.
            const double runs = static_cast<double>(one.evaluations) * 15.0;
            const double base_slope = (sixteen.baseline_wall_s - one.baseline_wall_s) / runs;
            const double system_slope = (sixteen.system_wall_s - one.system_wall_s) / runs;
            const double first_slope = (first16.baseline_wall_s - first1.baseline_wall_s) / runs;
            // Taking the baseline off at both ends first leaves the system's extra; the difference
            // between 16 and 1 members then drops what does not grow with the members.
            const double own_slope = ((sixteen.system_own_cpu_s - sixteen.baseline_own_cpu_s) -
                                      (one.system_own_cpu_s - one.baseline_own_cpu_s)) /
                                     runs;
            std::printf("| %s | %d | %.3f | %.3f | %.3f | %+.1f / %+.1f | %.1f |\n",
                        p.label.c_str(), rows, base_slope * 1e3, system_slope * 1e3,
                        (base_slope - first_slope) * 1e3,
                        off_line(one.system_wall_s, four.system_wall_s, sixteen.system_wall_s),
                        off_line(one.baseline_wall_s, four.baseline_wall_s, sixteen.baseline_wall_s),
                        own_slope * 1e6);
        }
    }
}

}  // namespace bench
