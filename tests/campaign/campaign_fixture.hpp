#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/program_run.hpp"

namespace pelmora::campaign_tests {

// A committee of two members for the test predictor: a linear one whose
// prediction follows the composition, and a constant one.
void write_committee(const std::filesystem::path& folder, const std::string& second_member = "const 100 4\n");

// pelmora-campaign with the test predictor on PATH and any further settings.
pelmora::testing::Launch campaign_launch(std::vector<std::string> arguments,
                                         std::vector<std::string> environment = {});

// results.csv as records of named fields, in file order.
using Record = std::map<std::string, std::string>;
std::vector<Record> read_results(const std::filesystem::path& campaign);
// The records of a CSV file by the names of its header.
std::vector<Record> read_csv(const std::filesystem::path& file);

// A run's console output, from its compressed log when there is one.
std::string console_of(const std::filesystem::path& run);

// A Slurm cluster of two or more nodes, each slurmd in a network namespace,
// that slurm-cluster.sh starts for a test suite in a state folder named
// after the test process.
struct NamespaceCluster {
    std::filesystem::path state;
    std::string conf;          // its SLURM_CONF once started
    std::string skip_because;  // why a cluster can't be made here
    std::string failed_start;  // why it did not start

    void start(const std::string& name, int nodes, std::vector<std::string> environment = {});
    void stop() const;
    // A command run where slurmctld can be reached, the test predictor on PATH.
    pelmora::testing::Launch exec(std::vector<std::string> command, std::chrono::seconds deadline) const;
};

}  // namespace pelmora::campaign_tests
