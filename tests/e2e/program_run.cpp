/*
 * Starts a program in the current directory with a controlled PATH and clock, and writes the
 * weight files there. The files have to be written before the run that reads them.
 */
#include "e2e/program_run.hpp"

#include <cstdio>

#include "support/scratch_dir.hpp"

namespace pelmora::e2e {

testing::Outcome run_program(const std::string& program, const RunOptions& options) {
    testing::Launch launch{.argv = {testing::program_path(program.c_str()).string()},
                           .path_front = {testing::test_predictor_dir().string()},
                           .clock = options.clock};
    // The variable stays unset for an empty path, since that is how a caller leaves logging off.
    if (!options.predictor_log.empty())
        launch.environment.push_back("TEST_PREDICTOR_LOG=" + options.predictor_log.string());
    testing::Outcome outcome = testing::run_to_end(launch);
    std::fwrite(outcome.err.data(), 1, outcome.err.size(), stderr);
    return outcome;
}

void write_committee(const std::vector<Member>& members) {
    for (const auto& [name, content] : members) {
        testing::write_file(name, content + "\n");
        testing::write_file(name + ".lu", "companion\n");
    }
    testing::write_file("spec1.t1", "output scale of the committee\n");
}

}  // namespace pelmora::e2e
