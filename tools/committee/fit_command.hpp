#pragma once

#include <string>

#include "committee/committee_fit.hpp"
#include "committee/fit_data.hpp"

namespace pelmora::tools {

struct FitCommand {
    std::string data;
    std::string out;
    bool force = false;
    RowChoice choice;
    FitSettings settings;
};

// Fits the committee and writes its folder; prints the closing summary line
// (and, on a terminal, a progress line) on standard error.
void run_fit(const FitCommand& command);

struct PredictCommand {
    std::string committee;
    std::string data;
    std::string formula;
    std::vector<std::string> inputs;
    std::string target;
    std::vector<std::string> where;
    std::string out;  // empty: standard output
};

void run_predict(const PredictCommand& command);

}  // namespace pelmora::tools
