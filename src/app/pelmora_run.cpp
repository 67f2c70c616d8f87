#include "app/pelmora_run.hpp"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "predictor/external_committee.hpp"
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
    settings.log = options.log;
    settings.checkpoint_interval = options.checkpoint_every;
    settings.progress = progress_wanted(options.progress);
    return settings;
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
                   "(and --progress or --no-progress)\n",
                   stderr);
        return 2;
    }
    try {
        const Checkpoint checkpoint = read_checkpoint(given.resume);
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
        ExternalCommittee committee;
        Session session(settings_for(command.run, checkpoint.seed, checkpoint.arguments), committee);
        return session.run(&checkpoint);
    } catch (const SessionError& problem) {
        std::fprintf(stderr, "pelmora-run: %s\n", problem.what());
        return 1;
    }
}

}  // namespace

int run_search(const RunOptions& options, std::vector<std::string> arguments) {
    const std::uint32_t seed = options.seed ? *options.seed : clock_seed();
    std::fprintf(stderr, "pelmora-run: seed %u\n", seed);
    ExternalCommittee committee;
    Session session(settings_for(options, seed, std::move(arguments)), committee);
    return session.run();
}

int pelmora_run_main(int argc, char** argv) {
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
