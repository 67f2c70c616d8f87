#include "app/pelmora_run.hpp"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>

#include "base/state.hpp"
#include "predictor/external_committee.hpp"
#include "run/run.hpp"

namespace pelmora {
namespace {

// The seed the programs would take: the clock's whole seconds.
std::uint32_t clock_seed() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<std::uint32_t>(now.tv_sec);
}

}  // namespace

int run_search(const RunOptions& options) {
    const Variant& variant = options.short_run ? pelmora_variant : pelmora_output_variant;
    const std::uint32_t seed = options.seed ? *options.seed : clock_seed();
    std::fprintf(stderr, "pelmora-run: seed %u\n", seed);

    ExternalCommittee committee;
    State state(variant, committee, stdout);
    state.seed_generator = [seed] { srandom(seed); };
    return run(state);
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
