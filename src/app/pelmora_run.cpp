#include "app/pelmora_run.hpp"

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/child.hpp"
#include "app/start_checks.hpp"
#include "base/interruption.hpp"
#include "base/state.hpp"
#include "batch/committee_listing.hpp"
#include "fast/batch_runner.hpp"
#include "fast/fast_scorer.hpp"
#include "fast/in_process_runner.hpp"
#include "fast/process_pool.hpp"
#include "fast/worker_folders.hpp"
#include "session/plot.hpp"
#include "session/session.hpp"

namespace pelmora {
namespace {

// The seed the programs would take: the clock's whole seconds.
std::uint32_t clock_seed() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<std::uint32_t>(now.tv_sec);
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

bool progress_wanted(ProgressMode mode) {
    if (mode == ProgressMode::automatic) return ::isatty(STDERR_FILENO) == 1;
    return mode == ProgressMode::on;
}

SessionSettings settings_for(const RunOptions& options, std::uint32_t seed, std::vector<std::string> arguments) {
    SessionSettings settings;
    settings.variant = options.short_run ? &pelmora_variant : &pelmora_output_variant;
    settings.seed = seed;
    settings.arguments = std::move(arguments);
    settings.checkpoint = options.checkpoint;
    settings.record = options.record;
    settings.candidates = options.candidates;
    settings.top = options.top;
    settings.log = options.log;
    settings.checkpoint_interval = options.checkpoint_every;
    settings.progress = progress_wanted(options.progress);
    settings.patience = options.patience;
    return settings;
}

// What runs the members: the committee in-process (--in-process), batch
// predictors that live for the whole run (--batch), or a predictor process
// per member run.
std::unique_ptr<MemberRunner> make_runner(const RunOptions& options) {
    // In-process, one thread is the fastest on the example committees: a
    // pass's new evaluations take well under a millisecond.
    if (options.in_process) return std::make_unique<InProcessRunner>(options.jobs > 0 ? options.jobs : 1);
    // With --batch, one predictor per member is the fastest measured: a
    // pass has a few new vectors per member, and splitting them over more
    // processes costs more wake-ups than it saves (bench/README.md).
    if (options.batch)
        return std::make_unique<BatchRunner>(options.jobs > 0 ? options.jobs : 1, options.links,
                                             time_limit(options.timeout));
    const unsigned jobs = options.jobs > 0 ? options.jobs : processor_count();
    return std::make_unique<ProcessPool>(jobs, options.links, time_limit(options.timeout));
}

// The session with the fast scorer; returns its status.
int run_fast(Session& session, ReplayCommittee& committee, AnswerCache* cache, const RunOptions& options,
             const Checkpoint* resumed) {
    try {
        const std::unique_ptr<MemberRunner> runner = make_runner(options);
        // --batch and --in-process list the committee in-process, in the
        // order ls gives, reading the folder again only when it may have
        // changed.
        const Collation collation;
        FastScorer::Listing listing = list_committee_once;
        if (options.batch || options.in_process) listing = CommitteeListing(collation);
        FastScorer scorer(committee, *runner, cache, options.links, listing);
        session.use_pass_scorer(&scorer);
        const int status = session.run(resumed);
        session.use_pass_scorer(nullptr);
        return status;
    } catch (const FatalError& fatal) {  // the worker folders could not be made
        std::fputs(fatal.what(), stdout);
        std::fflush(stdout);
        std::fprintf(stderr, "pelmora-run: %s", fatal.what());
        return 1;
    }
}

// The closing counts, within 80 columns for a full run: the evaluations,
// those answered from the cache, the member answers computed for the
// others (predictor runs, batch predictors' answers or in-process ones, as
// the options chose) and the wall time.
void print_totals(const State& s, std::chrono::steady_clock::duration wall) {
    std::fprintf(stderr, "pelmora-run: %d evaluations, %lld cached, %lld member answers, %.1f s\n", s.e,
                 static_cast<long long>(s.counters.cache_answers), static_cast<long long>(s.counters.predictor_runs),
                 std::chrono::duration<double>(wall).count());
}

// The last line of a run that completed: why its generations ended.
void print_ending(const RunEnding& ending, int patience) {
    std::fprintf(stderr, "pelmora-run: ended after generation %d: ", ending.generation);
    switch (ending.early_end) {
        case EarlyEnd::target_reached:
            std::fputs("target score reached\n", stderr);
            break;
        case EarlyEnd::no_improvement:
            std::fprintf(stderr, "no improvement for %d generations\n", patience);
            break;
        case EarlyEnd::none:
            std::fputs("generation limit reached\n", stderr);
            break;
    }
}

// A fresh search, or the continuation of a checkpoint.
int search(const RunOptions& options, std::uint32_t seed, std::vector<std::string> arguments,
           const Checkpoint* resumed) {
    const auto started = std::chrono::steady_clock::now();
    const WorkingFolderLock lock;
    if (!lock.refusal().empty()) {
        std::fprintf(stderr, "pelmora-run: %s\n", lock.refusal().c_str());
        return 1;
    }
    std::unique_ptr<AnswerCache> cache;
    try {
        cache = open_cache(options);
    } catch (const CacheFileError& unusable) {
        std::fputs(unusable.what(), stderr);
        return 1;
    }
    for (const std::string& warning : start_warnings({.batch = options.batch, .in_process = options.in_process}))
        std::fprintf(stderr, "pelmora-run: warning: %s\n", warning.c_str());
    install_stop_handlers();
    ReplayCommittee committee;
    SessionSettings settings = settings_for(options, seed, std::move(arguments));
    settings.before_checkpoint = [&cache, &committee] {
        committee.keep_working_files();
        if (cache) cache->flush();
    };
    Session session(std::move(settings), committee);
    const int status = run_fast(session, committee, cache.get(), options, resumed);
    // The last pass's working files and the answers of the last batch, also
    // after a stop signal or a failure.
    committee.keep_working_files();
    if (cache) cache->flush();
    print_totals(session.state(), std::chrono::steady_clock::now() - started);
    if (stop_signal() != 0) die_of_stop_signal();
    if (status == 0) print_ending(session.ending(), options.patience);
    return status;
}

std::vector<std::string> arguments_of(int argc, char** argv) { return {argv + 1, argv + argc}; }

// --resume takes every option from the checkpoint; only the progress line
// may be chosen anew.
int resume_search(const RunOptions& given) {
    RunOptions others = given;
    others.resume.clear();
    others.progress = ProgressMode::automatic;
    if (!(others == RunOptions{})) {
        std::fputs("pelmora-run: --resume takes every option from the checkpoint; give only --resume FILE "
                   "(and --progress or --no-progress)\nRun with --help for the options.\n",
                   stderr);
        return 2;
    }
    Checkpoint checkpoint;
    try {
        checkpoint = read_checkpoint(given.resume);
    } catch (const SessionError& problem) {
        std::fprintf(stderr, "pelmora-run: %s\n", problem.what());
        return 1;
    }
    std::vector<std::string> stored{"pelmora-run"};
    stored.insert(stored.end(), checkpoint.arguments.begin(), checkpoint.arguments.end());
    std::vector<char*> argv;
    for (std::string& a : stored) argv.push_back(a.data());
    argv.push_back(nullptr);
    Command command = parse_command_line(static_cast<int>(stored.size()), argv.data());
    if (command.kind != Command::Kind::run) return command.exit_status == 0 ? 1 : command.exit_status;
    if (given.progress != ProgressMode::automatic) command.run.progress = given.progress;
    std::fprintf(stderr, "pelmora-run: seed %u, going on after generation %d\n", checkpoint.seed,
                 checkpoint.generation < 0 ? 0 : checkpoint.generation);
    return search(command.run, checkpoint.seed, checkpoint.arguments, &checkpoint);
}

}  // namespace

int run_search(const RunOptions& options, std::vector<std::string> arguments) {
    const std::uint32_t seed = options.seed ? *options.seed : clock_seed();
    std::fprintf(stderr, "pelmora-run: seed %u\n", seed);
    return search(options, seed, std::move(arguments), nullptr);
}

int pelmora_run_main(int argc, char** argv) {
    // A campaign's runs stop (as on SIGTERM, checkpoint kept) when the
    // campaign ends, instead of going on beside its rerun.
    if (!end_with_parent_if_asked()) {
        std::fputs("pelmora-run: the program that started it has ended already\n", stderr);
        return 1;
    }
    const Command command = parse_command_line(argc, argv);
    switch (command.kind) {
        case Command::Kind::exit:
            return command.exit_status;
        case Command::Kind::plot:
            return plot_record(command.plot.record, command.plot.svg);
        case Command::Kind::run:
            break;
    }
    if (!command.run.resume.empty()) return resume_search(command.run);
    return run_search(command.run, arguments_of(argc, argv));
}

}  // namespace pelmora
