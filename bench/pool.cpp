#include "pool.hpp"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "measure.hpp"

namespace bench {

namespace {

// A parent that waits and the child it waits for then hand one processor to
// each other instead of waking an idle one, which makes the figures steadier.
void pin_to(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0)
        fail("can't pin to processor " + std::to_string(cpu));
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
    save_figures(c.root, measure(root, c, pelmora, baseline, repeats));
    std::fflush(nullptr);
    ::_exit(0);
}

// The dearest configurations first: a predictor with built weight files
// counted four times the constant one.
std::vector<std::size_t> dearest_first(const std::vector<Config>& configs) {
    std::vector<std::size_t> order(configs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto cost = [&](std::size_t i) {
        return configs[i].members * (configs[i].predictor->builder.empty() ? 1 : 4);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return cost(a) > cost(b); });
    return order;
}

}  // namespace

std::vector<int> allowed_cpus() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) fail("sched_getaffinity failed");
    std::vector<int> cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &allowed)) cpus.push_back(i);
    return cpus;
}

int worker_count(const std::vector<int>& cpus, std::size_t configs) {
    const char* chosen = std::getenv("PELMORA_BENCH_JOBS");
    const int most = std::max(1, static_cast<int>(std::min(cpus.size() - 1, configs)));
    return std::clamp(chosen ? std::atoi(chosen) : 3, 1, most);
}

// Each worker gets a processor of its own, counted down from the highest one,
// and hands it on when it ends; a failing worker ends the benchmark.
std::vector<Figures> measure_all(const fs::path& root, const std::vector<Config>& configs,
                                 const std::string& pelmora, const std::string& baseline,
                                 int repeats, const std::vector<int>& cpus, int jobs) {
    const std::vector<std::size_t> order = dearest_first(configs);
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
    for (const Config& c : configs) all.push_back(load_figures(c.root));
    return all;
}

}  // namespace bench
