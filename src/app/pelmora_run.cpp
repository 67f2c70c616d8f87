#include "app/pelmora_run.hpp"

#include <sched.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/interruption.hpp"
#include "base/state.hpp"
#include "batch/committee_listing.hpp"
#include "fast/batch_runner.hpp"
#include "fast/fast_scorer.hpp"
#include "fast/process_pool.hpp"
#include "run/run.hpp"

namespace pelmora {
namespace {

// The seed the programs would take: the clock's whole seconds.
std::uint32_t clock_seed() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<std::uint32_t>(now.tv_sec);
}

// The processors this process may run on.
unsigned available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

std::optional<std::chrono::milliseconds> time_limit(double seconds) {
    if (seconds <= 0.0) return std::nullopt;
    constexpr double longest = 1e9;  // about 30 years: no limit in practice
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(std::min(seconds, longest) * 1000.0)));
}

// The cache the options ask for: none, in memory, or kept in a file.
std::unique_ptr<AnswerCache> open_cache(const RunOptions& options) {
    if (!options.cache) return nullptr;
    if (options.cache_file.empty()) return std::make_unique<AnswerCache>();
    return std::make_unique<AnswerCache>(options.cache_file);
}

// What runs the members: batch predictors that live for the whole run
// (--batch), or a predictor process per member run.
std::unique_ptr<MemberRunner> make_runner(const RunOptions& options) {
    const unsigned jobs = options.jobs > 0 ? options.jobs : available_processors();
    if (options.batch) return std::make_unique<BatchRunner>(jobs, options.links, time_limit(options.timeout));
    return std::make_unique<ProcessPool>(jobs, options.links, time_limit(options.timeout));
}

// The search with the fast scorer; returns the status of run().
int run_fast(State& state, ReplayCommittee& committee, AnswerCache* cache, const RunOptions& options) {
    try {
        const std::unique_ptr<MemberRunner> runner = make_runner(options);
        // --batch lists the committee in-process, in the order ls gives.
        const Collation collation;
        FastScorer::Listing listing = list_committee_once;
        if (options.batch) listing = [&collation] { return list_committee_in_process(collation); };
        FastScorer scorer(committee, *runner, cache, options.links, listing);
        state.pass_scorer = &scorer;
        const int status = run(state);
        state.pass_scorer = nullptr;
        return status;
    } catch (const FatalError& fatal) {  // the worker folders could not be made
        std::fputs(fatal.what(), stdout);
        std::fflush(stdout);
        return 1;
    }
}

void print_totals(const State& s, std::chrono::steady_clock::duration wall) {
    std::fprintf(stderr,
                 "pelmora-run: %d evaluations, %lld answered from the cache, %lld predictor runs, %.1f s\n", s.e,
                 static_cast<long long>(s.counters.cache_answers), static_cast<long long>(s.counters.predictor_runs),
                 std::chrono::duration<double>(wall).count());
}

}  // namespace

int run_search(const RunOptions& options) {
    const Variant& variant = options.short_run ? pelmora_variant : pelmora_output_variant;
    const std::uint32_t seed = options.seed ? *options.seed : clock_seed();
    std::fprintf(stderr, "pelmora-run: seed %u\n", seed);

    const auto started = std::chrono::steady_clock::now();

    std::unique_ptr<AnswerCache> cache;
    try {
        cache = open_cache(options);
    } catch (const CacheFileError& unusable) {
        std::fputs(unusable.what(), stderr);
        return 1;
    }
    install_stop_handlers();
    ReplayCommittee committee;
    State state(variant, committee, stdout);
    state.seed_generator = [seed] { srandom(seed); };
    const int status = run_fast(state, committee, cache.get(), options);
    print_totals(state, std::chrono::steady_clock::now() - started);
    if (stop_signal() != 0) die_of_stop_signal();
    return status;
}

int pelmora_run_main(int argc, char** argv) {
    const Command command = parse_command_line(argc, argv);
    switch (command.kind) {
        case Command::Kind::exit:
            return command.exit_status;
        case Command::Kind::plot:
            std::fputs("pelmora-run: plot is not available yet\n", stderr);
            return 1;
        case Command::Kind::run:
            break;
    }
    return run_search(command.run);
}

}  // namespace pelmora
