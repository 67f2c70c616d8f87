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
//   PELMORA_BENCH_NICE  niceness of the benchmark and everything it starts
//                       (default -10, so that other work on the machine
//                       disturbs the figures less; kept as it is where the
//                       change is not permitted)
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "pelmora_bench: %s\n", what.c_str());
    std::exit(1);
}

struct Predictor {
    std::string label;
    fs::path folder;   // holds generate44
    fs::path builder;  // committee builder, or empty for empty weight files
};

struct Config {
    const Predictor* predictor;
    int members;
    int rows;
    fs::path root;  // holds work/, gacode/unnormalise/ and the logs
};

// Wall time of one run, and the processor time of the program and all its
// child processes.
struct Timing {
    double wall_s = 0.0;
    double cpu_s = 0.0;
};

struct Figures {
    long evaluations = 0;
    long pairs = 0;
    Timing system;    // medians
    Timing baseline;  // medians
    double lowest_pair_ratio = 0.0;
    double median_pair_ratio = 0.0;
    double highest_pair_ratio = 0.0;
    long peak_kib = 0;                // of the system
    double system_own_cpu_s = 0.0;    // of the system process alone
    double baseline_own_cpu_s = 0.0;  // of the baseline process alone
};

// The tables follow examples/steel/values, the only names the committee
// builder knows. The 20-row table repeats six alloying rows and has three
// derived rows; the trailing gene is T_finish in both.
const char* const values_5 = R"(name     x flag fixed  low    high
C        0 1    0      0.04   0.20
Ti       0 1    0      0.00   0.05
N        0 0    0.006  0.002  0.012
TiNb/CN  0 2    0      0.00   0.40
T_finish 0 1    0      780    940
)";

const char* const values_20 = R"(name     x flag fixed  low    high
C        0 1    0      0.04   0.20
Si       0 1    0      0.10   0.60
Mn       0 1    0      0.60   1.80
Ni       0 1    0      0.00   0.50
Cr       0 1    0      0.00   1.00
Mo       0 1    0      0.00   0.40
V        0 1    0      0.00   0.12
Ti       0 1    0      0.00   0.05
Nb       0 1    0      0.00   0.06
N        0 0    0.006  0.002  0.012
TiNb/CN  0 2    0      0.00   0.40
Si       0 1    0      0.10   0.60
Mn       0 1    0      0.60   1.80
Ni       0 1    0      0.00   0.50
Cr       0 1    0      0.00   1.00
Mo       0 1    0      0.00   0.40
V        0 1    0      0.00   0.12
Ti/C     0 2    0      0.00   0.40
Nb/CN    0 2    0      0.00   0.40
T_finish 0 1    0      780    940
)";

// A target of 1 MPa within 1 % is never reached, neither by the constant
// answer 1.0 +- 0.5 nor by a steel, so every run is complete.
const char* const nn_input = "1.0 0.01\n";

const char* values_table(int rows) { return rows == 5 ? values_5 : values_20; }

// Member m (from 1) is _waf, _wbf, ...: predictor numbers 1, 2, ...
std::string member_name(int m) { return std::string("_w") + static_cast<char>('a' + m - 1) + "f"; }

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    if (!out) fail("can't write " + path.string());
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

double now_s() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

int wait_status(pid_t child, rusage* usage = nullptr) {
    int status = 0;
    while (::wait4(child, &status, 0, usage) < 0)
        if (errno != EINTR) fail("wait4 failed");
    return status;
}

// Runs argv in the current directory with standard output to a fresh file
// and returns its timing; a failing run ends the benchmark.
Timing timed_run(const std::vector<std::string>& argv, const fs::path& log) {
    fs::remove(log);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const double start = now_s();
    pid_t child = 0;
    if (posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ) != 0)
        fail("can't start " + argv[0]);
    rusage usage{};
    const int status = wait_status(child, &usage);
    const double elapsed = now_s() - start;
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(argv[0] + " failed in " + fs::current_path().string() + ", see " + log.string());
    return {elapsed, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// A committee of 16 members for each table, made once by the builder.
fs::path committee_folder(const fs::path& root, const Predictor& p, int rows) {
    return root / (p.label + "-committee-r" + std::to_string(rows));
}

void build_committees(const fs::path& root, const Predictor& p) {
    for (int rows : {5, 20}) {
        const fs::path folder = committee_folder(root, p, rows);
        fs::remove_all(folder);
        fs::create_directories(folder);
        write_text(folder / "values", values_table(rows));
        fs::current_path(folder);
        timed_run({p.builder.string(), "--values", "values", "--out", ".", "--members", "16"},
                  folder / "builder.log");
    }
}

// The working directory of one configuration.
void prepare(const fs::path& root, const Config& c) {
    fs::remove_all(c.root);
    const fs::path work = c.root / "work";
    fs::create_directories(work);
    fs::create_directories(c.root / "gacode" / "unnormalise");
    write_text(work / "values", values_table(c.rows));
    write_text(work / "nn-input", nn_input);
    const bool built = !c.predictor->builder.empty();
    const fs::path committee = committee_folder(root, *c.predictor, c.rows);
    if (built)
        fs::copy_file(committee / "spec1.t1", work / "spec1.t1");
    else
        write_text(work / "spec1.t1", "");
    for (int m = 1; m <= c.members; ++m) {
        for (const std::string& name : {member_name(m), member_name(m) + ".lu"}) {
            if (built)
                fs::copy_file(committee / name, work / name);
            else
                write_text(work / name, "");
        }
    }
}

// What a traced run of a program shows at its exit, about itself alone.
struct OwnUse {
    long peak_kib = 0;     // VmHWM, the peak resident set
    double cpu_s = 0.0;    // processor time of the process itself
};

OwnUse own_use_at_exit(pid_t pid) {
    OwnUse use{-1, -1.0};
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) use.peak_kib = std::strtol(line.c_str() + 6, nullptr, 10);
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    double on_cpu_ns = -1.0;
    if (schedstat >> on_cpu_ns) use.cpu_s = on_cpu_ns * 1e-9;
    if (use.peak_kib < 0 || use.cpu_s < 0) fail("no VmHWM or schedstat for a traced run");
    return use;
}

// Runs argv once under ptrace, stopped at its exit, and reads its own peak
// resident set and processor time before the kernel releases them. Its child
// processes are not traced and not counted. Every child's SIGCHLD stops the
// traced program once, which costs the same in the system and the baseline.
OwnUse traced_run(const std::vector<std::string>& argv, const fs::path& log) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) fail("fork failed");
    if (child == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(127);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = wait_status(child);  // the stop at exec
    if (!WIFSTOPPED(status)) fail(argv[0] + " did not start under ptrace");
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
    OwnUse use{-1, -1.0};
    int signal = 0;
    for (;;) {
        ::ptrace(PTRACE_CONT, child, nullptr, signal);
        status = wait_status(child);
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        signal = WSTOPSIG(status);
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            use = own_use_at_exit(child);
            signal = 0;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || use.peak_kib < 0)
        fail("the traced run of " + argv[0] + " failed, see " + log.string());
    return use;
}

// The number of evaluations a run made: the last "-----------> sum" line.
long evaluations_in(const fs::path& log) {
    const std::string text = read_text(log);
    const std::string mark = "-----------> sum ";
    const std::size_t at = text.rfind(mark);
    if (at == std::string::npos) fail("no evaluation in " + log.string());
    return std::strtol(text.c_str() + at + mark.size(), nullptr, 10);
}

void check_baseline(const fs::path& out, long member_runs) {
    const std::string text = read_text(out);
    if (text.rfind("member runs " + std::to_string(member_runs) + " ", 0) != 0)
        fail("the baseline did not make " + std::to_string(member_runs) + " member runs: " + text);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

Timing medians(const std::vector<Timing>& runs) {
    std::vector<double> wall, cpu;
    for (const Timing& t : runs) {
        wall.push_back(t.wall_s);
        cpu.push_back(t.cpu_s);
    }
    return {median(wall), median(cpu)};
}

// Cheap configurations get more pairs: they go on until this many seconds
// have passed, up to five times the pairs asked for.
double pair_seconds() {
    const char* chosen = std::getenv("PELMORA_BENCH_SECONDS");
    return chosen ? std::atof(chosen) : 40.0;
}

// A warm-up pair, then the timed pairs, system first in even pairs and
// baseline first in odd ones, then one untimed traced run of each.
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
    for (int r = 0; r < repeats || (r < 5 * repeats && now_s() - start < budget); ++r) {
        if (r % 2 == 0) system.push_back(timed_run({pelmora}, log));
        reference.push_back(timed_run(base, out));
        if (r % 2 == 1) system.push_back(timed_run({pelmora}, log));
        if (evaluations_in(log) != f.evaluations) fail("runs differ in their evaluations");
        check_baseline(out, f.evaluations * c.members);
    }
    f.pairs = static_cast<long>(system.size());
    f.system = medians(system);
    f.baseline = medians(reference);
    std::vector<double> ratios;
    for (std::size_t r = 0; r < system.size(); ++r)
        ratios.push_back(system[r].wall_s / reference[r].wall_s);
    f.lowest_pair_ratio = *std::min_element(ratios.begin(), ratios.end());
    f.median_pair_ratio = median(ratios);
    f.highest_pair_ratio = *std::max_element(ratios.begin(), ratios.end());
    const OwnUse system_use = traced_run({pelmora}, c.root / "traced.log");
    f.peak_kib = system_use.peak_kib;
    f.system_own_cpu_s = system_use.cpu_s;
    f.baseline_own_cpu_s = traced_run(base, c.root / "traced-baseline.out").cpu_s;
    return f;
}

std::vector<int> allowed_cpus() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) fail("sched_getaffinity failed");
    std::vector<int> cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &allowed)) cpus.push_back(i);
    return cpus;
}

// A parent that waits and the child it waits for then hand one processor to
// each other instead of waking an idle one, which makes the figures steadier.
void pin_to(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0)
        fail("can't pin to processor " + std::to_string(cpu));
}

fs::path figures_file(const Config& c) { return c.root.string() + ".figures"; }

Figures read_figures(const Config& c) {
    std::istringstream in(read_text(figures_file(c)));
    Figures f;
    in >> f.evaluations >> f.pairs >> f.system.wall_s >> f.system.cpu_s >> f.baseline.wall_s >>
        f.baseline.cpu_s >> f.lowest_pair_ratio >> f.median_pair_ratio >> f.highest_pair_ratio >> f.peak_kib >>
        f.system_own_cpu_s >> f.baseline_own_cpu_s;
    if (!in) fail("no figures for " + c.root.string());
    return f;
}

// Measures one configuration in a process of its own, pinned to cpu with
// every program it starts, and leaves the figures in a file.
pid_t start_worker(const fs::path& root, const Config& c, int cpu, const std::string& pelmora,
                   const std::string& baseline, int repeats) {
    std::fflush(nullptr);
    const pid_t worker = ::fork();
    if (worker < 0) fail("fork failed");
    if (worker != 0) return worker;
    pin_to(cpu);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (c.predictor->folder.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    const Figures f = measure(root, c, pelmora, baseline, repeats);
    std::ostringstream text;
    text.precision(9);
    text << f.evaluations << ' ' << f.pairs << ' ' << f.system.wall_s << ' ' << f.system.cpu_s << ' '
         << f.baseline.wall_s << ' ' << f.baseline.cpu_s << ' ' << f.lowest_pair_ratio << ' '
         << f.median_pair_ratio << ' ' << f.highest_pair_ratio << ' ' << f.peak_kib << ' ' << f.system_own_cpu_s << ' '
         << f.baseline_own_cpu_s << '\n';
    write_text(figures_file(c), text.str());
    std::fflush(nullptr);
    ::_exit(0);
}

// Runs up to `jobs` workers at a time, the dearest configurations first (a
// predictor with built weight files counted four times the constant one),
// each on a processor of its own counted down from the highest one.
std::vector<Figures> measure_all(const fs::path& root, const std::vector<Config>& configs,
                                 const std::string& pelmora, const std::string& baseline,
                                 int repeats, const std::vector<int>& cpus, int jobs) {
    std::vector<std::size_t> order(configs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto cost = [&](std::size_t i) {
        return configs[i].members * (configs[i].predictor->builder.empty() ? 1 : 4);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return cost(a) > cost(b); });
    std::vector<int> free_cpus(cpus.end() - jobs, cpus.end());
    std::map<pid_t, std::pair<std::size_t, int>> running;  // worker: config, processor
    const double start = now_s();
    std::size_t next = 0;
    while (next < order.size() || !running.empty()) {
        if (next < order.size() && !free_cpus.empty()) {
            const int cpu = free_cpus.back();
            free_cpus.pop_back();
            const pid_t w = start_worker(root, configs[order[next]], cpu, pelmora, baseline, repeats);
            running[w] = {order[next++], cpu};
            continue;
        }
        int status = 0;
        const pid_t done = ::wait(&status);
        if (done < 0) {
            if (errno == EINTR) continue;
            fail("wait failed");
        }
        const auto [index, cpu] = running.at(done);
        running.erase(done);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("a worker failed");
        free_cpus.push_back(cpu);
        const Config& c = configs[index];
        std::fprintf(stderr, "%s, %d members, %d rows: done after %.0f s\n",
                     c.predictor->label.c_str(), c.members, c.rows, now_s() - start);
    }
    std::vector<Figures> all;
    for (const Config& c : configs) all.push_back(read_figures(c));
    return all;
}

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

// Returns the niceness in effect afterwards.
int apply_niceness() {
    const char* chosen = std::getenv("PELMORA_BENCH_NICE");
    ::setpriority(PRIO_PROCESS, 0, chosen ? std::atoi(chosen) : -10);
    errno = 0;
    return ::getpriority(PRIO_PROCESS, 0);
}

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
                "| system per evaluation (ms) | own processor time per evaluation, "
                "system / baseline (us) | peak memory of the system (MiB) |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (std::size_t i = 0; i < configs.size(); ++i) {
        const Config& c = configs[i];
        const Figures& f = all[i];
        const auto n = static_cast<double>(f.evaluations);
        std::printf("| %s | %d | %d | %ld | %ld | %.3f | %.3f | %.4f | %.4f (%.3f to %.3f) | %.3f "
                    "| %.1f / %.1f | %.2f |\n",
                    c.predictor->label.c_str(), c.members, c.rows, f.evaluations, f.pairs,
                    f.system.wall_s,
                    f.baseline.wall_s, f.system.wall_s / f.baseline.wall_s, f.median_pair_ratio,
                    f.lowest_pair_ratio, f.highest_pair_ratio, f.system.wall_s / n * 1e3,
                    f.system_own_cpu_s / n * 1e6, f.baseline_own_cpu_s / n * 1e6,
                    static_cast<double>(f.peak_kib) / 1024.0);
    }
}

const Figures& find(const std::vector<Config>& configs, const std::vector<Figures>& all,
                    const Predictor& p, int members, int rows) {
    for (std::size_t i = 0; i < configs.size(); ++i)
        if (configs[i].predictor == &p && configs[i].members == members && configs[i].rows == rows)
            return all[i];
    fail("missing configuration");
}

// The cost of one more member, from the runs with 1 and 16 members; how far
// the runs with 4 members lie from the straight line through those two; and
// the processor time the system itself spends on one more member beyond what
// the baseline spends.
void print_member_cost(const std::vector<Config>& configs, const std::vector<Figures>& all,
                       const std::vector<Predictor>& predictors) {
    std::printf("\n| predictor | rows | per member run, baseline (ms) "
                "| per member run, system (ms) | above %s, per member run (ms) "
                "| 4 members off the line, system / baseline (%%) "
                "| own processor time per member beyond the baseline's (us) |\n",
                predictors.front().label.c_str());
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    const auto off_line = [](double t1, double t4, double t16) {
        return (t4 / (t1 + 3.0 / 15.0 * (t16 - t1)) - 1.0) * 100.0;
    };
    for (const Predictor& p : predictors) {
        for (int rows : {5, 20}) {
            const Figures& one = find(configs, all, p, 1, rows);
            const Figures& four = find(configs, all, p, 4, rows);
            const Figures& sixteen = find(configs, all, p, 16, rows);
            const Figures& first1 = find(configs, all, predictors.front(), 1, rows);
            const Figures& first16 = find(configs, all, predictors.front(), 16, rows);
            const double runs = static_cast<double>(one.evaluations) * 15.0;
            const double base_slope = (sixteen.baseline.wall_s - one.baseline.wall_s) / runs;
            const double system_slope = (sixteen.system.wall_s - one.system.wall_s) / runs;
            const double first_slope = (first16.baseline.wall_s - first1.baseline.wall_s) / runs;
            const double own_slope = ((sixteen.system_own_cpu_s - sixteen.baseline_own_cpu_s) -
                                      (one.system_own_cpu_s - one.baseline_own_cpu_s)) /
                                     runs;
            std::printf("| %s | %d | %.3f | %.3f | %.3f | %+.1f / %+.1f | %.1f |\n",
                        p.label.c_str(), rows, base_slope * 1e3, system_slope * 1e3,
                        (base_slope - first_slope) * 1e3,
                        off_line(one.system.wall_s, four.system.wall_s, sixteen.system.wall_s),
                        off_line(one.baseline.wall_s, four.baseline.wall_s, sixteen.baseline.wall_s),
                        own_slope * 1e6);
        }
    }
}

Predictor parse_predictor(const std::string& argument) {
    const std::size_t eq = argument.find('=');
    if (eq == std::string::npos) fail("a predictor is <label>=<folder>[,<builder>]: " + argument);
    const std::string rest = argument.substr(eq + 1);
    const std::size_t comma = rest.find(',');
    Predictor p{argument.substr(0, eq), fs::absolute(rest.substr(0, comma)), {}};
    if (comma != std::string::npos) p.builder = fs::absolute(rest.substr(comma + 1));
    if (::access((p.folder / "generate44").c_str(), X_OK) != 0)
        fail("no executable generate44 in " + p.folder.string());
    return p;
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
    std::vector<Config> configs;
    for (const Predictor& p : predictors)
        for (int members : {1, 4, 16})
            for (int rows : {5, 20})
                configs.push_back({&p, members, rows,
                                   root / (p.label + "-m" + std::to_string(members) + "-r" +
                                           std::to_string(rows))});
    const std::vector<int> cpus = allowed_cpus();
    const char* chosen = std::getenv("PELMORA_BENCH_JOBS");
    const int most = std::max(1, static_cast<int>(std::min(cpus.size() - 1, configs.size())));
    const int jobs = std::clamp(chosen ? std::atoi(chosen) : 3, 1, most);
    const int niceness = apply_niceness();
    const std::vector<Figures> all =
        measure_all(root, configs, pelmora, baseline, repeats, cpus, jobs);
    print_machine(root, repeats, jobs, niceness);
    print_runs(configs, all);
    print_member_cost(configs, all, predictors);
    return 0;
}
