// The configurations measured: every predictor with committees of 1, 4 and 16
// members and variable tables of 5 and 20 rows, and their working directories.
#pragma once

#include <string>
#include <vector>

#include "common.hpp"

namespace bench {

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

// Reads <label>=<folder holding generate44>[,<committee builder>].
Predictor parse_predictor(const std::string& argument);

// The committee sizes measured: PELMORA_BENCH_MEMBERS, a comma-separated
// list of sizes from 1 to 16 (the committees built have 16 members), or 1, 4
// and 16.
std::vector<int> committee_sizes();

// Every configuration of the predictors, predictor by predictor, members
// before rows, each with its own folder under root.
std::vector<Config> all_configs(const fs::path& root, const std::vector<Predictor>& predictors);

// Builds the committees of 16 members, one for each table, that the
// configurations of p copy their weight files from.
void build_committees(const fs::path& root, const Predictor& p);

// Makes the working directory of c afresh.
void prepare(const fs::path& root, const Config& c);

}  // namespace bench
